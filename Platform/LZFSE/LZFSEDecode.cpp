// LZFSE decoder: walks the blocks of a stream and decodes each into one output buffer.
// Matches may reach back into earlier blocks' output, so every copy is checked against the whole
// output so far. Bit streams are read backwards from the end of their payload; the window may
// reach up to eight bytes below the payload's start, read as zero, but a stream that uses any of
// those bits is malformed: they are not its own, and another decoder would read other bytes there.

#include "Platform/LZFSE/LZFSE.hpp"
#include "Platform/LZFSE/LZFSEFormat.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>

namespace plat {
namespace {

using namespace lzfse;

// Wild copies write up to this many bytes past their end; the vector output keeps this much spare.
constexpr size_t kWildSlack = 32;

// The decoded bytes: either a caller's fixed span or a vector that grows with what is produced.
class Output {
public:
    Output(uint8_t* data, size_t capacity)
        : data_(data != nullptr ? data : emptyTarget()), cap_(capacity), alloc_(capacity), limit_(capacity) {}
    Output(std::vector<uint8_t>& vec, size_t limit, size_t hint) : vec_(&vec), limit_(limit) {
        growTo(std::min(limit, hint));
    }

    uint8_t* data() const { return data_; }
    size_t pos() const { return pos_; }
    void advance(size_t n) { pos_ += n; }
    void seek(size_t pos) { pos_ = pos; }
    size_t capacity() const { return cap_; }
    size_t allocated() const { return alloc_; }

    // Makes room for n more bytes; false when that would pass the limit.
    bool reserve(size_t n) {
        if (n <= cap_ - pos_) return true;
        if (vec_ == nullptr || n > limit_ - pos_) return false;
        const size_t need = pos_ + n;
        growTo(std::min(limit_, std::max({need, cap_ * 2, size_t(64) << 10})));
        return true;
    }

    // True when n bytes plus the wild-copy spill fit in the allocation.
    bool roomForWild(size_t n) const { return alloc_ - pos_ >= n + kWildSlack; }

private:
    // Zero-length copies still need a real address.
    static uint8_t* emptyTarget() {
        static uint8_t byte;
        return &byte;
    }

    void growTo(size_t logical) {
        vec_->resize(logical + kWildSlack);
        data_ = vec_->data();
        cap_ = logical;
        alloc_ = vec_->size();
    }

    std::vector<uint8_t>* vec_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t pos_ = 0;
    size_t cap_ = 0;    // bytes that may be produced
    size_t alloc_ = 0;  // bytes that may be touched
    size_t limit_ = 0;
};

// Copies `n` bytes from `src` to `dst` in 16-byte steps; both sides must allow the spill.
inline void wildCopy16(uint8_t* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; i += 16) std::memcpy(dst + i, src + i, 16);
}

// The same, but the first 16 bytes go out unconditionally, even for n == 0: most literal runs and
// matches are that short, and a branch on their exact length would mispredict far more often.
inline void wildCopy16AtLeastOnce(uint8_t* dst, const uint8_t* src, size_t n) {
    std::memcpy(dst, src, 16);
    if (n > 16) [[unlikely]] {
        for (size_t i = 16; i < n; i += 16) std::memcpy(dst + i, src + i, 16);
    }
}

// Copies a match of length m from distance d behind dst; the source may overlap the destination.
// Wild copies may write up to kWildSlack bytes past the match.
inline void copyMatch(uint8_t* dst, size_t d, size_t m, bool wild) {
    const uint8_t* src = dst - d;
    if (wild && d >= 16) {
        wildCopy16AtLeastOnce(dst, src, m);
    } else if (wild && d >= 8) {
        for (size_t i = 0; i < m; i += 8) std::memcpy(dst + i, src + i, 8);
    } else if (wild) {
        // A short pattern: once eight bytes of it are out, whole words follow from a source that
        // trails by a multiple of d (at least 8, less than 8 + d, so never before the match's source).
        size_t i = 0;
        for (; i < 8; ++i) dst[i] = src[i];
        const size_t step = d * ((8 + d - 1) / d);
        for (; i < m; i += 8) std::memcpy(dst + i, dst + i - step, 8);
    } else if (d >= m) {
        std::memcpy(dst, src, m);
    } else {
        for (size_t i = 0; i < m; ++i) dst[i] = src[i];
    }
}

// ---------------------------------------------------------------------------------------------
// Backward bit reader of an FSE payload: an 8-byte window read little-endian, whose top bits are
// taken first. A refill moves the window down by the whole bytes taken, so at least 57 bits are
// ready after it. The window keeps only its unread bits, at the bottom, and the reader counts them
// (less one): a pull is then one shift by that count and one mask, where shifting the read bits out
// of the top first took two shifts by amounts that each had to be brought into place.

// The low s + 1 bits, for s in [0, 63].
consteval std::array<uint64_t, 64> makeLowMasks() {
    std::array<uint64_t, 64> masks{};
    for (int s = 0; s < 64; ++s) masks[s] = s == 63 ? ~uint64_t(0) : (uint64_t(2) << s) - 1;
    return masks;
}
constexpr std::array<uint64_t, 64> kLowMasks = makeLowMasks();

// A triple's three values take at most this many bits between refills, so the count of unread bits
// never runs out (literals take at most 4 x 10).
consteval int maxBits(int states, std::span<const uint8_t> extra) {
    return std::countr_zero(static_cast<unsigned>(states)) + *std::max_element(extra.begin(), extra.end());
}
static_assert(maxBits(kLStates, kLExtraBits) + maxBits(kMStates, kMExtraBits) + maxBits(kDStates, kDExtraBits) < 57);
static_assert(4 * std::countr_zero(static_cast<unsigned>(kLiteralStates)) < 57);

class BitIn {
public:
    // `bits` is the writer's final bit count, in [-7, 0]: minus the pad bits atop the last byte.
    bool init(const uint8_t* base, size_t length, int32_t bits) {
        base_ = base;
        if (bits < -7 || bits > 0) return false;
        pos_ = static_cast<ptrdiff_t>(length) - 8;
        window_ = load(pos_);
        // The writer pads with zero bits above its last bit.
        if (bits != 0 && (window_ >> (64 + bits)) != 0) return false;
        unread_ = static_cast<uint32_t>(63 + bits);
        return true;
    }

