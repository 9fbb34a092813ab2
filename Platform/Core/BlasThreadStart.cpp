#include "Platform/Core/BlasThreadStart.hpp"

#include "Platform/Core/MemoryRoom.hpp"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

// Runs before the C++ library is initialised: plain calls and fixed buffers only, no streams (the limit
// readings shared with the room checks are plain calls too).
namespace {

// Up to size - 1 bytes of a small file, ending in a NUL; false when it cannot be read or is empty.
bool readSmallFile(const char* path, char* text, size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t length = 0;
    while (length + 1 < size) {
        const ssize_t n = ::read(fd, text + length, size - 1 - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<size_t>(n);
    }
    ::close(fd);
    text[length] = '\0';
    return length > 0;
}

bool limitedBy(int resource) {
    rlimit limit{};
    return ::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// A memory cgroup's limit file holds a limit: cgroup v2 writes "max" for none, v1 a number a page short
// of 2^63.
bool holdsLimit(const char* path) {
    char text[32];
    if (!readSmallFile(path, text, sizeof text) || text[0] < '0' || text[0] > '9') return false;
    return std::strtoull(text, nullptr, 10) < (1ULL << 62);
}

// The cgroup at `cgroup` under the hierarchy mounted at `base`, or one above it, has a limit in `file`.
// Walking up also finds the group where the mount shows only the process's own group (a container's).
bool limitedAlong(const char* base, std::string_view cgroup, const char* file) {
    while (!cgroup.empty() && cgroup.back() == '/') cgroup.remove_suffix(1);
    for (;;) {
        char path[PATH_MAX];
        const int n = std::snprintf(path, sizeof path, "%s%.*s/%s", base, static_cast<int>(cgroup.size()), cgroup.data(), file);
        if (n > 0 && static_cast<size_t>(n) < sizeof path && holdsLimit(path)) return true;
        if (cgroup.empty()) return false;
        const size_t slash = cgroup.rfind('/');
        cgroup = cgroup.substr(0, slash == std::string_view::npos ? 0 : slash);
    }
}

bool namesMemory(std::string_view controllers) {
    for (;;) {
        const size_t comma = controllers.find(',');
        if (controllers.substr(0, comma) == "memory") return true;
        if (comma == std::string_view::npos) return false;
        controllers.remove_prefix(comma + 1);
    }
}

// The process's cgroups (/proc/self/cgroup: "id:controllers:path" a line; cgroup v2's line names no
// controller) at their usual mount points.
bool cgroupMemoryLimited() {
    char text[4096];
    if (!readSmallFile("/proc/self/cgroup", text, sizeof text)) return false;
    std::string_view lines(text);
    while (!lines.empty()) {
        const size_t end = lines.find('\n');
        const std::string_view line = lines.substr(0, end);
        lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
        const size_t first = line.find(':');
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (controllers.empty()) {
            if (limitedAlong("/sys/fs/cgroup", path, "memory.max") ||
                limitedAlong("/sys/fs/cgroup/unified", path, "memory.max")) {
                return true;
            }
        } else if (namesMemory(controllers) && limitedAlong("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes")) {
            return true;
        }
    }
    return false;
}

// The names OpenBLAS takes its thread count from.
bool threadCountGiven(char** envp) {
    for (char** e = envp; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        for (const std::string_view name : {"OPENBLAS_NUM_THREADS=", "GOTO_NUM_THREADS=", "OMP_NUM_THREADS="}) {
            if (entry.starts_with(name)) return true;
        }
    }
    return false;
}

}  // namespace

namespace plat {

bool memoryLimitInForce() {
    return addressSpaceLimit() || limitedBy(RLIMIT_DATA) || strictOvercommit() || cgroupMemoryLimited();
}

void restartWithOneBlasThreadUnderMemoryLimit(int, char** argv, char** envp) {
    if (argv == nullptr || argv[0] == nullptr || envp == nullptr || threadCountGiven(envp)) return;
    // Started by running the loader itself, the kernel loaded no interpreter (AT_BASE 0) and
    // /proc/self/exe is the loader, which would take the tool's first argument for the program.
    if (::getauxval(AT_BASE) == 0) return;
    const int savedErrno = errno;
    if (!memoryLimitInForce()) {
        errno = savedErrno;
        return;
    }
    // The executable by its path rather than as /proc/self/exe, which under valgrind is valgrind's own
    // tool: valgrind then starts the new process as it starts any other (by default without itself).
    char executable[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
    size_t count = 0;
    while (envp[count] != nullptr) ++count;
    auto** environment = static_cast<char**>(std::malloc((count + 2) * sizeof(char*)));
    if (length > 0 && static_cast<size_t>(length) < sizeof executable - 1 && environment != nullptr) {
        executable[length] = '\0';
        static char oneThread[] = "OPENBLAS_NUM_THREADS=1";
        std::memcpy(environment, envp, count * sizeof(char*));
        environment[count] = oneThread;
        environment[count + 1] = nullptr;
        ::execve(executable, argv, environment);
    }
    // Not started again (no /proc, or the executable removed since): the tool runs with OpenBLAS's own
    // thread count.
    std::free(environment);
    errno = savedErrno;
}

}  // namespace plat
