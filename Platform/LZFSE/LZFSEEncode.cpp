// LZFSE encoder: FSE version-2 blocks of at most 10,000 matches and 40,000 literals, fed by a match
// finder of four-way hash buckets, the repeat distance and one step of lazy matching; inputs under
// 4 KiB are one LZVN block instead, parsed on hash chains (its section below says why). A block that would not come out smaller than its raw bytes is stored
// raw instead. How matches are taken and priced is tried per region of a large input on a sample of
// it, each way, and the cheapest kept; one way weighs each match with the literals before it that it
// also covers, for records whose fields repeat at different distances.
// Whether a match pays is judged in bits: what its bytes would cost as literals against what the
// triple costs. For FSE blocks both prices come from the block written last (from a sample of the
// input for the first), so float-heavy data takes the short matches that plain text does not want.

#include "Platform/LZFSE/LZFSE.hpp"
#include "Platform/LZFSE/LZFSEFormat.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plat {
namespace {

using namespace lzfse;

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

// ---------------------------------------------------------------------------------------------
// Prices, in eighths of a bit.

constexpr int kEighths = 8;

// log2(total / count) in eighths, for counts of a table with `total` states.
inline int symbolPrice(uint32_t count, uint32_t total) {
    if (count == 0) return static_cast<int>(kEighths * (std::log2(double(total)) + 2.0));
    return static_cast<int>(std::lround(kEighths * std::log2(double(total) / double(count))));
}

// The same for a table of kTotal states, looked up: every block prices each of its symbols, and on
// inputs of a few KiB the logarithms cost as much as a tenth of the encoding.
template <uint32_t kTotal>
int symbolPrice(uint32_t count) {
    static const std::array<int, kTotal + 1> prices = [] {
        std::array<int, kTotal + 1> all{};
        for (uint32_t c = 0; c <= kTotal; ++c) all[c] = symbolPrice(c, kTotal);
        return all;
    }();
    return prices[std::min(count, kTotal)];
}

// What the FSE coder charges: per literal byte, and per triple by its M and D symbols, each price
// holding the symbol, its raw extra bits and (in `m`) an L symbol of average price.
struct FSEPrices {
    int literal = 8 * kEighths;
    bool textual = false;  // the literals are mostly printable text
    std::array<int, kMSymbols> m{};
    std::array<int, kDSymbols> d{};
    // The same without the caps below: what the last block's symbols really cost.
    std::array<int, kMSymbols> mTrue{};
    std::array<int, kDSymbols> dTrue{};
    // Each L symbol with its extra bits, capped and not, and the average each of `m` holds.
    std::array<int, kLSymbols> l{};
    std::array<int, kLSymbols> lTrue{};
    int lAverage = 0, lAverageTrue = 0;

    FSEPrices() {
        // Before any block: every symbol as dear as a common one may be, the repeat distance cheapest.
        std::array<int, kMSymbols> mSymbols;
        std::array<int, kDSymbols> dSymbols;
        mSymbols.fill(kMostM);
        dSymbols.fill(kMostD);
        dSymbols[0] = 2 * kEighths;
        std::array<int, kLSymbols> lSymbols;
        lSymbols.fill(kMostL);
        setSymbolPrices(kMostL, lSymbols, mSymbols, dSymbols);
    }

    // A symbol is priced at no more than a common one costs: rare in the last block often means only
    // that the parse took few such matches, and pricing them at their rarity would keep them rare
    // (vertex records whose short matches all pay once taken would stay literals).
    static constexpr int kMostL = 2 * kEighths, kMostM = 2 * kEighths, kMostD = 4 * kEighths;

    void setSymbolPrices(int average, const std::array<int, kLSymbols>& lSymbols,
                         const std::array<int, kMSymbols>& mSymbols, const std::array<int, kDSymbols>& dSymbols) {
        lAverage = std::min(average, kMostL);
        lAverageTrue = average;
        for (int s = 0; s < kLSymbols; ++s) {
            l[s] = std::min(lSymbols[s], kMostL) + kEighths * kLExtraBits[s];
            lTrue[s] = lSymbols[s] + kEighths * kLExtraBits[s];
        }
        for (int s = 0; s < kMSymbols; ++s) {
            m[s] = lAverage + std::min(mSymbols[s], kMostM) + kEighths * kMExtraBits[s];
            mTrue[s] = lAverageTrue + mSymbols[s] + kEighths * kMExtraBits[s];
        }
        for (int s = 0; s < kDSymbols; ++s) {
            d[s] = std::min(dSymbols[s], kMostD) + kEighths * kDExtraBits[s];
            dTrue[s] = dSymbols[s] + kEighths * kDExtraBits[s];
        }
    }

    // The price of a triple that codes M bytes at distance code D (0: the repeat distance).
    int triple(uint32_t M, uint32_t D, bool capped) const {
        return capped ? m[mSymbol(M)] + d[dSymbol(D)] : mTrue[mSymbol(M)] + dTrue[dSymbol(D)];
    }

    // The same with the L symbol of the L literals before it priced as it is, not at the average.
    int triple(uint32_t M, uint32_t D, bool capped, uint32_t L) const {
        const uint32_t ls = lSymbol(std::min<uint32_t>(L, kMaxLValue));
        return capped ? triple(M, D, true) - lAverage + l[ls] : triple(M, D, false) - lAverageTrue + lTrue[ls];
    }
};

// Whether most bytes of a histogram are printable text. Vertex records with many constant fields
// can have literals as cheap as text's, but not its bytes; they still want four-byte matches.
bool mostlyText(const uint32_t* counts) {
    uint64_t total = 0, text = 0;
    for (int b = 0; b < 256; ++b) {
        total += counts[b];
        if ((b >= 0x20 && b < 0x7f) || b == '\n' || b == '\r' || b == '\t') text += counts[b];
    }
    return total != 0 && text * 8 >= total * 7;
}

// Literal price and kind from the byte histogram of a sample of the input.
void samplePrices(const uint8_t* src, size_t n, FSEPrices& prices) {
    // Runs of consecutive bytes: a fixed stride would see one field of every record alike.
    constexpr size_t kRun = 256, kRuns = 256;
    std::array<uint32_t, 256> counts{};
    const size_t step = std::max(kRun, n / kRuns);
    uint32_t total = 0;
    for (size_t start = 0; start < n; start += step) {
        const size_t end = std::min(n, start + kRun);
        for (size_t i = start; i < end; ++i) ++counts[src[i]];
        total += static_cast<uint32_t>(end - start);
    }
    if (total == 0) return;
    double bits = 0;
    for (uint32_t c : counts) {
        if (c != 0) bits += double(c) * std::log2(double(total) / double(c));
    }
    prices.literal = std::max(kEighths, static_cast<int>(std::lround(kEighths * bits / total)));
    prices.textual = mostlyText(counts.data());
}

// ---------------------------------------------------------------------------------------------
// Match finder.

// Sixteen bytes, so that a search hands it back in registers.
struct Match {
    uint32_t length = 0;  // from where it starts, `back` bytes before the position searched
    uint32_t distance = 0;
    int gain = 0;  // eighths of a bit saved over coding the bytes as literals
    uint32_t back = 0;
};

// Four 32-bit lanes, as the vector unit holds them.
using Lanes = uint32_t __attribute__((vector_size(16)));
using SignedLanes = int32_t __attribute__((vector_size(16)));

inline Lanes splat(uint32_t v) { return Lanes{v, v, v, v}; }

// Each hash bucket keeps the last four positions whose first bytes (four, or six for text-like data)
// hashed there, newest first, with their first four bytes beside them: one cache line answers a
// search, and candidates whose bytes differ are dropped without touching the input.
struct alignas(32) Bucket {
    Lanes pos;  // as signed 32-bit positions
    Lanes value;
};

// A position no distance check accepts.
constexpr int32_t kNoPosition = std::numeric_limits<int32_t>::min() / 2;

struct FinderParams {
    size_t maxDistance;
    size_t niceLength;  // stop searching at a match this long
    size_t maxLength;   // longest match reported
    int maxHashBits;
};

// A position kept in the table of copies, with its second four bytes: a probe whose bytes differ
// there is dropped without reading the input far back.
struct Copy {
    int32_t pos;
    uint32_t tail;
};

// The finder's tables, kept between calls (see Workspace).
struct FinderTables {
    std::vector<Bucket> buckets;
    std::vector<Copy> copies;  // positions inside long matches, by the hash of their first eight bytes
};

// `Pricing` tells what a match of a length at a distance gains: `gain(length, distance, repeat)`.
//
// Inside a long match only its first and last 16 positions join the buckets: the copies of generated
// text (rule sets repeating a few subtrees) would otherwise fill every bucket with their own recent
// positions and push out the older ones, whose longer matches the next copy wants (rule sets of 92 kB
// and more came out 5-40 % larger). Inputs of at most 16 KiB keep every position (real rule sets of
// that size come out 0.7 % smaller with them). Text larger than the reach (its sample read as text)
// wants the positions inside long matches, where text that repeats whole far apart (licence
// collections, generated headers, collation tables) finds the copy before it. There a match keeps
// every position where it is no longer than kLongTextMatch (the generated headers repeat records of
// that length and less, at every distance), and every other position inside a longer one goes into a
// table of copies of its own: one position per slot, under the hash of its first eight bytes. That
// table is probed once at a position, from the first copy kept on and only where the buckets found
// no long match: one more load per search (four more entries beside each bucket, read by every
// search, cost text past the reach a third of its speed).
template <typename Pricing>
class MatchFinder {
public:
    static constexpr size_t kMinMatch = 4;
    // Matches longer than this keep only their ends in the buckets; in text past the reach, longer
    // than kLongTextMatch.
    static constexpr size_t kLongMatch = 64, kKeptEnds = 16, kKeepAllUpTo = 16 << 10;
    static constexpr size_t kLongTextMatch = 256;
    // Every other position inside goes into the table of copies: the search one byte on finds the
    // copy, and the match grows back over the byte before.
    static constexpr size_t kCopyStep = 2;
    // The table of copies: 32,768 slots (256 KiB), keyed on eight bytes.
    static constexpr int kCopyBits = 15;
    static constexpr size_t kCopyKey = 8;

