#pragma once
// OpenBLAS (loaded by OpenCV's LAPACK and by the runtime's matrix products) starts a thread per core as it
// is loaded, unless its environment names a count, and each of those threads maps a large work buffer.
// Under a memory limit that mapping fails and OpenBLAS retries it for ever (or ends the process over a
// thread it could not start), and the exit then waits for those threads. The tools' products run on
// their callers' threads anyway.
//
// So a tool started under a memory limit (an address-space or data limit, strict overcommit, a memory
// limit of its cgroup or one above it) without a thread count of its own for OpenBLAS starts itself
// again with OPENBLAS_NUM_THREADS=1, before any library is initialised. Only a new start does: the
// variable set in the process does not last, the C library's initialiser takes the environment afresh
// from the start's own array after the executable's pre-initialisers and before OpenBLAS's reads it.
//
// Without a limit nothing happens (no second start); a count the user gave (OPENBLAS_NUM_THREADS,
// GOTO_NUM_THREADS or OMP_NUM_THREADS, which OpenBLAS reads in that order) is kept, limit or not; a tool
// started by running the dynamic loader itself is not started again, since the process's executable is
// then the loader; and under valgrind the new start is valgrind's to follow or not, as any other.

namespace plat {

// For an executable's .preinit_array (ToolMain.cpp registers it for every tool): it runs before any
// library's initialiser, with the arguments and environment the process was started with. Returns only
// when the process is not started again.
void restartWithOneBlasThreadUnderMemoryLimit(int argc, char** argv, char** envp);

// Whether this process runs under one of the memory limits above.
bool memoryLimitInForce();

}  // namespace plat
