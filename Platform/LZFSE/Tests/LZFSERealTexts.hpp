#pragma once
// Real text of this project's own at each size the encoder is measured by (under 4 KiB, 4-16 KiB,
// 16-64 KiB, 64 KiB and up): copies of its sources and receipts in Tests/Texts, so their bytes stay
// fixed while the originals change, each with the size of the standard encoder's stream for it. The
// LZFSE tests hold our encoder to these sizes without the standard library at hand; with it, the
// reference tests check that the sizes are still what it writes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace plat::lzfsecorpus {

struct RealText {
    const char* file;
    size_t sizeFrom, sizeBelow;  // the size bucket it stands for
    size_t standardStreamSize;
};

inline constexpr size_t kKiB = 1024;

inline constexpr RealText kRealTexts[] = {
    {"DSRBenchmarkResults.cpp.txt", 0, 4 * kKiB, 494},
    {"ToolMain.cpp.txt", 0, 4 * kKiB, 1594},
    {"Json.cpp.txt", 4 * kKiB, 16 * kKiB, 2421},
    {"DSRAutoWorkloadOptimizer.cpp.txt", 4 * kKiB, 16 * kKiB, 3395},
    {"AtomicFile.cpp.txt", 16 * kKiB, 64 * kKiB, 5412},
    {"Commands.cpp.txt", 16 * kKiB, 64 * kKiB, 9030},
    // Every receipt source and header in name order, then the JSON helper's header.
    {"ReceiptsAndJson.txt", 64 * kKiB, size_t(1) << 30, 16919},
};

inline std::vector<uint8_t> readRealText(const RealText& text) {
    std::ifstream in(std::filesystem::path(VELLAM_LZFSE_TEXTS_DIR) / text.file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace plat::lzfsecorpus
