#pragma once
// Worker threads started once and handed one round of work at a time, as tasks on a shared executor
// would be: a round's time holds the hand-out, the work and the join, not thread creation.
// - A constructor that cannot start every thread (memory or threads running out part-way) stops and
//   joins the ones it started, then throws what stopped it: no thread is left running or joinable.
// - What a worker's work throws is carried back: runRound throws the first worker's exception once
//   every worker has finished the round, drops the others of that round, and the crew stays usable.

#include <barrier>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace plat {

class WorkerCrew {
public:
    explicit WorkerCrew(int64_t workers)
        : start_(static_cast<std::ptrdiff_t>(workers) + 1), finish_(static_cast<std::ptrdiff_t>(workers) + 1),
          errors_(static_cast<size_t>(workers)) {
        threads_.reserve(static_cast<size_t>(workers));
        try {
            for (int64_t w = 0; w < workers; ++w) threads_.emplace_back([this, w] { serve(w); });
        } catch (...) {
            // The threads not started never arrive at the start: they are dropped from it, so the
            // started ones can be let through to stop.
            for (size_t missing = threads_.size(); missing < errors_.size(); ++missing) start_.arrive_and_drop();
            stop();
            throw;
        }
    }
    ~WorkerCrew() { stop(); }
    WorkerCrew(const WorkerCrew&) = delete;
    WorkerCrew& operator=(const WorkerCrew&) = delete;

    int64_t size() const { return static_cast<int64_t>(threads_.size()); }

    // Runs `work(w)` on every worker w and returns when all have finished; then throws the first
    // worker's exception, if any threw.
    void runRound(std::function<void(int64_t)> work) {
        work_ = std::move(work);
        start_.arrive_and_wait();
        finish_.arrive_and_wait();
        // Every slot is emptied, not only the first that threw: a later round reports only its own.
        std::exception_ptr first;
        for (std::exception_ptr& error : errors_) {
            std::exception_ptr thrown = std::exchange(error, nullptr);
            if (thrown && !first) first = std::move(thrown);
        }
        if (first) std::rethrow_exception(first);
    }

private:
    void serve(int64_t w) {
        for (;;) {
            start_.arrive_and_wait();
            if (stopping_) return;
            try {
                work_(w);
            } catch (...) {
                errors_[static_cast<size_t>(w)] = std::current_exception();
            }
            finish_.arrive_and_wait();
        }
    }

    void stop() {
        stopping_ = true;
        start_.arrive_and_wait();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

    std::barrier<> start_;
    std::barrier<> finish_;
    std::function<void(int64_t)> work_;
    bool stopping_ = false;  // written before the start barrier, read after it
    std::vector<std::exception_ptr> errors_;  // one per worker, each written only by its worker
    std::vector<std::thread> threads_;
};

}  // namespace plat
