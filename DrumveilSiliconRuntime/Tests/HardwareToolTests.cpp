// The command-line tool as a user runs it: its output and its exit status.
#include "DrumveilSiliconRuntime/Hardware/DSRHardwareCapabilityManifest.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldBenchmark.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRRegressionGate.hpp"
#include "DrumveilSiliconRuntime/Benchmarks/DSRSustainedThermalProfiler.hpp"

#include "ReceiptSamples.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

#ifdef VELLAM_HARDWARE_TOOL

// POSIX leaves declaring this to the program. runTool passes it on, so the tool sees the same
// environment as the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The status stays -1 when the tool could not be started or was ended by a signal, which matches
// none of the exit statuses 0, 1 and 2 that the tests expect.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool to its end and returns its exit status and both outputs. The outputs go to files
// instead of pipes, so a long output cannot fill a pipe and block the tool while this side waits.
// Each call truncates the same two files, so a caller must use the returned copy and not the
// files.
ToolRun runTool(const std::vector<std::string>& args, const fs::path& folder) {
    const fs::path outFile = folder / "stdout.txt";
    const fs::path errFile = folder / "stderr.txt";
    std::vector<std::string> argv{VELLAM_HARDWARE_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers refer into the strings of argv, which must not change until the spawn is
    // done. The list must end with a null pointer.
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The files are opened in the child as descriptors 1 and 2; the test's own output is not
    // touched.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ToolRun run;
    // posix_spawn does not search PATH, so the macro has to give a usable path. It returns an
    // error number rather than setting errno, and 0 means the child was started.
    if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // The exit code has a meaning only after a normal exit, so a crash becomes -1 and cannot
        // pass for a verdict.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read only after waitpid, when the tool has finished writing. A file that cannot be read
    // leaves the text empty.
    const auto bytes = plat::readFileBytes(outFile);
    if (bytes) run.out.assign(bytes->begin(), bytes->end());
    const auto errBytes = plat::readFileBytes(errFile);
    if (errBytes) run.err.assign(errBytes->begin(), errBytes->end());
    return run;
}

// Gives each test its own folder with four receipts made from one sample. Each of the other three
// differs from the baseline in one respect, so a verdict can be traced to that single change.
class HardwareTool : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so it needs a writable string
        // and not a literal.
        std::string pattern = (fs::temp_directory_path() / "vellam_hwtool_XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        auto baseline = dsrtest::sampleReceipt(false);
        DSRRegressionGate::saveReceipt(baseline, folder_ / "baseline.json");
        auto slower = baseline;
        // Half as slow again is a change of 50 %, well beyond the 10 % latency tolerance used
        // below.
        slower.framePacingAndThermal.frameStats.p95Ms *= 1.5;
        DSRRegressionGate::saveReceipt(slower, folder_ / "slower.json");
        auto noGPU = baseline;
        // A default result stands for a GPU benchmark that did not run.
        noGPU.gpu = DSRGPUBenchmarkResult{};
        DSRRegressionGate::saveReceipt(noGPU, folder_ / "nogpu.json");
        auto quick = baseline;
        // The figures stay those of the full receipt and only the flag changes, so a refusal can
        // come from nothing but the kind of run.
        quick.quick = true;
        DSRRegressionGate::saveReceipt(quick, folder_ / "quick.json");
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string file(const char* name) const { return (folder_ / name).string(); }
    fs::path folder_;
};

TEST_F(HardwareTool, PrintsTheManifestAsJson) {
    const ToolRun run = runTool({"manifest", "--no-gpu"}, folder_);
    ASSERT_EQ(run.status, 0);
    // Parsing the whole standard output also shows that nothing but the JSON was printed there.
    const auto m = DSRHardwareCapabilityManifest::fromJSON(plat::parseJson(run.out));
    EXPECT_EQ(m.osName, "Linux");
    EXPECT_EQ(m.gpu.deviceName, "unavailable");
    EXPECT_GE(m.cpu.logicalCoreCount, 1);
}

// The exit status carries the answer for scripts: 0 for a pass, 1 for a regression or a missing
// measurement, 2 when no comparison could be made.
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
        {"a quick receipt against a full one", gate("baseline.json", "quick.json"), 2},
        {"tolerance not a number",
         {"gate", file("baseline.json"), file("baseline.json"), "--latency-pct", "nan", "--memory-pct", "15"}, 2},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.args, folder_);
        EXPECT_EQ(run.status, c.status) << c.name;
        // Only the statuses 0 and 1 come with a report, and its verdict must agree with the
        // status. For 2 there is no report to parse.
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
    // The saved file and the printed receipt must be the same receipt, with no rounding or field
    // lost on either path.
    EXPECT_EQ(DSRLivingWorldBenchmark::loadReceipt(file("lw.json")), printed);
    EXPECT_EQ(runTool({"living-world", "--frames", "many"}, folder_).status, 2);
}

