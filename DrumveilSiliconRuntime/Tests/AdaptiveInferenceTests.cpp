// Adaptive inference of the policy network: the CPU pass against a plain reference, the fused GPU kernel
// against the CPU pass on the device, the backend choice, and the routing proof with and without a GPU.
#include "DrumveilSiliconRuntime/LivingWorld/DSRHardwareAdaptiveInference.hpp"

#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace dsr::neural;
using Choice = DSRNeuralBackendChoice;

// The network computed plainly in doubles, for the CPU pass to be checked against.
std::vector<double> reference(const PolicyData& d, int64_t batch) {
    // Eight outputs for each agent, stored agent after agent, in the same layout as the CPU pass
    // so that the two can be compared by index.
    std::vector<double> out(static_cast<size_t>(batch * 8));
    for (int64_t a = 0; a < batch; ++a) {
        std::vector<double> hidden(128);
        for (int h = 0; h < 128; ++h) {
            double acc = 0;
            // Weights are stored by input first: the one from input k to hidden unit h is at k *
            // 128 + h. Widening the first factor to double makes the whole sum run in double.
            for (int k = 0; k < 16; ++k) acc += double(d.inputs[a * 16 + k]) * d.firstWeights[k * 128 + h];
            // The rectifier applies to the hidden layer only; the output sums below are kept as
            // they are, negative ones included.
            hidden[h] = std::max(0.0, acc);
        }
        for (int o = 0; o < 8; ++o) {
            double acc = 0;
            for (int h = 0; h < 128; ++h) acc += hidden[h] * d.secondWeights[h * 8 + o];
            out[a * 8 + o] = acc;
        }
    }
    return out;
}

// Walks the length of `a`, so `b` must hold at least as many values; the caller asserts the output
// size first.
double maxDifference(const std::vector<float>& a, const std::vector<double>& b) {
    double diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff = std::max(diff, std::fabs(a[i] - b[i]));
    return diff;
}

TEST(AdaptiveInference, CPUPassMatchesThePlainNetwork) {
    // One agent is the smallest batch, and 64 and 256 are the sizes that the routing proof
    // reports.
    for (int64_t batch : {1, 64, 256}) {
        const auto data = makePolicyData(batch);
        std::vector<float> hidden, outputs;
        runCPUPass(data, batch, hidden, outputs);
        ASSERT_EQ(outputs.size(), static_cast<size_t>(batch * 8));
        // The tolerance leaves room for rounding in single precision against the double reference.
        EXPECT_LT(maxDifference(outputs, reference(data, batch)), 1e-4) << batch;
        // The rectifier matters for this data: some hidden units are cut at 0.
        EXPECT_GT(std::count(hidden.begin(), hidden.end(), 0.0f), 0) << batch;
    }
}

// Feeds fixed timings to decide(), so the choice is tested without a clock or a GPU. Only a
// strictly lower GPU median wins, and agreement needs a difference strictly below 0.02. The
// reported difference is rounded to five decimals, yet a non-zero one must not vanish: 0.000003 is
// expected as 0.00001.
TEST(AdaptiveInference, DecisionTable) {
    const struct {
        const char* name;
        // Initialised in the order batch size, CPU median and 95th percentile, GPU median and 95th
        // percentile, output difference. The last three are empty when there is no GPU result.
        Measurements m;
        Choice backend;
        double winning, diff;
        bool verified;
    } cases[] = {
        {"no GPU result", {64, 0.5, 0.7, {}, {}, {}}, Choice::accelerateAMXFP32, 0.5, 0, false},
        {"GPU faster", {64, 0.5, 0.7, 0.25, 0.3, 0.001}, Choice::metalGPUFusedFP16, 0.25, 0.001, true},
        {"GPU slower", {256, 0.5, 0.7, 0.75, 0.9, 0.001}, Choice::accelerateAMXFP32, 0.5, 0.001, true},
        {"equal medians stay on the CPU", {64, 0.5, 0.7, 0.5, 0.6, 0.0}, Choice::accelerateAMXFP32, 0.5, 0, true},
        {"a difference of 0.02 is not agreement", {64, 0.5, 0.7, 0.6, 0.6, 0.02}, Choice::accelerateAMXFP32, 0.5, 0.02,
         false},
        {"0.0199 is", {64, 0.5, 0.7, 0.6, 0.6, 0.0199}, Choice::accelerateAMXFP32, 0.5, 0.0199, true},
        {"the reported difference has 5 decimals", {64, 0.5, 0.7, 0.6, 0.6, 0.0000123456}, Choice::accelerateAMXFP32,
         0.5, 0.00001, true},
        {"a difference under the last decimal is not none", {64, 0.5, 0.7, 0.6, 0.6, 0.000003}, Choice::accelerateAMXFP32,
         0.5, 0.00001, true},
        {"the choice ignores agreement", {64, 0.5, 0.7, 0.1, 0.2, 3.0}, Choice::metalGPUFusedFP16, 0.1, 3.0, false},
    };
    for (const auto& c : cases) {
        const auto r = decide(c.m);
        EXPECT_EQ(r.agentBatchSize, c.m.batchSize) << c.name;
        EXPECT_EQ(r.selectedBackend, c.backend) << c.name;
        EXPECT_EQ(r.winningP50Ms, c.winning) << c.name;
        // Compared exactly, so the rounding in decide() must give the same double as the decimal
        // written in the table.
        EXPECT_EQ(r.maxAbsOutputDiff, c.diff) << c.name;
        EXPECT_EQ(r.numericallyVerified, c.verified) << c.name;
        EXPECT_EQ(r.amxP50Ms, c.m.cpuP50Ms) << c.name;
        // An absent GPU timing is reported as 0, which therefore means "not measured" and not
        // "instant".
        EXPECT_EQ(r.gpuFP16P50Ms, c.m.gpuP50Ms.value_or(0)) << c.name;
        EXPECT_EQ(r.gpuFP16P95Ms, c.m.gpuP95Ms.value_or(0)) << c.name;
    }
}

