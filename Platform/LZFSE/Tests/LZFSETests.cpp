// The LZFSE codec: the standard vectors, round trips over sizes, kinds and corpora, the stream layout,
// the output limit, and malformed, truncated and random input that must fail cleanly.
#include "Platform/LZFSE/LZFSE.hpp"
#include "Platform/LZFSE/Tests/LZFSECorpora.hpp"
#include "Platform/LZFSE/Tests/LZFSERealTexts.hpp"
#include "Platform/LZFSE/Tests/LZFSEStreamParts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

uint32_t magicAt(const Bytes& b, size_t at) { return plat::lzfsestream::get32(b, at); }

using plat::lzfsestream::kLZVNMagic;
using plat::lzfsestream::kRawMagic;
using plat::lzfsestream::kV2Magic;

// ---- inputs -------------------------------------------------------------------------------------

enum class Kind { text, random, meshFloats, runs };

Bytes makeInput(Kind kind, size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size + 64);
    switch (kind) {
        case Kind::text: {
            static const char* words[] = {"jungle", "temple", "serpent", "ladder", "totem", "roll", "the",
                                          "carved", "step", "crown", "shrine", "ember", "of", "and",
                                          "a", "rune", "crystal", "drum", "water", "stone"};
            while (out.size() < size) {
                const char* w = words[rng() % std::size(words)];
                out.insert(out.end(), w, w + std::strlen(w));
                out.push_back(rng() % 9 == 0 ? '.' : ' ');
            }
            break;
        }
        case Kind::random:
            while (out.size() < size) out.push_back(static_cast<uint8_t>(rng()));
            break;
        case Kind::meshFloats: {
            // Vertex records as a mesh file holds them: position, normal, uv, colour, material.
            std::uniform_real_distribution<float> jitter(-0.001f, 0.001f);
            for (uint32_t i = 0; out.size() < size; ++i) {
                const float a = float(i % 64) / 64.0f * 6.2831853f;
                const float y = float(i / 64) * 0.05f;
                const float rec[12] = {std::cos(a) + jitter(rng), y, std::sin(a), std::cos(a), 0.0f, std::sin(a),
                                       float(i % 64) / 64.0f, y, 0.86f, 0.83f, 0.78f, 37.0f};
                const auto* p = reinterpret_cast<const uint8_t*>(rec);
                out.insert(out.end(), p, p + sizeof(rec));
            }
            break;
        }
        case Kind::runs:
            while (out.size() < size) {
                const uint8_t value = static_cast<uint8_t>(rng() % 4);
                out.insert(out.end(), 1 + rng() % 3000, value);
            }
            break;
    }
    out.resize(size);
    return out;
}

std::string kindName(Kind k) {
    switch (k) {
        case Kind::text: return "text";
        case Kind::random: return "random";
        case Kind::meshFloats: return "meshFloats";
        case Kind::runs: return "runs";
    }
    return "?";
}

// ---- standard encoder's vectors -----------------------------------------------------------------

std::filesystem::path vectorDir() { return std::filesystem::path(VELLAM_TESTDATA_DIR) / "lzfse"; }

std::vector<std::string> vectorNames() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(vectorDir(), ec)) {
        if (entry.path().extension() == ".lzfse") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

Bytes expectedFor(const std::string& name) {
    if (name == "zeros-2m") return Bytes(2097152, 0);
    return readFile(vectorDir() / (name + ".bin"));
}

TEST(LZFSEStandardVectors, EveryVectorDecodesToItsInput) {
    const auto names = vectorNames();
    if (names.empty()) GTEST_SKIP() << "no LZFSE test vectors at " << vectorDir();
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const Bytes stream = readFile(vectorDir() / (name + ".lzfse"));
        const Bytes expected = expectedFor(name);
        const auto decoded = plat::lzfseDecode(stream, expected.size());
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(*decoded == expected);

        // The same into a caller's buffer of exactly the right size, with guard bytes around it.
        Bytes guarded(expected.size() + 64, 0xA5);
        const auto n = plat::lzfseDecode(stream, std::span<uint8_t>(guarded.data() + 32, expected.size()));
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(*n, expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), guarded.begin() + 32));
        EXPECT_TRUE(std::all_of(guarded.begin(), guarded.begin() + 32, [](uint8_t b) { return b == 0xA5; }));
        EXPECT_TRUE(std::all_of(guarded.end() - 32, guarded.end(), [](uint8_t b) { return b == 0xA5; }));
    }
}

TEST(LZFSEStandardVectors, OurStreamsAreNoLargerThanTheStandardEncodersPlusOnePercent) {
    const auto names = vectorNames();
    if (names.empty()) GTEST_SKIP() << "no LZFSE test vectors at " << vectorDir();
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const Bytes standard = readFile(vectorDir() / (name + ".lzfse"));
        const Bytes input = expectedFor(name);
        const Bytes ours = plat::lzfseEncode(input);
        EXPECT_LE(double(ours.size()), double(standard.size()) * 1.01) << "standard " << standard.size();
        const auto back = plat::lzfseDecode(ours, input.size());
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == input);
    }
}

