#pragma once
// DrumveilSiliconRuntime — the hardware manifest, the physical benchmark suite with its receipts, their
// regression gate, the device configuration derived from them and the sustained thermal profiler, the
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

#include "DrumveilSiliconRuntime/Receipts/DSRAutoWorkloadOptimizer.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRBenchmarkResults.hpp"
#include "DrumveilSiliconRuntime/Benchmarks/DSRBenchmarkSuite.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRDeviceOptimalConfig.hpp"
#include "DrumveilSiliconRuntime/Governors/DSREnergyAwareScheduler.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRGPUDrivenCrowdSim.hpp"
#include "DrumveilSiliconRuntime/Hardware/DSRHardwareCapabilityManifest.hpp"
#include "DrumveilSiliconRuntime/Hardware/DSRLatencyStatsMs.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldEngine.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRPhysicalBenchmarkReceipt.hpp"
#include "DrumveilSiliconRuntime/Proofs/DSRProofRecords.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRRegressionGate.hpp"
#include "DrumveilSiliconRuntime/Benchmarks/DSRSustainedThermalProfiler.hpp"
#include "DrumveilSiliconRuntime/Governors/DSRThermalAndMemoryGovernor.hpp"