    // `coded`: the parse whose matches are coded, not a sample the tactics are tried on (those keep
    // no copies, and only the ends of matches past kLongMatch whatever their size, but for samples of
    // text past the reach: these keep every position, as its parse keeps most, so that they choose
    // the tactic its parse would); `farText`: the whole input is text larger than the reach.
    MatchFinder(const uint8_t* src, size_t n, FinderParams params, FinderTables& tables, bool coded, bool farText)
        : src_(src), n_(n), params_(params), keepAll_((coded && n <= kKeepAllUpTo) || (!coded && farText)),
          longMatch_(farText ? kLongTextMatch : kLongMatch), copies_(coded && farText) {
        int bits = 8;
        while (bits < params.maxHashBits && (size_t(4) << bits) < n) ++bits;
        hashShift_ = 32 - bits;
        const Bucket empty{splat(static_cast<uint32_t>(kNoPosition)), splat(0)};
        tables.buckets.assign(size_t(1) << bits, empty);
        table_ = tables.buckets.data();
        insertEnd_ = n >= kMinMatch ? n - kMinMatch + 1 : 0;
        if (copies_) {
            tables.copies.assign(size_t(1) << kCopyBits, Copy{kNoPosition, 0});
            copyTable_ = tables.copies.data();
            copyLimit_ = n - kCopyKey + 1;
        }
    }

    // Adds every position before q to the buckets.
    void insertUpTo(size_t q) {
        q = std::min(q, insertEnd_);
        for (; next_ < q; ++next_) {
            const uint32_t v = load32(src_ + next_);
            push(table_[hashAt(next_, v)], next_, v);
        }
    }

    void setWideHash(bool wide) { wideHash_ = wide; }
    bool keepsCopies() const { return copies_; }

    // Leaves out the positions inside the match of `length` bytes at p, where it is long (see the
    // class comment): the next search adds the others, as it adds every position before it.
    void skipMatch(size_t p, size_t length) {
        if (length <= longMatch_ || keepAll_) return;
        insertUpTo(p + kKeptEnds);
        const size_t inside = std::min(p + length - kKeptEnds, insertEnd_);
        if (copies_) {
            copyEnd_ = copyLimit_;  // probed from now on
            for (size_t q = next_; q < std::min(inside, copyEnd_); q += kCopyStep) {
                copyTable_[copyHash(q)] = Copy{static_cast<int32_t>(q), load32(src_ + q + 4)};
            }
        }
        next_ = std::max(next_, inside);
    }

    // Best match at p among the bucket and the repeat distance; then p joins the bucket. A match may
    // start up to `reach` bytes before p (over literals not yet coded) where those bytes repeat too,
    // and is weighed with them: records whose fields repeat at two distances, a near one for a
    // constant field and a far one for a counter beside it, find the longer match one byte on and
    // only pay with the byte before.
    // Without kReach, `reach` is not looked at and matches start at p, as the usual tactics take them.
    // kCopies: the finder keeps copies (keepsCopies()); searches without them carry no code for them.
    template <bool kReach, bool kCopies>
    Match findAndInsert(size_t p, size_t repeatDistance, size_t reach, const Pricing& pricing) {
        insertUpTo(p);
        Match best;
        if (p >= insertEnd_) return best;
        const uint8_t* cur = src_ + p;
        const uint8_t* end = src_ + std::min(n_, p + params_.maxLength);
        const uint32_t head4 = load32(cur);
        // The slot of copies a search may probe is fetched while the bucket is searched, and the next
        // position's for the search after.
        const Copy* copySlot = nullptr;
        if (kCopies && p < copyEnd_) {
            copySlot = &copyTable_[copyHash(p)];
            __builtin_prefetch(copySlot);
            if (p + 1 < copyEnd_) __builtin_prefetch(&copyTable_[copyHash(p + 1)]);
        }
        auto backOf = [&](size_t d) -> size_t {
            if constexpr (!kReach) return 0;
            const size_t most = std::min(reach, p - d);
            size_t k = 0;
            while (k < most && cur[-1 - int64_t(k)] == cur[-1 - int64_t(k) - int64_t(d)]) ++k;
            return k;
        };
        auto gainOf = [&](size_t length, size_t d, bool repeat, size_t back) {
            if constexpr (kReach) return pricing.gainAfter(reach - back, length, d, repeat);
            return pricing.gain(length, d, repeat);
        };
        if (repeatDistance != 0 && repeatDistance <= p && load32(cur - repeatDistance) == head4) {
            best.back = static_cast<uint32_t>(backOf(repeatDistance));
            best.length = static_cast<uint32_t>(commonLength(cur + 4, cur + 4 - repeatDistance, end) + 4 + best.back);
            best.distance = static_cast<uint32_t>(repeatDistance);
            best.gain = gainOf(best.length, repeatDistance, true, best.back);
            if (best.gain <= 0) best = Match{};  // a match that does not pay is no match
        }
        Bucket& slot = table_[hashAt(p, head4)];
        // The next position's bucket is fetched while this one is searched: the next search, or
        // the insertion of the positions inside a match, wants it.
        if (p + 1 < insertEnd_) __builtin_prefetch(&table_[hashAt(p + 1, load32(cur + 1))]);
        const Bucket before = slot;
        if (next_ == p) {
            push(slot, p, head4);
            ++next_;
        }
        // Which of the four entries start with the same four bytes and lie within reach.
        const Lanes candidateLanes = (before.value == splat(head4)) & nearLanes(before.pos, p);
        unsigned candidates = laneBits(candidateLanes);
        // One byte on from the last search (the look one byte on), an entry one on from a candidate
        // there only continues the match that search looked at: it is left out. Text is searched a
        // tenth faster and its streams come out no larger.
        if (p == searched_ + 1) candidates &= ~laneBits(followers(before.pos, searchedNext_));
        searched_ = p;
        searchedNext_ = (before.pos + splat(1)) | ~candidateLanes;  // no position where no candidate
        if (candidates != 0 && best.length < params_.niceLength) {
            const Lanes distances = splat(static_cast<uint32_t>(p)) - before.pos;
            do {
                const int i = std::countr_zero(candidates);
                candidates &= candidates - 1;
                const int64_t d = distances[i];
                const uint8_t* cand = cur - d;
                // A candidate that cannot be longer than the best so far is not measured. Most differ in
                // the byte before: they reach back over nothing (a best match is none or four bytes long).
                size_t back = 0, ahead = best.length;
                if (kReach && reach != 0 && size_t(d) < p && cand[-1] == cur[-1]) {
                    back = backOf(size_t(d));
                    ahead = best.length < back + 4 ? 0 : best.length - back;
                }
                if (cur + ahead >= end || cand[ahead] != cur[ahead]) continue;
                const size_t len = commonLength(cur + 4, cand + 4, end) + 4 + back;
                const int gain = gainOf(len, size_t(d), false, back);
                if (gain > best.gain) {
                    best = found(len, size_t(d), gain, back);
                    if (len >= params_.niceLength) return best;
                }
            } while (candidates != 0);
        }
        // The table of copies, where the buckets found no long match (see the class comment).
        if (!kCopies || copySlot == nullptr || best.length >= kLongMatch) return best;
        const Copy copy = *copySlot;
        const int64_t d = int64_t(p) - copy.pos;
        if (copy.tail == load32(cur + 4) && d <= int64_t(params_.maxDistance) && size_t(d) != best.distance &&
            load32(cur - d) == head4) {
            const size_t back = backOf(size_t(d));
            const size_t len = commonLength(cur + kCopyKey, cur + kCopyKey - d, end) + kCopyKey + back;
            const int gain = gainOf(len, size_t(d), false, back);
            if (gain > best.gain) best = found(len, size_t(d), gain, back);
        }
        return best;
    }

