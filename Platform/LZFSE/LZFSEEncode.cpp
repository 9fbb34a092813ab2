// LZFSE encoder: one match finder (hash chains with one step of lazy matching) feeds either an
// LZVN block (small inputs) or FSE version-2 blocks of at most 10,000 matches and 40,000 literals.
// A block that would not come out smaller than its raw bytes is stored raw instead.

#include "Platform/LZFSE/LZFSE.hpp"
#include "Platform/LZFSE/LZFSEFormat.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace plat {
namespace {

using namespace lzfse;

// ---------------------------------------------------------------------------------------------
// Match finder.

struct Match {
    size_t length = 0;
    size_t distance = 0;
    int gain = 0;  // rough bits saved over coding the bytes as literals
};

// A new distance costs its extra bits and a symbol; the repeat distance costs next to nothing.
inline int matchGain(size_t length, size_t distance, bool repeat) {
    const int distanceBits = repeat ? 0 : 4 + std::bit_width(distance + 4) - 3;
    // Four bytes at a new distance rarely pay for the triple they open.
    if (!repeat && length < 5) return 0;
    return static_cast<int>(length) * 8 - distanceBits;
}

inline size_t commonLength(const uint8_t* a, const uint8_t* b, const uint8_t* aEnd) {
    const uint8_t* start = a;
    while (aEnd - a >= 8) {
        const uint64_t x = load64(a) ^ load64(b);
        if (x != 0) return static_cast<size_t>(a - start) + (std::countr_zero(x) >> 3);
        a += 8;
        b += 8;
    }
    while (a < aEnd && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<size_t>(a - start);
}

// Each hash bucket keeps the last few positions whose first four bytes hashed there, newest
// first, with those four bytes beside them: one cache line answers a search, and candidates whose
// bytes differ are dropped without touching the input.
class MatchFinder {
public:
    static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();
    static constexpr size_t kMinMatch = 4;
    static constexpr int kWays = 4;

    struct Bucket {
        std::array<uint32_t, kWays> pos;
        std::array<uint32_t, kWays> value;
    };

    struct Params {
        size_t maxDistance;
        size_t niceLength;  // stop searching at a match this long
        size_t maxLength;   // longest match reported
    };

    MatchFinder(const uint8_t* src, size_t n, Params params, std::vector<Bucket>& buckets)
        : src_(src), n_(n), params_(params), buckets_(buckets) {
        int bits = 8;
        while (bits < 14 && (size_t(kWays) << bits) < n) ++bits;
        hashShift_ = 32 - bits;
        Bucket empty;
        empty.pos.fill(kEmpty);
        empty.value.fill(0);
        buckets_.assign(size_t(1) << bits, empty);
    }

    // Adds every position before q to the buckets.
    void insertUpTo(size_t q) {
        q = std::min(q, n_ >= kMinMatch ? n_ - kMinMatch + 1 : 0);
        for (; next_ < q; ++next_) {
            const uint32_t v = load32(src_ + next_);
            push(buckets_[hash(v)], next_, v);
        }
    }

    // Moves on to q without adding the positions in between.
    void skipTo(size_t q) { next_ = std::max(next_, q); }

    // Best match at p among the bucket and the repeat distance; then p joins the bucket.
    Match findAndInsert(size_t p, size_t repeatDistance) {
        insertUpTo(p);
        Match best;
        if (n_ - p < kMinMatch) return best;
        const uint8_t* cur = src_ + p;
        const uint8_t* end = src_ + std::min(n_, p + params_.maxLength);
        const uint32_t head4 = load32(cur);
        if (repeatDistance != 0 && repeatDistance <= p && load32(cur - repeatDistance) == head4) {
            best.length = commonLength(cur + 4, cur + 4 - repeatDistance, end) + 4;
            best.distance = repeatDistance;
            best.gain = matchGain(best.length, repeatDistance, true);
        }
        Bucket& b = buckets_[hash(head4)];
        if (next_ == p) {
            // Searched before inserted: the bucket is in cache for both.
            const Bucket before = b;
            push(b, p, head4);
            ++next_;
            return search(before, p, cur, end, head4, best);
        }
        return search(b, p, cur, end, head4, best);
    }

private:
    static void push(Bucket& b, size_t p, uint32_t v) {
        for (int i = kWays - 1; i > 0; --i) {
            b.pos[i] = b.pos[i - 1];
            b.value[i] = b.value[i - 1];
        }
        b.pos[0] = static_cast<uint32_t>(p);
        b.value[0] = v;
    }

    Match search(const Bucket& b, size_t p, const uint8_t* cur, const uint8_t* end, uint32_t head4, Match best) const {
        if (best.length >= params_.niceLength) return best;
        for (int i = 0; i < kWays; ++i) {
            if (b.value[i] != head4 || b.pos[i] == kEmpty) continue;
            const size_t d = p - b.pos[i];
            if (d > params_.maxDistance) break;  // older entries are further still
            const uint8_t* cand = src_ + b.pos[i];
            // Candidates come nearest first, so a later one must be longer to pay for its distance.
            if (cur + best.length >= end || cand[best.length] != cur[best.length]) continue;
            const size_t len = commonLength(cur + 4, cand + 4, end) + 4;
            const int gain = matchGain(len, d, false);
            if (gain > best.gain) {
                best = Match{len, d, gain};
                if (len >= params_.niceLength) break;
            }
        }
        if (best.gain <= 0) best = Match{};
        return best;
    }

    uint32_t hash(uint32_t v) const { return (v * 2654435761u) >> hashShift_; }

    const uint8_t* src_;
    size_t n_;
    Params params_;
    int hashShift_ = 0;
    std::vector<Bucket>& buckets_;
    size_t next_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Per-thread working memory, kept between calls: fresh pages for the tables would cost more than
// the encoding of a small file.

struct Workspace {
    std::vector<MatchFinder::Bucket> buckets;
    std::vector<uint8_t> literals;
    std::vector<uint16_t> lValues;
    std::vector<uint16_t> mValues;
    std::vector<uint32_t> dCodes;
    std::vector<uint8_t> blockBytes;
};

Workspace& workspace() {
    thread_local Workspace ws;
    return ws;
}

// Runs the parser over src[0, n) and hands each (literal start, literal count, match length,
// distance) to `emit`; the final call carries the trailing literals with a zero match.
template <typename Emit>
void parse(const uint8_t* src, size_t n, MatchFinder::Params params, size_t lazyLimit, Emit emit) {
    MatchFinder finder(src, n, params, workspace().buckets);
    size_t p = 0;
    size_t anchor = 0;
    size_t repeat = 0;
    while (p + MatchFinder::kMinMatch <= n) {
        Match best = finder.findAndInsert(p, repeat);
        if (best.length == 0) {
            ++p;
            continue;
        }
        // Lazy matching: a match one byte on wins when it saves more than the literal it costs.
        while (best.length < lazyLimit && p + 1 + MatchFinder::kMinMatch <= n) {
            const Match next = finder.findAndInsert(p + 1, repeat);
            if (next.gain <= best.gain + 8) break;
            best = next;
            ++p;
        }
        // Grow the match backwards over literals that repeat too.
        while (p > anchor && p > best.distance && src[p - 1] == src[p - 1 - best.distance]) {
            --p;
            ++best.length;
        }
        emit(anchor, p - anchor, best.length, best.distance);
        repeat = best.distance;
        // Inside a long match only its two ends are worth remembering.
        if (best.length > 64) {
            finder.insertUpTo(p + 16);
            finder.skipTo(p + best.length - 16);
        }
        p += best.length;
        anchor = p;
    }
    emit(anchor, n - anchor, size_t(0), size_t(0));
}

// ---------------------------------------------------------------------------------------------
// FSE tables and the forward bit writer.

class BitOut {
public:
    explicit BitOut(uint8_t* p) : start_(p), p_(p) {}

    void push(uint64_t value, int n) {
        accum_ |= value << nbits_;
        nbits_ += n;
    }

    void flush() {
        store64(p_, accum_);
        const int nb = nbits_ & ~7;
        p_ += nb >> 3;
        accum_ = nb == 64 ? 0 : accum_ >> nb;
        nbits_ -= nb;
    }

    // Writes the last partial byte; gives the final bit count in [-7, 0] (minus the pad bits).
    int32_t finish() {
        const int nb = (nbits_ + 7) & ~7;
        store64(p_, accum_);
        p_ += nb >> 3;
        const int32_t bits = nbits_ - nb;
        accum_ = 0;
        nbits_ = 0;
        return bits;
    }

    size_t size() const { return static_cast<size_t>(p_ - start_); }

private:
    uint8_t* start_;
    uint8_t* p_;
    uint64_t accum_ = 0;
    int nbits_ = 0;
};

struct EncoderEntry {
    int32_t s0 = 0;      // states at or above s0 emit k bits, the others k - 1
    int32_t k = 0;
    int32_t delta0 = 0;  // next-state offsets for the two cases
    int32_t delta1 = 0;
};

void buildEncoderTable(const uint16_t* freq, int nsymbols, int nstates, EncoderEntry* table) {
    int offset = 0;
    for (int s = 0; s < nsymbols; ++s) {
        const int f = freq[s];
        if (f == 0) continue;
        const int k = fseShift(static_cast<uint32_t>(f), static_cast<uint32_t>(nstates));
        table[s].s0 = (f << k) - nstates;
        table[s].k = k;
        table[s].delta0 = offset - f + (nstates >> k);
        table[s].delta1 = k > 0 ? offset - f + (nstates >> (k - 1)) : 0;
        offset += f;
    }
}

inline void encodeSymbol(uint32_t& state, const EncoderEntry& e, BitOut& out) {
    const bool hi = static_cast<int32_t>(state) >= e.s0;
    const int nb = hi ? e.k : e.k - 1;
    out.push(state & ((uint32_t(1) << nb) - 1), nb);
    state = static_cast<uint32_t>((hi ? e.delta0 : e.delta1) + static_cast<int32_t>(state >> nb));
}

inline void encodeValue(uint32_t& state, const EncoderEntry& e, int extraBits, uint32_t extra, BitOut& out) {
    const bool hi = static_cast<int32_t>(state) >= e.s0;
    const int nb = hi ? e.k : e.k - 1;
    const uint64_t stateBits = state & ((uint32_t(1) << nb) - 1);
    out.push((stateBits << extraBits) | extra, nb + extraBits);
    state = static_cast<uint32_t>((hi ? e.delta0 : e.delta1) + static_cast<int32_t>(state >> nb));
}

// Scales symbol counts to frequencies summing to nstates; every used symbol keeps at least 1.
void normalizeCounts(const uint32_t* counts, int nsymbols, int nstates, uint16_t* freq) {
    uint64_t total = 0;
    for (int s = 0; s < nsymbols; ++s) total += counts[s];
    if (total == 0) {
        std::fill_n(freq, nsymbols, uint16_t(0));
        return;
    }
    int assigned = 0;
    int top = 0;
    for (int s = 0; s < nsymbols; ++s) {
        int f = 0;
        if (counts[s] != 0) {
            f = static_cast<int>((uint64_t(counts[s]) * 2 * nstates + total) / (2 * total));
            f = std::max(f, 1);
        }
        freq[s] = static_cast<uint16_t>(f);
        assigned += f;
        if (counts[s] > counts[top]) top = s;
    }
    int diff = nstates - assigned;
    if (diff >= 0) {
        freq[top] = static_cast<uint16_t>(freq[top] + diff);
        return;
    }
    // Over-assigned through rounding up rare symbols: take states back from the largest ones.
    while (diff < 0) {
        int largest = -1;
        for (int s = 0; s < nsymbols; ++s) {
            if (freq[s] > 1 && (largest < 0 || freq[s] > freq[largest])) largest = s;
        }
        const int take = std::min(-diff, std::max(1, (freq[largest] - 1) / 16));
        freq[largest] = static_cast<uint16_t>(freq[largest] - take);
        diff += take;
    }
}

inline uint32_t lSymbol(uint32_t L) {
    if (L < 16) return L;
    if (L < 20) return 16;
    if (L < 28) return 17;
    if (L < 60) return 18;
    return 19;
}

inline uint32_t mSymbol(uint32_t M) {
    if (M < 16) return M;
    if (M < 24) return 16;
    if (M < 56) return 17;
    if (M < 312) return 18;
    return 19;
}

// Distances (and the repeat code 0) fall in groups of four per extra-bit count.
inline uint32_t dSymbol(uint32_t D) {
    const uint32_t v = D + 4;
    const int g = std::bit_width(v) - 3;
    return static_cast<uint32_t>(4 * g) + ((v >> g) & 3);
}

// ---------------------------------------------------------------------------------------------
// FSE block writer.

class FSEBlockWriter {
public:
    FSEBlockWriter(const uint8_t* src, std::vector<uint8_t>& out, Workspace& ws)
        : src_(src), out_(out), literals_(ws.literals), lValues_(ws.lValues), mValues_(ws.mValues),
          dCodes_(ws.dCodes), scratch_(ws.blockBytes) {
        literals_.clear();
        lValues_.clear();
        mValues_.clear();
        dCodes_.clear();
        literals_.reserve(kLiteralsPerBlock + 4);
        lValues_.reserve(kMatchesPerBlock);
        mValues_.reserve(kMatchesPerBlock);
        dCodes_.reserve(kMatchesPerBlock);
    }

    // Literals src[litStart, litStart + L) followed by a match of M bytes at `distance`
    // (M may be 0 for trailing literals).
    void addSequence(size_t litStart, size_t L, size_t M, size_t distance) {
        while (L > kMaxLValue) {
            addLMD(litStart, kMaxLValue, 0, 0);
            litStart += kMaxLValue;
            L -= kMaxLValue;
        }
        if (M == 0) {
            if (L != 0) addLMD(litStart, static_cast<uint32_t>(L), 0, 0);
            return;
        }
        while (M != 0) {
            const uint32_t m = static_cast<uint32_t>(std::min<size_t>(M, kMaxMValue));
            addLMD(litStart, static_cast<uint32_t>(L), m, static_cast<uint32_t>(distance));
            litStart += L;
            L = 0;
            M -= m;
        }
    }

    void finish() { flush(); }

private:
    void addLMD(size_t litStart, uint32_t L, uint32_t M, uint32_t distance) {
        if (lValues_.size() == kMatchesPerBlock || literals_.size() + L > kLiteralsPerBlock) flush();
        literals_.insert(literals_.end(), src_ + litStart, src_ + litStart + L);
        // A literal-only triple still carries a distance: the repeat one costs nothing.
        if (M == 0) distance = previousDistance_ > 0 ? static_cast<uint32_t>(previousDistance_) : 1;
        uint32_t code = distance;
        if (int64_t(distance) == previousDistance_) {
            code = 0;
        } else {
            previousDistance_ = distance;
        }
        lValues_.push_back(static_cast<uint16_t>(L));
        mValues_.push_back(static_cast<uint16_t>(M));
        dCodes_.push_back(code);
        blockRaw_ += size_t(L) + M;
    }

    void flush() {
        if (lValues_.empty()) return;
        writeBlock();
        blockStart_ += blockRaw_;
        blockRaw_ = 0;
        literals_.clear();
        lValues_.clear();
        mValues_.clear();
        dCodes_.clear();
        previousDistance_ = -1;  // the decoder forgets the distance at each block
    }

    void writeBlock() {
        while (literals_.size() % 4 != 0) literals_.push_back(0);
        const uint32_t literalCount = static_cast<uint32_t>(literals_.size());
        const uint32_t matchCount = static_cast<uint32_t>(lValues_.size());

        std::array<uint32_t, kLiteralSymbols> litCounts{};
        std::array<uint32_t, kLSymbols> lCounts{};
        std::array<uint32_t, kMSymbols> mCounts{};
        std::array<uint32_t, kDSymbols> dCounts{};
        for (uint8_t b : literals_) ++litCounts[b];
        for (uint32_t i = 0; i < matchCount; ++i) {
            ++lCounts[lSymbol(lValues_[i])];
            ++mCounts[mSymbol(mValues_[i])];
            ++dCounts[dSymbol(dCodes_[i])];
        }
        std::array<uint16_t, kFreqCount> freq{};
        uint16_t* lFreq = freq.data();
        uint16_t* mFreq = lFreq + kLSymbols;
        uint16_t* dFreq = mFreq + kMSymbols;
        uint16_t* litFreq = dFreq + kDSymbols;
        normalizeCounts(lCounts.data(), kLSymbols, kLStates, lFreq);
        normalizeCounts(mCounts.data(), kMSymbols, kMStates, mFreq);
        normalizeCounts(dCounts.data(), kDSymbols, kDStates, dFreq);
        normalizeCounts(litCounts.data(), kLiteralSymbols, kLiteralStates, litFreq);

        std::array<EncoderEntry, kLSymbols> lEnc{};
        std::array<EncoderEntry, kMSymbols> mEnc{};
        std::array<EncoderEntry, kDSymbols> dEnc{};
        std::array<EncoderEntry, kLiteralSymbols> litEnc{};
        buildEncoderTable(lFreq, kLSymbols, kLStates, lEnc.data());
        buildEncoderTable(mFreq, kMSymbols, kMStates, mEnc.data());
        buildEncoderTable(dFreq, kDSymbols, kDStates, dEnc.data());
        buildEncoderTable(litFreq, kLiteralSymbols, kLiteralStates, litEnc.data());

        // Header frequencies first, so the payloads can follow in one buffer.
        const size_t maxHeader = kV2HeaderFixedSize + (kFreqCount * 14 + 7) / 8;
        const size_t maxLiteralPayload = (size_t(literalCount) * 10 + 7) / 8 + 16;
        const size_t maxLmdPayload = (size_t(matchCount) * 54 + 7) / 8 + 16;
        const size_t need = maxHeader + maxLiteralPayload + maxLmdPayload + 16;
        if (scratch_.size() < need) scratch_.resize(need);
        uint8_t* base = scratch_.data();

        size_t headerSize = kV2HeaderFixedSize;
        {
            uint32_t accum = 0;
            int accumBits = 0;
            for (int i = 0; i < kFreqCount; ++i) {
                const FreqCode code = encodeFreq(freq[i]);
                accum |= code.bits << accumBits;
                accumBits += code.length;
                while (accumBits >= 8) {
                    base[headerSize++] = static_cast<uint8_t>(accum);
                    accum >>= 8;
                    accumBits -= 8;
                }
            }
            if (accumBits > 0) base[headerSize++] = static_cast<uint8_t>(accum);
        }

        // Literals are encoded last to first so that the decoder reads them first to last.
        BitOut litOut(base + headerSize);
        std::array<uint32_t, 4> litState{};
        for (uint32_t i = literalCount; i > 0;) {
            i -= 4;
            encodeSymbol(litState[3], litEnc[literals_[i + 3]], litOut);
            encodeSymbol(litState[2], litEnc[literals_[i + 2]], litOut);
            encodeSymbol(litState[1], litEnc[literals_[i + 1]], litOut);
            encodeSymbol(litState[0], litEnc[literals_[i + 0]], litOut);
            litOut.flush();
        }
        const int32_t literalBits = litOut.finish();
        const size_t literalPayload = litOut.size();

        BitOut lmdOut(base + headerSize + literalPayload);
        uint32_t lState = 0, mState = 0, dState = 0;
        for (uint32_t i = matchCount; i > 0;) {
            --i;
            const uint32_t L = lValues_[i], M = mValues_[i], D = dCodes_[i];
            const uint32_t ls = lSymbol(L), ms = mSymbol(M), ds = dSymbol(D);
            encodeValue(dState, dEnc[ds], kDExtraBits[ds], D - static_cast<uint32_t>(kDBase[ds]), lmdOut);
            encodeValue(mState, mEnc[ms], kMExtraBits[ms], M - static_cast<uint32_t>(kMBase[ms]), lmdOut);
            encodeValue(lState, lEnc[ls], kLExtraBits[ls], L - static_cast<uint32_t>(kLBase[ls]), lmdOut);
            lmdOut.flush();
        }
        const int32_t lmdBits = lmdOut.finish();
        const size_t lmdPayload = lmdOut.size();

        const size_t blockBytes = headerSize + literalPayload + lmdPayload;
        if (blockBytes >= blockRaw_ + 8) {
            writeRawBlock();
            return;
        }

        store32(base, kMagicCompressedV2);
        store32(base + 4, static_cast<uint32_t>(blockRaw_));
        const uint64_t v0 = uint64_t(literalCount) | (uint64_t(literalPayload) << 20) | (uint64_t(matchCount) << 40) |
                            (uint64_t(literalBits + 7) << 60);
        const uint64_t v1 = uint64_t(litState[0]) | (uint64_t(litState[1]) << 10) | (uint64_t(litState[2]) << 20) |
                            (uint64_t(litState[3]) << 30) | (uint64_t(lmdPayload) << 40) |
                            (uint64_t(lmdBits + 7) << 60);
        const uint64_t v2 = uint64_t(headerSize) | (uint64_t(lState) << 32) | (uint64_t(mState) << 42) |
                            (uint64_t(dState) << 52);
        store64(base + 8, v0);
        store64(base + 16, v1);
        store64(base + 24, v2);
        out_.insert(out_.end(), base, base + blockBytes);
    }

    void writeRawBlock() {
        uint8_t header[8];
        store32(header, kMagicUncompressed);
        store32(header + 4, static_cast<uint32_t>(blockRaw_));
        out_.insert(out_.end(), header, header + 8);
        out_.insert(out_.end(), src_ + blockStart_, src_ + blockStart_ + blockRaw_);
    }

    const uint8_t* src_;
    std::vector<uint8_t>& out_;
    size_t blockStart_ = 0;
    size_t blockRaw_ = 0;
    int64_t previousDistance_ = -1;
    std::vector<uint8_t>& literals_;
    std::vector<uint16_t>& lValues_;
    std::vector<uint16_t>& mValues_;
    std::vector<uint32_t>& dCodes_;
    std::vector<uint8_t>& scratch_;
};

// ---------------------------------------------------------------------------------------------
// LZVN.

class LZVNWriter {
public:
    explicit LZVNWriter(std::vector<uint8_t>& out) : out_(out) {}

    void literals(const uint8_t* p, size_t L) {
        while (L > 0) {
            const size_t n = std::min<size_t>(L, 271);
            if (n >= 16) {
                out_.push_back(0xE0);
                out_.push_back(static_cast<uint8_t>(n - 16));
            } else {
                out_.push_back(static_cast<uint8_t>(0xE0 | n));
            }
            out_.insert(out_.end(), p, p + n);
            p += n;
            L -= n;
        }
    }

    void sequence(const uint8_t* lit, size_t L, size_t M, size_t D) {
        if (M == 0) {
            literals(lit, L);
            return;
        }
        // Up to three literals ride with the match opcode; longer runs go first on their own.
        if (L > 3) {
            literals(lit, L);
            lit += L;
            L = 0;
        }
        if (D == previousDistance_ && L == 0) {
            matchOnly(M);
            return;
        }
        const size_t shortMax = 10 - 2 * L;  // the longest first match an L-literal opcode carries
        size_t first;
        if (D == previousDistance_) {
            first = std::min(M, shortMax);
            out_.push_back(static_cast<uint8_t>((L << 6) | ((first - 3) << 3) | 6));
        } else if (D < 1536) {
            first = std::min(M, shortMax);
            out_.push_back(static_cast<uint8_t>((L << 6) | ((first - 3) << 3) | (D >> 8)));
            out_.push_back(static_cast<uint8_t>(D));
        } else if (D < 16384) {
            first = std::min<size_t>(M, 34);
            const size_t m = first - 3;
            out_.push_back(static_cast<uint8_t>(0xA0 | (L << 3) | (m >> 2)));
            const uint32_t w = static_cast<uint32_t>((D << 2) | (m & 3));
            out_.push_back(static_cast<uint8_t>(w));
            out_.push_back(static_cast<uint8_t>(w >> 8));
        } else {
            first = std::min(M, shortMax);
            out_.push_back(static_cast<uint8_t>((L << 6) | ((first - 3) << 3) | 7));
            out_.push_back(static_cast<uint8_t>(D));
            out_.push_back(static_cast<uint8_t>(D >> 8));
        }
        out_.insert(out_.end(), lit, lit + L);
        previousDistance_ = D;
        matchOnly(M - first);
    }

    void endOfStream() {
        out_.push_back(0x06);
        out_.insert(out_.end(), 7, uint8_t(0));
    }

private:
    void matchOnly(size_t M) {
        while (M > 0) {
            const size_t n = std::min<size_t>(M, 271);
            if (n >= 16) {
                out_.push_back(0xF0);
                out_.push_back(static_cast<uint8_t>(n - 16));
            } else {
                out_.push_back(static_cast<uint8_t>(0xF0 | n));
            }
            M -= n;
        }
    }

    std::vector<uint8_t>& out_;
    size_t previousDistance_ = 0;
};

void appendRawBlock(std::vector<uint8_t>& out, std::span<const uint8_t> src) {
    uint8_t header[8];
    store32(header, kMagicUncompressed);
    store32(header + 4, static_cast<uint32_t>(src.size()));
    out.insert(out.end(), header, header + 8);
    out.insert(out.end(), src.begin(), src.end());
}

void appendMagic(std::vector<uint8_t>& out, uint32_t magic) {
    uint8_t b[4];
    store32(b, magic);
    out.insert(out.end(), b, b + 4);
}

void encodeSmall(std::span<const uint8_t> src, std::vector<uint8_t>& out) {
    std::vector<uint8_t> payload;
    payload.reserve(src.size() + src.size() / 16 + 16);
    LZVNWriter writer(payload);
    const MatchFinder::Params params{65535, 271, 4096};
    parse(src.data(), src.size(), params, 64, [&](size_t litStart, size_t L, size_t M, size_t D) {
        writer.sequence(src.data() + litStart, L, M, D);
    });
    writer.endOfStream();
    if (12 + payload.size() < 8 + src.size()) {
        uint8_t header[12];
        store32(header, kMagicLZVN);
        store32(header + 4, static_cast<uint32_t>(src.size()));
        store32(header + 8, static_cast<uint32_t>(payload.size()));
        out.insert(out.end(), header, header + 12);
        out.insert(out.end(), payload.begin(), payload.end());
    } else {
        appendRawBlock(out, src);
    }
}

// Matcher positions are 32-bit: very large inputs are cut into independent segments.
constexpr size_t kSegmentBytes = size_t(1) << 30;

void encodeLarge(std::span<const uint8_t> src, std::vector<uint8_t>& out) {
    // Long matches are cut at a multiple of the longest coded length, so runs code in full pieces.
    const MatchFinder::Params params{kMaxDValue, 192, size_t(kMaxMValue) * 8};
    for (size_t segment = 0; segment < src.size(); segment += kSegmentBytes) {
        const size_t n = std::min(kSegmentBytes, src.size() - segment);
        const uint8_t* base = src.data() + segment;
        FSEBlockWriter writer(base, out, workspace());
        parse(base, n, params, 32, [&](size_t litStart, size_t L, size_t M, size_t D) {
            writer.addSequence(litStart, L, M, D);
        });
        writer.finish();
    }
}

}  // namespace

std::vector<uint8_t> lzfseEncode(std::span<const uint8_t> src) {
    std::vector<uint8_t> out;
    out.reserve(src.size() / 2 + 64);
    if (src.size() >= kLZVNThreshold) {
        encodeLarge(src, out);
    } else if (!src.empty()) {
        encodeSmall(src, out);
    }
    appendMagic(out, kMagicEndOfStream);
    return out;
}

}  // namespace plat
