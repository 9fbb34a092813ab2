#pragma once
// 64-bit FNV-1a: the seed of the daily challenge, the world's determinism digests and the tests' digests
// of generated data. Bytes are taken in the order given; values go in as their little-endian bytes, so a
// digest is the same on every machine.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plat {

class Fnv1a64 {
public:
    static constexpr uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
    static constexpr uint64_t kPrime = 0x100000001b3ull;

    constexpr Fnv1a64& byte(uint8_t b) {
        hash_ = (hash_ ^ b) * kPrime;
        return *this;
    }
    constexpr Fnv1a64& bytes(std::string_view text) {
        for (const char c : text) byte(static_cast<uint8_t>(c));
        return *this;
    }
    Fnv1a64& bytes(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < size; ++i) byte(p[i]);
        return *this;
    }
    // The low `byteCount` bytes of `value`, least significant first.
    constexpr Fnv1a64& littleEndian(uint64_t value, int byteCount = 8) {
        for (int i = 0; i < byteCount; ++i) byte(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }
    constexpr uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = kOffsetBasis;
};

constexpr uint64_t fnv1a64(std::string_view bytes) { return Fnv1a64().bytes(bytes).value(); }

}  // namespace plat
