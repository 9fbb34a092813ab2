#pragma once
// The main-thread queue: work produced on other threads (network, camera, speech, renderer callbacks)
// is posted here and runs on the thread that owns the loop. The SDL loop drains it once per frame;
// tests and tools drain it by hand.
// - post() may be called from any thread; drain() only from the owning thread.
// - Tasks run in the order they were posted. A drain runs only the tasks queued when it started, so
//   a task that posts again cannot keep a drain running forever.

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

    // The application's queue, drained by the main loop.
    static MainQueue& shared();

    void post(std::function<void()> task);

    // Runs the tasks queued so far, in order; returns how many ran. If a task throws, the tasks
    // after it stay queued and the exception propagates.
    size_t drain();

    // Blocks until a task is queued or the timeout passes; true when tasks are waiting.
    bool waitForTasks(std::chrono::milliseconds timeout);

    size_t pendingCount() const;

    // Called on the posting thread after every post, so a loop that sleeps in its own event wait
    // (SDL) can be woken. Set it before other threads start posting.
    void setWakeHandler(std::function<void()> wake);

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
    std::function<void()> wake_;
};

}  // namespace plat