// ---- real text ----------------------------------------------------------------------------------

// Short text files came out up to a fifth larger than the standard encoder's: each of the project's
// own texts at every size must come out no larger than the standard encoder's stream for it.
TEST(LZFSERealText, NoLargerThanTheStandardEncodersStreamAtEverySize) {
    for (const plat::lzfsecorpus::RealText& text : plat::lzfsecorpus::kRealTexts) {
        SCOPED_TRACE(text.file);
        const Bytes input = plat::lzfsecorpus::readRealText(text);
        ASSERT_GE(input.size(), std::max<size_t>(text.sizeFrom, 1));
        ASSERT_LT(input.size(), text.sizeBelow);
        const Bytes stream = plat::lzfseEncode(input);
        EXPECT_LE(stream.size(), text.standardStreamSize);
        const auto back = plat::lzfseDecode(stream, input.size());
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == input);
    }
}

// ---- generated kinds pinned to the standard encoder's size -----------------------------------------

// Records of a counter, its square, a constant and a noisy reading came out 2.5 % larger than the
// standard encoder's stream: the constant matches close by, the longer match that also takes the next
// counter byte is far and found one byte on, and was weighed without the byte before it that it covers
// as well. Each pinned kind must come out no larger than the standard encoder's stream for it.
TEST(LZFSEPinnedKinds, NoLargerThanTheStandardEncodersStream) {
    for (const plat::lzfsecorpus::PinnedCorpus& kind : plat::lzfsecorpus::kPinnedCorpora) {
        SCOPED_TRACE(kind.name);
        const Bytes input = kind.make();
        const Bytes stream = plat::lzfseEncode(input);
        EXPECT_LE(stream.size(), kind.standardStreamSize);
        const auto back = plat::lzfseDecode(stream, input.size());
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == input);
    }
}

// ---- rule sets against the encoder before every position inside a match joined the buckets -------

// With every position inside a long match in the buckets, the copies of a rule set of generated JSON
// filled them with their own recent positions and pushed out the older ones whose longer matches the
// next copy wanted: rule sets of 92-250 kB came out 5-30 % larger than the encoder wrote before (3,543
// bytes instead of 2,730 for 250 kB). Each must come out no larger than those sizes, pinned from that
// encoder; the megabyte goes past the reach of a match, where the positions inside matches are kept
// in a table of their own.
TEST(LZFSERuleSets, NoLargerThanBeforeMatchesFilledTheBuckets) {
    struct Case {
        size_t size;
        uint32_t seed;
        size_t before;
    };
    const Case cases[] = {{92000, 62, 1803},  {150000, 62, 2018}, {250000, 62, 2370},  {92000, 64, 2173},
                          {150000, 64, 2415}, {250000, 64, 2730}, {1000000, 64, 6704}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes of seed " + std::to_string(c.seed));
        const Bytes input = plat::lzfsecorpus::ruleSetCorpus(c.size, c.seed);
        const Bytes stream = plat::lzfseEncode(input);
        EXPECT_LE(stream.size(), c.before);
        const auto back = plat::lzfseDecode(stream, input.size());
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == input);
    }
}

// ---- real text that repeats whole far apart ------------------------------------------------------

// Text past the reach of a match finds the copy before it only where the positions inside long
// matches are kept: with them kept beside the buckets a generated header of 1 MB came out 1.5 %
// larger than the standard encoder's stream. Each of these files of a Debian 12 machine must come
// out no larger than the standard encoder's stream for it, measured once; a file the machine lacks,
// or holds in another version (another size), is left out and said. Each file's figures are printed.
TEST(LZFSEFarRepeats, RealFilesNoLargerThanTheStandardEncodersStream) {
    struct Case {
        const char* path;
        size_t size;
        size_t standardStreamSize;
    };
    const Case cases[] = {
        {"/usr/include/gdcm-3.0/gdcmTagToType.h", 1049572, 25608},
        {"/usr/include/vulkan/vulkan_structs.hpp", 4696802, 378770},
        {"/usr/lib/llvm-14/lib/clang/14.0.6/include/arm_mve.h", 1554929, 76747},
        {"/usr/share/fpcsrc/3.2.2/packages/rtl-unicode/src/collations/collation_ko_be.inc", 1301285, 72668},
        {"/usr/share/fpcsrc/3.2.2/packages/rtl-unicode/src/collations/collation_ja_be.inc", 2111980, 75090},
        {"/usr/share/i18n/locales/iso14651_t1_common", 3386286, 537379},
        {"/usr/share/perl/5.36.0/Unicode/Collate/allkeys.txt", 1939332, 337607},
        {"/usr/lib/google-cloud-sdk/platform/anthoscli_licenses/LICENSES.txt", 1167577, 27347},
    };
    size_t measured = 0;
    std::string missing;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Bytes input = readFile(c.path);
        if (input.size() != c.size) {
            missing += std::string(" ") + c.path;
            continue;
        }
        ++measured;
        const Bytes stream = plat::lzfseEncode(input);
        std::printf("%s: %zu bytes, the standard encoder's %zu (%.3f)\n", c.path, stream.size(), c.standardStreamSize,
                    double(stream.size()) / double(c.standardStreamSize));
        EXPECT_LE(stream.size(), c.standardStreamSize);
        const auto back = plat::lzfseDecode(stream, input.size());
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == input);
    }
    if (!missing.empty()) std::printf("not on this machine in the version measured:%s\n", missing.c_str());
    if (measured == 0) GTEST_SKIP() << "none of the files is on this machine in the version measured";
}

