// The main thread while a won match's score goes to a record server that hangs: a private PostgreSQL
// server is frozen (SIGSTOP, connection open) and 90 frames of 1/60 s run, with the daily score submitted
// the way a win does on frames 0, 30 and 60. Reports the longest frame's work on the main thread (the
// submission included; the wait for the next frame is not) with the machine's core count. Target: under
// 20 ms, however long the server stays frozen.
#include "DrumveilCreatorStudio/GameFeel/KivViralStreamerTheatreAndHapticsV1250.hpp"
#include "Platform/Services/GameCenter.hpp"
#include "Tests/Support/PostgresServer.hpp"
#include "Tests/Support/ScratchFolder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

void BM_LongestFrameWhileTheScoreServerIsFrozen(benchmark::State& state) {
    std::string whyNot;
    const auto server = vellamtest::PostgresServer::start(whyNot);
    if (!server) {
        state.SkipWithError(("cannot start a private PostgreSQL server: " + whyNot).c_str());
        return;
    }
    vellamtest::ScratchFolder scratch("vellam_bench_frozen_scores");
    // As the game builds it with the server named: the local file first, the server's default time limit.
    plat::GameCenter gameCenter([&scratch] { return plat::openSQLiteRecordStore(scratch / "records.sqlite3"); },
                                [connection = server->connectionString()] {
                                    return plat::openPostgresRecordStore(connection);
                                },
                                {"local:bench", "bench", true}, [] { return std::chrono::system_clock::now(); });
    const auto daily = KivDailySeededManhattanRaidV1250::today(std::chrono::system_clock::now());
    daily.submitDailyScoreToGameCenter(1, gameCenter);  // connected and warm
    gameCenter.waitUntilIdle(std::chrono::seconds(30));

    double longestMs = 0;
    int64_t score = 100;
    for (auto _ : state) {
        server->freeze();
        const auto frame = std::chrono::microseconds(16667);
        auto next = Clock::now();
        for (int n = 0; n < 90; ++n) {
            const auto start = Clock::now();
            if (n % 30 == 0) daily.submitDailyScoreToGameCenter(++score, gameCenter);
            benchmark::ClobberMemory();
            longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            next += frame;
            std::this_thread::sleep_until(next);
        }
        state.PauseTiming();
        server->thaw();
        gameCenter.waitUntilIdle(std::chrono::seconds(60));
        state.ResumeTiming();
    }
    state.counters["longest_frame_ms"] = longestMs;
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}

BENCHMARK(BM_LongestFrameWhileTheScoreServerIsFrozen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
