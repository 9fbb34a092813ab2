#pragma once
// A user's file size limit (`ulimit -f`) as a failed write rather than a killed process.
// - Past the limit the kernel fails the write (or the `ftruncate`) with EFBIG and also sends SIGXFSZ,
//   whose default ends the process without a word. Every program of ours ignores it as it starts, so the
//   failure reaches the code that made the write and is said there ("File too large"). Libraries take
//   the failure too: the sound library's 64 MiB shared-memory pool, refused, falls back to private memory.
// - The disposition is the process's, so one call at the top of `main` covers every thread.
// - An ignored signal stays ignored across `exec`: a program we start for the user (the file manager)
//   gets the default back, as the user's shell would give it; the one-line queries of the user's folders
//   write no files and are left as they are.

#include <spawn.h>

#include <csignal>

namespace plat {

inline void ignoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

// Sets `attributes` so that the started program has SIGXFSZ at its default; false when it cannot.
inline bool startWithFileSizeSignalDefault(posix_spawnattr_t& attributes) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    short flags = 0;
    return ::posix_spawnattr_getflags(&attributes, &flags) == 0 && ::posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
           ::posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF)) == 0;
}

}  // namespace plat
