/*
 * Exercises the failure log from one thread and from several. The log is shared by the process, so
 * counts are compared as differences from a reading taken first, and notes left by other tests do
 * not matter.
 */
#include "Platform/Core/FailureLog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(FailureLog, KeepsTheRecentNotesInOrderAndCountsEveryOne) {
    const uint64_t before = plat::failureCount();
    const uint64_t atPlaceBefore = plat::failureCount("test.failureLog");
    // Three notes more than the log holds: reasons 0, 1 and 2 drop out, which makes "reason 3" the
    // oldest kept.
    for (size_t i = 0; i < plat::kRecentFailures + 3; ++i) plat::noteFailure("test.failureLog", "reason " + std::to_string(i));
    EXPECT_EQ(plat::failureCount() - before, plat::kRecentFailures + 3);
    EXPECT_EQ(plat::failureCount("test.failureLog") - atPlaceBefore, plat::kRecentFailures + 3);
    EXPECT_EQ(plat::failureCount("test.nowhere"), 0u);
    const auto recent = plat::recentFailures();
    ASSERT_EQ(recent.size(), plat::kRecentFailures);
    EXPECT_EQ(recent.front(), (plat::FailureNote{"test.failureLog", "reason 3"}));
    EXPECT_EQ(recent.back(), (plat::FailureNote{"test.failureLog", "reason " + std::to_string(plat::kRecentFailures + 2)}));
}

TEST(FailureLog, NotesFromManyThreads) {
    const uint64_t before = plat::failureCount("test.threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) plat::noteFailure("test.threads", "x");
        });
    }
    for (auto& t : threads) t.join();
    // 4 threads of 100 notes each; an update lost between threads would leave fewer.
    EXPECT_EQ(plat::failureCount("test.threads") - before, 400u);
}

}  // namespace
