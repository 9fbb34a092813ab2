#pragma once
// DrumveilSiliconRuntime — timing statistics, the living-world engine and its GPU crowd.
// - Every timing is summarised by `DSRLatencyStatsMs`; durations come from the monotonic clock.
// - Stateful objects (engine, crowd) are owned by their holder through std::unique_ptr and used from one
//   thread at a time; they hold no locks and start no threads. GPU work is committed and waited for
//   inside the call that encodes it.
// - Nothing here raises for missing hardware: without a GPU device the engine runs on the CPU alone and
//   the crowd's proof reports itself unavailable. Only JSON readers throw (plat::JsonError).
// - Matrix products run on OpenBLAS, kept on the calling thread so that timings measure one core.

#include "DrumveilSiliconRuntime/DSRGPUDrivenCrowdSim.hpp"
#include "DrumveilSiliconRuntime/DSRLatencyStatsMs.hpp"
#include "DrumveilSiliconRuntime/DSRLivingWorldEngine.hpp"
