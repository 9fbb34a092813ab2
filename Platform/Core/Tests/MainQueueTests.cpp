/*
 * Checks a queue that takes tasks from any thread and runs them on the thread that drains it. post
 * stores a task, and runPending runs those waiting and returns how many it ran.
 */
#include "Platform/Core/MainQueue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(MainQueue, RunsTasksInPostOrderOnlyWhenDrained) {
    plat::MainQueue queue;
    std::vector<int> ran;
    queue.post([&] { ran.push_back(1); });
    queue.post([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(queue.pendingCount(), 2u);
    EXPECT_EQ(queue.runPending(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(queue.runPending(), 0u);
}

TEST(MainQueue, TaskPostedWhileDrainingWaitsForTheNextDrain) {
    plat::MainQueue queue;
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        // Were new tasks run in the same drain, this one would keep it going forever.
        queue.post(again);
    };
    queue.post(again);
    EXPECT_EQ(queue.runPending(), 1u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(queue.pendingCount(), 1u);
}

TEST(MainQueue, CollectsTasksFromManyThreads) {
    plat::MainQueue queue;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250;
    std::vector<std::thread> threads;
    std::vector<int> perThread(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // `t` is captured by value because the loop variable is gone by the time the task
            // runs. The counters need no lock, as tasks run on the draining thread alone.
            for (int i = 0; i < kPerThread; ++i) queue.post([&, t] { ++perThread[t]; });
        });
    }
    int drained = 0;
    while (drained < kThreads * kPerThread) {
        queue.waitForTask(std::chrono::milliseconds(1000));
        drained += static_cast<int>(queue.runPending());
    }
    for (auto& thread : threads) thread.join();
    for (int count : perThread) EXPECT_EQ(count, kPerThread);
    EXPECT_FALSE(queue.waitForTask(std::chrono::milliseconds(0)));
}

}  // namespace
