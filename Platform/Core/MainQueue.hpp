#pragma once
// The main-thread executor: any thread posts work, the main loop (the SDL event loop in the application)
// runs it. This is how results from worker threads (recognition, capture, network) reach observable
// state; tests drain it by hand.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace plat {

class MainQueue {
public:
    MainQueue() = default;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    static MainQueue& shared();

    // Safe from any thread; the task runs later on the thread that calls runPending().
    void post(std::function<void()> task);
    // Runs the tasks posted before this call, in order; tasks they post wait for the next call, so a
    // task that re-posts itself cannot stall the loop. Returns how many ran.
    size_t runPending();
    // Blocks until at least one task is pending or the timeout passes; true when one is pending.
    bool waitForTask(std::chrono::milliseconds timeout);
    size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace plat
