// scripts/bench as a newcomer runs it, in a copy of the tree where cmake and the package installer are
// stand-ins that log what they were asked: a name that matches no benchmark program is refused before
// anything is installed, configured or built, and a name that matches builds only what it matches.

#include "Tests/Support/ProgramRun.hpp"
#include "Tests/Support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace benchscript {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeProgram(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

// The script with the benchmark lists beside it, as in a checkout; the stand-ins log each call.
class BenchTree {
public:
    BenchTree() {
        const fs::path source = VELLAM_SOURCE_DIR;
        fs::create_directories(folder_ / "tree" / "scripts");
        fs::create_directories(folder_ / "tree" / "Benchmarks");
        fs::create_directories(folder_ / "bin");
        fs::copy_file(source / "scripts" / "bench", folder_ / "tree" / "scripts" / "bench");
        for (const auto& entry : fs::directory_iterator(source / "Benchmarks")) {
            if (entry.path().extension() == ".cmake") fs::copy_file(entry.path(), folder_ / "tree" / "Benchmarks" / entry.path().filename());
        }
        writeProgram(folder_ / "tree" / "scripts" / "setup-deps", "#!/bin/sh\necho \"setup-deps $*\" >> \"" + log().string() + "\"\n");
        writeProgram(folder_ / "bin" / "cmake", "#!/bin/sh\necho \"cmake $*\" >> \"" + log().string() + "\"\n");
    }

    // Through env(1), which replaces PATH rather than adding a second one beside it.
    vellamtest::ProgramRun bench(const std::string& name) const {
        const char* path = std::getenv("PATH");
        return vellamtest::runProgram({"env", "PATH=" + (folder_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
                                       (folder_ / "tree" / "scripts" / "bench").string(), name});
    }
    std::string calls() const { return fileText(log()); }

private:
    fs::path log() const { return folder_ / "calls.log"; }
    vellamtest::ScratchFolder folder_{"vellam_bench_script"};
};

TEST(BenchScript, RefusesANameThatMatchesNoProgramBeforeBuilding) {
    BenchTree tree;
    const auto run = tree.bench("NoSuchName");
    EXPECT_EQ(run.exitStatus, 1) << run.output;
    EXPECT_NE(run.output.find("bench: no benchmark program's name contains \"NoSuchName\""), std::string::npos) << run.output;
    EXPECT_EQ(tree.calls(), "") << "nothing is installed, configured or built for a name that matches nothing";
}

TEST(BenchScript, BuildsOnlyTheProgramsThatMatch) {
    const struct {
        const char* name;
        const char* targets;
    } rows[] = {
        {"RenderBench", "--target RenderBenchmark --parallel"},
        {"Render", "--target RenderBenchmark RenderBudgetBenchmark --parallel"},
        {"", "--target vellam-benchmarks --parallel"},
    };
    for (const auto& row : rows) {
        BenchTree tree;
        (void)tree.bench(row.name);  // the stand-in builds nothing, so nothing runs
        const std::string calls = tree.calls();
        const size_t build = calls.find("cmake --build ");
        ASSERT_NE(build, std::string::npos) << row.name << ":\n" << calls;
        const std::string line = calls.substr(build, calls.find('\n', build) - build);
        EXPECT_NE(line.find(row.targets), std::string::npos) << row.name << ": " << line;
    }
}

}  // namespace benchscript
