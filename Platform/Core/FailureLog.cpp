/*
 * Keeps one record behind a mutex: a bounded queue of notes, a count per place and a total.
 * noteFailure() updates them under one lock, and the readers take the same lock and return copies.
 * A caller reads failureCount() before a step and hands it to latestFailureSince() afterwards to
 * learn the reason.
 */
#include "Platform/Core/FailureLog.hpp"

#include <deque>
#include <map>
#include <mutex>

namespace plat {
namespace {

struct FailureRecord {
    std::mutex mutex;
    std::deque<FailureNote> recent;
    // std::less<> lets find() take a string_view without building a string.
    std::map<std::string, uint64_t, std::less<>> counts;
    uint64_t total = 0;
};

FailureRecord& record() {
    static FailureRecord* const instance = new FailureRecord();  // lives as long as the process
    return *instance;
}

}  // namespace

void noteFailure(std::string_view where, std::string_view reason) noexcept {
    FailureRecord& r = record();
    std::lock_guard guard(r.mutex);
    r.total += 1;
    try {
        r.counts[std::string(where)] += 1;
        // Dropping the oldest first keeps the queue at 64 at most: the 65th note pushes out the
        // first.
        if (r.recent.size() == kRecentFailures) r.recent.pop_front();
        r.recent.push_back({std::string(where), std::string(reason)});
    } catch (...) {
        // Out of memory: the failure is still counted in the total.
    }
}

std::vector<FailureNote> recentFailures() {
    FailureRecord& r = record();
    std::lock_guard guard(r.mutex);
    return {r.recent.begin(), r.recent.end()};
}

uint64_t failureCount() {
    FailureRecord& r = record();
    std::lock_guard guard(r.mutex);
    return r.total;
}

uint64_t failureCount(std::string_view where) {
    FailureRecord& r = record();
    std::lock_guard guard(r.mutex);
    const auto it = r.counts.find(where);
    return it == r.counts.end() ? 0 : it->second;
}

std::string latestFailureSince(uint64_t countBefore) {
    FailureRecord& r = record();
    std::lock_guard guard(r.mutex);
    if (r.total <= countBefore || r.recent.empty()) return {};
    return r.recent.back().reason;
}

}  // namespace plat
