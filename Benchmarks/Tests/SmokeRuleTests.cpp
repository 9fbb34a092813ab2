// The smoke runs' pass rule (cmake/BenchSmokeRun.cmake) judging a Google Benchmark program whose cases
// report what each row says, on a machine with or without a Vulkan device and a display. A case may
// skip only for an absence the machine really has; anything else it reports fails the entry.

#include "Tests/Support/ProgramRun.hpp"
#include "Tests/Support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace smokerule {

enum class Verdict { passed, failed, skipped };

const char* shown(Verdict verdict) {
    switch (verdict) {
        case Verdict::passed: return "passed";
        case Verdict::failed: return "failed";
        case Verdict::skipped: return "skipped";
    }
    return "?";
}

struct Machine {
    bool vulkanDevice;
    bool display;
};

constexpr Machine kLavapipeUnderXvfb{true, true};
constexpr Machine kNothing{false, false};
constexpr Machine kDeviceNoDisplay{true, false};

struct Judged {
    Verdict verdict;
    std::string output;
};

// The program's cases ('|' between them: "ran" or the error the case reports) judged on `machine`,
// as CTest judges the entry: a failing rule fails it, and "bench-smoke: nothing ran" marks it skipped.
Judged judge(const std::string& cases, Machine machine, const std::string& filter = ".", const std::string& exitStatus = "0") {
    vellamtest::ScratchFolder folder("vellam_smoke_rule");
    const auto facts = folder / "machine.cmake";
    std::ofstream(facts) << "set(VELLAM_SMOKE_VULKAN_DEVICE " << (machine.vulkanDevice ? "ON" : "OFF") << ")\n"
                         << "set(VELLAM_SMOKE_VULKAN_WHY [==[llvmpipe (LLVM 15.0.6, 256 bits)]==])\n"
                         << "set(VELLAM_SMOKE_DISPLAY " << (machine.display ? "ON" : "OFF") << ")\n"
                         << "set(VELLAM_SMOKE_DISPLAY_WHY [==[DISPLAY=:57]==])\n";
    const auto run = vellamtest::runProgram(
        {VELLAM_CMAKE_COMMAND, "-DPROGRAM=" VELLAM_SCRIPTED_BENCHMARK, "-DFILTER=" + filter, "-DMACHINE=" + facts.string(),
         "-DRESULTS=" + (folder / "results.json").string(), "-P", VELLAM_SOURCE_DIR "/cmake/BenchSmokeRun.cmake"},
        {"VELLAM_SCRIPTED_CASES=" + cases, "VELLAM_SCRIPTED_EXIT=" + exitStatus});
    if (run.exitStatus != 0) return {Verdict::failed, run.output};
    const bool skipped = run.output.find("bench-smoke: nothing ran") != std::string::npos;
    return {skipped ? Verdict::skipped : Verdict::passed, run.output};
}

TEST(BenchSmokeRule, SkipsOnlyForAnAbsenceTheMachineHas) {
    const struct {
        const char* what;
        std::string cases;
        Machine machine;
        Verdict verdict;
    } rows[] = {
        {"every case ran", "ran|ran", kLavapipeUnderXvfb, Verdict::passed},
        // A frame the renderer failed to draw is a fault wherever it happens, whatever its words.
        {"a failed draw, with a device", "ran|no image", kLavapipeUnderXvfb, Verdict::failed},
        {"a failed draw, without a device", "no image", kNothing, Verdict::failed},
        {"an absence the rule does not name", "no private PostgreSQL server: initdb failed", kNothing, Verdict::failed},
        {"another error", "decoded bytes differ from the input", kNothing, Verdict::failed},
        // The machine has a device: a case that found none missed it.
        {"no device on a machine with one", "no Vulkan device", kLavapipeUnderXvfb, Verdict::failed},
        {"no device beside cases that ran", "ran|no Vulkan device: VK_ERROR_INITIALIZATION_FAILED", kDeviceNoDisplay,
         Verdict::failed},
        {"no display on a machine with one", "ran|no display (run under xvfb-run)", kLavapipeUnderXvfb, Verdict::failed},
        // The machine lacks it: the case may skip, and an entry that ran nothing is no pass.
        {"no device on a machine without one", "no Vulkan device: no Vulkan instance", kNothing, Verdict::skipped},
        {"no display on a machine without one", "ran|no display (run under xvfb-run)", kDeviceNoDisplay, Verdict::passed},
        {"every case lacks what the machine lacks", "no Vulkan device|no display", kNothing, Verdict::skipped},
    };
    for (const auto& row : rows) {
        const Judged run = judge(row.cases, row.machine);
        EXPECT_EQ(run.verdict, row.verdict) << row.what << ": " << shown(run.verdict) << ", not " << shown(row.verdict)
                                            << "\n" << run.output;
    }
}

TEST(BenchSmokeRule, FailsAProgramThatRanNothingOrEndedBadly) {
    const Judged unmatched = judge("ran", kLavapipeUnderXvfb, "NoSuchCase");
    EXPECT_EQ(unmatched.verdict, Verdict::failed) << unmatched.output;
    EXPECT_NE(unmatched.output.find("ran no case"), std::string::npos) << unmatched.output;

    // A sanitizer report ends the program with a status of its own after the cases pass.
    const Judged reported = judge("ran", kLavapipeUnderXvfb, ".", "23");
    EXPECT_EQ(reported.verdict, Verdict::failed) << reported.output;
    EXPECT_NE(reported.output.find("ended with 23"), std::string::npos) << reported.output;

    const Judged failing = judge("ran|no image", kLavapipeUnderXvfb);
    EXPECT_NE(failing.output.find("BM_Scripted/1/iterations:1: no image"), std::string::npos) << failing.output;
}

}  // namespace smokerule
