/*
 * Builds the two sets of workload sizes for the benchmarks, one from the type's defaults and one
 * with small fixed counts and byte sizes.
 */
#include "DrumveilSiliconRuntime/DSRSuiteBenchmarks.hpp"

namespace DSRBenchmarkSuite::detail {

DSRBenchmarkSizes DSRBenchmarkSizes::standard() { return {}; }

DSRBenchmarkSizes DSRBenchmarkSizes::tiny() {
    // Starts from the same defaults as standard(), so a size that is not assigned below keeps its
    // default value.
    DSRBenchmarkSizes sizes;
    sizes.simdSteps = 4096;
    sizes.simdSingleSamples = 3;
    sizes.simdConcurrentSamples = 2;
    sizes.matrixDim = 32;
    sizes.matrixSingleSamples = 3;
    sizes.matrixConcurrentSamples = 2;
    sizes.smallStreamBytes = 65536;
    sizes.smallStreamReps = 2;
    sizes.largeStreamBytes = 262144;
    sizes.largeStreamReps = 2;
    sizes.churnIterations = 16;
    sizes.churnBlockBytes = 4096;
    sizes.emptyDispatchSamples = 3;
    sizes.gpuStreamBytes = 65536;
    sizes.gpuStreamSamples = 3;
    sizes.storagePayloadBytes = 262144;
    sizes.neuralInputDim = 16;
    sizes.neuralHiddenDim = 16;
    sizes.neuralBatchSize = 4;
    sizes.neuralSamples = 3;
    return sizes;
}

}  // namespace DSRBenchmarkSuite::detail
