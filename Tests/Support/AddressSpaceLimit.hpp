#pragma once
// Work run in a child process under an address-space limit, as a user's `ulimit -v` would put it: the
// limit is what the child has mapped already plus `headroom`, so that the same room is left whether
// or not the build's sanitizer reserved terabytes as it started. The child reports through its exit
// status; a child that ends by a signal (an abort in a library) shows in the wait status.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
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

// The wait status of a child that ran `work` (whose result is its exit status) under the limit; -1 when
// no child could be started.
inline int runUnderAddressSpaceLimit(uint64_t headroom, const std::function<int()>& work) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        const uint64_t mapped = mappedBytes();
        if (mapped == 0) ::_exit(125);
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < mapped + headroom) ::_exit(126);
        limit.rlim_cur = mapped + headroom;
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
        int status = 127;
        try {
            status = work();
        } catch (...) {
            status = 124;
        }
        std::fflush(nullptr);
        ::_exit(status);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return status;
}

// The wait status in words, for a failed expectation.
inline std::string waitStatusText(int status) {
    if (status == -1) return "no child";
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    return "wait status " + std::to_string(status);
}

}  // namespace vellamtest
