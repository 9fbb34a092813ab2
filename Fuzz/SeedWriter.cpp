// Fuzz programs only: with VELLAM_FUZZ_SEED_DIR set, the program writes its target's seeds into that
// folder as seed-000, seed-001, ... and exits before fuzzing (scripts/fuzz runs it so once per target).

#include "FuzzTarget.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const char* folder = std::getenv("VELLAM_FUZZ_SEED_DIR");
    if (folder == nullptr || *folder == '\0') return 0;
    const std::filesystem::path dir(folder);
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "cannot create %s: %s\n", folder, error.message().c_str());
        std::exit(1);
    }
    const auto inputs = vellamfuzz::seeds();
    for (size_t i = 0; i < inputs.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "seed-%03zu", i);
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(inputs[i].data()), static_cast<std::streamsize>(inputs[i].size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s/%s\n", folder, name);
            std::exit(1);
        }
    }
    std::printf("%zu seeds in %s\n", inputs.size(), folder);
    std::exit(0);
}
