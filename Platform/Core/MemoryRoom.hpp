#pragma once
// Whether a block of memory could be had now: for the few libraries that do not fail cleanly when
// memory runs out (OpenBLAS retries its buffer for ever, Leptonica under Tesseract dereferences the
// null it was given), so that their caller can say "out of memory" before handing them the work.
// A check, not a reservation: the room may be gone by the time the library asks.

#include <sys/mman.h>

#include <cstddef>
#include <vector>

namespace plat {

// True when `count` blocks of `bytes` each could be held at once.
inline bool hasRoomFor(size_t bytes, size_t count = 1) {
    // Mapped as the libraries map them, all together, so that an address-space limit and a strict commit
    // limit both count them; no page is touched, and each is given back.
    std::vector<void*> blocks;
    blocks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) break;
        blocks.push_back(block);
    }
    const bool room = blocks.size() == count;
    for (void* block : blocks) ::munmap(block, bytes);
    return room;
}

}  // namespace plat
