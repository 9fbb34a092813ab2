#pragma once
// Work run under an address-space limit, as a user's `ulimit -v` puts one on a program they start: in a
// fresh copy of this test program running only the current test, where the case asked for runs under
// the limit and ends the copy with its result as the exit status. A fresh process rather than a fork:
// a fork of a test process whose library threads hold a lock (the allocator's, fontconfig's) would
// inherit it held, and the threads' cached stacks with it. The copy sets the limit on itself once it
// has started, at what it has mapped then plus `headroom`, so that the same room is left whether or not
// the build's sanitizer reserved terabytes of address space as it started.

#include "Tests/Support/ProgramRun.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// In the test: the run of the copy that did case `caseNumber` (exitStatus -1 when it ended by a signal,
// its standard output and error in `output`). In the copy: for its own case, the work under the limit,
// and the copy ends with the work's result (124 when it threw, 125 when no limit could be set); for
// every other case nothing.
inline std::optional<ProgramRun> runUnderAddressSpaceLimit(uint64_t headroom, int caseNumber, const std::function<int()>& work) {
    static constexpr char kCase[] = "VELLAM_TEST_LIMITED_CASE";
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    const std::string thisCase = name + "#" + std::to_string(caseNumber);
    if (const char* asked = std::getenv(kCase)) {
        if (thisCase != asked) return std::nullopt;
        rlimit limit{};
        const uint64_t mapped = mappedBytes();
        if (mapped == 0 || ::getrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(125);
        limit.rlim_cur = mapped + headroom;
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < limit.rlim_cur) std::_Exit(125);
        if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(125);
        int status = 124;
        try {
            status = work();
        } catch (...) {
        }
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return runProgram({"/proc/self/exe", "--gtest_filter=" + name}, {std::string(kCase) + "=" + thisCase});
}

}  // namespace vellamtest