    // From p on, adds each position to its bucket while a search there would find nothing: no entry
    // of the bucket starts with its four bytes, the repeat distance does not match and no copy is
    // probed. Gives the first position a search must look at, or the end. Bytes already compressed
    // go through here with no search called at each.
    size_t passOver(size_t p, size_t repeatDistance) {
        while (p < insertEnd_ && next_ == p && p >= copyEnd_) {
            const uint8_t* cur = src_ + p;
            const uint32_t head4 = load32(cur);
            if (repeatDistance != 0 && repeatDistance <= p && load32(cur - repeatDistance) == head4) break;
            Bucket& slot = table_[hashAt(p, head4)];
            if (p + 1 < insertEnd_) __builtin_prefetch(&table_[hashAt(p + 1, load32(cur + 1))]);
            if ((sameHead(slot.value, head4) & near(slot.pos, p)) != 0) break;
            push(slot, p, head4);
            ++next_;
            ++p;
        }
        return p;
    }

private:
    static Match found(size_t length, size_t distance, int gain, size_t back) {
        return Match{static_cast<uint32_t>(length), static_cast<uint32_t>(distance), gain, static_cast<uint32_t>(back)};
    }

    // One bit for each lane of a comparison that holds.
    static unsigned laneBits(Lanes same) {
#if defined(__SSE2__)
        return static_cast<unsigned>(_mm_movemask_ps(std::bit_cast<__m128>(same)));
#else
        return (same[0] & 1u) | (same[1] & 2u) | (same[2] & 4u) | (same[3] & 8u);
#endif
    }

    // Which of the four entries start with the same four bytes.
    static unsigned sameHead(Lanes values, uint32_t head4) { return laneBits(values == splat(head4)); }

    // Which of the four entries lie within the distance the format reaches (empty ones do not).
    Lanes nearLanes(Lanes pos, size_t p) const {
        const int32_t oldest = static_cast<int32_t>(int64_t(p) - int64_t(params_.maxDistance));
        return std::bit_cast<Lanes>(std::bit_cast<SignedLanes>(pos) >= SignedLanes{oldest, oldest, oldest, oldest});
    }
    unsigned near(Lanes pos, size_t p) const { return laneBits(nearLanes(pos, p)); }

    // Which entries of `pos` equal one of `next`, each against all four.
    static Lanes followers(Lanes pos, Lanes next) {
        return (pos == next) | (pos == __builtin_shufflevector(next, next, 1, 2, 3, 0)) |
               (pos == __builtin_shufflevector(next, next, 2, 3, 0, 1)) |
               (pos == __builtin_shufflevector(next, next, 3, 0, 1, 2));
    }

    // The new entry goes first; the oldest drops out.
    static void push(Bucket& b, size_t p, uint32_t v) {
#if defined(__SSE2__)
        const __m128i pos = _mm_slli_si128(std::bit_cast<__m128i>(b.pos), 4);
        const __m128i value = _mm_slli_si128(std::bit_cast<__m128i>(b.value), 4);
        b.pos = std::bit_cast<Lanes>(_mm_or_si128(pos, _mm_cvtsi32_si128(static_cast<int>(p))));
        b.value = std::bit_cast<Lanes>(_mm_or_si128(value, _mm_cvtsi32_si128(static_cast<int>(v))));
#else
        b.pos = Lanes{static_cast<uint32_t>(p), b.pos[0], b.pos[1], b.pos[2]};
        b.value = Lanes{v, b.value[0], b.value[1], b.value[2]};
#endif
    }

    uint32_t hash(uint32_t v) const { return (v * 2654435761u) >> hashShift_; }
    uint32_t copyHash(size_t q) const {
        return static_cast<uint32_t>((load64(src_ + q) * 0x9E3779B185EBCA87ull) >> (64 - kCopyBits));
    }
    uint32_t hashAt(size_t q, uint32_t v) const {
        if (!wideHash_ || q + 8 > n_) return hash(v);
        const uint64_t w = load64(src_ + q) << 16;  // six bytes
        return static_cast<uint32_t>((w * 0x9E3779B185EBCA87ull) >> (hashShift_ + 32));
    }

