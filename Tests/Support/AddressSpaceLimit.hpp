#pragma once
// An address-space limit, as a user's `ulimit -v` puts one on a program they start, for the child of a
// death test run in the "threadsafe" style: a fresh copy of the test program rather than a fork, since a
// fork of a test process whose library threads hold a lock (the allocator's, fontconfig's) would inherit
// it held, and their cached thread stacks with it. The copy sets the limit on itself once it has
// started, at what it has mapped then plus `headroom`, so that the same room is left whether or not the
// build's sanitizer reserved terabytes of address space as it started.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace vellamtest {

// What the process has mapped now, in bytes (0 when it cannot be read).
inline uint64_t mappedBytes() {
    unsigned long long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Limits this process to what it has mapped plus `headroom`; a process that cannot be limited says so
// and ends with status 125.
inline void limitAddressSpace(uint64_t headroom) {
    rlimit limit{};
    const uint64_t mapped = mappedBytes();
    if (mapped != 0 && ::getrlimit(RLIMIT_AS, &limit) == 0 &&
        (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= mapped + headroom)) {
        limit.rlim_cur = mapped + headroom;
        if (::setrlimit(RLIMIT_AS, &limit) == 0) return;
    }
    std::fprintf(stderr, "no address-space limit could be set\n");
    std::_Exit(125);
}

// While it lives, the copies the death tests start have the sanitizer's allocator return null when an
// allocation fails, as the C library's does, so that a library under the limit meets what it meets in
// a user's build: the sanitizer would otherwise report the failure and end the copy itself (and under a
// limit it can hang while it reports). Nothing changes in a build without the sanitizer.
class AllocationsMayFailInCopies {
public:
    AllocationsMayFailInCopies() {
        if (const char* options = std::getenv(kName)) before_ = options;
        const std::string options = before_ ? *before_ + ":allocator_may_return_null=1" : "allocator_may_return_null=1";
        ::setenv(kName, options.c_str(), 1);
    }
    ~AllocationsMayFailInCopies() {
        if (before_) {
            ::setenv(kName, before_->c_str(), 1);
        } else {
            ::unsetenv(kName);
        }
    }
    AllocationsMayFailInCopies(const AllocationsMayFailInCopies&) = delete;
    AllocationsMayFailInCopies& operator=(const AllocationsMayFailInCopies&) = delete;

private:
    static constexpr const char* kName = "ASAN_OPTIONS";
    std::optional<std::string> before_;
};

}  // namespace vellamtest
