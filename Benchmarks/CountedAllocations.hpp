// Counts every allocation of the program, so a benchmark can show that its measured loop makes none.
// It replaces the global operator new and delete: include it in one source file of a program only.
// Every form that does not take an alignment is replaced, so each block is freed by the allocator that
// made it (a nothrow new left to the runtime, as std::stable_sort's buffer takes, would meet our free);
// the aligned forms stay the runtime's.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vellambench {

inline std::atomic<int64_t> allocationCount{0};

}  // namespace vellambench

// GCC cannot see that these replacements pair malloc with free and warns about the mismatch it imagines.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    vellambench::allocationCount.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void* operator new(std::size_t size) {
    if (void* p = operator new(size, std::nothrow)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
