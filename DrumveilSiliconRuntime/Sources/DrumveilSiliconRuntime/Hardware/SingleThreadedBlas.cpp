#include "DrumveilSiliconRuntime/Hardware/SingleThreadedBlas.hpp"

#include "Platform/Core/MemoryRoom.hpp"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

namespace {

// OpenBLAS gives a product a work buffer, mapping a new one when none it holds will do (every buffer of
// its pool busy, or, built with thread-local buffers, the first product on a thread); when that mapping
// fails it retries for ever. So a product that may need a new buffer, the first on its thread or one
// more at once than ever before, first checks that one can be mapped, and throws std::bad_alloc (memory
// running out) when it cannot.
// The largest buffer OpenBLAS 0.3 maps (SkylakeX's), with its guard page.
constexpr size_t kBlasBufferBytes = (size_t(32) << 22) + 4096;
std::mutex growing;
std::atomic<int> buffersMapped{0};  // the most products ever run at once: OpenBLAS's pool holds as many
std::atomic<int> running{0};
thread_local bool ranOnThisThread = false;

}  // namespace

namespace dsr {

void checkRoomForProductsAtOnce(int64_t atOnce) {
    if (atOnce > 0 && !plat::hasRoomFor(kBlasBufferBytes, static_cast<size_t>(atOnce))) throw std::bad_alloc();
}

void multiplyRowMajor(const float* a, const float* b, float* c, int64_t m, int64_t k, int64_t n) {
    // OpenBLAS's thread count is process-wide; every product of the runtime runs on its caller's thread.
    static std::once_flag singleThreaded;
    std::call_once(singleThreaded, [] { openblas_set_num_threads(1); });
    struct Running {
        int atOnce = ++running;
        ~Running() { --running; }
    } self;
    // A product that may make OpenBLAS map another buffer runs alone among such products, so that the
    // room checked is still there when OpenBLAS maps it.
    std::unique_lock growth(growing, std::defer_lock);
    if (!ranOnThisThread || self.atOnce > buffersMapped) {
        growth.lock();
        if (!ranOnThisThread || self.atOnce > buffersMapped) {
            if (!plat::hasRoomFor(kBlasBufferBytes)) throw std::bad_alloc();
            buffersMapped = std::max(buffersMapped.load(), self.atOnce);
            ranOnThisThread = true;
        } else {
            growth.unlock();
        }
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<blasint>(m), static_cast<blasint>(n),
                static_cast<blasint>(k), 1.0f, a, static_cast<blasint>(k), b, static_cast<blasint>(n), 0.0f, c,
                static_cast<blasint>(n));
}

void multiplyRowMajorInOrder(const float* a, const float* b, float* c, int64_t m, int64_t k, int64_t n) {
    // Row by row, adding one term to every element of the row per step: each element's sum keeps k's
    // order, and the inner loop runs along contiguous rows of B and C.
    for (int64_t i = 0; i < m; ++i) {
        float* row = c + i * n;
        for (int64_t j = 0; j < n; ++j) row[j] = 0.0f;
        for (int64_t p = 0; p < k; ++p) {
            const float x = a[i * k + p];
            const float* bRow = b + p * n;
            for (int64_t j = 0; j < n; ++j) row[j] += x * bRow[j];
        }
    }
}

}  // namespace dsr
