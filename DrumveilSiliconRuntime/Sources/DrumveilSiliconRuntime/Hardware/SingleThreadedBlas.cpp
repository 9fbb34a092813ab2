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

}  // namespace dsr
