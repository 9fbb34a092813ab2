// LZFSE encode and decode throughput and compressed size on 64 MiB of mesh-like data (vertex records
// and index lists of procedural meshes, as a pack of mesh files holds) and 64 MiB of text, plus the
// standard encoder's float and mixed vectors when present.
// Built with VELLAM_LZFSE_REFERENCE_DIR, the same cases run the standard library's encoder and decoder
// in this process, so the ratios compare like with like; its decoder also decodes our streams, and a
// mismatch fails the case.
#include "Platform/LZFSE/LZFSE.hpp"
#include "Platform/LZFSE/Tests/LZFSECorpora.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef VELLAM_LZFSE_REFERENCE
extern "C" {  // a C library whose header declares no linkage
#include <lzfse.h>
}
#endif

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kCorpusBytes = size_t(64) << 20;

Bytes vectorFile(const char* name) {
    std::ifstream in(std::filesystem::path(VELLAM_TESTDATA_DIR) / "lzfse" / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

enum Corpus : int { mesh, text, floatsVector, mixedVector, corpusCount };

const char* label(int which) {
    static const char* labels[] = {"mesh-like", "text", "floats-320k vector", "mixed vector"};
    return labels[which];
}

const Bytes& input(int which) {
    static const Bytes inputs[] = {plat::lzfsecorpus::meshCorpus(kCorpusBytes),
                                   plat::lzfsecorpus::textCorpus(kCorpusBytes), vectorFile("floats-320k.bin"),
                                   vectorFile("mixed.bin")};
    return inputs[which];
}

enum Codec : int { ours, reference };

Bytes encodeWith(int codec, const Bytes& in);

// Each codec's stream of each corpus, made once.
const Bytes& streamOf(int codec, int corpus) {
    static Bytes streams[2][corpusCount];
    static bool made[2][corpusCount] = {};
    if (!made[codec][corpus]) {
        streams[codec][corpus] = encodeWith(codec, input(corpus));
        made[codec][corpus] = true;
    }
    return streams[codec][corpus];
}

#ifdef VELLAM_LZFSE_REFERENCE
// The standard library's working memory is the caller's, as our codec keeps its own per thread.
struct ReferenceScratch {
    Bytes encode = Bytes(lzfse_encode_scratch_size());
    Bytes decode = Bytes(lzfse_decode_scratch_size());
};

ReferenceScratch& referenceScratch() {
    static ReferenceScratch scratch;
    return scratch;
}

// Leaves the stream in `out`, whose capacity is kept between calls.
void referenceEncode(const Bytes& in, Bytes& out) {
    out.resize(in.size() + in.size() / 8 + 4096);
    out.resize(lzfse_encode_buffer(out.data(), out.size(), in.data(), in.size(), referenceScratch().encode.data()));
}

size_t referenceDecode(const Bytes& stream, Bytes& out) {
    return lzfse_decode_buffer(out.data(), out.size(), stream.data(), stream.size(), referenceScratch().decode.data());
}
#endif

Bytes encodeWith(int codec, const Bytes& in) {
#ifdef VELLAM_LZFSE_REFERENCE
    if (codec == reference) {
        Bytes out;
        referenceEncode(in, out);
        return out;
    }
#endif
    (void)codec;
    return plat::lzfseEncode(in);
}

void BM_Encode(benchmark::State& state) {
    const int codec = static_cast<int>(state.range(0));
    const int corpus = static_cast<int>(state.range(1));
    const Bytes& in = input(corpus);
    if (in.empty()) return state.SkipWithError("test vector not present");
    // Both codecs write into an output buffer kept across iterations, as a caller encoding many
    // files does: on some machines the kernel's fresh pages cost more than the encoding itself.
    Bytes out;
    for (auto _ : state) {
#ifdef VELLAM_LZFSE_REFERENCE
        if (codec == reference) {
            referenceEncode(in, out);
            benchmark::DoNotOptimize(out.data());
            continue;
        }
#endif
        plat::lzfseEncode(in, out);
        benchmark::DoNotOptimize(out.data());
    }
    const size_t outSize = out.size();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["compressed"] = double(outSize);
    state.counters["ratio"] = double(outSize) / double(in.size());
    state.SetLabel(std::string(codec == ours ? "ours " : "reference ") + label(corpus));
}

// Decoder `codec` on the stream that encoder `streamCodec` wrote.
void BM_Decode(benchmark::State& state) {
    const int codec = static_cast<int>(state.range(0));
    const int streamCodec = static_cast<int>(state.range(1));
    const int corpus = static_cast<int>(state.range(2));
    const Bytes& in = input(corpus);
    if (in.empty()) return state.SkipWithError("test vector not present");
    const Bytes& stream = streamOf(streamCodec, corpus);
    Bytes out(in.size());
    for (auto _ : state) {
        size_t n = 0;
#ifdef VELLAM_LZFSE_REFERENCE
        if (codec == reference) n = referenceDecode(stream, out);
#endif
        if (codec == ours) n = plat::lzfseDecode(stream, std::span<uint8_t>(out)).value_or(0);
        benchmark::DoNotOptimize(out.data());
        if (n != in.size()) {
            state.SkipWithError("decode failed");
            break;
        }
    }
    if (state.error_occurred()) return;
    if (out != in) return state.SkipWithError("decoded bytes differ from the input");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["compressed"] = double(stream.size());
    state.SetLabel(std::string(codec == ours ? "ours" : "reference") + " decoding " +
                   (streamCodec == ours ? "our " : "reference ") + "stream, " + label(corpus));
}

void encodeCases(benchmark::internal::Benchmark* b) {
#ifdef VELLAM_LZFSE_REFERENCE
    const int codecs = 2;
#else
    const int codecs = 1;
#endif
    for (int corpus = 0; corpus < corpusCount; ++corpus) {
        for (int codec = 0; codec < codecs; ++codec) b->Args({codec, corpus});
    }
}

void decodeCases(benchmark::internal::Benchmark* b) {
#ifdef VELLAM_LZFSE_REFERENCE
    const int codecs = 2;
#else
    const int codecs = 1;
#endif
    for (int corpus = 0; corpus < corpusCount; ++corpus) {
        for (int streamCodec = 0; streamCodec < codecs; ++streamCodec) {
            for (int codec = 0; codec < codecs; ++codec) b->Args({codec, streamCodec, corpus});
        }
    }
}

}  // namespace

BENCHMARK(BM_Encode)->Apply(encodeCases)->ArgNames({"reference", "corpus"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)
    ->Apply(decodeCases)
    ->ArgNames({"reference", "streamByReference", "corpus"})
    ->Unit(benchmark::kMillisecond);
