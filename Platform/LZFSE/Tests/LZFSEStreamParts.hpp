#pragma once
// An LZFSE stream taken apart into its blocks' headers and payloads, and put back together with
// every length field set from the parts it then holds. Tests and the fuzz target change a payload
// of a well-formed stream this way, so the decoder meets the change itself rather than a stale
// length in front of it. Only for streams whose block lengths hold (an encoder's own output).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace plat::lzfsestream {

using Bytes = std::vector<uint8_t>;

enum class BlockKind { raw, lzvn, fseV1, fseV2 };

struct Block {
    BlockKind kind = BlockKind::raw;
    Bytes header;   // magic and fields; for version 2 the coded frequencies too
    Bytes payload;  // the stored bytes, the LZVN opcodes, or an FSE block's literal bit stream
    Bytes lmd;      // an FSE block's L, M, D bit stream
};

struct Stream {
    std::vector<Block> blocks;
    Bytes tail;  // the end marker and whatever follows it
};

inline uint32_t get32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

inline uint32_t get16(const Bytes& b, size_t at) { return b[at] | (uint32_t(b[at + 1]) << 8); }

inline void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

inline uint64_t get64(const Bytes& b, size_t at) { return get32(b, at) | (uint64_t(get32(b, at + 4)) << 32); }

inline void put64(Bytes& b, size_t at, uint64_t v) {
    put32(b, at, uint32_t(v));
    put32(b, at + 4, uint32_t(v >> 32));
}

inline uint32_t field(uint64_t v, int offset, int bits) { return uint32_t((v >> offset) & ((uint64_t(1) << bits) - 1)); }

inline uint64_t withField(uint64_t v, int offset, int bits, uint32_t value) {
    const uint64_t mask = ((uint64_t(1) << bits) - 1) << offset;
    return (v & ~mask) | ((uint64_t(value) << offset) & mask);
}

inline constexpr uint32_t kEndMagic = 0x24787662;  // "bvx$"
inline constexpr uint32_t kRawMagic = 0x2d787662;  // "bvx-"
inline constexpr uint32_t kV1Magic = 0x31787662;   // "bvx1"
inline constexpr uint32_t kV2Magic = 0x32787662;   // "bvx2"
inline constexpr uint32_t kLZVNMagic = 0x6e787662; // "bvxn"
inline constexpr size_t kV1HeaderSize = 772;

// The blocks of `stream` as its length fields place them; nothing when they do not fit it.
inline std::optional<Stream> split(std::span<const uint8_t> bytes) {
    const Bytes s(bytes.begin(), bytes.end());
    Stream out;
    size_t at = 0;
    auto take = [&](size_t from, uint64_t n, Bytes& into) {
        if (from > s.size() || n > s.size() - from) return false;
        into.assign(s.begin() + long(from), s.begin() + long(from + n));
        return true;
    };
    while (at + 4 <= s.size()) {
        const uint32_t magic = get32(s, at);
        Block b;
        uint64_t headerSize = 0, payloadSize = 0, lmdSize = 0;
        if (magic == kEndMagic) {
            out.tail.assign(s.begin() + long(at), s.end());
            return out;
        } else if (magic == kRawMagic && at + 8 <= s.size()) {
            b.kind = BlockKind::raw;
            headerSize = 8;
            payloadSize = get32(s, at + 4);
        } else if (magic == kLZVNMagic && at + 12 <= s.size()) {
            b.kind = BlockKind::lzvn;
            headerSize = 12;
            payloadSize = get32(s, at + 8);
        } else if (magic == kV2Magic && at + 32 <= s.size()) {
            b.kind = BlockKind::fseV2;
            headerSize = field(get64(s, at + 24), 0, 32);
            payloadSize = field(get64(s, at + 8), 20, 20);
            lmdSize = field(get64(s, at + 16), 40, 20);
        } else if (magic == kV1Magic && at + kV1HeaderSize <= s.size()) {
            b.kind = BlockKind::fseV1;
            headerSize = kV1HeaderSize;
            payloadSize = get32(s, at + 20);
            lmdSize = get32(s, at + 24);
        } else {
            return std::nullopt;
        }
        if (!take(at, headerSize, b.header) || !take(at + headerSize, payloadSize, b.payload) ||
            !take(at + headerSize + payloadSize, lmdSize, b.lmd)) {
            return std::nullopt;
        }
        at += headerSize + payloadSize + lmdSize;
        out.blocks.push_back(std::move(b));
    }
    return std::nullopt;
}