TEST(AdaptiveInference, RoutingProofWithoutDeviceIsCPUOnly) {
    const auto proof = DSRHardwareAdaptiveInference::runPhysicalRoutingProof(nullptr);
    EXPECT_EQ(proof.inputFeatures, 16);
    EXPECT_EQ(proof.hiddenUnits, 128);
    EXPECT_EQ(proof.outputActions, 8);
    EXPECT_EQ(proof.cloudTokenCostUSD, 0.0);
    EXPECT_EQ(proof.batch64.agentBatchSize, 64);
    EXPECT_EQ(proof.batch256.agentBatchSize, 256);
    // Timings differ between runs, so only fixed values and relations are checked: the GPU fields
    // are 0, the CPU median wins, and it does not exceed the 95th percentile.
    for (const auto& b : {proof.batch64, proof.batch256}) {
        EXPECT_EQ(b.selectedBackend, Choice::accelerateAMXFP32);
        EXPECT_EQ(b.gpuFP16P50Ms, 0.0);
        EXPECT_EQ(b.gpuFP16P95Ms, 0.0);
        EXPECT_EQ(b.maxAbsOutputDiff, 0.0);
        EXPECT_FALSE(b.numericallyVerified);
        EXPECT_EQ(b.winningP50Ms, b.amxP50Ms);
        EXPECT_LE(b.amxP50Ms, b.amxP95Ms);
    }
}

TEST(AdaptiveInference, FusedKernelAgreesWithTheCPUOnTheDevice) {
    VELLAM_REQUIRE_GPU(device);
    // The kernel works on 16-bit floats, so a device without storage for them skips the test
    // rather than failing it.
    if (!device->supportsFloat16()) GTEST_SKIP() << "the device has no 16-bit storage";
    const struct {
        int64_t batch;
        // Both sizes come to 32 bytes an agent: 16 inputs of 2 bytes, and 8 outputs of 4 bytes.
        // For 65 agents that is 65 * 32 = 2080, with no padding to a full workgroup.
        uint64_t inputBytes, outputBytes;
    } cases[] = {{64, 2048, 2048}, {256, 8192, 8192}, {65, 2080, 2080}};  // 65: a partly filled workgroup
    for (const auto& c : cases) {
        const auto data = makePolicyData(c.batch);
        auto runner = GPUPolicyRunner::make(device, data, c.batch);
        // An assertion that stops the test, because the lines below dereference the runner.
        ASSERT_TRUE(runner.has_value()) << c.batch;
        EXPECT_EQ(runner->inputBufferBytes(), c.inputBytes);
        EXPECT_EQ(runner->outputBufferBytes(), c.outputBytes);
        ASSERT_TRUE(runner->runPass()) << c.batch;
        std::vector<float> hidden, cpu;
        // Runs on the same data as the GPU, so the difference below comes from the two
        // computations and not from their inputs.
        runCPUPass(data, c.batch, hidden, cpu);
        const auto gpuOut = runner->outputs();
        ASSERT_EQ(gpuOut.size(), cpu.size());
        double diff = 0;
        for (size_t i = 0; i < cpu.size(); ++i) diff = std::max(diff, double(std::fabs(cpu[i] - gpuOut[i])));
        // The same 0.02 bound that decides numericallyVerified in the decision table.
        EXPECT_LT(diff, 0.02) << c.batch;
        EXPECT_GT(diff, 0.0) << c.batch;  // halves do round the data: a zero would mean the CPU result was read
    }

    const auto proof = DSRHardwareAdaptiveInference::runPhysicalRoutingProof(device);
    // The chosen backend is not checked, because it depends on the speed of the machine; the
    // winning time must be the smaller median whichever side wins.
    for (const auto& b : {proof.batch64, proof.batch256}) {
        EXPECT_TRUE(b.numericallyVerified) << b.agentBatchSize;
        EXPECT_GT(b.gpuFP16P50Ms, 0.0) << b.agentBatchSize;
        EXPECT_LE(b.gpuFP16P50Ms, b.gpuFP16P95Ms) << b.agentBatchSize;
        EXPECT_EQ(b.winningP50Ms, std::min(b.amxP50Ms, b.gpuFP16P50Ms)) << b.agentBatchSize;
    }
}

}  // namespace
