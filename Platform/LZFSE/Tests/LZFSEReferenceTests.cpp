// Our codec against the standard LZFSE library, when the build names one (VELLAM_LZFSE_REFERENCE_DIR):
// on every kind of data the benchmark measures (and vertex record layouts that once came out larger;
// the pack file aside, which needs the build's meshes),
// each decoder reads the other's streams, and our streams stay within one percent of the standard
// encoder's size; the standard encoder's sizes pinned for the project's own texts and for the
// generated kinds are what it writes.
// Without the library every case skips.
#include "Platform/LZFSE/LZFSE.hpp"
#include "Platform/LZFSE/Tests/LZFSECorpora.hpp"
#include "Platform/LZFSE/Tests/LZFSERealTexts.hpp"

#include <gtest/gtest.h>

#include <vector>

#ifdef VELLAM_LZFSE_REFERENCE
extern "C" {  // a C library whose header declares no linkage
#include <lzfse.h>
}
#endif

namespace {

using Bytes = std::vector<uint8_t>;

#ifdef VELLAM_LZFSE_REFERENCE

struct Corpus {
    const char* name;
    std::vector<Bytes> buffers;  // each encoded on its own
};

std::vector<Bytes> realTexts() {
    std::vector<Bytes> texts;
    for (const auto& text : plat::lzfsecorpus::kRealTexts) texts.push_back(plat::lzfsecorpus::readRealText(text));
    return texts;
}

// Large enough for many blocks of each kind.
const std::vector<Corpus>& corpora() {
    namespace c = plat::lzfsecorpus;
    constexpr size_t kMiB = size_t(1) << 20;
    static const std::vector<Corpus> all = {
        {"mesh-like", {c::meshCorpus(8 * kMiB)}},
        {"text", {c::textCorpus(8 * kMiB)}},
        {"prose", {c::proseCorpus(2 * kMiB)}},
        {"source code", {c::sourceCorpus(2 * kMiB)}},
        {"JSON", {c::jsonCorpus(2 * kMiB)}},
        {"smooth vertices", {c::vertexCorpus(2 * kMiB, false)}},
        {"noisy vertices", {c::vertexCorpus(2 * kMiB, true)}},
        {"already compressed", {c::compressedCorpus(2 * kMiB)}},
        {"buffers under 64 kB", c::smallBuffers(120)},
        {"float records with text-cheap literals", {c::floatRecordCorpus(39)}},
        {"float records whose short matches pay together", {c::floatRecordCorpus(74), c::floatRecordCorpus(98)}},
        {"16-bit quantized vertices", {c::quantizedVertexCorpus(480000), c::quantizedVertexCorpus(2 * kMiB, 33)}},
        {"16-bit normals", {c::quantizedNormalCorpus(kMiB)}},
        {"32-bit index lists", {c::indexListCorpus(2 * kMiB)}},
        {"RGBA8 frame", {c::rgbaImageCorpus(kMiB)}},
        {"16-bit height map", {c::heightMapCorpus(kMiB)}},
        {"16-bit stereo PCM", {c::pcmAudioCorpus(kMiB)}},
        {"16-bit counter records", {c::counterRecordCorpus(480000), c::counterRecordCorpus(2 * kMiB, 34)}},
        {"licence collection", {c::licenceCollectionCorpus(1200000), c::licenceCollectionCorpus(3 * kMiB, 37)}},
        {"rule set", {c::ruleSetCorpus(92000, 64)}},
        {"the project's own texts", realTexts()},
    };
    return all;
}

Bytes standardEncode(const Bytes& input) {
    Bytes scratch(lzfse_encode_scratch_size());
    Bytes out(input.size() + input.size() / 8 + 4096);
    out.resize(lzfse_encode_buffer(out.data(), out.size(), input.data(), input.size(), scratch.data()));
    return out;
}

// Room past the expected size, so a stream that decodes to more shows it.
Bytes standardDecode(const Bytes& stream, size_t expectedSize) {
    Bytes scratch(lzfse_decode_scratch_size());
    Bytes out(expectedSize + 4096);
    out.resize(lzfse_decode_buffer(out.data(), out.size(), stream.data(), stream.size(), scratch.data()));
    return out;
}

#endif

TEST(LZFSEAgainstStandardLibrary, StandardDecoderReadsOurStreams) {
#ifndef VELLAM_LZFSE_REFERENCE
    GTEST_SKIP() << "no standard LZFSE library configured (VELLAM_LZFSE_REFERENCE_DIR)";
#else
    for (const Corpus& corpus : corpora()) {
        SCOPED_TRACE(corpus.name);
        for (const Bytes& input : corpus.buffers) {
            EXPECT_TRUE(standardDecode(plat::lzfseEncode(input), input.size()) == input) << input.size() << " bytes";
        }
    }
    // Small inputs too: LZVN, raw and single-block streams.
    const Bytes& text = corpora()[1].buffers[0];
    for (size_t size : {size_t(1), size_t(7), size_t(100), size_t(4095), size_t(4096), size_t(5000)}) {
        SCOPED_TRACE(size);
        const Bytes input(text.begin(), text.begin() + static_cast<ptrdiff_t>(size));
        EXPECT_TRUE(standardDecode(plat::lzfseEncode(input), size) == input);
    }
#endif
}

TEST(LZFSEAgainstStandardLibrary, OurDecoderReadsStandardStreams) {
#ifndef VELLAM_LZFSE_REFERENCE
    GTEST_SKIP() << "no standard LZFSE library configured (VELLAM_LZFSE_REFERENCE_DIR)";
#else
    for (const Corpus& corpus : corpora()) {
        SCOPED_TRACE(corpus.name);
        for (const Bytes& input : corpus.buffers) {
            const auto back = plat::lzfseDecode(standardEncode(input), input.size());
            ASSERT_TRUE(back.has_value()) << input.size() << " bytes";
            EXPECT_TRUE(*back == input) << input.size() << " bytes";
        }
    }
#endif
}

TEST(LZFSEAgainstStandardLibrary, OurStreamsAreWithinOnePercentOfTheStandardEncoders) {
#ifndef VELLAM_LZFSE_REFERENCE
    GTEST_SKIP() << "no standard LZFSE library configured (VELLAM_LZFSE_REFERENCE_DIR)";
#else
    for (const Corpus& corpus : corpora()) {
        SCOPED_TRACE(corpus.name);
        size_t ours = 0, standard = 0;
        for (const Bytes& input : corpus.buffers) {
            ours += plat::lzfseEncode(input).size();
            standard += standardEncode(input).size();
        }
        EXPECT_LE(double(ours), double(standard) * 1.01) << "ours " << ours << ", standard " << standard;
    }
#endif
}

TEST(LZFSEAgainstStandardLibrary, PinnedSizesOfTheProjectsTextsAreTheStandardEncoders) {
#ifndef VELLAM_LZFSE_REFERENCE
    GTEST_SKIP() << "no standard LZFSE library configured (VELLAM_LZFSE_REFERENCE_DIR)";
#else
    for (const plat::lzfsecorpus::RealText& text : plat::lzfsecorpus::kRealTexts) {
        SCOPED_TRACE(text.file);
        EXPECT_EQ(standardEncode(plat::lzfsecorpus::readRealText(text)).size(), text.standardStreamSize);
    }
#endif
}

TEST(LZFSEAgainstStandardLibrary, PinnedSizesOfTheGeneratedKindsAreTheStandardEncoders) {
#ifndef VELLAM_LZFSE_REFERENCE
    GTEST_SKIP() << "no standard LZFSE library configured (VELLAM_LZFSE_REFERENCE_DIR)";
#else
    for (const plat::lzfsecorpus::PinnedCorpus& kind : plat::lzfsecorpus::kPinnedCorpora) {
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(standardEncode(kind.make()).size(), kind.standardStreamSize);
    }
#endif
}

}  // namespace