    // One test on the way through the payload; only its head, below eight bytes, takes the others.
    bool refill() {
        // 63 - unread_ bits were taken: (63 - unread_) / 8 whole bytes, and the rest of the top byte
        // stays taken.
        const ptrdiff_t p = pos_ - 7 + static_cast<ptrdiff_t>(unread_ >> 3);
        pos_ = p;
        unread_ |= 56;
        if (p >= 0) [[likely]] {
            window_ = load64(base_ + p) & kLowMasks[unread_];
            return true;
        }
        if (p < -8) return false;
        window_ = load(p) & kLowMasks[unread_];
        return true;
    }

    // True when every bit taken lay inside the payload. Checked once, after the last symbol: a
    // refill keeps 8 * pos_ + unread_ + 1, the payload bits not yet taken, and pulls only lower it.
    bool keptWithinPayload() const { return pos_ * 8 + static_cast<ptrdiff_t>(unread_) + 1 >= 0; }

    // The next n bits (n <= what is left of the 57 since the refill).
    uint64_t pull(uint32_t n) {
        unread_ -= n;
        const uint64_t r = (window_ >> unread_) >> 1;
        window_ &= kLowMasks[unread_];
        return r;
    }

private:
    // Eight bytes at p; bytes before the payload read as zero. p + 8 never passes the end.
    uint64_t load(ptrdiff_t p) const {
        if (p >= 0) return load64(base_ + p);
        uint8_t tmp[8] = {};
        for (ptrdiff_t i = 0; i < 8; ++i) {
            if (p + i >= 0) tmp[i] = base_[p + i];
        }
        return load64(tmp);
    }