// ---- no step in size --------------------------------------------------------------------------

// Text of 1 MiB and more was parsed otherwise than shorter text, by its size alone: four more bytes
// made a collation table's stream a fifth larger. Four more bytes of input at any length where the
// encoder may change its ways (the sizes its trials and tables follow, and far from them) must not
// make the stream larger by more than they could cost.
TEST(LZFSESizeContinuity, FourMoreBytesNeverCostMoreThanTheirOwnWorth) {
    constexpr size_t kMiB = size_t(1) << 20;
    struct Case {
        const char* name;
        std::vector<uint8_t> (*make)(size_t, uint32_t);
        uint32_t seed;
    };
    const Case cases[] = {
        {"collation table", plat::lzfsecorpus::collationTableCorpus, 34},
        {"prose", plat::lzfsecorpus::proseCorpus, 21},
        {"JSON", plat::lzfsecorpus::jsonCorpus, 23},
    };
    const size_t lengths[] = {64 << 10, 128 << 10, 256 << 10, 700 << 10, kMiB, 2 * kMiB};
    for (const Case& c : cases) {
        const Bytes text = c.make(2 * kMiB + 64, c.seed);
        for (size_t length : lengths) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(length) + " bytes");
            const size_t shorter = plat::lzfseEncode(std::span(text).first(length - 2)).size();
            const size_t longer = plat::lzfseEncode(std::span(text).first(length + 2)).size();
            EXPECT_LE(longer, shorter + shorter / 1000 + 64);
        }
    }
}

// ---- round trips ---------------------------------------------------------------------------------

TEST(LZFSERoundTrip, TableOfSizesAndKinds) {
    const size_t sizes[] = {0, 1, 7, 8, 4095, 4096, 70000, size_t(1) << 20};
    for (Kind kind : {Kind::text, Kind::random, Kind::meshFloats, Kind::runs}) {
        for (size_t size : sizes) {
            SCOPED_TRACE(kindName(kind) + " " + std::to_string(size));
            const Bytes input = makeInput(kind, size, static_cast<uint32_t>(size) ^ 0x5EED);
            const Bytes stream = plat::lzfseEncode(input);
            // Never more than a raw copy plus block headers.
            EXPECT_LE(stream.size(), input.size() + 12 + 8 * (input.size() / 4096 + 1));

            Bytes guarded(input.size() + 64, 0x5A);
            const auto n = plat::lzfseDecode(stream, std::span<uint8_t>(guarded.data() + 32, input.size()));
            ASSERT_TRUE(n.has_value());
            ASSERT_EQ(*n, input.size());
            EXPECT_TRUE(std::equal(input.begin(), input.end(), guarded.begin() + 32));
            EXPECT_TRUE(std::all_of(guarded.begin(), guarded.begin() + 32, [](uint8_t b) { return b == 0x5A; }));
            EXPECT_TRUE(std::all_of(guarded.end() - 32, guarded.end(), [](uint8_t b) { return b == 0x5A; }));
        }
    }
}

TEST(LZFSERoundTrip, BlockKindFollowsInputSizeAsTheStandardEncoderDoes) {
    EXPECT_EQ(plat::lzfseEncode({}), (Bytes{'b', 'v', 'x', '$'}));
    const Bytes one = plat::lzfseEncode(Bytes{0x41});
    EXPECT_EQ(one, (Bytes{'b', 'v', 'x', '-', 1, 0, 0, 0, 0x41, 'b', 'v', 'x', '$'}));
    EXPECT_EQ(magicAt(plat::lzfseEncode(makeInput(Kind::text, 4095, 1)), 0), kLZVNMagic);
    EXPECT_EQ(magicAt(plat::lzfseEncode(makeInput(Kind::text, 4096, 1)), 0), kV2Magic);
    // Noise does not shrink: stored raw rather than grown.
    EXPECT_EQ(magicAt(plat::lzfseEncode(makeInput(Kind::random, 100000, 1)), 0), kRawMagic);
    EXPECT_EQ(magicAt(plat::lzfseEncode(makeInput(Kind::random, 3000, 1)), 0), kRawMagic);
    // Noise over 232 byte values still codes a little smaller than its raw bytes, and is coded.
    std::mt19937 rng(232);
    Bytes narrow(100000);
    for (uint8_t& b : narrow) b = static_cast<uint8_t>(rng() % 232);
    const Bytes coded = plat::lzfseEncode(narrow);
    EXPECT_EQ(magicAt(coded, 0), kV2Magic);
    EXPECT_LT(coded.size(), narrow.size());
}