// The stream the parts make, each block's length fields set from its parts (sizes past what a
// field holds are cut to it).
inline Bytes join(const Stream& stream) {
    Bytes out;
    for (const Block& block : stream.blocks) {
        Bytes h = block.header;
        const auto payloadSize = uint32_t(block.payload.size());
        const auto lmdSize = uint32_t(block.lmd.size());
        switch (block.kind) {
            case BlockKind::raw:
                h.resize(8);
                put32(h, 4, payloadSize);
                break;
            case BlockKind::lzvn:
                h.resize(12);
                put32(h, 8, payloadSize);
                break;
            case BlockKind::fseV1:
                h.resize(kV1HeaderSize);
                put32(h, 8, payloadSize + lmdSize);
                put32(h, 20, payloadSize);
                put32(h, 24, lmdSize);
                break;
            case BlockKind::fseV2:
                if (h.size() < 32) h.resize(32);
                put64(h, 8, withField(get64(h, 8), 20, 20, payloadSize));
                put64(h, 16, withField(get64(h, 16), 40, 20, lmdSize));
                put64(h, 24, withField(get64(h, 24), 0, 32, uint32_t(h.size())));
                break;
        }
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), block.payload.begin(), block.payload.end());
        out.insert(out.end(), block.lmd.begin(), block.lmd.end());
    }
    out.insert(out.end(), stream.tail.begin(), stream.tail.end());
    return out;
}

// The same block with a version-1 header: its frequencies decoded from the version-2 codes and
// stored plainly, the other fields moved to their version-1 places. The payloads stay as they are.
inline Block toVersion1(const Block& v2) {
    const Bytes& in = v2.header;
    const uint64_t v0 = get64(in, 8), v1 = get64(in, 16), w2 = get64(in, 24);
    std::vector<uint16_t> freq;
    uint32_t accum = 0;
    int bits = 0;
    size_t at = 32;
    while (freq.size() < 360) {
        while (at < in.size() && bits + 8 <= 32) {
            accum |= uint32_t(in[at++]) << bits;
            bits += 8;
        }
        static const int len[32] = {2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14,
                                    2, 3, 2, 5, 2, 3, 2, 8, 2, 3, 2, 5, 2, 3, 2, 14};
        static const int val[32] = {0, 2, 1, 4, 0, 3, 1, -1, 0, 2, 1, 5, 0, 3, 1, -1,
                                    0, 2, 1, 6, 0, 3, 1, -1, 0, 2, 1, 7, 0, 3, 1, -1};
        const int l = len[accum & 31];
        int v = val[accum & 31];
        if (l == 8) v = 8 + int((accum >> 4) & 15);
        if (l == 14) v = 24 + int((accum >> 4) & 1023);
        freq.push_back(uint16_t(v));
        accum >>= l;
        bits -= l;
    }
    Block out;
    out.kind = BlockKind::fseV1;
    out.payload = v2.payload;
    out.lmd = v2.lmd;
    Bytes& h = out.header;
    h.assign(kV1HeaderSize, 0);
    put32(h, 0, kV1Magic);
    put32(h, 4, get32(in, 4));
    put32(h, 8, uint32_t(v2.payload.size() + v2.lmd.size()));
    put32(h, 12, field(v0, 0, 20));
    put32(h, 16, field(v0, 40, 20));
    put32(h, 20, uint32_t(v2.payload.size()));
    put32(h, 24, uint32_t(v2.lmd.size()));
    put32(h, 28, uint32_t(int32_t(field(v0, 60, 3)) - 7));
    for (int i = 0; i < 4; ++i) put16(h, 32 + 2 * size_t(i), field(v1, 10 * i, 10));
    put32(h, 40, uint32_t(int32_t(field(v1, 60, 3)) - 7));
    put16(h, 44, field(w2, 32, 10));
    put16(h, 46, field(w2, 42, 10));
    put16(h, 48, field(w2, 52, 10));
    for (size_t i = 0; i < 360; ++i) put16(h, 50 + 2 * i, freq[i]);
    return out;
}

}  // namespace plat::lzfsestream