    const uint8_t* base_ = nullptr;
    ptrdiff_t pos_ = 0;
    uint64_t window_ = 0;    // the unread bits of the window, at its bottom
    uint32_t unread_ = 63;  // how many there are, less one
};

// ---------------------------------------------------------------------------------------------
// FSE decoder tables. States of each symbol are consecutive, in symbol order. A table a block uses
// must give every state to a symbol, as every encoder writes it: a state past the last one given
// has no symbol, and decoding from it gives bytes no encoder meant (another decoder gives others).
// A table the block never reads (no literals, or no matches) may be all zero.

struct LiteralEntry {
    int16_t delta;
    uint8_t symbol;
    uint8_t k;
};

struct ValueEntry {
    uint8_t totalBits;
    uint8_t valueBits;
    int16_t delta;
    int32_t base;
};

template <typename Fill>
bool forEachState(const uint16_t* freq, int nsymbols, int nstates, bool used, Fill fill) {
    int sum = 0;
    int state = 0;
    for (int s = 0; s < nsymbols; ++s) {
        const int f = freq[s];
        if (f == 0) continue;
        sum += f;
        if (sum > nstates) return false;
        const int k = fseShift(static_cast<uint32_t>(f), static_cast<uint32_t>(nstates));
        const int j0 = ((2 * nstates) >> k) - f;
        for (int j = 0; j < f; ++j, ++state) {
            if (j < j0) {
                fill(state, s, k, ((f + j) << k) - nstates);
            } else {
                fill(state, s, k - 1, (j - j0) << (k - 1));
            }
        }
    }
    return !used || sum == nstates;
}

bool buildLiteralTable(const uint16_t* freq, bool used, LiteralEntry* table) {
    std::fill_n(table, kLiteralStates, LiteralEntry{0, 0, 0});
    return forEachState(freq, kLiteralSymbols, kLiteralStates, used, [&](int state, int sym, int k, int delta) {
        table[state] = LiteralEntry{static_cast<int16_t>(delta), static_cast<uint8_t>(sym), static_cast<uint8_t>(k)};
    });
}

bool buildValueTable(const uint16_t* freq, int nsymbols, int nstates, const uint8_t* extraBits,
                     const int32_t* base, bool used, ValueEntry* table) {
    std::fill_n(table, nstates, ValueEntry{0, 0, 0, 0});
    return forEachState(freq, nsymbols, nstates, used, [&](int state, int sym, int k, int delta) {
        table[state] = ValueEntry{static_cast<uint8_t>(k + extraBits[sym]), extraBits[sym],
                                  static_cast<int16_t>(delta), base[sym]};
    });
}

// The entry is read as one word and taken apart in registers: one load per symbol, not one per field.
inline uint8_t decodeLiteral(uint32_t& state, const LiteralEntry* table, BitIn& in) {
    static_assert(sizeof(LiteralEntry) == 4 && offsetof(LiteralEntry, symbol) == 2 && offsetof(LiteralEntry, k) == 3);
    uint32_t e;
    std::memcpy(&e, table + state, sizeof e);
    state = static_cast<uint32_t>(static_cast<int16_t>(e) + static_cast<int32_t>(in.pull(e >> 24)));
    return static_cast<uint8_t>(e >> 16);
}

inline uint32_t decodeValue(uint32_t& state, const ValueEntry* table, BitIn& in) {
    const ValueEntry e = table[state];
    const uint32_t bits = static_cast<uint32_t>(in.pull(e.totalBits));
    const uint32_t high = bits >> e.valueBits;
    state = static_cast<uint32_t>(e.delta + static_cast<int32_t>(high));
    // The value bits are what the state bits leave: one shift back instead of building a mask.
    return static_cast<uint32_t>(e.base) + (bits - (high << e.valueBits));
}

// ---------------------------------------------------------------------------------------------
// FSE block header, both versions brought to one form.

struct FSEHeader {
    uint32_t rawBytes = 0;
    uint32_t literalCount = 0;
    uint32_t matchCount = 0;
    uint32_t literalPayloadBytes = 0;
    uint32_t lmdPayloadBytes = 0;
    int32_t literalBits = 0;
    int32_t lmdBits = 0;
    std::array<uint32_t, 4> literalState{};
    uint32_t lState = 0, mState = 0, dState = 0;
    std::array<uint16_t, kFreqCount> freq{};
    size_t headerBytes = 0;
};

bool parseV1Header(const uint8_t* p, size_t avail, FSEHeader& h) {
    if (avail < kV1HeaderSize) return false;
    h.rawBytes = load32(p + 4);
    h.literalCount = load32(p + 12);
    h.matchCount = load32(p + 16);
    h.literalPayloadBytes = load32(p + 20);
    h.lmdPayloadBytes = load32(p + 24);
    h.literalBits = static_cast<int32_t>(load32(p + 28));
    auto u16 = [&](size_t off) { return static_cast<uint32_t>(p[off] | (p[off + 1] << 8)); };
    for (int i = 0; i < 4; ++i) h.literalState[i] = u16(32 + 2 * i);
    h.lmdBits = static_cast<int32_t>(load32(p + 40));
    h.lState = u16(44);
    h.mState = u16(46);
    h.dState = u16(48);
    for (int i = 0; i < kFreqCount; ++i) h.freq[i] = static_cast<uint16_t>(u16(50 + 2 * i));
    h.headerBytes = kV1HeaderSize;
    // The block's payload size, which a version-2 header leaves implicit, is the sum of its two parts.
    return load32(p + 8) == uint64_t(h.literalPayloadBytes) + h.lmdPayloadBytes;
}

bool parseV2Header(const uint8_t* p, size_t avail, FSEHeader& h) {
    if (avail < kV2HeaderFixedSize) return false;
    h.rawBytes = load32(p + 4);
    const uint64_t v0 = load64(p + 8);
    const uint64_t v1 = load64(p + 16);
    const uint64_t v2 = load64(p + 24);
    auto field = [](uint64_t v, int offset, int bits) { return static_cast<uint32_t>((v >> offset) & ((uint64_t(1) << bits) - 1)); };
    h.literalCount = field(v0, 0, 20);
    h.literalPayloadBytes = field(v0, 20, 20);
    h.matchCount = field(v0, 40, 20);
    h.literalBits = static_cast<int32_t>(field(v0, 60, 3)) - 7;
    for (int i = 0; i < 4; ++i) h.literalState[i] = field(v1, 10 * i, 10);
    h.lmdPayloadBytes = field(v1, 40, 20);
    h.lmdBits = static_cast<int32_t>(field(v1, 60, 3)) - 7;
    const uint32_t headerSize = field(v2, 0, 32);
    h.lState = field(v2, 32, 10);
    h.mState = field(v2, 42, 10);
    h.dState = field(v2, 52, 10);
    if (headerSize < kV2HeaderFixedSize || headerSize > avail) return false;

    // Frequencies: variable-length codes, low bits first, padded to a whole byte at the end.
    const uint8_t* src = p + kV2HeaderFixedSize;
    const uint8_t* end = p + headerSize;
    uint32_t accum = 0;
    int accumBits = 0;
    for (int i = 0; i < kFreqCount; ++i) {
        while (src < end && accumBits + 8 <= 32) {
            accum |= static_cast<uint32_t>(*src++) << accumBits;
            accumBits += 8;
        }
        int length = 0;
        const uint32_t f = decodeFreq(accum, length);
        if (length > accumBits) return false;
        h.freq[i] = static_cast<uint16_t>(f);
        accum >>= length;
        accumBits -= length;
    }
    if (accumBits >= 8 || src != end) return false;
    h.headerBytes = headerSize;
    return true;
}

bool validHeader(const FSEHeader& h) {
    if (h.literalCount > kLiteralsPerBlock || h.matchCount > kMatchesPerBlock) return false;
    // The L, M, D stream starts with a whole window inside its payload (seven bytes when no pad bits
    // top it), as standard decoders read it.
    if (h.lmdPayloadBytes < (h.lmdBits == 0 ? 7u : 8u)) return false;
    for (uint32_t s : h.literalState) {
        if (s >= kLiteralStates) return false;
    }
    return h.lState < kLStates && h.mState < kMStates && h.dState < kDStates;
}

// Literals: four interleaved states, four symbols per refill. Kept out of the block decoder so that
// its few values stay in registers; one load per entry and one byte store per symbol (not a load
// per field and the four merged into a word) leave room for all four states, where one of them
// used to wait on the stack every round.
__attribute__((noinline)) bool decodeLiterals(const uint8_t* payload, const FSEHeader& h, const LiteralEntry* table,
                                              uint8_t* lits) {
    BitIn in;
    if (!in.init(payload, h.literalPayloadBytes, h.literalBits)) return false;
    uint32_t s0 = h.literalState[0], s1 = h.literalState[1], s2 = h.literalState[2], s3 = h.literalState[3];
    // Literals are written in fours; the buffer's tail takes the up to three past the count.
    uint8_t* const end = lits + h.literalCount;
    for (uint8_t* o = lits; o < end; o += 4) {
        if (!in.refill()) return false;
        o[0] = decodeLiteral(s0, table, in);
        o[1] = decodeLiteral(s1, table, in);
        o[2] = decodeLiteral(s2, table, in);
        o[3] = decodeLiteral(s3, table, in);
    }
    return in.keptWithinPayload();
}

// Scratch reused across the blocks of one stream.
struct FSEScratch {
    std::array<LiteralEntry, kLiteralStates> literalTable;
    // The L, M and D tables one after another: the triple loop keeps one pointer to them.
    std::array<ValueEntry, kLStates + kMStates + kDStates> valueTables;
    // Literals decode four at a time; the tail allows wild copies out of the buffer.
    std::array<uint8_t, kLiteralsPerBlock + 64> literals;
};

// A triple past the room for wild copies: grows the output where it may and copies exactly where
// the spill would not fit. Out of line, so the triple loop keeps its values in registers.
[[gnu::noinline, gnu::cold]] bool copyTripleAtEdge(Output& out, size_t pos, const uint8_t* lit, size_t L, size_t M,
                                                    size_t distance) {
    const size_t total = L + M;
    out.seek(pos);
    if (!out.reserve(total)) return false;
    uint8_t* dst = out.data() + pos;
    const bool wild = out.allocated() - pos >= total + kWildSlack;
    if (wild) {
        wildCopy16(dst, lit, L);
    } else {
        std::memcpy(dst, lit, L);
    }
    copyMatch(dst + L, distance, M, wild);
    return true;
}

// Literal-match-distance triples. Out of line, like the literals: inlined into the stream walker,
// whose own values stay live around it, the loop kept more of its states and bounds on the stack.
// The output's position and bounds live in locals: every byte stored could otherwise alias the
// output's fields and force them to be read again.
__attribute__((noinline)) bool decodeTriples(const uint8_t* lmdPayload, const FSEHeader& h, const ValueEntry* tables,
                                             const uint8_t* lits, Output& out) {
    BitIn in;
    if (!in.init(lmdPayload, h.lmdPayloadBytes, h.lmdBits)) return false;
    uint32_t lState = h.lState, mState = h.mState, dState = h.dState;  // M and D tables at fixed offsets
    size_t pos = out.pos();
    uint8_t* base = out.data();
    // Up to here a triple may be written with wild copies and no further check.
    auto wildEnd = [&out] {
        return out.allocated() >= kWildSlack ? std::min(out.capacity(), out.allocated() - kWildSlack) : 0;
    };
    size_t fastEnd = wildEnd();
    const uint8_t* lit = lits;
    const uint8_t* litEnd = lits + h.literalCount;
    int64_t distance = -1;  // a repeat before any distance is malformed
    for (uint32_t n = h.matchCount; n != 0; --n) {
        if (!in.refill()) return false;
        const uint32_t L = decodeValue(lState, tables, in);
        const uint32_t M = decodeValue(mState, tables + kLStates, in);
        const uint32_t newD = decodeValue(dState, tables + kLStates + kMStates, in);
        distance = newD != 0 ? int64_t(newD) : distance;
        if (L > static_cast<size_t>(litEnd - lit)) return false;
        if (static_cast<uint64_t>(distance) > pos + L) return false;
        const size_t total = size_t(L) + M;
        if (pos + total <= fastEnd) [[likely]] {  // L and M are small: no overflow
            uint8_t* dst = base + pos;
            wildCopy16AtLeastOnce(dst, lit, L);
            copyMatch(dst + L, static_cast<size_t>(distance), M, true);
        } else {
            if (!copyTripleAtEdge(out, pos, lit, L, M, static_cast<size_t>(distance))) return false;
            base = out.data();
            fastEnd = wildEnd();
        }
        lit += L;
        pos += total;
    }
    out.seek(pos);
    return in.keptWithinPayload();
}

bool decodeFSEBlock(const uint8_t* block, size_t avail, const FSEHeader& h, Output& out, FSEScratch& scratch,
                    size_t& blockBytes) {
    if (!validHeader(h)) return false;
    const uint64_t total = uint64_t(h.headerBytes) + h.literalPayloadBytes + h.lmdPayloadBytes;
    if (total > avail) return false;
    blockBytes = static_cast<size_t>(total);

    const uint16_t* freq = h.freq.data();
    const uint16_t* lFreq = freq;
    const uint16_t* mFreq = lFreq + kLSymbols;
    const uint16_t* dFreq = mFreq + kMSymbols;
    const uint16_t* litFreq = dFreq + kDSymbols;
    ValueEntry* const lTable = scratch.valueTables.data();
    ValueEntry* const mTable = lTable + kLStates;
    ValueEntry* const dTable = mTable + kMStates;
    const bool matches = h.matchCount != 0;
    if (!buildValueTable(lFreq, kLSymbols, kLStates, kLExtraBits.data(), kLBase.data(), matches, lTable) ||
        !buildValueTable(mFreq, kMSymbols, kMStates, kMExtraBits.data(), kMBase.data(), matches, mTable) ||
        !buildValueTable(dFreq, kDSymbols, kDStates, kDExtraBits.data(), kDBase.data(), matches, dTable) ||
        !buildLiteralTable(litFreq, h.literalCount != 0, scratch.literalTable.data())) {
        return false;
    }

    const uint8_t* literalPayload = block + h.headerBytes;
    uint8_t* lits = scratch.literals.data();
    if (!decodeLiterals(literalPayload, h, scratch.literalTable.data(), lits)) return false;
    const size_t blockStart = out.pos();
    if (!decodeTriples(literalPayload + h.literalPayloadBytes, h, lTable, lits, out)) return false;
    return out.pos() - blockStart == h.rawBytes;
}

// ---------------------------------------------------------------------------------------------
// LZVN.

enum class VnOp : uint8_t { smlD, medD, lrgD, preD, smlM, lrgM, smlL, lrgL, nop, eos, udef };

consteval std::array<VnOp, 256> makeVnOps() {
    std::array<VnOp, 256> ops{};
    for (int op = 0; op < 256; ++op) {
        VnOp kind;
        if (op >= 0xF0) {
            kind = op == 0xF0 ? VnOp::lrgM : VnOp::smlM;
        } else if (op >= 0xE0) {
            kind = op == 0xE0 ? VnOp::lrgL : VnOp::smlL;
        } else if (op >= 0xA0 && op < 0xC0) {
            kind = VnOp::medD;
        } else {
            const int l = op >> 6;
            const int m = (op >> 3) & 7;
            const int low = op & 7;
            if (m + 2 * l > 7) {
                kind = VnOp::udef;  // the first match of such an opcode could not fit its fixed copy
            } else if (low == 7) {
                kind = VnOp::lrgD;
            } else if (low == 6) {
                kind = l != 0 ? VnOp::preD : (m == 0 ? VnOp::eos : (m <= 2 ? VnOp::nop : VnOp::udef));
            } else {
                kind = VnOp::smlD;
            }
        }
        ops[op] = kind;
    }
    return ops;
}
constexpr std::array<VnOp, 256> kVnOps = makeVnOps();

// Decodes one LZVN payload; the block may produce at most `rawBytes`.
// The output position and room are kept in locals: every write through a byte pointer could alias
// the output's own fields, and reloading them after each copy cost short text a tenth of its speed.
bool decodeLZVN(const uint8_t* src, size_t srcLen, size_t rawBytes, Output& out) {
    size_t pos = out.pos();
    const size_t limit = pos + rawBytes;
    uint8_t* data = out.data();
    size_t room = out.capacity() - pos;
    size_t wildRoom = out.allocated() - pos;
    size_t i = 0;
    size_t dPrev = 0;
    while (i < srcLen) {
        const uint8_t op = src[i];
        size_t L = 0, M = 0, D = dPrev, opLen = 1;
        const size_t left = srcLen - i;
        switch (kVnOps[op]) {
            case VnOp::smlD:
                if (left < 2) return false;
                L = op >> 6;
                M = ((op >> 3) & 7) + 3;
                D = (size_t(op & 7) << 8) | src[i + 1];
                opLen = 2;
                break;
            case VnOp::medD: {
                if (left < 3) return false;
                const uint32_t w = src[i + 1] | (uint32_t(src[i + 2]) << 8);
                L = (op >> 3) & 3;
                M = ((size_t(op & 7) << 2) | (w & 3)) + 3;
                D = w >> 2;
                opLen = 3;
                break;
            }
            case VnOp::lrgD:
                if (left < 3) return false;
                L = op >> 6;
                M = ((op >> 3) & 7) + 3;
                D = src[i + 1] | (size_t(src[i + 2]) << 8);
                opLen = 3;
                break;
            case VnOp::preD:
                L = op >> 6;
                M = ((op >> 3) & 7) + 3;
                break;
            case VnOp::smlM:
                M = op & 15;
                break;
            case VnOp::lrgM:
                if (left < 2) return false;
                M = size_t(src[i + 1]) + 16;
                opLen = 2;
                break;
            case VnOp::smlL:
                L = op & 15;
                break;
            case VnOp::lrgL:
                if (left < 2) return false;
                L = size_t(src[i + 1]) + 16;
                opLen = 2;
                break;
            case VnOp::nop:
                ++i;
                continue;
            case VnOp::eos:
                // The opcode and its seven bytes close the payload exactly: none cut off, none after.
                out.seek(pos);
                return left == 8 && pos == limit;
            case VnOp::udef:
                return false;
        }
        i += opLen;
        if (L > srcLen - i) return false;
        const size_t n = L + M;
        if (n > limit - pos) return false;
        if (n > room) {
            out.seek(pos);
            if (!out.reserve(n)) return false;
            data = out.data();
            room = out.capacity() - pos;
            wildRoom = out.allocated() - pos;
        }
        uint8_t* dst = data + pos;
        // Most runs are a few literals: one fixed 16-byte copy where both sides have room beats a
        // call sized to each (short text decoded a fifth slower than the standard decoder).
        const bool wild = wildRoom >= n + kWildSlack;
        if (L <= 16 && wild && srcLen - i >= 16) {
            std::memcpy(dst, src + i, 16);
        } else {
            std::memcpy(dst, src + i, L);
        }
        i += L;
        if (M != 0) {
            if (D == 0 || D > pos + L) return false;
            copyMatch(dst + L, D, M, wild);
            dPrev = D;
        }
        pos += n;
        room -= n;
        wildRoom -= n;
    }
    out.seek(pos);
    return false;  // ran out of payload before the end-of-stream opcode
}

// ---------------------------------------------------------------------------------------------

// Kept per thread: fresh pages for the tables would cost more than decoding a small block.
FSEScratch& fseScratch() {
    thread_local std::unique_ptr<FSEScratch> scratch = std::make_unique<FSEScratch>();
    return *scratch;
}

bool decodeStream(std::span<const uint8_t> src, Output& out) {
    size_t at = 0;
    while (true) {
        const size_t avail = src.size() - at;
        if (avail < 4) return false;
        const uint8_t* block = src.data() + at;
        const uint32_t magic = load32(block);
        switch (magic) {
            case kMagicEndOfStream:
                return true;
            case kMagicUncompressed: {
                if (avail < 8) return false;
                const uint32_t n = load32(block + 4);
                if (n > avail - 8 || !out.reserve(n)) return false;
                std::memcpy(out.data() + out.pos(), block + 8, n);
                out.advance(n);
                at += 8 + size_t(n);
                break;
            }
            case kMagicLZVN: {
                if (avail < 12) return false;
                const uint32_t raw = load32(block + 4);
                const uint32_t payload = load32(block + 8);
                if (payload > avail - 12) return false;
                if (!decodeLZVN(block + 12, payload, raw, out)) return false;
                at += 12 + size_t(payload);
                break;
            }
            case kMagicCompressedV1:
            case kMagicCompressedV2: {
                FSEHeader header;
                const bool parsed = magic == kMagicCompressedV1 ? parseV1Header(block, avail, header)
                                                                 : parseV2Header(block, avail, header);
                if (!parsed) return false;
                size_t blockBytes = 0;
                if (!decodeFSEBlock(block, avail, header, out, fseScratch(), blockBytes)) return false;
                at += blockBytes;
                break;
            }
            default:
                return false;
        }
    }
}

}  // namespace

std::optional<size_t> lzfseDecode(std::span<const uint8_t> src, std::span<uint8_t> dst) {
    Output out(dst.data(), dst.size());
    if (!decodeStream(src, out)) return std::nullopt;
    return out.pos();
}

std::optional<std::vector<uint8_t>> lzfseDecode(std::span<const uint8_t> src, size_t maxOutputBytes) {
    std::vector<uint8_t> bytes;
    // Start from what the input itself can plausibly hold, then grow with real output.
    const size_t hint = src.size() <= (SIZE_MAX - 4096) / 4 ? src.size() * 4 + 4096 : SIZE_MAX;
    Output out(bytes, maxOutputBytes, hint);
    if (!decodeStream(src, out)) return std::nullopt;
    bytes.resize(out.pos());
    return bytes;
}

}  // namespace plat
