// The LZFSE decoder over well-formed streams of our encoder with one part of one block replaced by
// the input: the block's header, its stored bytes or LZVN opcodes, or one of its two bit streams. The
// block's length fields are set from its parts, so a changed part meets the decoder itself instead of
// a length that no longer fits it and fails the block before its bytes are read.
// Input: a byte choosing the stream, one choosing the block, one choosing the part, then the part.
// Besides the two decodes agreeing, an accepted stream must
// - decode the same with bytes added below either bit stream of the changed block: they are read
//   from their end, and bits a stream does not hold must never be used;
// - no longer decode when the changed block is an LZVN block given a byte after its end opcode or
//   its last byte cut: that opcode closes the block exactly;
// - built with the standard library (VELLAM_LZFSE_REFERENCE_DIR), decode to the same bytes there.

#include "LZFSEFuzzSupport.hpp"

#include "Platform/LZFSE/LZFSE.hpp"
#include "Platform/LZFSE/Tests/LZFSEStreamParts.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#ifdef VELLAM_LZFSE_REFERENCE
extern "C" {  // a C library whose header declares no linkage
#include <lzfse.h>
}
#endif

namespace {

namespace ls = plat::lzfsestream;

enum Part : uint8_t { header, payload, lmd, partCount };

struct Base {
    std::vector<uint8_t> input;
    ls::Stream parts;
};

// Text of words drawn unevenly, so literals and matches of every length occur.
std::vector<uint8_t> words(size_t size, uint32_t seed) {
    static const char* const vocabulary[] = {"serpent", "ladder", "carved", "bone", "die", "turn", "jungle",
                                             "temple", "the", "of", "a", "roll", "totem", "ember", "rune",
                                             "shrine", "crown", "drum", "water", "stone", "\n", ", "};
    std::vector<uint8_t> out;
    uint32_t state = seed;
    while (out.size() < size) {
        state = state * 1664525u + 1013904223u;
        const uint32_t r = state >> 16;
        const char* w = vocabulary[std::min(r % 22, (r >> 6) % 22)];  // the first words the commonest
        out.insert(out.end(), w, w + std::strlen(w));
        if (r % 5 != 0) out.push_back(' ');
        if (r % 11 == 0) {
            const std::string n = std::to_string(r % 1000);
            out.insert(out.end(), n.begin(), n.end());
        }
    }
    out.resize(size);
    return out;
}

// The streams a block is chosen from, one of each block kind; built once, never changed.
const std::vector<Base>& bases() {
    static const std::vector<Base> all = [] {
        const std::vector<uint8_t> inputs[] = {
            words(3000, 1),                    // one LZVN block
            words(9000, 2),                    // one FSE block
            words(100000, 3),                  // FSE blocks, matches reaching into earlier ones
            vellamfuzz::meshLikeRecords(500),  // FSE, binary
            vellamfuzz::noiseBytes(2000),      // stored
        };
        std::vector<Base> out;
        for (const auto& input : inputs) {
            auto parts = ls::split(plat::lzfseEncode(input));
            vellamfuzz::check(parts.has_value(), "our own stream does not split into blocks");
            out.push_back({input, *parts});
        }
        // The version-1 header of the one-block stream.
        Base v1 = out[1];
        for (auto& block : v1.parts.blocks) {
            if (block.kind == ls::BlockKind::fseV2) block = ls::toVersion1(block);
        }
        out.push_back(std::move(v1));
        return out;
    }();
    return all;
}

bool isFSE(const ls::Block& block) { return block.kind == ls::BlockKind::fseV1 || block.kind == ls::BlockKind::fseV2; }

// The part an input replaces: an LZVN or stored block has no second bit stream, a stored block no
// header field that is not a length.
Part partOf(const ls::Block& block, uint8_t selector) {
    auto part = static_cast<Part>(selector % partCount);
    if (!isFSE(block) && part == lmd) part = payload;
    if (block.kind == ls::BlockKind::raw) part = payload;
    return part;
}

// A version-2 length field holds 20 bits; the checks below add 8 bytes to a bit stream.
constexpr size_t kMaxPart = (size_t(1) << 20) - 1 - 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vellamfuzz::check;
    if (size < 3) return 0;
    const Base& base = bases()[data[0] % bases().size()];
    const size_t k = data[1] % base.parts.blocks.size();
    ls::Stream parts = base.parts;
    ls::Block& block = parts.blocks[k];
    const Part part = partOf(block, data[2]);
    const std::vector<uint8_t> bytes(data + 3, data + 3 + std::min(size - 3, kMaxPart));
    switch (part) {
        case header:  // the magic stays
            block.header.resize(4);
            block.header.insert(block.header.end(), bytes.begin(), bytes.end());
            break;
        case payload: block.payload = bytes; break;
        case lmd: block.lmd = bytes; break;
        case partCount: break;
    }

    const size_t limit = 2 * base.input.size() + 4096;
    const std::vector<uint8_t> stream = ls::join(parts);
    const auto decoded = vellamfuzz::decodeBothWays(stream, limit, base.input.size());
    if (!decoded) return 0;

#ifdef VELLAM_LZFSE_REFERENCE
    {
        // One byte of room more than ours produced: a standard decode that would give more fills it.
        std::vector<uint8_t> theirs(decoded->size() + 1);
        std::vector<uint8_t> scratch(lzfse_decode_scratch_size());
        theirs.resize(lzfse_decode_buffer(theirs.data(), theirs.size(), stream.data(), stream.size(), scratch.data()));
        check(theirs == *decoded, "the standard decoder reads the stream we accepted differently");
    }
#endif

    if (isFSE(block)) {
        const std::vector<uint8_t> below(8, 0xA5);
        for (std::vector<uint8_t>* stream : {&block.payload, &block.lmd}) {
            const std::vector<uint8_t> kept = *stream;
            stream->insert(stream->begin(), below.begin(), below.end());
            const auto again = plat::lzfseDecode(ls::join(parts), limit);
            check(again && *again == *decoded, "a bit stream used bits from below its payload");
            *stream = kept;
        }
    } else if (block.kind == ls::BlockKind::lzvn) {
        block.payload.push_back(0);
        check(!plat::lzfseDecode(ls::join(parts), limit), "an LZVN block with a byte after its end opcode decoded");
        block.payload.resize(block.payload.size() - 2);
        check(!plat::lzfseDecode(ls::join(parts), limit), "an LZVN block with its end opcode cut short decoded");
    }
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    // Every part of every block as it is: each seed decodes to its stream's input.
    std::vector<Input> out;
    for (size_t b = 0; b < bases().size(); ++b) {
        const auto& blocks = bases()[b].parts.blocks;
        for (size_t k = 0; k < blocks.size(); ++k) {
            for (uint8_t p = 0; p < partCount; ++p) {
                if (partOf(blocks[k], p) != p) continue;
                Input seed = {uint8_t(b), uint8_t(k), p};
                const ls::Bytes& bytes =
                    p == header ? blocks[k].header : (p == payload ? blocks[k].payload : blocks[k].lmd);
                seed.insert(seed.end(), bytes.begin() + (p == header ? 4 : 0), bytes.end());
                out.push_back(std::move(seed));
            }
        }
    }
    return out;
}
