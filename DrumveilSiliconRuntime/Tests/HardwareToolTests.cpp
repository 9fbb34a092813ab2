// The command-line tool as a user runs it: its output and its exit status.
#include "DrumveilSiliconRuntime/DSRHardwareCapabilityManifest.hpp"
#include "DrumveilSiliconRuntime/DSRLivingWorldBenchmark.hpp"
#include "DrumveilSiliconRuntime/DSRRegressionGate.hpp"
#include "DrumveilSiliconRuntime/DSRSustainedThermalProfiler.hpp"

#include "ReceiptSamples.hpp"

#include "Platform/Core/AtomicFile.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifdef VELLAM_HARDWARE_TOOL

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string out;
};

ToolRun runTool(const std::vector<std::string>& args, const fs::path& folder) {
    const fs::path outFile = folder / "stdout.txt";
    std::vector<std::string> argv{VELLAM_HARDWARE_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ToolRun run;
    if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    const auto bytes = plat::readFileBytes(outFile);
    if (bytes) run.out.assign(bytes->begin(), bytes->end());
    return run;
}

class HardwareTool : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vellam_hwtool_XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        auto baseline = dsrtest::sampleReceipt(false);
        DSRRegressionGate::saveReceipt(baseline, folder_ / "baseline.json");
        auto slower = baseline;
        slower.framePacingAndThermal.frameStats.p95Ms *= 1.5;
        DSRRegressionGate::saveReceipt(slower, folder_ / "slower.json");
        auto noGPU = baseline;
        noGPU.gpu = DSRGPUBenchmarkResult{};
        DSRRegressionGate::saveReceipt(noGPU, folder_ / "nogpu.json");
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string file(const char* name) const { return (folder_ / name).string(); }
    fs::path folder_;
};

TEST_F(HardwareTool, PrintsTheManifestAsJson) {
    const ToolRun run = runTool({"manifest", "--no-gpu"}, folder_);
    ASSERT_EQ(run.status, 0);
    const auto m = DSRHardwareCapabilityManifest::fromJSON(plat::parseJson(run.out));
    EXPECT_EQ(m.osName, "Linux");
    EXPECT_EQ(m.gpu.deviceName, "unavailable");
    EXPECT_GE(m.cpu.logicalCoreCount, 1);
}

TEST_F(HardwareTool, GateExitsWithTheVerdict) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    const std::string pct[] = {"--latency-pct", "10", "--memory-pct", "15"};
    const auto gate = [&](const char* a, const char* b) {
        return std::vector<std::string>{"gate", file(a), file(b), pct[0], pct[1], pct[2], pct[3]};
    };
    // Each start of the sanitized program costs about a second: the table keeps to the verdicts.
    const Case cases[] = {
        {"same receipt passes", gate("baseline.json", "baseline.json"), 0},
        {"a slower frame p95 fails", gate("baseline.json", "slower.json"), 1},
        {"a GPU benchmark that did not run fails", gate("baseline.json", "nogpu.json"), 1},
        {"a baseline without it cannot be compared", gate("nogpu.json", "baseline.json"), 1},
        {"missing file", gate("baseline.json", "absent.json"), 2},
        {"tolerance not a number",
         {"gate", file("baseline.json"), file("baseline.json"), "--latency-pct", "nan", "--memory-pct", "15"}, 2},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.args, folder_);
        EXPECT_EQ(run.status, c.status) << c.name;
        if (c.status != 2) {
            const auto report = DSRRegressionGateReport::fromJSON(plat::parseJson(run.out));
            EXPECT_EQ(report.overallPassed, c.status == 0) << c.name;
        }
    }
}

TEST_F(HardwareTool, RunsTheLivingWorldAcceptanceAndWritesItsReceipt) {
    const ToolRun run = runTool({"living-world", "--no-gpu", "--frames", "12", "--out", file("lw.json")}, folder_);
    ASSERT_EQ(run.status, 0);
    const auto printed = DSRLivingWorldBenchmarkReceipt::fromJSON(plat::parseJson(run.out));
    EXPECT_EQ(printed.framesMeasured, 12);
    EXPECT_TRUE(printed.saveRestoreExactMatch);
    EXPECT_EQ(DSRLivingWorldBenchmark::loadReceipt(file("lw.json")), printed);
    EXPECT_EQ(runTool({"living-world", "--frames", "many"}, folder_).status, 2);
}

TEST_F(HardwareTool, RunsTheSuiteWritesItsReceiptAndGatesIt) {
    const ToolRun run = runTool({"suite", "--no-gpu", "--quick", "--out", file("suite.json")}, folder_);
    ASSERT_EQ(run.status, 0);
    const auto printed = DSRPhysicalBenchmarkReceipt::fromJSON(plat::parseJson(run.out));
    EXPECT_EQ(DSRRegressionGate::loadReceipt(file("suite.json")), printed);
    EXPECT_FALSE(printed.gpu.available);
    EXPECT_FALSE(printed.v15Efficiency.has_value());
    EXPECT_TRUE(printed.v20AutoConfig.has_value());

    // Against a baseline with a GPU, a run without one fails the gate: its GPU figures are missing.
    const std::vector<std::string> tolerances{"--latency-pct", "10", "--memory-pct", "15"};
    auto gated = std::vector<std::string>{"suite", "--no-gpu", "--quick", "--baseline", file("baseline.json")};
    gated.insert(gated.end(), tolerances.begin(), tolerances.end());
    const ToolRun gate = runTool(gated, folder_);
    EXPECT_EQ(gate.status, 1);
    const auto report = DSRRegressionGateReport::fromJSON(plat::parseJson(gate.out));
    EXPECT_EQ(report.baselineReceiptID, dsrtest::sampleReceipt(false).receiptID);
    EXPECT_FALSE(report.overallPassed);

    // Refused before anything runs.
    auto absent = gated;
    absent[4] = file("absent.json");
    EXPECT_EQ(runTool(absent, folder_).status, 2);
    EXPECT_EQ(runTool({"suite", "--quick", "--latency-pct", "10", "--memory-pct", "15"}, folder_).status, 2);
    EXPECT_EQ(runTool({"suite", "--frame-seconds", "-1"}, folder_).status, 2);
}

TEST_F(HardwareTool, ProfilesSustainedLoad) {
    const ToolRun run = runTool({"thermal", "--no-gpu", "--sustained-thermal-sec", "1", "--window-sec", "5", "--out",
                                 file("thermal.json")}, folder_);
    ASSERT_EQ(run.status, 0);
    const auto report = DSRSustainedThermalReport::fromJSON(plat::parseJson(run.out));
    EXPECT_EQ(report.targetDurationSeconds, 5.0);
    EXPECT_EQ(report.windows.size(), 1u);
    const auto bytes = plat::readFileBytes(file("thermal.json"));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(DSRSustainedThermalReport::fromJSON(plat::parseJson(std::string(bytes->begin(), bytes->end()))), report);
    EXPECT_EQ(runTool({"thermal", "--sustained-thermal-sec", "inf"}, folder_).status, 2);
}

}  // namespace

#endif
