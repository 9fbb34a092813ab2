#include "Platform/Core/WorkerCrew.hpp"

#include "Support/AllocationHook.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// The threads this process has, from the kernel.
int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:") {
            int count = 0;
            status >> count;
            return count;
        }
    }
    return -1;
}

// Memory running out at every allocation the constructor makes in turn, the threads it has started by
// then included: each time it throws std::bad_alloc and leaves no thread behind (a joinable thread
// destroyed on the way out would end the process).
TEST(WorkerCrew, AConstructorThatRunsOutPartWayStopsTheThreadsItStarted) {
    const int before = threadCount();
    ASSERT_GT(before, 0);
    long failures = 0;
    for (long allowed = 0;; ++allowed) {
        ASSERT_LT(allowed, 1000) << "the crew never started";
        try {
            const vellamtest::AllocationsFailAfter failing(allowed);
            plat::WorkerCrew crew(4);
            EXPECT_EQ(crew.size(), 4);
            break;
        } catch (const std::bad_alloc&) {
            ++failures;
            EXPECT_EQ(threadCount(), before) << "after " << allowed << " allocations";
        }
    }
    // The exception slots, the thread list and one state per thread: three of the failures come with
    // threads already running.
    EXPECT_GE(failures, 6);
    EXPECT_EQ(threadCount(), before);
}

// What a worker throws comes back to the caller once the round is over, and the crew carries on.
TEST(WorkerCrew, AWorkersExceptionIsThrownByTheRoundAndTheCrewCarriesOn) {
    plat::WorkerCrew crew(3);
    std::atomic<int> ran{0};
    EXPECT_THROW(crew.runRound([&](int64_t w) {
        ++ran;
        if (w == 1) throw std::bad_alloc();
    }),
                 std::bad_alloc);
    EXPECT_EQ(ran, 3);
    ran = 0;
    EXPECT_NO_THROW(crew.runRound([&](int64_t) { ++ran; }));
    EXPECT_EQ(ran, 3);
}

// Each round reports only what its own workers threw: when several threw, the others are dropped with the
// round rather than carried into the next one.
TEST(WorkerCrew, ARoundReportsOnlyItsOwnErrors) {
    plat::WorkerCrew crew(3);
    const auto throwing = [](int round, std::initializer_list<int64_t> throwers) {
        return [round, throwers](int64_t w) {
            for (int64_t t : throwers) {
                if (t == w) throw std::runtime_error("round " + std::to_string(round) + ", worker " + std::to_string(w));
            }
        };
    };
    const auto thrownBy = [&](const std::function<void(int64_t)>& work) -> std::string {
        try {
            crew.runRound(work);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_EQ(thrownBy(throwing(1, {1, 2})), "round 1, worker 1");
    EXPECT_EQ(thrownBy(throwing(2, {})), "");
    EXPECT_EQ(thrownBy(throwing(3, {0, 1, 2})), "round 3, worker 0");
    EXPECT_EQ(thrownBy(throwing(4, {2})), "round 4, worker 2");
    EXPECT_EQ(thrownBy(throwing(5, {})), "");
}

}  // namespace
