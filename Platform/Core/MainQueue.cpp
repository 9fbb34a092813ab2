#include "Platform/Core/MainQueue.hpp"

#include <utility>

namespace plat {

MainQueue& MainQueue::shared() {
    static MainQueue queue;
    return queue;
}

void MainQueue::post(std::function<void()> task) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        wake = wake_;
    }
    posted_.notify_all();
    if (wake) wake();
}

size_t MainQueue::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
    }
    size_t ran = 0;
    while (!batch.empty()) {
        auto task = std::move(batch.front());
        batch.pop_front();
        try {
            if (task) task();
        } catch (...) {
            // Keep the order: what was not run goes back ahead of anything posted meanwhile.
            std::lock_guard lock(mutex_);
            while (!batch.empty()) {
                tasks_.push_front(std::move(batch.back()));
                batch.pop_back();
            }
            throw;
        }
        ++ran;
    }
    return ran;
}

bool MainQueue::waitForTasks(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, timeout, [this] { return !tasks_.empty(); });
}

size_t MainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void MainQueue::setWakeHandler(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

}  // namespace plat
