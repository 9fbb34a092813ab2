#pragma once
// Shared by the LZFSE fuzz targets: what each checks of one decode (the stream decoded into a growing
// buffer under a limit and into a caller's fixed buffer with guard bytes around it, the two agreeing,
// nothing written outside the fixed buffer), and plain inputs their seeds encode.

#include "FuzzTarget.hpp"

#include "Platform/LZFSE/LZFSE.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

namespace vellamfuzz {

// Mesh-like records: float positions on a grid, repeating normals.
inline Input meshLikeRecords(int count) {
    Input out;
    for (int i = 0; i < count; ++i) {
        const float record[8] = {float(i % 40) * 0.25f, std::sin(float(i) * 0.1f), float(i / 40) * 0.25f, 0, 1, 0,
                                 float(i % 40) / 40.0f, float(i / 40) / 50.0f};
        const auto* bytes = reinterpret_cast<const uint8_t*>(record);
        out.insert(out.end(), bytes, bytes + sizeof(record));
    }
    return out;
}

// Bytes that do not compress: stored as they are.
inline Input noiseBytes(size_t size) {
    Input out(size);
    uint32_t state = 0x9e3779b9u;
    for (auto& b : out) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return out;
}

// The growing decode's result, once both decodes are checked.
inline std::optional<std::vector<uint8_t>> decodeBothWays(std::span<const uint8_t> stream, size_t growLimit,
                                                          size_t fixedCapacity) {
    const auto grown = plat::lzfseDecode(stream, growLimit);
    if (grown) check(grown->size() <= growLimit, "decoded past the output limit");

    constexpr size_t kGuard = 32;
    constexpr uint8_t kGuardByte = 0xC3;
    std::vector<uint8_t> fixed(fixedCapacity + 2 * kGuard, kGuardByte);
    const auto produced = plat::lzfseDecode(stream, std::span<uint8_t>(fixed.data() + kGuard, fixedCapacity));
    check(std::all_of(fixed.begin(), fixed.begin() + kGuard, [](uint8_t b) { return b == kGuardByte; }) &&
              std::all_of(fixed.end() - kGuard, fixed.end(), [](uint8_t b) { return b == kGuardByte; }),
          "wrote outside the fixed buffer");
    if (produced) {
        check(*produced <= fixedCapacity, "decoded past the fixed buffer");
        check(grown && grown->size() == *produced && std::equal(grown->begin(), grown->end(), fixed.begin() + kGuard),
              "fixed-buffer decode differs from the growing one");
    } else {
        check(!grown || grown->size() > fixedCapacity, "fixed-buffer decode refused a stream that fits");
    }
    return grown;
}

}  // namespace vellamfuzz
