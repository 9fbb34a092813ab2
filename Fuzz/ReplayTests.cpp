// Unit-test build: replays one fuzz target over its seeds and over every input kept in its regression
// folder (Tests/FuzzRegressions/<target>/, inputs that once made it fail), so a fixed fault stays fixed.
// A failing input aborts the program; the line naming it is printed just before it runs.

#include "FuzzTarget.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

void replay(const vellamfuzz::Input& input, const std::string& name) {
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", name.c_str(), input.size());
    std::fflush(stderr);
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

std::vector<std::filesystem::path> regressionInputs() {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path dir(VELLAM_FUZZ_REGRESSION_DIR);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(VELLAM_FUZZ_SUITE, ReplaysItsSeedsWithoutAFault) {
    const auto inputs = vellamfuzz::seeds();
    ASSERT_FALSE(inputs.empty());
    for (size_t i = 0; i < inputs.size(); ++i) replay(inputs[i], "seed " + std::to_string(i));
}

TEST(VELLAM_FUZZ_SUITE, ReplaysEveryRegressionInputWithoutAFault) {
    const auto files = regressionInputs();
    if (files.empty()) GTEST_SKIP() << "no regression inputs in " << VELLAM_FUZZ_REGRESSION_DIR;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        const vellamfuzz::Input input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        replay(input, file.filename().string());
    }
}

}  // namespace
