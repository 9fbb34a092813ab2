#include "Support/AllocationHook.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> allocationsAsked{0};
// Allocations left on this thread before they fail; negative when none is planned.
thread_local long allocationsLeft = -1;

void* allocate(std::size_t size) {
    allocationsAsked.fetch_add(1, std::memory_order_relaxed);
    if (allocationsLeft == 0) throw std::bad_alloc();
    if (allocationsLeft > 0) --allocationsLeft;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace vellamtest {

int64_t allocationsMade() { return allocationsAsked.load(std::memory_order_relaxed); }

AllocationsFailAfter::AllocationsFailAfter(long allowed) { allocationsLeft = allowed; }
AllocationsFailAfter::~AllocationsFailAfter() { allocationsLeft = -1; }

}  // namespace vellamtest

// Every form of operator new and delete that does not take an alignment, so each block is freed by the
// allocator that made it; the aligned forms stay the runtime's. GCC cannot see that these replacements
// pair malloc with free and warns about the mismatch it imagines.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
