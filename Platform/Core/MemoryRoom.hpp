#pragma once
// Whether a block of memory could be had now: for the few libraries that do not fail cleanly when
// memory runs out (OpenBLAS retries its buffer for ever, Leptonica under Tesseract dereferences the
// null it was given), so that their caller can say "out of memory" before handing them the work.
// A check, not a reservation: the room may be gone by the time the library asks.

#include <sys/mman.h>

#include <cstddef>

namespace plat {

inline bool hasRoomFor(size_t bytes) {
    // Mapped as the libraries map it, so that an address-space limit and a strict commit limit both
    // count it; no page is touched.
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return false;
    ::munmap(block, bytes);
    return true;
}

}  // namespace plat