TEST(LZFSERoundTrip, EncodingIntoAVectorReplacesWhatItHeld) {
    // One vector reused for inputs of every block kind, large and small, as a pack writer does.
    std::vector<uint8_t> out(100000, 0xEE);
    for (const Bytes& input : {makeInput(Kind::text, 50000, 1), makeInput(Kind::random, 300, 2), Bytes{},
                               makeInput(Kind::meshFloats, 9000, 3), makeInput(Kind::text, 3000, 4)}) {
        SCOPED_TRACE(input.size());
        plat::lzfseEncode(input, out);
        EXPECT_TRUE(out == plat::lzfseEncode(input));
        const auto back = plat::lzfseDecode(out, input.size());
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == input);
    }
}

TEST(LZFSERoundTrip, RepeatsOfEveryShortPeriodIntoExactBuffers) {
    // Matches closer than a machine word overlap what they copy; near the end of a caller's
    // buffer there is no room to copy in whole words at all. Every period and ending is tried.
    std::mt19937 rng(31337);
    for (size_t period = 1; period <= 20; ++period) {
        for (size_t size : {size_t(4100), size_t(5003), size_t(20011)}) {
            SCOPED_TRACE("period " + std::to_string(period) + " size " + std::to_string(size));
            Bytes input(size);
            for (size_t i = 0; i < size; ++i) input[i] = i < period ? static_cast<uint8_t>(rng()) : input[i - period];
            // A few changed bytes break the run into matches of every length.
            for (int k = 0; k < 12; ++k) input[rng() % size] ^= static_cast<uint8_t>(1 + rng() % 255);
            const Bytes stream = plat::lzfseEncode(input);
            Bytes guarded(size + 64, 0x3C);
            const auto n = plat::lzfseDecode(stream, std::span<uint8_t>(guarded.data() + 32, size));
            ASSERT_TRUE(n.has_value());
            ASSERT_EQ(*n, size);
            EXPECT_TRUE(std::equal(input.begin(), input.end(), guarded.begin() + 32));
            EXPECT_TRUE(std::all_of(guarded.end() - 32, guarded.end(), [](uint8_t b) { return b == 0x3C; }));
        }
    }
}

// Every generated kind round-trips and compresses as its kind allows. The float records once came
// out at 0.62 of their size (the parse priced their short matches by how rare it had made them);
// the standard encoder reaches 0.41.
TEST(LZFSERoundTrip, EveryCorpusKindRoundTripsAndCompresses) {
    namespace c = plat::lzfsecorpus;
    constexpr size_t kSize = size_t(512) << 10;
    const struct {
        const char* name;
        Bytes input;
        double maxRatio;
    } cases[] = {
        {"mesh-like", c::meshCorpus(kSize), 0.5},
        {"text", c::textCorpus(kSize), 0.5},
        {"prose", c::proseCorpus(kSize), 0.45},
        {"source code", c::sourceCorpus(kSize), 0.35},
        {"JSON", c::jsonCorpus(kSize), 0.35},
        {"smooth vertices", c::vertexCorpus(kSize, false), 0.6},
        {"noisy vertices", c::vertexCorpus(kSize, true), 0.8},
        {"already compressed", c::compressedCorpus(kSize), 1.001},
        {"float records", c::floatRecordCorpus(74), 0.45},
        {"16-bit quantized vertices", c::quantizedVertexCorpus(kSize), 0.9},
        {"16-bit normals", c::quantizedNormalCorpus(kSize), 0.8},
        {"32-bit index lists", c::indexListCorpus(kSize), 0.3},
        {"RGBA8 frame", c::rgbaImageCorpus(kSize), 0.55},
        {"16-bit height map", c::heightMapCorpus(kSize), 0.99},
        {"16-bit stereo PCM", c::pcmAudioCorpus(kSize), 0.97},
        {"16-bit counter records", c::counterRecordCorpus(kSize), 0.65},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const Bytes stream = plat::lzfseEncode(k.input);
        EXPECT_LE(double(stream.size()), k.maxRatio * double(k.input.size()));
        const auto back = plat::lzfseDecode(stream, k.input.size());
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == k.input);
    }
    for (const Bytes& input : c::smallBuffers(60)) {
        const auto back = plat::lzfseDecode(plat::lzfseEncode(input), input.size());
        ASSERT_TRUE(back.has_value()) << input.size() << " bytes";
        EXPECT_TRUE(*back == input) << input.size() << " bytes";
    }
}

