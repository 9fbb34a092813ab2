#include "DrumveilSiliconRuntime/Hardware/SingleThreadedBlas.hpp"

#include <cblas.h>

#include <mutex>

namespace dsr {

void multiplyRowMajor(const float* a, const float* b, float* c, int64_t m, int64_t k, int64_t n) {
    // OpenBLAS's thread count is process-wide; every product of the runtime runs on its caller's thread.
    static std::once_flag singleThreaded;
    std::call_once(singleThreaded, [] { openblas_set_num_threads(1); });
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
