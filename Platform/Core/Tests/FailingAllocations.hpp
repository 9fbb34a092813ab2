#pragma once
// Memory running out at a chosen allocation: while an AllocationsFailAfter lives, this thread's
// allocations through operator new succeed `allowed` more times and then every one throws
// std::bad_alloc, as they do once an address-space limit is reached. The test program replaces the
// global operator new and delete for this (FailingAllocations.cpp); other threads are not touched.

namespace vellamtest {

class AllocationsFailAfter {
public:
    explicit AllocationsFailAfter(long allowed);
    ~AllocationsFailAfter();
    AllocationsFailAfter(const AllocationsFailAfter&) = delete;
    AllocationsFailAfter& operator=(const AllocationsFailAfter&) = delete;
};

}  // namespace vellamtest
