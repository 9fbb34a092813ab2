#pragma once
// Constants and small helpers of the LZFSE stream format, shared by the encoder and the decoder.
// Internal to plat_lzfse.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace plat::lzfse {

// Block magics, little-endian words of "bvx$", "bvx-", "bvx1", "bvx2" and "bvxn".
inline constexpr uint32_t kMagicEndOfStream = 0x24787662;
inline constexpr uint32_t kMagicUncompressed = 0x2d787662;
inline constexpr uint32_t kMagicCompressedV1 = 0x31787662;
inline constexpr uint32_t kMagicCompressedV2 = 0x32787662;
inline constexpr uint32_t kMagicLZVN = 0x6e787662;

inline constexpr int kLSymbols = 20;
inline constexpr int kMSymbols = 20;
inline constexpr int kDSymbols = 64;
inline constexpr int kLiteralSymbols = 256;
inline constexpr int kFreqCount = kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols;  // 360

inline constexpr int kLStates = 64;
inline constexpr int kMStates = 64;
inline constexpr int kDStates = 256;
inline constexpr int kLiteralStates = 1024;

inline constexpr uint32_t kMatchesPerBlock = 10000;
inline constexpr uint32_t kLiteralsPerBlock = 4 * kMatchesPerBlock;

inline constexpr uint32_t kMaxLValue = 315;
inline constexpr uint32_t kMaxMValue = 2359;
inline constexpr uint32_t kMaxDValue = 262139;

// A version-1 header is stored as its in-memory record: seven words, the literal bits and four
// literal states, the match bits and three states, then 360 16-bit frequencies, padded to 4 bytes.
inline constexpr size_t kV1HeaderSize = 772;
// A version-2 header: magic, raw size, three packed 64-bit words, then the coded frequencies.
inline constexpr size_t kV2HeaderFixedSize = 32;

// Inputs below this size are written as one LZVN block, as the standard encoder does.
inline constexpr size_t kLZVNThreshold = 4096;

inline constexpr std::array<uint8_t, kLSymbols> kLExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
inline constexpr std::array<int32_t, kLSymbols> kLBase = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                          10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
inline constexpr std::array<uint8_t, kMSymbols> kMExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
inline constexpr std::array<int32_t, kMSymbols> kMBase = {0,  1,  2,  3,  4,  5,  6,  7,  8,   9,
                                                          10, 11, 12, 13, 14, 15, 16, 24, 56, 312};

// Distance symbols come in groups of four sharing an extra-bit count: 0,0,0,0,1,1,1,1,2,...,15.
consteval std::array<uint8_t, kDSymbols> makeDExtraBits() {
    std::array<uint8_t, kDSymbols> bits{};
    for (int s = 0; s < kDSymbols; ++s) bits[s] = static_cast<uint8_t>(s / 4);
    return bits;
}
inline constexpr std::array<uint8_t, kDSymbols> kDExtraBits = makeDExtraBits();

consteval std::array<int32_t, kDSymbols> makeDBase() {
    std::array<int32_t, kDSymbols> base{};
    int32_t v = 0;
    for (int s = 0; s < kDSymbols; ++s) {
        base[s] = v;
        v += int32_t(1) << kDExtraBits[s];
    }
    return base;
}
inline constexpr std::array<int32_t, kDSymbols> kDBase = makeDBase();
static_assert(kDBase[63] + (1 << kDExtraBits[63]) - 1 == static_cast<int32_t>(kMaxDValue));
static_assert(kLBase[19] + (1 << kLExtraBits[19]) - 1 == static_cast<int32_t>(kMaxLValue));
static_assert(kMBase[19] + (1 << kMExtraBits[19]) - 1 == static_cast<int32_t>(kMaxMValue));

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline void store32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

inline void store64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

inline uint64_t maskLow(uint64_t v, int bits) { return bits == 0 ? 0 : (v & (~uint64_t(0) >> (64 - bits))); }

// Shift that brings f into [nstates, 2 * nstates): the state-bit count of a symbol's wide states.
inline int fseShift(uint32_t f, uint32_t nstates) { return std::countl_zero(f) - std::countl_zero(nstates); }

// The variable-length code of one frequency in a version-2 header (2 to 14 bits, low bits first).
struct FreqCode {
    uint32_t bits;
    int length;
};

inline FreqCode encodeFreq(uint32_t value) {
    switch (value) {
        case 0: return {0, 2};
        case 1: return {2, 2};
        case 2: return {1, 3};
        case 3: return {5, 3};
        default: break;
    }
    if (value < 8) return {((value - 4) << 3) | 3, 5};
    if (value < 24) return {((value - 8) << 4) | 7, 8};
    return {((value - 24) << 4) | 15, 14};
}

// Decodes the frequency whose code starts at the low bits of `bits`; sets the code's length.
inline uint32_t decodeFreq(uint32_t bits, int& length) {
    static constexpr int8_t kLength[32] = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                           2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
    static constexpr int8_t kValue[32] = {0, 2, 1, 4, 0, 3, 1, -1, 0, 2, 1, 5, 0, 3, 1, -1,
                                          0, 2, 1, 6, 0, 3, 1, -1, 0, 2, 1, 7, 0, 3, 1, -1};
    const uint32_t b = bits & 31;
    length = kLength[b];
    if (length == 8) return 8 + ((bits >> 4) & 0xf);
    if (length == 14) return 24 + ((bits >> 4) & 0x3ff);
    return static_cast<uint32_t>(kValue[b]);
}

}  // namespace plat::lzfse
