// Unit-test build: replays one fuzz target over its seeds and over every input kept in its regression
// folder (Tests/FuzzRegressions/<target>/, inputs that once made it fail), so a fixed fault stays fixed.
// A failing input aborts the program; the line naming it is printed just before it runs.

#include "ReplaySuite.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace vellamfuzz {
namespace replaying {

void replay(Entry entry, const Input& input, const std::string& name) {
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", name.c_str(), input.size());
    std::fflush(stderr);
    entry(input.data(), input.size());
}

std::vector<std::filesystem::path> regressionInputs(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void replaySeeds(Entry entry, Seeds seeds) {
    const auto inputs = seeds();
    ASSERT_FALSE(inputs.empty());
    for (size_t i = 0; i < inputs.size(); ++i) replay(entry, inputs[i], "seed " + std::to_string(i));
}

void replayRegressions(Entry entry, const std::string& dir) {
    const auto files = regressionInputs(dir);
    if (files.empty()) GTEST_SKIP() << "no regression inputs in " << dir;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        const Input input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        replay(entry, input, file.filename().string());
    }
}

// The one fixture of every replay suite: GoogleTest wants the tests of a suite to share their class.
class Replay : public testing::Test {
public:
    explicit Replay(std::function<void()> body) : body_(std::move(body)) {}
    void TestBody() override { body_(); }

private:
    std::function<void()> body_;
};

}  // namespace replaying

bool registerReplaySuite(const char* suite, Entry entry, Seeds seeds, const char* regressionDir) {
    using replaying::Replay;
    const std::string dir = regressionDir;
    testing::RegisterTest(suite, "ReplaysItsSeedsWithoutAFault", nullptr, nullptr, __FILE__, __LINE__,
                          [=]() -> Replay* { return new Replay([=] { replaying::replaySeeds(entry, seeds); }); });
    testing::RegisterTest(suite, "ReplaysEveryRegressionInputWithoutAFault", nullptr, nullptr, __FILE__, __LINE__,
                          [=]() -> Replay* { return new Replay([=] { replaying::replayRegressions(entry, dir); }); });
    return true;
}

}  // namespace vellamfuzz
