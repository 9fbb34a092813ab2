// Our codec against the standard LZFSE library, when the build names one (VELLAM_LZFSE_REFERENCE_DIR):
// each decoder reads the other's streams of the mesh-like and text corpora, and our streams stay
// within one percent of the standard encoder's size. Without the library every case skips.
#include "Platform/LZFSE/LZFSE.hpp"
#include "Platform/LZFSE/Tests/LZFSECorpora.hpp"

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
    Bytes bytes;
};

// Large enough for many blocks and both kinds of content within the mesh corpus.
const std::vector<Corpus>& corpora() {
    static const std::vector<Corpus> all = {{"mesh-like", plat::lzfsecorpus::meshCorpus(size_t(8) << 20)},
                                            {"text", plat::lzfsecorpus::textCorpus(size_t(8) << 20)}};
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
        EXPECT_TRUE(standardDecode(plat::lzfseEncode(corpus.bytes), corpus.bytes.size()) == corpus.bytes);
    }
    // Small inputs too: LZVN, raw and single-block streams.
    for (size_t size : {size_t(1), size_t(7), size_t(100), size_t(4095), size_t(4096), size_t(5000)}) {
        SCOPED_TRACE(size);
        const Bytes input(corpora()[1].bytes.begin(), corpora()[1].bytes.begin() + static_cast<ptrdiff_t>(size));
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
        const auto back = plat::lzfseDecode(standardEncode(corpus.bytes), corpus.bytes.size());
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == corpus.bytes);
    }
#endif
}

TEST(LZFSEAgainstStandardLibrary, OurStreamsAreWithinOnePercentOfTheStandardEncoders) {
#ifndef VELLAM_LZFSE_REFERENCE
    GTEST_SKIP() << "no standard LZFSE library configured (VELLAM_LZFSE_REFERENCE_DIR)";
#else
    for (const Corpus& corpus : corpora()) {
        SCOPED_TRACE(corpus.name);
        const size_t ours = plat::lzfseEncode(corpus.bytes).size();
        const size_t standard = standardEncode(corpus.bytes).size();
        EXPECT_LE(double(ours), double(standard) * 1.01) << "ours " << ours << ", standard " << standard;
    }
#endif
}

}  // namespace
