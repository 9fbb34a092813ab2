#pragma once
// Row-major single-precision matrix products on OpenBLAS, kept to the calling thread: the runtime's
// matrices are small, a thread hand-off costs more than it saves, and timings must measure one core.

#include <cstdint>

namespace dsr {

// C[m×n] = A[m×k] · B[k×n], row-major, unit strides, C overwritten. Throws std::bad_alloc when OpenBLAS
// would need a work buffer there is no room for (it would retry that mapping for ever).
void multiplyRowMajor(const float* a, const float* b, float* c, int64_t m, int64_t k, int64_t n);

// Throws std::bad_alloc unless there is room for the work buffers of `atOnce` products running at the
// same time (OpenBLAS maps one of over 100 MB for each, and retries for ever when it cannot): checked
// before work that runs products side by side.
void checkRoomForProductsAtOnce(int64_t atOnce);

// The same product with each element summed in one fixed order (over k ascending, from 0): the same bits
// on every machine. OpenBLAS picks its kernel by CPU, and kernels sum in different orders (some fuse the
// multiply and add), so a simulation whose state is saved and hashed cannot use it.
void multiplyRowMajorInOrder(const float* a, const float* b, float* c, int64_t m, int64_t k, int64_t n);

}  // namespace dsr
