#pragma once
// The main-thread executor: any thread posts work, the main loop (the SDL event loop in the application)
// runs it. This is how results from worker threads reach observable state.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace plat {

class MainQueue {
public:
    static MainQueue& shared();

    // Safe from any thread; the task runs later on the thread that calls runPending().
    void post(std::function<void()> task);
    // Runs the tasks posted before this call, in order; tasks they post wait for the next call.
    // Returns how many ran.
    size_t runPending();
    size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace plat
