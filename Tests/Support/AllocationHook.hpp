#pragma once
// The one replacement of the global operator new and delete (AllocationHook.cpp, the target
// vellam_allocation_hook), linked into the programs that watch their allocations: it counts every
// allocation, for the benchmarks whose steps must allocate nothing, and makes them fail on demand, for
// the tests of running out of memory. The aligned forms stay the runtime's: neither counted nor failed.

#include <cstdint>

namespace vellamtest {

// Allocations asked of operator new since the program started, on every thread.
int64_t allocationsMade();

// Memory running out at a chosen allocation: while an AllocationsFailAfter lives, this thread's
// allocations through operator new succeed `allowed` more times and then every one throws
// std::bad_alloc, as they do once an address-space limit is reached; other threads are not touched.
class AllocationsFailAfter {
public:
    explicit AllocationsFailAfter(long allowed);
    ~AllocationsFailAfter();
    AllocationsFailAfter(const AllocationsFailAfter&) = delete;
    AllocationsFailAfter& operator=(const AllocationsFailAfter&) = delete;
};

}  // namespace vellamtest
