#pragma once
// Whether a block of memory could be had now: for the few libraries that do not fail cleanly when
// memory runs out (OpenBLAS retries its buffer for ever, Leptonica under Tesseract dereferences the
// null it was given, GLib ends the process over a thread it could not start), so that their caller can
// say "out of memory" before handing them the work. A check, not a reservation: the room may be gone by
// the time the library asks.
// And, for the libraries that fail without saying why (a GPU driver, an encoder), the address-space
// limit in force, so that their reason can name it.

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// True when `count` blocks of `bytes` each could be held at once.
inline bool hasRoomFor(size_t bytes, size_t count = 1) {
    // Mapped as the libraries map them, all together, so that an address-space limit and a strict commit
    // limit both count them; no page is touched, and each is given back.
    std::vector<void*> blocks;
    blocks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) break;
        blocks.push_back(block);
    }
    const bool room = blocks.size() == count;
    for (void* block : blocks) ::munmap(block, bytes);
    return room;
}

// The address-space limit in force (a user's `ulimit -v`), in bytes; none when there is none.
inline std::optional<uint64_t> addressSpaceLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<uint64_t>(limit.rlim_cur);
}

// True when the system commits no memory it could not back (vm.overcommit_memory 2), read once.
inline bool strictOvercommit() {
    static const bool strict = [] {
        int mode = 0;
        if (std::FILE* setting = std::fopen("/proc/sys/vm/overcommit_memory", "r")) {
            if (std::fscanf(setting, "%d", &mode) != 1) mode = 0;
            std::fclose(setting);
        }
        return mode == 2;
    }();
    return strict;
}

// True when `count` threads could be started now with the default stack (and its guard page). Asked
// before each piece of text work, so it maps nothing where neither limit that refuses a stack is in
// force, and otherwise maps the stacks as one block: either limit counts the total alone.
inline bool hasRoomForThreads(size_t count) {
    if (count == 0 || (!addressSpaceLimit() && !strictOvercommit())) return true;
    size_t stack = size_t(8) << 20, guard = 4096;
    pthread_attr_t defaults;
    if (::pthread_getattr_default_np(&defaults) == 0) {
        ::pthread_attr_getstacksize(&defaults, &stack);
        ::pthread_attr_getguardsize(&defaults, &guard);
        ::pthread_attr_destroy(&defaults);
    }
    return hasRoomFor((stack + guard) * count);
}

// " (under an address-space limit of N MB)" while one is in force, else nothing: added to the reason of a
// library that fails without saying why, where memory may well be the cause.
inline std::string memoryLimitNote() {
    const auto limit = addressSpaceLimit();
    if (!limit) return {};
    return " (under an address-space limit of " + std::to_string(*limit >> 20) + " MB)";
}

}  // namespace plat