// The parse once took and priced matches one way for every input; these float records came out at
// 0.397 of their size, and 0.369 once each region is parsed the way a trial on a sample of it codes
// smallest (the standard encoder: 0.417).
TEST(LZFSERoundTrip, EachRegionIsParsedTheWayThatCodesItSmallest) {
    const Bytes input = plat::lzfsecorpus::floatRecordCorpus(12);
    const Bytes stream = plat::lzfseEncode(input);
    EXPECT_LE(double(stream.size()), 0.38 * double(input.size()));
    const auto back = plat::lzfseDecode(stream, input.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == input);
}

TEST(LZFSERoundTrip, LongInputsSpanManyBlocksAndReachBackAcrossThem) {
    // 3 MiB of text: more than one block's worth of matches, with matches into earlier blocks.
    const Bytes input = makeInput(Kind::text, 3 << 20, 77);
    const Bytes stream = plat::lzfseEncode(input);
    const auto back = plat::lzfseDecode(stream, input.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == input);
}

TEST(LZFSERoundTrip, SeededMixturesOfEveryKindRoundTrip) {
    // Inputs stitched from pieces of every kind, at sizes around the format's limits: literal runs
    // past 315 bytes, matches past 2359, blocks past 40,000 literals or 10,000 matches.
    std::mt19937 rng(424242);
    const Kind kinds[] = {Kind::text, Kind::random, Kind::meshFloats, Kind::runs};
    for (int trial = 0; trial < 24; ++trial) {
        Bytes input;
        const size_t target = rng() % 300000;
        while (input.size() < target) {
            const Kind k = kinds[rng() % 4];
            const size_t piece = 1 + rng() % 20000;
            const Bytes part = makeInput(k, piece, static_cast<uint32_t>(rng()));
            input.insert(input.end(), part.begin(), part.end());
            if (rng() % 3 == 0 && input.size() > 100) {  // repeat an earlier stretch, near or far
                const size_t from = rng() % (input.size() - 50);
                const size_t len = std::min<size_t>(1 + rng() % 5000, input.size() - from);
                const Bytes copy(input.begin() + from, input.begin() + from + len);
                input.insert(input.end(), copy.begin(), copy.end());
            }
        }
        const Bytes stream = plat::lzfseEncode(input);
        const auto back = plat::lzfseDecode(stream, input.size());
        ASSERT_TRUE(back.has_value()) << "trial " << trial << " size " << input.size();
        ASSERT_TRUE(*back == input) << "trial " << trial;
    }
}

// ---- stream layout -------------------------------------------------------------------------------

// Each compressed block's LMD payload size, walking a stream of our own making.
std::vector<uint32_t> lmdPayloadSizes(const Bytes& stream) {
    std::vector<uint32_t> sizes;
    const auto parts = plat::lzfsestream::split(stream);
    EXPECT_TRUE(parts.has_value());
    if (!parts) return sizes;
    for (const auto& block : parts->blocks) {
        if (block.kind == plat::lzfsestream::BlockKind::fseV2) sizes.push_back(uint32_t(block.lmd.size()));
    }
    return sizes;
}

TEST(LZFSEStreamLayout, EveryCompressedBlockGivesItsLmdStreamAWholeWord) {
    // Standard decoders begin the LMD stream with an 8-byte read inside its payload, so a block of
    // a few triples still needs eight payload bytes. A short period repeated codes in two or three.
    std::mt19937 rng(8);
    Bytes periodic(5000);
    for (size_t i = 0; i < periodic.size(); ++i) periodic[i] = i < 16 ? static_cast<uint8_t>(rng()) : periodic[i - 16];
    std::vector<Bytes> inputs = {periodic, makeInput(Kind::text, 70000, 8), makeInput(Kind::runs, 9000, 8)};
    const Bytes floats = readFile(vectorDir() / "floats-320k.bin");
    if (!floats.empty()) inputs.push_back(floats);  // its last block holds few matches
    for (const Bytes& input : inputs) {
        SCOPED_TRACE(input.size());
        const auto sizes = lmdPayloadSizes(plat::lzfseEncode(input));
        ASSERT_FALSE(sizes.empty());
        for (uint32_t size : sizes) EXPECT_GE(size, 8u);
    }
}

// ---- output limits --------------------------------------------------------------------------------

TEST(LZFSEDecodeLimits, OutputThatWouldPassTheLimitGivesNothing) {
    for (size_t size : {size_t(7), size_t(3000), size_t(50000)}) {
        SCOPED_TRACE(size);
        const Bytes input = makeInput(Kind::text, size, 3);
        const Bytes stream = plat::lzfseEncode(input);
        EXPECT_FALSE(plat::lzfseDecode(stream, size - 1).has_value());
        EXPECT_TRUE(plat::lzfseDecode(stream, size).has_value());
        Bytes small(size - 1);
        EXPECT_FALSE(plat::lzfseDecode(stream, std::span<uint8_t>(small)).has_value());
    }
}

