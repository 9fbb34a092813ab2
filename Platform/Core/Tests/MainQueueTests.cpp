#include "Platform/Core/MainQueue.hpp"
#include "Platform/Core/Observable.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(MainQueue, TasksFromManyThreadsRunInPostingOrderPerThread) {
    plat::MainQueue queue;
    std::vector<std::pair<int, int>> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&queue, &seen, t] {
            for (int i = 0; i < 200; ++i) queue.post([&seen, t, i] { seen.emplace_back(t, i); });
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(queue.drain(), 800u);
    int last[4] = {-1, -1, -1, -1};
    for (const auto& [t, i] : seen) {
        EXPECT_EQ(i, last[t] + 1);
        last[t] = i;
    }
}

TEST(MainQueue, ADrainRunsOnlyWhatWasQueuedWhenItStarted) {
    plat::MainQueue queue;
    int runs = 0;
    std::function<void()> again = [&] {
        ++runs;
        queue.post(again);
    };
    queue.post(again);
    EXPECT_EQ(queue.drain(), 1u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(queue.pendingCount(), 1u);
}

TEST(MainQueue, AThrowingTaskKeepsTheRestQueuedInOrder) {
    plat::MainQueue queue;
    std::vector<int> order;
    queue.post([&] { order.push_back(1); });
    queue.post([] { throw std::runtime_error("boom"); });
    queue.post([&] { order.push_back(3); });
    EXPECT_THROW(queue.drain(), std::runtime_error);
    queue.post([&] { order.push_back(4); });
    queue.drain();
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));
}

TEST(MainQueue, WaitWakesOnPostAndWakeHandlerRuns) {
    plat::MainQueue queue;
    std::atomic<int> wakes = 0;
    queue.setWakeHandler([&] { ++wakes; });
    EXPECT_FALSE(queue.waitForTasks(std::chrono::milliseconds(1)));
    std::thread poster([&] { queue.post([] {}); });
    EXPECT_TRUE(queue.waitForTasks(std::chrono::seconds(10)));
    poster.join();
    EXPECT_EQ(wakes.load(), 1);
}

TEST(Signal, CancelledOrDestroyedSubscriptionsAreNeverCalled) {
    plat::Signal<int> signal;
    std::vector<int> a, b;
    auto subA = signal.connect([&](int v) { a.push_back(v); });
    plat::Subscription subB;
    // B cancels A during the emission: A must not be called for that value.
    subB = signal.connect([&](int v) {
        b.push_back(v);
        subA.cancel();
    });
    // Connected first, A runs before B cancels it.
    signal.emit(1);
    signal.emit(2);
    EXPECT_EQ(a, std::vector<int>{1});
    EXPECT_EQ(b, (std::vector<int>{1, 2}));
    {
        auto scoped = signal.connect([&](int v) { a.push_back(v * 10); });
        signal.emit(3);
    }
    signal.emit(4);
    EXPECT_EQ(a, (std::vector<int>{1, 30}));
    EXPECT_EQ(signal.connectionCount(), 1u);
}

TEST(Signal, SubscriptionOutlivingItsSignalCancelsSafely) {
    plat::Subscription sub;
    {
        plat::Signal<> signal;
        sub = signal.connect([] {});
    }
    sub.cancel();
    EXPECT_FALSE(sub.isActive());
}

}  // namespace