    const uint8_t* src_;
    size_t n_;
    FinderParams params_;
    int hashShift_ = 0;
    Bucket* table_ = nullptr;
    bool keepAll_;
    size_t longMatch_;  // matches longer than this keep only their ends
    bool copies_;
    Copy* copyTable_ = nullptr;  // the table of copies, where copies_
    size_t copyEnd_ = 0;    // positions from here on are not probed: none before the first copy is kept
    size_t copyLimit_ = 0;  // positions from here on have no eight bytes to key on
    size_t next_ = 0;
    size_t insertEnd_ = 0;
    size_t searched_ = std::numeric_limits<size_t>::max() - 1;  // the last position searched
    Lanes searchedNext_{};  // the positions one on from its candidates
    bool wideHash_ = false;
};

// ---------------------------------------------------------------------------------------------
// Per-thread working memory, kept between calls: fresh pages for the tables would cost more than
// the encoding of a small file.

struct Workspace {
    FinderTables tables;
    FinderTables trialTables;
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

// How the parser searches. Text-like stretches of an input that is not text as a whole (cheap
// literals, printable bytes) want matches of six bytes and more: a hash of six bytes keeps the
// buckets from filling up with the same common four-byte strings, and a shorter lazy search
// suffices. Binary data (dear literals) and text as a whole live on four-byte matches.
struct ParseParams {
    FinderParams finder;
    size_t lazyLimit;      // no lazy step past a match this long
    size_t textLazyLimit;  // the same for text-like data
    int textBelow;         // literal price (eighths of a bit) under which printable data counts as text-like
    int binaryAbove;       // and over which it no longer does
};

// How the parser takes matches. Which codes smaller depends on the data, so each region of a large
// input tries each way (TacticTrials): whether it looks one byte on before taking a match (on most
// kinds the later, longer match pays; where matches chain at a repeated distance the first keeps
// the chain), and whether it prices matches with the last block's symbol prices capped at what a
// common symbol costs (rare there often means only that the parse took few such matches, and
// pricing them at their rarity would keep them rare) or at what they cost.
struct Tactic {
    bool lazy = true;
    bool cappedPrices = true;
    bool reachBack = false;
    bool operator==(const Tactic&) const = default;
};

// Runs the parser over src[from, n) (src[0, from) is history, searched but not coded) and hands each
// (literal start, literal count, match length, distance) to `emit`; the final call carries the
// trailing literals with a zero match. `tacticAt(p)` says how to parse from match boundary p on;
// where `stop(p)` says so there, the parse ends without the trailing literals. `coded` and `farText`
// tell the match finder how to keep positions (see MatchFinder).
template <typename Pricing, typename Emit, typename TacticAt, typename Stop>
void parse(const uint8_t* src, size_t n, size_t from, const ParseParams& params, const Pricing& pricing,
           FinderTables& tables, bool coded, bool farText, Emit emit, TacticAt tacticAt, Stop stop) {
    MatchFinder<Pricing> finder(src, n, params.finder, tables, coded, farText);
    finder.insertUpTo(from);
    size_t p = from;
    size_t anchor = from;
    size_t repeat = 0;
    size_t lazyLimit = params.lazyLimit;
    // The prices move with each block written; the two thresholds keep a mix from flapping.
    auto followPrices = [&] {
        if (pricing.literal() < params.textBelow && pricing.textual()) {
            finder.setWideHash(true);
            lazyLimit = params.textLazyLimit;
        } else if (pricing.literal() > params.binaryAbove || !pricing.textual()) {
            finder.setWideHash(false);
            lazyLimit = params.lazyLimit;
        }
    };
    followPrices();
    Tactic tactic = tacticAt(p);
    Pricing current = pricing.with(tactic);
    // The loop is made twice, with and without the table of copies, so a search has no test for it.
    auto run = [&](auto copies) {
        auto find = [&](size_t at) {
            return tactic.reachBack
                       ? finder.template findAndInsert<true, decltype(copies)::value>(at, repeat, at - anchor, current)
                       : finder.template findAndInsert<false, decltype(copies)::value>(at, repeat, 0, current);
        };
        while (p + MatchFinder<Pricing>::kMinMatch <= n) {
            Match best = find(p);
            if (best.length == 0) {
                p = finder.passOver(p + 1, repeat);
                continue;
            }
            size_t start = p - best.back;
            // Lazy matching: the match one byte on wins when it saves more than the literals it leaves
            // before it would cost: a whole literal each, or half of one where matches are weighed with
            // the bytes they reach back over (the byte left may still start the match after).
            for (size_t q = p + 1; tactic.lazy && best.length < lazyLimit && q + MatchFinder<Pricing>::kMinMatch <= n;
                 ++q) {
                const Match next = find(q);
                const size_t nextStart = q - next.back;
                const int left = nextStart > start ? static_cast<int>(nextStart - start) : 0;
                const int margin = tactic.reachBack ? left * pricing.literal() / 2 : left * pricing.literal();
                if (next.gain <= best.gain + margin) break;
                best = next;
                start = nextStart;
            }
            p = start;
            // Grow the match backwards over literals that repeat too.
            while (p > anchor && p > best.distance && src[p - 1] == src[p - 1 - best.distance]) {
                --p;
                ++best.length;
            }
            emit(anchor, p - anchor, best.length, best.distance);
            repeat = best.distance;
            followPrices();
            if (const Tactic next = tacticAt(p + best.length); next != tactic) {
                tactic = next;
                current = pricing.with(tactic);
            }
            finder.skipMatch(p, best.length);
            p += best.length;
            anchor = p;
            if (stop(p)) return;
        }
        emit(anchor, n - anchor, size_t(0), size_t(0));
    };
    if (finder.keepsCopies()) return run(std::true_type{});
    run(std::false_type{});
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

// A symbol with frequency f owns the states [offset, offset + f). From state s it writes nb low bits,
// k or k - 1 of them as s reaches (f << k) - nstates or not, and moves to offset - f plus
// (s + nstates) >> nb: both cases of the format's rule in one formula, so no branch is taken.
struct EncoderEntry {
    uint32_t bitsBias = 0;   // nb = (s + bitsBias) >> 16
    int32_t stateBase = 0;   // offset - f
};

template <int kStates>
void buildEncoderTable(const uint16_t* freq, int nsymbols, EncoderEntry* table) {
    int offset = 0;
    for (int s = 0; s < nsymbols; ++s) {
        const int f = freq[s];
        if (f == 0) continue;
        const int k = fseShift(static_cast<uint32_t>(f), static_cast<uint32_t>(kStates));
        table[s].bitsBias = (uint32_t(k) << 16) - static_cast<uint32_t>((f << k) - kStates);
        table[s].stateBase = offset - f;
        offset += f;
    }
}

template <int kStates>
inline void encodeSymbol(uint32_t& state, const EncoderEntry& e, BitOut& out) {
    const uint32_t nb = (state + e.bitsBias) >> 16;
    out.push(state & ((uint32_t(1) << nb) - 1), static_cast<int>(nb));
    state = static_cast<uint32_t>(static_cast<int32_t>((state + kStates) >> nb) + e.stateBase);
}

// A value: its symbol's state bits, then its extra bits above them.
template <int kStates>
inline void encodeValue(uint32_t& state, const EncoderEntry& e, int extraBits, uint32_t extra, BitOut& out) {
    const uint32_t nb = (state + e.bitsBias) >> 16;
    const uint64_t stateBits = state & ((uint32_t(1) << nb) - 1);
    out.push((stateBits << extraBits) | extra, static_cast<int>(nb) + extraBits);
    state = static_cast<uint32_t>(static_cast<int32_t>((state + kStates) >> nb) + e.stateBase);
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

// ---------------------------------------------------------------------------------------------
// FSE block writer.

// The decoder starts the LMD stream with a whole 8-byte word inside its payload.
constexpr size_t kMinLmdPayload = 8;

// Literal copies run in 16-byte steps: the buffer keeps room for the overrun.
constexpr size_t kLiteralSlack = 16;

class FSEBlockWriter {
public:
    FSEBlockWriter(const uint8_t* src, size_t n, std::vector<uint8_t>& out, Workspace& ws, FSEPrices& prices)
        : src_(src), n_(n), out_(out), literals_(ws.literals), lValues_(ws.lValues), mValues_(ws.mValues),
          dCodes_(ws.dCodes), scratch_(ws.blockBytes), prices_(prices) {
        literals_.resize(kLiteralsPerBlock + kLiteralSlack + 4);
        lValues_.resize(kMatchesPerBlock);
        mValues_.resize(kMatchesPerBlock);
        dCodes_.resize(kMatchesPerBlock);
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

    // Blocks written so far.
    size_t blocks() const { return blocks_; }

    // The prices the next block would be parsed at once the pending one were written.
    FSEPrices pricesAfterPending() {
        FSEPrices next = prices_;
        BlockCounts counts = countBlock();
        priceFrom(counts, paddedLiterals(), matchCount_, next);
        return next;
    }

    // Its literal price alone (the last block's where it has no literals): counting the matches'
    // symbols too would cost a small input a few percent at each look.
    int literalPriceAfterPending() {
        if (literalCount_ == 0) return prices_.literal;
        BlockCounts counts;
        countLiterals(counts);
        return literalPrice(counts, paddedLiterals());
    }

private:
    void addLMD(size_t litStart, uint32_t L, uint32_t M, uint32_t distance) {
        if (matchCount_ == kMatchesPerBlock || literalCount_ + L > kLiteralsPerBlock) flush();
        uint8_t* dst = literals_.data() + literalCount_;
        const uint8_t* from = src_ + litStart;
        if (n_ - litStart >= size_t(L) + kLiteralSlack) {
            for (uint32_t i = 0; i < L; i += 16) std::memcpy(dst + i, from + i, 16);
        } else {
            std::memcpy(dst, from, L);
        }
        literalCount_ += L;
        // A literal-only triple still carries a distance: the repeat one costs nothing.
        if (M == 0) distance = previousDistance_ > 0 ? static_cast<uint32_t>(previousDistance_) : 1;
        uint32_t code = distance;
        if (int64_t(distance) == previousDistance_) {
            code = 0;
        } else {
            previousDistance_ = distance;
        }
        lValues_[matchCount_] = static_cast<uint16_t>(L);
        mValues_[matchCount_] = static_cast<uint16_t>(M);
        dCodes_[matchCount_] = code;
        ++matchCount_;
        blockRaw_ += size_t(L) + M;
    }

    void flush() {
        if (matchCount_ == 0) return;
        writeBlock();
        ++blocks_;
        blockStart_ += blockRaw_;
        blockRaw_ = 0;
        literalCount_ = 0;
        matchCount_ = 0;
        previousDistance_ = -1;  // the decoder forgets the distance at each block
    }

    // A block's symbol counts and the frequencies its tables are built from.
    struct BlockCounts {
        std::array<uint32_t, kLiteralSymbols> literals{};
        std::array<uint32_t, kLSymbols> l{};
        std::array<uint16_t, kFreqCount> freq{};
        uint16_t* lFreq() { return freq.data(); }
        uint16_t* mFreq() { return freq.data() + kLSymbols; }
        uint16_t* dFreq() { return mFreq() + kMSymbols; }
        uint16_t* literalFreq() { return dFreq() + kDSymbols; }
    };

    // Counts the pending block, its literals padded to a multiple of four with zeros as written.
    BlockCounts countBlock() {
        BlockCounts counts;
        countLiterals(counts);
        std::array<uint32_t, kMSymbols> mCounts{};
        std::array<uint32_t, kDSymbols> dCounts{};
        for (uint32_t i = 0; i < matchCount_; ++i) {
            ++counts.l[lSymbol(lValues_[i])];
            ++mCounts[mSymbol(mValues_[i])];
            ++dCounts[dSymbol(dCodes_[i])];
        }
        normalizeCounts(counts.l.data(), kLSymbols, kLStates, counts.lFreq());
        normalizeCounts(mCounts.data(), kMSymbols, kMStates, counts.mFreq());
        normalizeCounts(dCounts.data(), kDSymbols, kDStates, counts.dFreq());
        return counts;
    }

    // The pending block's literals alone, padded as countBlock pads them.
    void countLiterals(BlockCounts& counts) {
        uint8_t* lits = literals_.data();
        const uint32_t literalCount = paddedLiterals();
        std::fill(lits + literalCount_, lits + literalCount, uint8_t(0));
        // Four tallies, so runs of one byte do not wait on one counter.
        std::array<std::array<uint32_t, kLiteralSymbols>, 4> litTallies{};
        for (uint32_t i = 0; i < literalCount; i += 4) {
            ++litTallies[0][lits[i]];
            ++litTallies[1][lits[i + 1]];
            ++litTallies[2][lits[i + 2]];
            ++litTallies[3][lits[i + 3]];
        }
        for (int s = 0; s < kLiteralSymbols; ++s) {
            counts.literals[s] = litTallies[0][s] + litTallies[1][s] + litTallies[2][s] + litTallies[3][s];
        }
        normalizeCounts(counts.literals.data(), kLiteralSymbols, kLiteralStates, counts.literalFreq());
    }

    uint32_t paddedLiterals() const { return (literalCount_ + 3) & ~uint32_t(3); }

    void writeBlock() {
        BlockCounts counts = countBlock();
        while (literalCount_ % 4 != 0) ++literalCount_;
        uint8_t* lits = literals_.data();
        const uint32_t literalCount = literalCount_;
        const uint32_t matchCount = matchCount_;
        std::array<uint16_t, kFreqCount>& freq = counts.freq;
        const uint16_t* lFreq = counts.lFreq();
        const uint16_t* mFreq = counts.mFreq();
        const uint16_t* dFreq = counts.dFreq();
        const uint16_t* litFreq = counts.literalFreq();
        priceFrom(counts, literalCount, matchCount, prices_);
        // A block whose header and literals alone would take more than its raw bytes is stored raw
        // without coding it: bytes already compressed spent a sixth of their time coding blocks that
        // were then thrown away.
        if (literalsOutweigh(counts, headerBits(freq))) {
            writeRawBlock();
            return;
        }

        std::array<EncoderEntry, kLSymbols> lEnc{};
        std::array<EncoderEntry, kMSymbols> mEnc{};
        std::array<EncoderEntry, kDSymbols> dEnc{};
        std::array<EncoderEntry, kLiteralSymbols> litEnc{};
        buildEncoderTable<kLStates>(lFreq, kLSymbols, lEnc.data());
        buildEncoderTable<kMStates>(mFreq, kMSymbols, mEnc.data());
        buildEncoderTable<kDStates>(dFreq, kDSymbols, dEnc.data());
        buildEncoderTable<kLiteralStates>(litFreq, kLiteralSymbols, litEnc.data());

        const size_t maxHeader = kV2HeaderFixedSize + (kFreqCount * 14 + 7) / 8;
        const size_t maxLiteralPayload = (size_t(literalCount) * 10 + 7) / 8 + 16;
        const size_t maxLmdPayload = (size_t(matchCount) * 54 + 7) / 8 + kMinLmdPayload + 16;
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
            encodeSymbol<kLiteralStates>(litState[3], litEnc[lits[i + 3]], litOut);
            encodeSymbol<kLiteralStates>(litState[2], litEnc[lits[i + 2]], litOut);
            encodeSymbol<kLiteralStates>(litState[1], litEnc[lits[i + 1]], litOut);
            encodeSymbol<kLiteralStates>(litState[0], litEnc[lits[i + 0]], litOut);
            litOut.flush();
        }
        const int32_t literalBits = litOut.finish();
        const size_t literalPayload = litOut.size();

        uint8_t* lmdStart = base + headerSize + literalPayload;
        BitOut lmdOut(lmdStart);
        uint32_t lState = 0, mState = 0, dState = 0;
        for (uint32_t i = matchCount; i > 0;) {
            --i;
            const uint32_t L = lValues_[i], M = mValues_[i], D = dCodes_[i];
            const uint32_t ls = lSymbol(L), ms = mSymbol(M), ds = dSymbol(D);
            encodeValue<kDStates>(dState, dEnc[ds], kDExtraBits[ds], D - static_cast<uint32_t>(kDBase[ds]), lmdOut);
            encodeValue<kMStates>(mState, mEnc[ms], kMExtraBits[ms], M - static_cast<uint32_t>(kMBase[ms]), lmdOut);
            encodeValue<kLStates>(lState, lEnc[ls], kLExtraBits[ls], L - static_cast<uint32_t>(kLBase[ls]), lmdOut);
            lmdOut.flush();
        }
        const int32_t lmdBits = lmdOut.finish();
        size_t lmdPayload = lmdOut.size();
        if (lmdPayload < kMinLmdPayload) {
            // Zero bytes in front bring it to its minimum length; a decoder never reaches them.
            const size_t pad = kMinLmdPayload - lmdPayload;
            std::memmove(lmdStart + pad, lmdStart, lmdPayload);
            std::memset(lmdStart, 0, pad);
            lmdPayload = kMinLmdPayload;
        }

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

    // The bits the frequency tables take in the header.
    static size_t headerBits(const std::array<uint16_t, kFreqCount>& freq) {
        size_t bits = 0;
        for (int i = 0; i < kFreqCount; ++i) bits += encodeFreq(freq[i]).length;
        return bits;
    }

    // Whether the header and the literals, at the entropy of the literals under their table, leave no
    // room under the raw block. The coder can come in under that entropy, by up to a third of a
    // percent on literals of 6-7 bits (the states of a symbol lie side by side), never on literals
    // of near 8 bits, the only ones that come near the raw block; the margin keeps a block it could
    // still code smaller.
    bool literalsOutweigh(BlockCounts& counts, size_t tableBits) const {
        static const std::array<double, kLiteralStates + 1> log2Of = [] {
            std::array<double, kLiteralStates + 1> all{};
            for (int c = 1; c <= kLiteralStates; ++c) all[c] = std::log2(double(c));
            return all;
        }();
        const uint16_t* litFreq = counts.literalFreq();
        double bits = 0;
        for (int s = 0; s < kLiteralSymbols; ++s) {
            if (counts.literals[s] != 0) bits += double(counts.literals[s]) * (log2Of[kLiteralStates] - log2Of[litFreq[s]]);
        }
        const double lowest = bits * 0.998 - 64 + double(tableBits) + 8.0 * double(kV2HeaderFixedSize + kMinLmdPayload);
        return lowest >= 8.0 * double(blockRaw_ + 8);
    }

    // What a literal costs, in eighths of a bit, coded with the counted literals' table.
    static int literalPrice(BlockCounts& counts, uint32_t literalCount) {
        const uint16_t* litFreq = counts.literalFreq();
        double bits = 0;
        for (int s = 0; s < kLiteralSymbols; ++s) {
            if (counts.literals[s] != 0) bits += double(counts.literals[s]) * symbolPrice<kLiteralStates>(litFreq[s]);
        }
        return std::max(kEighths, static_cast<int>(std::lround(bits / literalCount)));
    }

    // The next blocks are parsed with what this one's symbols cost.
    static void priceFrom(BlockCounts& counts, uint32_t literalCount, uint32_t matchCount, FSEPrices& prices) {
        const std::array<uint32_t, kLiteralSymbols>& litCounts = counts.literals;
        const std::array<uint32_t, kLSymbols>& lCounts = counts.l;
        const uint16_t* lFreq = counts.lFreq();
        const uint16_t* mFreq = counts.mFreq();
        const uint16_t* dFreq = counts.dFreq();
        if (literalCount > 0) {
            prices.literal = literalPrice(counts, literalCount);
            prices.textual = mostlyText(litCounts.data());
        }
        if (matchCount > 0) {
            double bits = 0;
            for (int s = 0; s < kLSymbols; ++s) {
                if (lCounts[s] != 0) {
                    bits += double(lCounts[s]) * (symbolPrice<kLStates>(lFreq[s]) + kEighths * kLExtraBits[s]);
                }
            }
            std::array<int, kLSymbols> lSymbols{};
            std::array<int, kMSymbols> mSymbols{};
            std::array<int, kDSymbols> dSymbols{};
            for (int s = 0; s < kLSymbols; ++s) lSymbols[s] = symbolPrice<kLStates>(lFreq[s]);
            for (int s = 0; s < kMSymbols; ++s) mSymbols[s] = symbolPrice<kMStates>(mFreq[s]);
            for (int s = 0; s < kDSymbols; ++s) dSymbols[s] = symbolPrice<kDStates>(dFreq[s]);
            prices.setSymbolPrices(static_cast<int>(std::lround(bits / matchCount)), lSymbols, mSymbols, dSymbols);
        }
    }

    void writeRawBlock() {
        uint8_t header[8];
        store32(header, kMagicUncompressed);
        store32(header + 4, static_cast<uint32_t>(blockRaw_));
        out_.insert(out_.end(), header, header + 8);
        out_.insert(out_.end(), src_ + blockStart_, src_ + blockStart_ + blockRaw_);
    }

    const uint8_t* src_;
    size_t n_;
    std::vector<uint8_t>& out_;
    size_t blockStart_ = 0;
    size_t blocks_ = 0;
    size_t blockRaw_ = 0;
    uint32_t literalCount_ = 0;
    uint32_t matchCount_ = 0;
    int64_t previousDistance_ = -1;
    std::vector<uint8_t>& literals_;
    std::vector<uint16_t>& lValues_;
    std::vector<uint16_t>& mValues_;
    std::vector<uint32_t>& dCodes_;
    std::vector<uint8_t>& scratch_;
    FSEPrices& prices_;
};

// What a match gains in an FSE block, at the prices of the block before.
struct FSEPricing {
    const FSEPrices* prices;
    bool capped = true;

    FSEPricing with(Tactic tactic) const { return {prices, tactic.cappedPrices}; }
    int literal() const { return prices->literal; }
    bool textual() const { return prices->textual; }

    int gain(size_t length, size_t distance, bool repeat) const {
        const uint32_t M = static_cast<uint32_t>(std::min<size_t>(length, kMaxMValue));
        return static_cast<int>(length) * prices->literal - prices->triple(M, repeat ? 0 : uint32_t(distance), capped);
    }

    // The same after `literals` literals, whose L symbol is priced as it is.
    int gainAfter(size_t literals, size_t length, size_t distance, bool repeat) const {
        const uint32_t M = static_cast<uint32_t>(std::min<size_t>(length, kMaxMValue));
        const uint32_t L = static_cast<uint32_t>(std::min<size_t>(literals, kMaxLValue));
        return static_cast<int>(length) * prices->literal - prices->triple(M, repeat ? 0 : uint32_t(distance), capped, L);
    }
};

// ---------------------------------------------------------------------------------------------
// Choosing the tactic by trial.

// What a parse would cost coded, in bits: each stream's symbols at their own entropy plus the raw
// extra bits, as the block writer's tables would code them.
class ParseCost {
public:
    void add(const uint8_t* literals, size_t L, size_t M, size_t distance) {
        for (size_t i = 0; i < L; ++i) ++literalCounts_[literals[i]];
        while (L > kMaxLValue) {
            count(kMaxLValue, 0, repeat_);
            L -= kMaxLValue;
        }
        const uint32_t d = M == 0 ? repeat_ : static_cast<uint32_t>(distance);
        count(static_cast<uint32_t>(L), static_cast<uint32_t>(std::min<size_t>(M, kMaxMValue)), d);
        for (M = M > kMaxMValue ? M - kMaxMValue : 0; M > 0; M -= std::min<size_t>(M, kMaxMValue)) {
            count(0, static_cast<uint32_t>(std::min<size_t>(M, kMaxMValue)), d);
        }
    }

    double bits() const {
        return entropy(literalCounts_.data(), kLiteralSymbols) + entropy(lCounts_.data(), kLSymbols) +
               entropy(mCounts_.data(), kMSymbols) + entropy(dCounts_.data(), kDSymbols) + extraBits_;
    }

    uint64_t triples() const { return triples_; }

private:
    void count(uint32_t L, uint32_t M, uint32_t d) {
        const uint32_t code = d == repeat_ ? 0 : d;
        repeat_ = d;
        const uint32_t ls = lSymbol(L), ms = mSymbol(M), ds = dSymbol(code);
        ++lCounts_[ls];
        ++mCounts_[ms];
        ++dCounts_[ds];
        ++triples_;
        extraBits_ += double(kLExtraBits[ls] + kMExtraBits[ms] + kDExtraBits[ds]);
    }

    static double entropy(const uint32_t* counts, int symbols) {
        double total = 0, sum = 0;
        for (int s = 0; s < symbols; ++s) {
            if (counts[s] == 0) continue;
            total += counts[s];
            sum += double(counts[s]) * std::log2(double(counts[s]));
        }
        return total == 0 ? 0 : total * std::log2(total) - sum;
    }

    std::array<uint32_t, kLiteralSymbols> literalCounts_{};
    std::array<uint32_t, kLSymbols> lCounts_{};
    std::array<uint32_t, kMSymbols> mCounts_{};
    std::array<uint32_t, kDSymbols> dCounts_{};
    double extraBits_ = 0;
    uint64_t triples_ = 0;
    uint32_t repeat_ = 1;
};

// Each region of the input is parsed with the tactic that codes a sample at its start smaller: every
// tactic parses the sample (with some history before it) in a small table of its own. A trial is
// made only where it costs a small part of the region it decides (none for inputs under a region),
// and where the choice stands or the tactics come out alike the trials grow sparse, so inputs whose
// choice does not change pay little for it.
template <typename Pricing>
class TacticTrials {
public:
    static constexpr size_t kSample = 8 << 10, kHistory = 8 << 10, kLongestFirstSample = 32 << 10;
    static constexpr size_t kFirstRegion = 128 << 10, kLongestRegion = 4 << 20;
    // Each triple costs the decoder about as much time as a few literal bytes: a tactic must save
    // this many bits for every triple it adds, or its streams decode slower for what they save
    // (taking every match the look-ahead would skip saved index lists 1.6 bits a triple, and their
    // streams decoded a fifth slower than the standard encoder's).
    static constexpr double kTripleBits = 4.0;
    static constexpr double kWorthSwitching = 0.005;
    static constexpr double kWorthReaching = 0.005;
    static constexpr double kWorthReachingFirst = 0.0025;
    static constexpr double kReachingLost = 0.02;
    static constexpr uint64_t kSparseMatchBytes = 128;

    // `farText`: the input is text larger than the reach, whose parse keeps more of its long matches.
    TacticTrials(const uint8_t* src, size_t n, const ParseParams& params, const Pricing& pricing, bool farText)
        : src_(src), n_(n), params_(params), pricing_(pricing), farText_(farText) {
        params_.finder.maxHashBits = 11;
    }

    Tactic tacticAt(size_t p) {
        if (p >= nextTrial_ && n_ - p >= kFirstRegion) trial(p);
        return tactic_;
    }

private:
    void trial(size_t p) {
        static constexpr Tactic kUsual[] = {{true, true, false}, {true, false, false}, {false, true, false}};
        static constexpr Tactic kReaching{true, false, true};
        const size_t start = p > kHistory ? p - kHistory : 0;
        const Tactic before = tactic_;
        double best = std::numeric_limits<double>::infinity(), worst = 0, kept = 0;
        Tactic chosen = before;
        ParseCost usual[std::size(kUsual)], reachingCost;
        ParseCost* chosenCost = nullptr;
        for (const Tactic& candidate : kUsual) {
            ParseCost& counted = usual[&candidate - kUsual];
            const double c = cost(start, p, kSample, candidate, counted);
            if (c < best) {  // on a tie the earlier, the usual one
                best = c;
                chosen = candidate;
                chosenCost = &counted;
            }
            if (candidate == before) kept = c;
            worst = std::max(worst, c);
            // Where the matches are this sparse (bytes already packed, noisy samples) the tactics take
            // the same few and come out alike: the others are not tried, and the choice stands.
            if (triples_ * kSparseMatchBytes < kSample) {
                region_ = std::min(region_ * 4, kLongestRegion);
                nextTrial_ = p + region_;
                return;
            }
        }
        // Matches that reach back over literals, at a far distance, pay on records with fields that
        // repeat at different distances; elsewhere they only reshuffle the parse, and a sample's small
        // gain from them does not hold over its region: that tactic must save clearly on the others.
        // Where it lost clearly it is tried again only at every fourth trial: it makes a trial a third
        // dearer, and pictures, whose trials stay close together, lose with it every time.
        const bool tryReaching = before == kReaching || reachingLost_ == 0;
        reachingLost_ = reachingLost_ == 0 ? 0 : reachingLost_ - 1;
        double reaching =
            tryReaching ? cost(start, p, kSample, kReaching, reachingCost) : std::numeric_limits<double>::infinity();
        if (tryReaching && reaching > best * (1.0 + kReachingLost)) reachingLost_ = 3;
        if (before == kReaching) kept = reaching;
        if (tryReaching) worst = std::max(worst, reaching);
        // The first sample has no history before it, so matches that reach far back pay there only over
        // a longer stretch: where the reaching tactic came close, it and the best usual one are weighed
        // again on a sample that grows with the input, to a sixteenth of it (a clear win stands as it
        // is). Priced before any block, that sample tells a smaller gain apart: records of noisier
        // readings save a quarter of a percent there, and several percent over the whole input.
        // Both parses go on from where their first sample ended rather than parse it again.
        const bool firstChoice = p == 0;
        const size_t longSample = std::clamp(n_ / 16, kSample, kLongestFirstSample);
        const bool close = reaching < best * (1.0 + kWorthReaching) && reaching >= best * (1.0 - kWorthReaching);
        if (firstChoice && longSample > kSample && close) {
            const size_t on = p + kSample, onStart = on - std::min(on, kHistory);
            best = cost(onStart, on, longSample - kSample, chosen, *chosenCost);
            reaching = cost(onStart, on, longSample - kSample, kReaching, reachingCost);
            worst = std::max(best, reaching);
        }
        if (reaching < best * (1.0 - (firstChoice ? kWorthReachingFirst : kWorthReaching))) {
            best = reaching;
            chosen = kReaching;
        }
        // A switch must save at least half a percent: a smaller gain is within what the sample says of
        // its region, and choices that flip on it would keep the trials close together for nothing.
        // The first choice switches on any gain the tactics must show: its sample was priced before any block.
        const bool worthSwitching = firstChoice || best < kept * (1.0 - kWorthSwitching);
        if (worthSwitching) tactic_ = chosen;
        // A choice that stands, or tactics that come out alike, are checked again only four times as far on;
        // the first does not settle it where the reaching tactic came close: its sample has no history
        // before it, so far matches look no better there than the others.
        const bool open = p == 0 && reachingLost_ == 0;
        const bool settled = !open && ((p != 0 && tactic_ == before) || worst - best < kWorthSwitching * best);
        region_ = settled ? std::min(region_ * 4, kLongestRegion) : kFirstRegion;
        nextTrial_ = p + region_;
    }

    // The cost of the parses counted in `cost` so far and of the sample at p.
    double cost(size_t start, size_t p, size_t sample, Tactic tactic, ParseCost& cost) {
        const uint8_t* base = src_ + start;
        parse(
            base, p + sample - start, p - start, params_, pricing_, workspace().trialTables, false, farText_,
            [&](size_t litStart, size_t L, size_t M, size_t D) { cost.add(base + litStart, L, M, D); },
            [tactic](size_t) { return tactic; }, [](size_t) { return false; });
        triples_ = cost.triples();
        return cost.bits() + kTripleBits * double(cost.triples());
    }

    const uint8_t* src_;
    size_t n_;
    ParseParams params_;
    Pricing pricing_;  // a view of prices that move with each block
    bool farText_;
    Tactic tactic_;
    size_t nextTrial_ = 0;
    size_t region_ = kFirstRegion;
    int reachingLost_ = 0;  // trials to go before the reaching tactic is tried again
    uint64_t triples_ = 0;  // in the last sample parsed
};

// ---------------------------------------------------------------------------------------------
// LZVN.
//
// Inputs under 4 KiB are one LZVN block, whose opcodes cost whole bytes: a match takes one to three
// by how its distance is coded (the previous one, under 1,536, or further) and carries up to three
// literals; a longer run of literals takes an opcode of its own. The parser weighs each match by the
// bytes it saves at those costs, three-byte matches and the distance just used included (matches
// of five bytes and more, priced in bits, left short text files 7 % larger than the standard
// encoder's output). Searching every match at every length for the cheapest path saved 1 % more but
// took seven times as long as the standard encoder.

namespace lzvn {

constexpr size_t kShortCap = 10;  // a match's first opcode carries at most 10 - 2L of its bytes
constexpr size_t kMediumCap = 34;
constexpr size_t kNearDistance = 1536;
constexpr size_t kMediumDistance = 16384;
constexpr size_t kLongestRun = 271;

// Opcode bytes of a run of literals, or of match bytes at the distance just used, on its own.
inline uint32_t runOps(size_t n) {
    uint32_t ops = 0;
    for (; n > kLongestRun; n -= kLongestRun) ops += 2;
    return ops + (n == 0 ? 0 : n < 16 ? 1 : 2);
}

enum class Way { repeat, near, medium, far };

inline Way wayOf(size_t distance, size_t previous) {
    if (distance == previous) return Way::repeat;
    if (distance < kNearDistance) return Way::near;
    return distance < kMediumDistance ? Way::medium : Way::far;
}

// Opcode bytes of a match of M bytes that carries `carried` (0-3) literals.
inline uint32_t matchOps(Way way, size_t carried, size_t M) {
    if (way == Way::repeat && carried == 0) return runOps(M);
    const size_t cap = way == Way::medium ? kMediumCap : kShortCap - 2 * carried;
    const uint32_t first = way == Way::repeat ? 1 : way == Way::near ? 2 : 3;
    return first + runOps(M - std::min(M, cap));
}

// How many of L literals ride with the match: the fewest opcode bytes, and of equals the most riders.
inline size_t carriedLiterals(size_t L, Way way, size_t M) {
    size_t best = 0;
    uint32_t bestOps = runOps(L) + matchOps(way, 0, M);
    for (size_t c = 1; c <= std::min<size_t>(L, 3); ++c) {
        const uint32_t ops = runOps(L - c) + matchOps(way, c, M);
        if (ops <= bestOps) {
            best = c;
            bestOps = ops;
        }
    }
    return best;
}

class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

    void literals(const uint8_t* p, size_t L) {
        while (L > 0) {
            const size_t n = std::min(L, kLongestRun);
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

    // L literals at `lit`, then M (at least 3) bytes at distance D.
    void sequence(const uint8_t* lit, size_t L, size_t M, size_t D) {
        const Way way = wayOf(D, previousDistance_);
        const size_t carried = carriedLiterals(L, way, M);
        literals(lit, L - carried);
        lit += L - carried;
        L = carried;
        previousDistance_ = D;
        if (way == Way::repeat && L == 0) return matchOnly(M);
        size_t first = std::min(M, way == Way::medium ? kMediumCap : kShortCap - 2 * L);
        switch (way) {
            case Way::repeat:
                out_.push_back(static_cast<uint8_t>((L << 6) | ((first - 3) << 3) | 6));
                break;
            case Way::near:
                out_.push_back(static_cast<uint8_t>((L << 6) | ((first - 3) << 3) | (D >> 8)));
                out_.push_back(static_cast<uint8_t>(D));
                break;
            case Way::medium: {
                const size_t m = first - 3;
                out_.push_back(static_cast<uint8_t>(0xA0 | (L << 3) | (m >> 2)));
                const uint32_t w = static_cast<uint32_t>((D << 2) | (m & 3));
                out_.push_back(static_cast<uint8_t>(w));
                out_.push_back(static_cast<uint8_t>(w >> 8));
                break;
            }
            case Way::far:
                out_.push_back(static_cast<uint8_t>((L << 6) | ((first - 3) << 3) | 7));
                out_.push_back(static_cast<uint8_t>(D));
                out_.push_back(static_cast<uint8_t>(D >> 8));
                break;
        }
        out_.insert(out_.end(), lit, lit + L);
        matchOnly(M - first);
    }

    void endOfStream() {
        out_.push_back(0x06);
        out_.insert(out_.end(), 7, uint8_t(0));
    }

private:
    void matchOnly(size_t M) {
        while (M > 0) {
            const size_t n = std::min(M, kLongestRun);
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

// The parse of src[0, n), n under 4 KiB: at each position the match that saves the most bytes
// (three-byte ones too, and the distance just used), unless the next position's saves more.
class Parser {
public:
    static constexpr int kHashBits = 12;
    static constexpr int kChainDepth = 16;
    static constexpr size_t kMinMatch = 3;
    static constexpr size_t kNiceLength = 64;  // stop searching at a match this long

    struct Sequence {
        uint16_t literalStart, matchStart, length, distance;
    };

    // Fills `sequences` in input order and gives where the trailing literals start.
    size_t run(const uint8_t* src, size_t n, std::vector<Sequence>& sequences) {
        src_ = src;
        n_ = n;
        next_ = 0;
        head_.fill(0);
        prev_.resize(n + 1);
        sequences.clear();
        size_t p = 0, anchor = 0, previous = 0;
        while (p + kMinMatch <= n) {
            Match best = bestAt(p, anchor, previous);
            if (best.gain <= 0) {
                ++p;
                continue;
            }
            // A match one byte on wins when it saves more.
            while (p + 1 + kMinMatch <= n && best.length < kNiceLength) {
                const Match later = bestAt(p + 1, anchor, previous);
                if (later.gain <= best.gain) break;
                best = later;
                ++p;
            }
            // Grow the match backwards over literals that repeat too.
            while (p > anchor && p > best.distance && src[p - 1] == src[p - 1 - best.distance]) {
                --p;
                ++best.length;
            }
            sequences.push_back(Sequence{uint16_t(anchor), uint16_t(p), uint16_t(best.length), uint16_t(best.distance)});
            previous = best.distance;
            p += best.length;
            anchor = p;
        }
        return anchor;
    }

private:
    struct Match {
        size_t length = 0, distance = 0;
        int gain = 0;  // bytes saved over coding the match's bytes as literals
    };

    uint32_t hashAt(size_t k) const {
        const uint32_t v = k + 4 <= n_ ? load32(src_ + k) : uint32_t(src_[k]) | uint32_t(src_[k + 1]) << 8 |
                                                               uint32_t(src_[k + 2]) << 16;
        return ((v & 0xFFFFFF) * 2654435761u) >> (32 - kHashBits);
    }

    // Adds every position before q to the chains.
    void insertUpTo(size_t q) {
        q = std::min(q, n_ - kMinMatch + 1);
        for (; next_ < q; ++next_) {
            const uint32_t h = hashAt(next_);
            prev_[next_] = head_[h];
            head_[h] = static_cast<uint16_t>(next_ + 1);
        }
    }

    size_t lengthAt(size_t k, size_t d) const { return commonLength(src_ + k, src_ + k - d, src_ + n_); }

    static int gainOf(size_t length, Way way, size_t carried) {
        return static_cast<int>(length) - static_cast<int>(matchOps(way, carried, length));
    }

    Match bestAt(size_t k, size_t anchor, size_t previous) {
        insertUpTo(k);
        const size_t carried = k - anchor <= 3 ? k - anchor : 0;
        Match best;
        if (previous != 0 && previous <= k && src_[k] == src_[k - previous] &&
            src_[k + 1] == src_[k + 1 - previous] && src_[k + 2] == src_[k + 2 - previous]) {
            const size_t length = lengthAt(k, previous);
            best = Match{length, previous, gainOf(length, Way::repeat, carried)};
        }
        int depth = kChainDepth;
        for (size_t c = head_[hashAt(k)]; c != 0 && depth-- > 0; c = prev_[c - 1]) {
            const size_t d = k - (c - 1);
            if (d == previous) continue;
            // A candidate must match one byte further than the best to beat it at its cost.
            const size_t floor = best.length;
            if (k + floor >= n_ || src_[k + floor] != src_[k + floor - d] || src_[k] != src_[k - d]) continue;
            const size_t length = lengthAt(k, d);
            if (length < kMinMatch) continue;
            const int gain = gainOf(length, wayOf(d, previous), carried);
            if (gain > best.gain) {
                best = Match{length, d, gain};
                if (length >= kNiceLength) break;
            }
        }
        if (next_ == k && k + kMinMatch <= n_) insertUpTo(k + 1);
        return best;
    }

    const uint8_t* src_ = nullptr;
    size_t n_ = 0;
    size_t next_ = 0;
    std::array<uint16_t, size_t(1) << kHashBits> head_{};
    std::vector<uint16_t> prev_;
};

}  // namespace lzvn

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
    thread_local lzvn::Parser parser;
    thread_local std::vector<lzvn::Parser::Sequence> sequences;
    const size_t trailing = parser.run(src.data(), src.size(), sequences);
    const size_t headerAt = out.size();
    out.resize(headerAt + 12);
    lzvn::Writer writer(out);
    for (const lzvn::Parser::Sequence& s : sequences) {
        writer.sequence(src.data() + s.literalStart, size_t(s.matchStart) - s.literalStart, s.length, s.distance);
    }
    writer.literals(src.data() + trailing, src.size() - trailing);
    writer.endOfStream();
    const size_t payload = out.size() - headerAt - 12;
    if (12 + payload < 8 + src.size()) {
        store32(out.data() + headerAt, kMagicLZVN);
        store32(out.data() + headerAt + 4, static_cast<uint32_t>(src.size()));
        store32(out.data() + headerAt + 8, static_cast<uint32_t>(payload));
    } else {
        out.resize(headerAt);
        appendRawBlock(out, src);
    }
}

// Matcher positions are 32-bit: very large inputs are cut into independent segments.
constexpr size_t kSegmentBytes = size_t(1) << 30;

void encodeLarge(std::span<const uint8_t> src, std::vector<uint8_t>& out) {
    // Long matches are cut at a multiple of the longest coded length, so runs code in full pieces.
    // 16,384 buckets (512 KiB) hold as much history as the standard encoder's table: text finds
    // its repeats far back, and a smaller table loses them.
    const ParseParams general{{kMaxDValue, 192, size_t(kMaxMValue) * 8, 14}, 16, 8, 44, 52};
    // An input whose sample reads as text keeps four-byte matches and looks further ahead, whatever
    // its size: the six-byte hash loses the short repeats text lives on (taken for text of 1 MiB
    // and more, it left tables and dictionaries up to 17 % larger than the standard encoder's
    // output). Generated code whose long lines repeat far back saves 1-4 % with it, but no sample
    // tells which text that is: trials on 32 KiB picked it for tables it made 15 % larger, and a
    // switch of hash in mid-input loses the history the buckets hold.
    const ParseParams textParams{general.finder, 32, 32, 0, 0};
    for (size_t segment = 0; segment < src.size(); segment += kSegmentBytes) {
        const size_t n = std::min(kSegmentBytes, src.size() - segment);
        const uint8_t* base = src.data() + segment;
        FSEPrices prices;
        samplePrices(base, n, prices);
        const bool text = prices.textual;
        const bool farText = text && n > general.finder.maxDistance;
        const ParseParams& params = text ? textParams : general;
        // Parses the segment into `dst` at `prices`, which each block written moves on; gives the
        // number of blocks, or none where `stop(p, writer)` ended the parse at match boundary p.
        auto encodeSegment = [&](std::vector<uint8_t>& dst, auto stop) -> size_t {
            FSEBlockWriter writer(base, n, dst, workspace(), prices);
            TacticTrials trials(base, n, params, FSEPricing{&prices}, farText);
            bool stopped = false;
            parse(
                base, n, 0, params, FSEPricing{&prices}, workspace().tables, true, farText,
                [&](size_t litStart, size_t L, size_t M, size_t D) { writer.addSequence(litStart, L, M, D); },
                [&](size_t p) { return trials.tacticAt(p); }, [&](size_t p) { return stopped = stop(p, writer); });
            if (stopped) return 0;
            writer.finish();
            return writer.blocks();
        };
        const auto never = [](size_t, FSEBlockWriter&) { return false; };
        const int guessed = prices.literal;
        const size_t segmentAt = out.size();
        // A segment of one block is parsed at a literal price guessed from its bytes, with no block
        // before it to price from. On very repetitive input the guess is far too low: its common bytes
        // (indentation, zeros) all go into matches, and the literals left cost several times what the
        // byte counts said, so matches that pay were left as literals (rule sets of generated JSON
        // came out up to 10 % larger than the standard encoder's stream). Text tells at a quarter of
        // the input already, from the literals left so far: where they cost more than twice and an
        // eighth the guess, it is parsed again from the start at their prices (real rule sets took
        // twice the time of one parse). Otherwise, where the block's literals cost more than two and a
        // half times the guess, the segment is parsed again whole at the block's own prices and the
        // smaller stream kept: binaries full of zeros show the same gap but often code smaller at the
        // guess, and so do rule sets near the threshold. Under two and a half times, the second parse
        // saved 2 bytes a file on 561 small programs (4-16 KiB) and took two in three of them twice.
        const size_t quarter = text ? n / 4 : std::numeric_limits<size_t>::max();
        bool judged = false;
        FSEPrices repriced;
        const auto atQuarter = [&](size_t p, FSEBlockWriter& writer) {
            if (judged || p < quarter) return false;
            judged = true;
            if (writer.blocks() != 0) return false;
            if (writer.literalPriceAfterPending() <= 2 * guessed + guessed / 8) return false;
            repriced = writer.pricesAfterPending();
            return true;
        };
        const size_t blocks = encodeSegment(out, atQuarter);  // none: stopped at the quarter
        if (blocks == 0) {
            out.resize(segmentAt);
            prices = repriced;
            encodeSegment(out, never);
        } else if (blocks == 1 && 2 * prices.literal > 5 * guessed) {
            thread_local std::vector<uint8_t> again;
            again.clear();
            encodeSegment(again, never);
            if (again.size() < out.size() - segmentAt) {
                out.resize(segmentAt);
                out.insert(out.end(), again.begin(), again.end());
            }
        }
    }
}

}  // namespace

void lzfseEncode(std::span<const uint8_t> src, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(src.size() / 2 + 64);
    if (src.size() >= kLZVNThreshold) {
        encodeLarge(src, out);
    } else if (!src.empty()) {
        encodeSmall(src, out);
    }
    appendMagic(out, kMagicEndOfStream);
}

std::vector<uint8_t> lzfseEncode(std::span<const uint8_t> src) {
    std::vector<uint8_t> out;
    lzfseEncode(src, out);
    return out;
}

}  // namespace plat
