#pragma once
// The largest single heap allocation made while a watch is alive, counted through the sanitizer
// allocator's hooks (scripts/test builds with AddressSanitizer). A test uses it to show that work
// stopped early: a decoder that produced N bytes had to hold an allocation of N bytes. Builds without
// the sanitizer have no hooks; `counting()` then says so and the test skips that check.

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define VELLAM_HAS_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELLAM_HAS_ALLOCATION_HOOKS 1
#endif
#endif

#if defined(VELLAM_HAS_ALLOCATION_HOOKS)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace vellamtest {

class LargestAllocationWatch {
public:
    LargestAllocationWatch() {
        installHooks();
        largest().store(0);
        watching().store(true);
    }
    ~LargestAllocationWatch() { watching().store(false); }
    LargestAllocationWatch(const LargestAllocationWatch&) = delete;
    LargestAllocationWatch& operator=(const LargestAllocationWatch&) = delete;

    // False when this build has no hooks or they could not be installed.
    static bool counting() { return installHooks(); }

    size_t largestBytes() const { return largest().load(); }

private:
    static std::atomic<bool>& watching() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static std::atomic<size_t>& largest() {
        static std::atomic<size_t> bytes{0};
        return bytes;
    }

    static void onMalloc(const volatile void*, size_t size) {
        if (!watching().load(std::memory_order_relaxed)) return;
        size_t seen = largest().load(std::memory_order_relaxed);
        while (size > seen && !largest().compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }
    static void onFree(const volatile void*) {}

    // Hooks cannot be removed and only a few may be installed per process: install once.
    static bool installHooks() {
#if defined(VELLAM_HAS_ALLOCATION_HOOKS)
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
        return installed;
#else
        return false;
#endif
    }
};

}  // namespace vellamtest
