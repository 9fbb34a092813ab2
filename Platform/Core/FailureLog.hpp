#pragma once
// The process's record of failures that have no caller to tell: a cache file that could not be written,
// a message that could not be coded, a report file left out. Each is kept with where it happened and
// why, so no failure passes without a word. Nothing is printed (the running game has no console
// output); tools, tests and diagnostics read the record.
// - The last kRecentFailures notes are kept in order; every note is counted.
// - Safe from any thread; noting never throws.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct FailureNote {
    std::string where;   // the component, such as "dsr.pipelineCache"
    std::string reason;  // the failure's own message
    bool operator==(const FailureNote&) const = default;
};

inline constexpr size_t kRecentFailures = 64;

void noteFailure(std::string_view where, std::string_view reason) noexcept;
// The recent notes, oldest first.
std::vector<FailureNote> recentFailures();
// How many failures were noted since the start, in all or at one place.
uint64_t failureCount();
uint64_t failureCount(std::string_view where);
// The reason of the latest failure noted since failureCount() was `countBefore`, for a caller told only
// that a step gave nothing; empty when none was noted since.
std::string latestFailureSince(uint64_t countBefore);

}  // namespace plat