// ---- malformed streams ----------------------------------------------------------------------------

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes lzvnBlock(uint32_t raw, const Bytes& payload) {
    return concat({Bytes{'b', 'v', 'x', 'n'}, le32(raw), le32(uint32_t(payload.size())), payload});
}

const Bytes kEnd = {'b', 'v', 'x', '$'};
const Bytes kEos = {0x06, 0, 0, 0, 0, 0, 0, 0};

TEST(LZFSEMalformed, HandBuiltStreamsAreRefused) {
    struct Case {
        const char* name;
        Bytes stream;
    };
    const Case cases[] = {
        {"empty input", {}},
        {"no end marker", {'b', 'v', 'x', '-', 1, 0, 0, 0, 'A'}},
        {"unknown magic", concat({Bytes{'b', 'v', 'x', '9'}, kEnd})},
        {"raw block longer than input", concat({Bytes{'b', 'v', 'x', '-'}, le32(100), Bytes{1, 2, 3}, kEnd})},
        {"lzvn payload longer than input", concat({Bytes{'b', 'v', 'x', 'n'}, le32(1), le32(1000), kEos})},
        {"lzvn distance before the start", concat({lzvnBlock(5, concat({Bytes{0xE1, 'a', 0x00, 0x02}, kEos})), kEnd})},
        {"lzvn repeat with no distance yet", concat({lzvnBlock(4, concat({Bytes{0xF4}, kEos})), kEnd})},
        {"lzvn undefined opcode", concat({lzvnBlock(1, concat({Bytes{0xE1, 'a', 0x1E}, kEos})), kEnd})},
        {"lzvn opcode from the unused row", concat({lzvnBlock(1, concat({Bytes{0xE1, 'a', 0x70, 0}, kEos})), kEnd})},
        {"lzvn writes more than it claims", concat({lzvnBlock(1, concat({Bytes{0xE2, 'a', 'b'}, kEos})), kEnd})},
        {"lzvn writes less than it claims", concat({lzvnBlock(3, concat({Bytes{0xE2, 'a', 'b'}, kEos})), kEnd})},
        {"lzvn without its end opcode", concat({lzvnBlock(2, Bytes{0xE2, 'a', 'b'}), kEnd})},
        {"lzvn literal run past its payload", concat({lzvnBlock(2, Bytes{0xE5, 'a', 'b'}), kEnd})},
        {"lzvn claims 4 GiB from a few bytes", concat({lzvnBlock(0xFFFFFFFF, concat({Bytes{0xE1, 'a', 0x00, 0x01, 0xF0, 0xFF}, kEos})), kEnd})},
        {"v2 header shorter than its fixed part", concat({Bytes{'b', 'v', 'x', '2'}, le32(10), Bytes(20, 0)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(plat::lzfseDecode(c.stream, size_t(1) << 40).has_value());
    }
    // An empty raw block decodes into an empty buffer.
    const Bytes emptyRaw = concat({Bytes{'b', 'v', 'x', '-', 0, 0, 0, 0}, kEnd});
    EXPECT_EQ(plat::lzfseDecode(emptyRaw, std::span<uint8_t>()), size_t(0));
    // The well-formed neighbours of those cases do decode.
    const auto ok = plat::lzfseDecode(concat({lzvnBlock(5, concat({Bytes{0xE2, 'a', 'b', 0x00, 0x02}, kEos})), kEnd}), 64);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, (Bytes{'a', 'b', 'a', 'b', 'a'}));
}

// Streams of each block kind, to be cut and damaged.
std::vector<Bytes> sampleStreams() {
    return {
        plat::lzfseEncode(makeInput(Kind::text, 3000, 9)),        // LZVN
        plat::lzfseEncode(makeInput(Kind::meshFloats, 9000, 9)),  // FSE
        plat::lzfseEncode(makeInput(Kind::text, 20000, 9)),       // FSE
        plat::lzfseEncode(makeInput(Kind::random, 500, 9)),       // raw
    };
}

TEST(LZFSEMalformed, EveryTruncationFailsCleanly) {
    for (const Bytes& stream : sampleStreams()) {
        for (size_t cut = 0; cut < stream.size(); ++cut) {
            const Bytes prefix(stream.begin(), stream.begin() + cut);
            ASSERT_FALSE(plat::lzfseDecode(prefix, size_t(1) << 20).has_value()) << "cut at " << cut;
        }
    }
}

TEST(LZFSEMalformed, RandomDamageNeverCrashesOrOverruns) {
    std::mt19937 rng(20240611);
    for (const Bytes& original : sampleStreams()) {
        for (int trial = 0; trial < 400; ++trial) {
            Bytes damaged = original;
            const int flips = 1 + int(rng() % 4);
            for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
            // Output into a guarded span: a wild write would show in the guards (and to the sanitizer).
            Bytes guarded(4096 + 64, 0xC3);
            (void)plat::lzfseDecode(damaged, std::span<uint8_t>(guarded.data() + 32, 4096));
            ASSERT_TRUE(std::all_of(guarded.begin(), guarded.begin() + 32, [](uint8_t b) { return b == 0xC3; }));
            ASSERT_TRUE(std::all_of(guarded.end() - 32, guarded.end(), [](uint8_t b) { return b == 0xC3; }));
            (void)plat::lzfseDecode(damaged, size_t(1) << 20);
        }
    }
}

TEST(LZFSEMalformed, RandomBytesBehindAValidMagicNeverCrash) {
    std::mt19937 rng(99);
    const Bytes magics[] = {{'b', 'v', 'x', '1'}, {'b', 'v', 'x', '2'}, {'b', 'v', 'x', 'n'}, {'b', 'v', 'x', '-'}};
    for (const Bytes& magic : magics) {
        for (int trial = 0; trial < 300; ++trial) {
            Bytes stream = magic;
            const size_t n = rng() % 1200;
            for (size_t i = 0; i < n; ++i) stream.push_back(static_cast<uint8_t>(rng()));
            (void)plat::lzfseDecode(stream, size_t(1) << 16);
        }
    }
}

// ---- version-1 blocks ------------------------------------------------------------------------------

// Rewrites the first block of a version-2 stream as the equivalent version-1 block.
Bytes toVersion1(const Bytes& v2stream) {
    auto parts = plat::lzfsestream::split(v2stream);
    EXPECT_TRUE(parts && !parts->blocks.empty());
    if (!parts || parts->blocks.empty()) return {};
    parts->blocks[0] = plat::lzfsestream::toVersion1(parts->blocks[0]);
    return plat::lzfsestream::join(*parts);
}

TEST(LZFSEVersion1, Version1BlocksDecode) {
    const Bytes input = makeInput(Kind::text, 30000, 5);
    const Bytes v2 = plat::lzfseEncode(input);
    ASSERT_EQ(magicAt(v2, 0), kV2Magic);
    const Bytes v1 = toVersion1(v2);
    const auto back = plat::lzfseDecode(v1, input.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == input);
}

// ---- blocks of our own streams changed, their lengths kept in step ---------------------------------

namespace ls = plat::lzfsestream;

// Our own stream of `input`, taken apart.
ls::Stream partsOf(const Bytes& input) {
    const auto parts = ls::split(plat::lzfseEncode(input));
    EXPECT_TRUE(parts.has_value());
    return parts.value_or(ls::Stream{});
}

struct StreamChange {
    const char* name;
    const Bytes* input;                        // what the unchanged stream decodes to
    const ls::Stream* parts;                   // its stream, taken apart
    std::function<Bytes(ls::Stream)> changed;  // the changed stream
};

// A change to a bit stream or an opcode run that a decoder reading only the block's own bytes
// notices: the block claims bytes it does not hold, or holds bytes after its end.
TEST(LZFSEMalformed, OurStreamsWithABlockCutOrExtendedAreRefused) {
    const Bytes shortText = makeInput(Kind::text, 3000, 9);        // one LZVN block
    const Bytes longText = makeInput(Kind::text, 200000, 55);      // FSE blocks
    const Bytes periodic = [] {                                    // one FSE block of few triples
        std::mt19937 rng(8);
        Bytes p(5000);
        for (size_t i = 0; i < p.size(); ++i) p[i] = i < 16 ? static_cast<uint8_t>(rng()) : p[i - 16];
        return p;
    }();
    const ls::Stream lzvn = partsOf(shortText);
    const ls::Stream fse = partsOf(longText);
    const ls::Stream fewTriples = partsOf(periodic);
    ASSERT_EQ(lzvn.blocks.size(), 1u);
    ASSERT_EQ(lzvn.blocks[0].kind, ls::BlockKind::lzvn);
    ASSERT_GE(fse.blocks.size(), 3u);
    ASSERT_EQ(fse.blocks[2].kind, ls::BlockKind::fseV2);
    ASSERT_EQ(fewTriples.blocks.size(), 1u);
    ASSERT_EQ(fewTriples.blocks[0].kind, ls::BlockKind::fseV2);

    // Drops the first n bytes of a bit stream: it is read from its end, so those held its last bits.
    auto dropFront = [](Bytes& b, size_t n) { b.erase(b.begin(), b.begin() + long(n)); };
    const StreamChange cases[] = {
        {"lzvn: a byte after the end opcode", &shortText, &lzvn, [](ls::Stream s) {
             s.blocks[0].payload.push_back(0);
             return ls::join(s);
         }},
        {"lzvn: a second end opcode after the first", &shortText, &lzvn, [](ls::Stream s) {
             s.blocks[0].payload.insert(s.blocks[0].payload.end(), kEos.begin(), kEos.end());
             return ls::join(s);
         }},
        {"lzvn: the end opcode's last byte cut", &shortText, &lzvn, [](ls::Stream s) {
             s.blocks[0].payload.pop_back();
             return ls::join(s);
         }},
        {"lzvn: the end opcode alone, its seven bytes cut", &shortText, &lzvn, [](ls::Stream s) {
             s.blocks[0].payload.resize(s.blocks[0].payload.size() - 7);
             return ls::join(s);
         }},
        {"fse: the literal stream needs a byte more than its payload holds", &longText, &fse, [&](ls::Stream s) {
             dropFront(s.blocks[2].payload, 1);
             return ls::join(s);
         }},
        {"fse: the literal stream needs two bytes more", &longText, &fse, [&](ls::Stream s) {
             dropFront(s.blocks[2].payload, 2);
             return ls::join(s);
         }},
        {"fse: the L, M, D stream needs a byte more than its payload holds", &longText, &fse, [&](ls::Stream s) {
             dropFront(s.blocks[2].lmd, 1);
             return ls::join(s);
         }},
        {"fse: the L, M, D stream needs three bytes more", &longText, &fse, [&](ls::Stream s) {
             dropFront(s.blocks[2].lmd, 3);
             return ls::join(s);
         }},
        {"fse: the L, M, D payload shorter than the window it starts with", &periodic, &fewTriples, [&](ls::Stream s) {
             // Its zero pad bytes in front go, so every bit it uses is still there.
             Bytes& lmd = s.blocks[0].lmd;
             const size_t keep = 6;
             EXPECT_TRUE(lmd.size() == 8 && std::all_of(lmd.begin(), lmd.end() - long(keep), [](uint8_t b) { return b == 0; }));
             dropFront(lmd, lmd.size() - keep);
             return ls::join(s);
         }},
        {"fse: the block decodes to a byte less than it claims", &longText, &fse, [](ls::Stream s) {
             ls::put32(s.blocks[2].header, 4, ls::get32(s.blocks[2].header, 4) + 1);
             return ls::join(s);
         }},
        {"fse version 1: the third block's literal table one state short", &longText, &fse, [](ls::Stream s) {
             // Its commonest literal's frequency, two bytes of the table, one less.
             ls::Block& b = s.blocks[2];
             b = ls::toVersion1(b);
             const size_t literalFreqs = 50 + 2 * 104;  // after the fixed fields and the L, M, D tables
             size_t commonest = literalFreqs;
             for (size_t at = literalFreqs; at < literalFreqs + 2 * 256; at += 2) {
                 if (ls::get16(b.header, at) > ls::get16(b.header, commonest)) commonest = at;
             }
             ls::put16(b.header, commonest, ls::get16(b.header, commonest) - 1);
             return ls::join(s);
         }},
        {"fse version 1: the payload size is not the sum of its two parts", &longText, &fse, [](ls::Stream s) {
             Bytes stream = toVersion1(ls::join(s));
             ls::put32(stream, 8, ls::get32(stream, 8) + 1);
             return stream;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = c.changed(*c.parts);
        const auto grown = plat::lzfseDecode(stream, size_t(1) << 30);
        EXPECT_FALSE(grown.has_value()) << (grown && *grown == *c.input ? "decoded to the original"
                                                                         : "decoded to other bytes");
        Bytes fixed(c.input->size() + 64);
        EXPECT_FALSE(plat::lzfseDecode(stream, std::span<uint8_t>(fixed)).has_value());
    }
}

// The changes beside those that leave a stream whole: bytes a decoder never reaches.
TEST(LZFSEMalformed, OurStreamsWithBytesNoDecoderReachesStillDecode) {
    const Bytes shortText = makeInput(Kind::text, 3000, 9);
    const Bytes longText = makeInput(Kind::text, 200000, 55);
    const ls::Stream lzvn = partsOf(shortText);
    const ls::Stream fse = partsOf(longText);
    ASSERT_FALSE(lzvn.blocks.empty());
    ASSERT_GE(fse.blocks.size(), 3u);
    const Bytes unused(8, 0x5A);
    const StreamChange cases[] = {
        {"lzvn: no-op opcodes before the end opcode", &shortText, &lzvn, [](ls::Stream s) {
             Bytes& p = s.blocks[0].payload;
             p.insert(p.end() - 8, {0x0E, 0x16, 0x0E});
             return ls::join(s);
         }},
        {"fse: unused bytes below the literal stream", &longText, &fse, [&](ls::Stream s) {
             s.blocks[2].payload.insert(s.blocks[2].payload.begin(), unused.begin(), unused.end());
             return ls::join(s);
         }},
        {"fse: unused bytes below the L, M, D stream", &longText, &fse, [&](ls::Stream s) {
             s.blocks[2].lmd.insert(s.blocks[2].lmd.begin(), unused.begin(), unused.end());
             return ls::join(s);
         }},
        {"bytes after the end marker", &longText, &fse, [&](ls::Stream s) {
             s.tail.insert(s.tail.end(), unused.begin(), unused.end());
             return ls::join(s);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = c.changed(*c.parts);
        const auto back = plat::lzfseDecode(stream, c.input->size());
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == *c.input);
    }
}

}  // namespace
