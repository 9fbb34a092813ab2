/*
 * Passes tasks between threads through one mutex-guarded deque: post appends and signals,
 * runPending takes the whole batch and runs it.
 */
#include "Platform/Core/MainQueue.hpp"

#include <utility>

namespace plat {

MainQueue& MainQueue::shared() {
    static MainQueue* const instance = new MainQueue();  // lives as long as the process
    return *instance;
}

void MainQueue::post(std::function<void()> task) {
    // Calling an empty std::function would throw in runPending.
    if (!task) return;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    posted_.notify_all();
}

size_t MainQueue::runPending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Swapping lets the tasks run unlocked; a task calling post would otherwise deadlock.
        batch.swap(tasks_);
    }
    for (auto& task : batch) task();
    return batch.size();
}

bool MainQueue::waitForTask(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, timeout, [this] { return !tasks_.empty(); });
}

size_t MainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

}  // namespace plat
