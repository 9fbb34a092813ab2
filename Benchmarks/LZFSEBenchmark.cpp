// LZFSE encode and decode throughput on mesh-like vertex data and on text.
#include "Platform/LZFSE/LZFSE.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> meshLike(size_t size) {
    std::vector<uint8_t> out;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> jitter(-0.002f, 0.002f);
    for (uint32_t i = 0; out.size() < size; ++i) {
        const float a = float(i % 96) / 96.0f * 6.2831853f;
        const float y = float(i / 96) * 0.04f;
        const float rec[12] = {std::cos(a) * (1.0f + jitter(rng)), y, std::sin(a), std::cos(a), 0.0f, std::sin(a),
                               float(i % 96) / 96.0f, y, 0.86f, 0.83f, 0.78f, float(37 + (i / 960) % 3)};
        const auto* p = reinterpret_cast<const uint8_t*>(rec);
        out.insert(out.end(), p, p + sizeof(rec));
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> text(size_t size) {
    static const char* words[] = {"jungle", "temple", "serpent", "ladder", "totem", "roll", "the", "carved",
                                  "step", "crown", "shrine", "ember", "of", "and", "a", "rune", "crystal",
                                  "drum", "water", "stone", "vault", "relic", "golden", "monsoon"};
    std::mt19937 rng(11);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const char* w = words[rng() % (sizeof(words) / sizeof(words[0]))];
        out.insert(out.end(), w, w + std::strlen(w));
        out.push_back(rng() % 11 == 0 ? '\n' : ' ');
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> vectorFile(const char* name) {
    std::ifstream in(std::filesystem::path(VELLAM_TESTDATA_DIR) / "lzfse" / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// 0: mesh-like, 1: text, 2 and 3: the standard encoder's float and mixed vectors (empty when absent).
const std::vector<uint8_t>& input(int which) {
    static const std::vector<uint8_t> inputs[] = {meshLike(4 << 20), text(4 << 20), vectorFile("floats-320k.bin"),
                                                  vectorFile("mixed.bin")};
    return inputs[which];
}

const char* label(int which) {
    static const char* labels[] = {"mesh-like", "text", "floats-320k vector", "mixed vector"};
    return labels[which];
}

void BM_Encode(benchmark::State& state) {
    const auto& in = input(static_cast<int>(state.range(0)));
    if (in.empty()) return state.SkipWithError("test vector not present");
    size_t outSize = 0;
    for (auto _ : state) {
        auto out = plat::lzfseEncode(in);
        outSize = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["ratio"] = double(outSize) / double(in.size());
    state.SetLabel(label(static_cast<int>(state.range(0))));
}

void BM_Decode(benchmark::State& state) {
    const auto& in = input(static_cast<int>(state.range(0)));
    if (in.empty()) return state.SkipWithError("test vector not present");
    const auto stream = plat::lzfseEncode(in);
    std::vector<uint8_t> out(in.size());
    for (auto _ : state) {
        auto n = plat::lzfseDecode(stream, std::span<uint8_t>(out));
        benchmark::DoNotOptimize(n);
        if (!n || *n != in.size()) state.SkipWithError("decode failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.SetLabel(label(static_cast<int>(state.range(0))));
}

}  // namespace

BENCHMARK(BM_Encode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
