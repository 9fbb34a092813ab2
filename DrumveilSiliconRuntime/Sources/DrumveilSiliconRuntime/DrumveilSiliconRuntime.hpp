#pragma once
// DrumveilSiliconRuntime — the hardware manifest, the physical benchmark suite with its receipts, their
// regression gate, the device configuration derived from them and the sustained thermal profiler, the
// memory-traffic proofs, GPU resources (private heap, memory rings, asset streamer, pipeline cache), the
// thermal and memory governor with the frame scheduler, timing statistics, and the living-world engine
// with its GPU crowd.
// - Every timing is summarised by `DSRLatencyStatsMs`; durations come from the monotonic clock.
// - Stateful objects (engine, crowd) are owned by their holder through std::unique_ptr and used from one
//   thread at a time; they hold no locks and start no threads. The benchmark suite runs each step on a
//   fresh thread it waits for, one at a time. GPU work is committed and waited for
//   inside the call that encodes it. The frame scheduler is the exception: a host records frames and
//   plans the next from different threads, under its lock.
// - Nothing here raises for missing hardware: without a GPU device the engine runs on the CPU alone, the
//   crowd's proof reports itself unavailable and the manifest's GPU block reads "unavailable"; a machine
//   fact Linux does not report takes a fixed fallback. Only JSON readers (plat::JsonError), the receipt
//   and configuration files (plat::DomainError "plat.file") and out-of-range arguments (plat::DomainError) throw.
// - Matrix products run on OpenBLAS, kept on the calling thread so that timings measure one core.

// Hardware: the machine's manifest and what every measurement runs on (timing statistics, one command
// buffer waited for, matrix products on the calling thread).
#include "DrumveilSiliconRuntime/Hardware/DSRCommandBuffers.hpp"
#include "DrumveilSiliconRuntime/Hardware/DSRHardwareCapabilityManifest.hpp"
#include "DrumveilSiliconRuntime/Hardware/DSRLatencyStatsMs.hpp"
#include "DrumveilSiliconRuntime/Hardware/SingleThreadedBlas.hpp"

// Benchmarks: the physical suite and its measurements, frame pacing and the sustained thermal profiler.
#include "DrumveilSiliconRuntime/Benchmarks/DSRBenchmarkSuite.hpp"
#include "DrumveilSiliconRuntime/Benchmarks/DSRFramePacingBenchmark.hpp"
#include "DrumveilSiliconRuntime/Benchmarks/DSRFrameProbe.hpp"
#include "DrumveilSiliconRuntime/Benchmarks/DSRSuiteBenchmarks.hpp"
#include "DrumveilSiliconRuntime/Benchmarks/DSRSustainedThermalProfiler.hpp"

// Receipts: the receipt and its result blocks, the regression gate, and the device configuration derived
// from a receipt.
#include "DrumveilSiliconRuntime/Receipts/DSRAutoWorkloadOptimizer.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRBenchmarkResults.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRDeviceOptimalConfig.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRPhysicalBenchmarkReceipt.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRRegressionGate.hpp"

// Proofs: the memory-traffic proofs and the proof records a receipt embeds.
#include "DrumveilSiliconRuntime/Proofs/DSRMemoryTrafficOptimizers.hpp"
#include "DrumveilSiliconRuntime/Proofs/DSRProofRecords.hpp"

// Resources: GPU buffers from a private heap, per-frame memory rings, the asset streamer and the
// pipeline binary cache.
#include "DrumveilSiliconRuntime/Resources/DSRAsyncAssetStreamer.hpp"
#include "DrumveilSiliconRuntime/Resources/DSRPipelineBinaryCache.hpp"
#include "DrumveilSiliconRuntime/Resources/DSRPrivateResourceAllocator.hpp"
#include "DrumveilSiliconRuntime/Resources/DSRTransientMemoryPool.hpp"

// Governors: the thermal and memory governor and the frame scheduler over it.
#include "DrumveilSiliconRuntime/Governors/DSREnergyAwareScheduler.hpp"
#include "DrumveilSiliconRuntime/Governors/DSRThermalAndMemoryGovernor.hpp"

// Living world: the engine, its snapshots and acceptance benchmark, the GPU crowd and the policy
// network's adaptive inference.
#include "DrumveilSiliconRuntime/LivingWorld/DSRGPUDrivenCrowdSim.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRHardwareAdaptiveInference.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldBenchmark.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldEngine.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldSnapshot.hpp"