TEST_F(HardwareTool, RunsTheSuiteWritesItsReceiptAndGatesIt) {
    const ToolRun run = runTool({"suite", "--no-gpu", "--quick", "--out", file("suite.json")}, folder_);
    ASSERT_EQ(run.status, 0);
    const auto printed = DSRPhysicalBenchmarkReceipt::fromJSON(plat::parseJson(run.out));
    EXPECT_EQ(DSRRegressionGate::loadReceipt(file("suite.json")), printed);
    // Without a GPU its result is marked unavailable and the v15 efficiency figures are absent,
    // while the v20 configuration is still filled.
    EXPECT_FALSE(printed.gpu.available);
    EXPECT_FALSE(printed.v15Efficiency.has_value());
    EXPECT_TRUE(printed.v20AutoConfig.has_value());

    EXPECT_TRUE(printed.quick);
    // Looks at the raw text, since the parse above would accept any spacing.
    EXPECT_NE(run.out.find("\"quick\": true"), std::string::npos);

    // A quick run's network pass takes well under a microsecond, yet it is a measurement: a quick receipt
    // compared with itself passes every check it measured, at no tolerance at all.
    EXPECT_GT(printed.localNeural.inferenceStats.p95Ms, 0);
    const ToolRun itself = runTool({"gate", file("suite.json"), file("suite.json"), "--latency-pct", "0", "--memory-pct", "0"}, folder_);
    const auto sameReport = DSRRegressionGateReport::fromJSON(plat::parseJson(itself.out));
    // Guards the loop below: if the network metric were skipped as unmeasured, the loop could pass
    // without having checked it.
    bool comparedTheNetwork = false;
    for (const auto& check : sameReport.checks) {
        if (check.baselineValue == 0) continue;  // measured only with a GPU
        EXPECT_TRUE(check.passed) << check.metricName << ": " << check.note;
        comparedTheNetwork = comparedTheNetwork || check.metricName == "neural_infer_p95_ms";
    }
    EXPECT_TRUE(comparedTheNetwork);

    // Against a quick baseline with a GPU, a run without one fails the gate: its GPU figures are missing.
    const std::vector<std::string> tolerances{"--latency-pct", "10", "--memory-pct", "15"};
    // quick.json carries the quick flag and the sample's GPU figures, so the kinds of run match
    // and the gate can reach a verdict.
    auto gated = std::vector<std::string>{"suite", "--no-gpu", "--quick", "--baseline", file("quick.json")};
    gated.insert(gated.end(), tolerances.begin(), tolerances.end());
    const ToolRun gate = runTool(gated, folder_);
    EXPECT_EQ(gate.status, 1);
    // With a baseline given, standard output holds the gate's report instead of the suite's
    // receipt.
    const auto report = DSRRegressionGateReport::fromJSON(plat::parseJson(gate.out));
    // The quick copy kept the sample's identifier, so the report must name that one.
    EXPECT_EQ(report.baselineReceiptID, dsrtest::sampleReceipt(false).receiptID);
    EXPECT_FALSE(report.overallPassed);

    // Refused before anything runs, each saying why: a baseline that cannot be read or compared, an
    // output file that cannot be written, a wrong argument (named before the usage).
    auto absent = gated;
    // Index 4 is the file name after "--baseline": suite, --no-gpu, --quick, --baseline, file.
    absent[4] = file("absent.json");
    auto full = gated;
    full[4] = file("baseline.json");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string said;
    };
    // Each row pairs arguments with words that must appear on standard error. The path under
    // baseline.json fails because a file cannot act as a folder. The bell character in the unknown
    // command must come back escaped as \x07, not raw. 1e400 is beyond the largest double, about
    // 1.8e308, and the frame count of twenty nines is beyond the 64-bit limit of about 9.2e18.
    const Case refused[] = {
        {"absent baseline", absent, "no receipt file"},
        {"a full baseline for a quick run", full, "the baseline is a full run and the candidate a quick run"},
        {"output under a file", {"suite", "--no-gpu", "--quick", "--out", file("baseline.json") + "/r.json"}, "--out"},
        {"output is a folder", {"suite", "--no-gpu", "--quick", "--out", folder_.string()}, "--out"},
        {"tolerances without a baseline", {"suite", "--quick", "--latency-pct", "10", "--memory-pct", "15"}, "--latency-pct needs --baseline"},
        {"negative frame seconds", {"suite", "--frame-seconds", "-1"}, "--frame-seconds takes a number of seconds from 0 to 3600, not \"-1\""},
        {"unknown option", {"suite", "--bogus"}, "suite does not take \"--bogus\""},
        {"living world without --out's file", {"living-world", "--no-gpu", "--out", folder_.string()}, "--out"},
        {"thermal's window", {"thermal", "--window-sec", "x"}, "--window-sec takes a number of seconds from 2 to 86400, not \"x\""},
        {"manifest option", {"manifest", "--gpu"}, "manifest does not take \"--gpu\""},
        {"gate with one file", {"gate", file("baseline.json"), "--latency-pct", "1", "--memory-pct", "1"}, "gate takes two receipt files, not 1"},
        {"unknown command", {"bench\x07"}, "unknown command \"bench\\x07\""},
        // A negative tolerance would call a receipt compared with itself a regression.
        {"a negative latency tolerance", {"gate", file("baseline.json"), file("baseline.json"), "--latency-pct", "-5", "--memory-pct", "15"},
         "--latency-pct takes a finite number from 0 up, not \"-5\""},
        {"a negative memory tolerance", {"suite", "--quick", "--baseline", file("quick.json"), "--latency-pct", "10", "--memory-pct", "-0.5"},
         "--memory-pct takes a finite number from 0 up, not \"-0.5\""},
        {"an endless tolerance", {"gate", file("baseline.json"), file("baseline.json"), "--latency-pct", "inf", "--memory-pct", "15"},
         "--latency-pct takes a finite number from 0 up, not \"inf\""},
        {"a tolerance too large for a number", {"gate", file("baseline.json"), file("baseline.json"), "--latency-pct", "5", "--memory-pct", "1e400"},
         "--memory-pct \"1e400\" is too large"},
        {"frames beyond 64 bits", {"living-world", "--frames", "99999999999999999999"},
         "--frames takes a whole number from 1 to 1000000, not \"99999999999999999999\""},
    };
    for (const auto& c : refused) {
        const ToolRun r = runTool(c.args, folder_);
        EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << "\n" << r.err;
        // The suite reports its end with these words, so their absence shows that the refusal came
        // before the work and not after it.
        EXPECT_EQ(r.err.find("suite done"), std::string::npos) << c.name << ": the suite ran";
        // Not each refusal prints the usage. Where it does, the reason has to stand before it.
        if (const size_t usage = r.err.find("usage:"); usage != std::string::npos) {
            EXPECT_LT(r.err.find(c.said), usage) << c.name;
        }
    }
    EXPECT_FALSE(fs::exists(file("baseline.json") + "/r.json"));
}

