#pragma once
// The main thread's task queue. Work finished on other threads (recognition, capture, network) is
// posted here and runs when the owner's loop drains the queue, so state is only touched on the main
// thread. Tests drain it by hand.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace plat {

class MainQueue {
public:
    using Task = std::function<void()>;

    MainQueue() = default;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // The process's main queue, drained by the application loop.
    static MainQueue& shared();

    // Any thread. Tasks run in the order they were posted.
    void post(Task task);

    // Main thread. Runs the tasks that were pending when the call began (a task posted while draining
    // waits for the next drain, so a task that re-posts itself cannot stall the loop). Returns how many ran.
    std::size_t drain();

    // Blocks until at least one task is pending or the timeout passes; true when one is pending.
    bool waitForTask(std::chrono::milliseconds timeout);

    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Task> tasks_;
};

}  // namespace plat
