#pragma once
// The largest single heap allocation made while a watch is alive, and the most bytes held at once,
// counted through the sanitizer allocator's hooks (scripts/test builds with AddressSanitizer). A test
// uses it to show that work stopped early: a decoder that produced N bytes had to hold an allocation of
// N bytes. Builds without the sanitizer have no hooks; `counting()` then says so and the test skips
// that check.

#include <atomic>
#include <cstddef>
#include <cstdint>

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
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace vellamtest {

class LargestAllocationWatch {
public:
    LargestAllocationWatch() {
        installHooks();
        largest().store(0);
        held().store(0);
        peakHeld().store(0);
        watching().store(true);
    }
    ~LargestAllocationWatch() { watching().store(false); }
    LargestAllocationWatch(const LargestAllocationWatch&) = delete;
    LargestAllocationWatch& operator=(const LargestAllocationWatch&) = delete;

    // False when this build has no hooks or they could not be installed.
    static bool counting() { return installHooks(); }

    size_t largestBytes() const { return largest().load(); }
    // The most bytes held at once beyond what was held when the watch began: every block taken since
    // counts until it is freed.
    int64_t peakHeldBytes() const { return peakHeld().load(); }
    // The bytes of the blocks taken since the watch began that are not yet freed: 0 once work that
    // failed has let go of everything it took.
    int64_t heldBytes() const { return held().load(); }

private:
    static std::atomic<bool>& watching() {
        static std::atomic<bool> flag{false};
        return flag;
    }
    static std::atomic<size_t>& largest() {
        static std::atomic<size_t> bytes{0};
        return bytes;
    }

    static std::atomic<int64_t>& held() {
        static std::atomic<int64_t> bytes{0};
        return bytes;
    }
    static std::atomic<int64_t>& peakHeld() {
        static std::atomic<int64_t> bytes{0};
        return bytes;
    }

    template <class T>
    static void raise(std::atomic<T>& most, T value) {
        T seen = most.load(std::memory_order_relaxed);
        while (value > seen && !most.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
        }
    }
    static void onMalloc(const volatile void*, size_t size) {
        if (!watching().load(std::memory_order_relaxed)) return;
        raise(largest(), size);
        raise(peakHeld(), held().fetch_add(int64_t(size)) + int64_t(size));
    }
#if defined(VELLAM_HAS_ALLOCATION_HOOKS)
    static void onFree(const volatile void* p) {
        if (p && watching().load(std::memory_order_relaxed)) held().fetch_sub(int64_t(__sanitizer_get_allocated_size(p)));
    }
#else
    static void onFree(const volatile void*) {}
#endif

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