// Quick runs without a GPU as a user makes and gates them. Tiny rounds on a busy machine leave figures a
// step or two above their last decimal (0.01 GFLOPS, 0.001 ms), where one step reads as a 50 % or 100 %
// change: a change of one step of a figure's stored precision is no regression, either way round; a
// receipt passes against itself; receipts that share no measurement fail, saying nothing was compared.
TEST_F(HardwareTool, QuickRunsWithoutAGPUGateEachOtherBothWays) {
    // Two separate runs, so their timings differ as they would for a user.
    for (const char* name : {"first.json", "second.json"}) {
        const ToolRun run = runTool({"suite", "--no-gpu", "--quick", "--out", file(name)}, folder_);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const auto first = DSRRegressionGate::loadReceipt(file("first.json"));
    const auto second = DSRRegressionGate::loadReceipt(file("second.json"));
    for (const auto* receipt : {&first, &second}) {
        // Both inputs of each ratio were measured, so the ratio reads as measured too.
        ASSERT_TRUE(receipt->cpuPureSIMD.has_value());
        EXPECT_GT(receipt->cpuPureSIMD->concurrencySpeedupX, 0);
        EXPECT_GT(receipt->cpu.concurrencySpeedupX, 0);
        EXPECT_GT(receipt->competitiveMetrics.usefulGFLOPSPerAllocatedMB, 0);
    }
    // The matrix products' concurrent figure of two runs of a busy machine, one step apart.
    for (const auto& [name, gflops] : {std::pair{"busy.json", 0.02}, std::pair{"busier.json", 0.01}}) {
        // Only this one figure differs between the two copies. From 0.02 to 0.01 is a drop of 50
        // %, far past the 10 % tolerance, yet a single step of the second decimal.
        auto receipt = first;
        receipt.cpu.concurrentGFLOPS = gflops;
        DSRRegressionGate::saveReceipt(receipt, folder_ / name);
    }
    // A default receipt holds no measurements, so gating it against itself leaves nothing to
    // compare.
    DSRPhysicalBenchmarkReceipt nothing;
    nothing.quick = true;
    DSRRegressionGate::saveReceipt(nothing, folder_ / "nothing.json");

    // The decimals each metric is stored with.
    const std::map<std::string, int> decimals{
        {"cpu_single_p50_ms", 3},   {"cpu_concurrent_gflops", 2}, {"mem_64mb_dram_gbps", 2},  {"gpu_compute_p95_ms", 3},
        {"shader_warm_archive_ms", 2}, {"neural_infer_p95_ms", 3}, {"frame_pacing_p95_ms", 3}, {"peak_phys_footprint_mb", 2},
    };
    // Marks the pairs of real runs, whose timings may truly differ: there the verdict is left open
    // and only its agreement with the report is checked.
    constexpr int any = -1;
    const struct {
        const char* baseline;
        const char* candidate;
        int status;
    } gates[] = {
        {"first.json", "second.json", any}, {"second.json", "first.json", any}, {"first.json", "first.json", 0},
        {"busy.json", "busier.json", 0},    {"busier.json", "busy.json", 0},     {"nothing.json", "nothing.json", 1},
    };
    for (const auto& g : gates) {
        SCOPED_TRACE(std::string(g.baseline) + " against " + g.candidate);
        const ToolRun run = runTool({"gate", file(g.baseline), file(g.candidate), "--latency-pct", "10", "--memory-pct", "15"}, folder_);
        const auto report = DSRRegressionGateReport::fromJSON(plat::parseJson(run.out));
        // This also catches a tool that never started, because its status of -1 is neither 0 nor
        // 1.
        EXPECT_EQ(run.status, report.overallPassed ? 0 : 1) << run.err;
        if (g.status != any) {
            EXPECT_EQ(run.status, g.status) << run.out;
        }
        int compared = 0;
        for (const auto& check : report.checks) {
            // A value of 0 means not measured, so a check with one on either side says nothing
            // about steps.
            if (check.baselineValue <= 0 || check.candidateValue <= 0) continue;
            ++compared;
            // Turns the difference into steps of the last stored decimal: 0.02 against 0.01 with 2
            // decimals is 0.01 * 100 = 1 step, and 0.012 against 0.014 with 3 is 2 steps. Rounding
            // removes the binary error that could turn 1 into 1.0000001 and drop the check. at()
            // throws for a name missing from the table, so a new metric needs its decimals added
            // there.
            const double steps = std::round(std::fabs(check.candidateValue - check.baselineValue) *
                                            std::pow(10.0, decimals.at(check.metricName)));
            if (steps <= 1) {
                EXPECT_TRUE(check.passed) << check.metricName << ": " << check.note;
            }
        }
        // Here each check must carry the same note, so no single metric looks as if it had been
        // judged.
        if (std::string(g.baseline) == "nothing.json") {
            for (const auto& check : report.checks) {
                EXPECT_EQ(check.note, "NOTHING COMPARED: no metric has a measurement in both receipts") << check.metricName;
            }
        } else {
            // Makes sure the loop really compared something; otherwise skipped checks alone would
            // let the pair through.
            EXPECT_GT(compared, 0);
        }
    }
}

TEST_F(HardwareTool, ProfilesSustainedLoad) {
    // One second is asked for with a window of five, so the run is stretched to one full window:
    // the target reads 5.0 and there is exactly one window.
    const ToolRun run = runTool({"thermal", "--no-gpu", "--sustained-thermal-sec", "1", "--window-sec", "5", "--out",
                                 file("thermal.json")}, folder_);
    ASSERT_EQ(run.status, 0);
    const auto report = DSRSustainedThermalReport::fromJSON(plat::parseJson(run.out));
    EXPECT_EQ(report.targetDurationSeconds, 5.0);
    EXPECT_EQ(report.windows.size(), 1u);
    // A progress line per window on standard error.
    size_t lines = 0;
    // Counts the progress lines by a phrase each contains once, searching on from one character
    // after the last match.
    for (size_t at = run.err.find(" over 16.67 ms"); at != std::string::npos; at = run.err.find(" over 16.67 ms", at + 1)) ++lines;
    EXPECT_EQ(lines, report.windows.size()) << run.err;
    const auto bytes = plat::readFileBytes(file("thermal.json"));
    ASSERT_TRUE(bytes);
    // The file must hold the same report as standard output.
    EXPECT_EQ(DSRSustainedThermalReport::fromJSON(plat::parseJson(std::string(bytes->begin(), bytes->end()))), report);
    // "inf" reads as a valid floating-point number, so it has to be refused by range; accepted, it
    // would ask for a run without end.
    EXPECT_EQ(runTool({"thermal", "--sustained-thermal-sec", "inf"}, folder_).status, 2);
}

}  // namespace

#endif
