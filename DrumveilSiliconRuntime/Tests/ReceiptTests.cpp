/*
 * Checks how a benchmark receipt is written, read back, identified and stored on disk. Most tests
 * start from the shared sample receipt, change a few members, and pass it through JSON objects,
 * JSON text or a file. Equality after a round trip shows that nothing is lost, while the golden
 * files pin the exact bytes, which a round trip alone cannot do. Reading is tested from the other
 * side by damaging valid JSON one member at a time. The file tests go through the regression
 * gate's save and load functions in a temporary folder of their own.
 */
#include "DrumveilSiliconRuntime/Receipts/DSRPhysicalBenchmarkReceipt.hpp"
#include "DrumveilSiliconRuntime/Receipts/DSRRegressionGate.hpp"

#include "ReceiptSamples.hpp"

#include "Support/GoldenFile.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

namespace {

namespace fs = std::filesystem;
using plat::json;

// Goes through real text and not just the JSON object, so that number formatting and parsing are
// part of the round trip.
DSRPhysicalBenchmarkReceipt throughText(const DSRPhysicalBenchmarkReceipt& r) {
    return DSRPhysicalBenchmarkReceipt::fromJSON(plat::parseJson(plat::dumpChecked(r.toJSON(), 2)));
}

TEST(BenchmarkReceipt, JsonRoundTripsWithAndWithoutTheProofs) {
    for (const bool withProofs : {true, false}) {
        const auto receipt = dsrtest::sampleReceipt(withProofs);
        EXPECT_EQ(throughText(receipt), receipt) << withProofs;
        const json j = receipt.toJSON();
        for (const char* key : {"v15Efficiency", "v16GPUCrowd", "v17AsyncStream", "v18AdaptiveNeural"}) {
            // Without the proofs the four keys must be missing altogether, not present with an
            // empty value.
            EXPECT_EQ(j.contains(key), withProofs) << key;
        }
        // These two blocks are optional as well, but the sample fills them in both shapes.
        EXPECT_TRUE(j.contains("cpuPureSIMD"));
        EXPECT_TRUE(j.contains("v20AutoConfig"));
    }
    // Absent optional members of the blocks are left out, not written as null.
    auto bare = dsrtest::sampleReceipt(false);
    bare.cpu.backend.reset();
    bare.storageIO.metalIODirectReadMBps.reset();
    bare.framePacingAndThermal.batteryStart01.reset();
    bare.framePacingAndThermal.batteryEnd01.reset();
    bare.manifest.system.batteryLevel01.reset();
    bare.manifest.system.batteryState.reset();
    const json j = bare.toJSON();
    EXPECT_FALSE(j["cpu"].contains("backend"));
    EXPECT_FALSE(j["storageIO"].contains("metalIODirectReadMBps"));
    EXPECT_FALSE(j["framePacingAndThermal"].contains("batteryStart01"));
    EXPECT_FALSE(j["framePacingAndThermal"].contains("batteryEnd01"));
    EXPECT_FALSE(j["manifest"]["system"].contains("batteryState"));
    // The sample already leaves this member absent, so it needs no reset above.
    EXPECT_FALSE(j["manifest"]["system"].contains("availableProcessMemoryBytes"));
    // An omitted member must come back as absent, not as zero or an empty text.
    EXPECT_EQ(throughText(bare), bare);
    // 32-bit floats are written in their shortest form.
    EXPECT_NE(plat::dumpChecked(dsrtest::sampleReceipt(false).toJSON()).find("\"batteryLevel01\":0.78"), std::string::npos);
}

// The exact bytes of a receipt with every block, proof and optional member, and of one without any,
// so a change of how any record in it is coded shows here first.
TEST(BenchmarkReceiptGolden, WrittenBytesMatchTheGoldenFiles) {
    auto bare = dsrtest::sampleReceipt(false);
    bare.cpuPureSIMD.reset();
    bare.v20AutoConfig.reset();
    bare.cpu.backend.reset();
    bare.storageIO.metalIODirectReadMBps.reset();
    bare.framePacingAndThermal.batteryStart01.reset();
    bare.framePacingAndThermal.batteryEnd01.reset();
    bare.manifest.system.batteryLevel01.reset();
    bare.manifest.system.batteryState.reset();
    bare.manifest.system.availableProcessMemoryBytes.reset();
    // Written without indentation, unlike the saved files. The sample holds only fixed values, so
    // the bytes are the same on each run.
    vellamtest::expectMatchesGoldenFile(VELLAM_GOLDEN_DIR "/receipt_with_proofs.json.golden",
                                        plat::dumpChecked(dsrtest::sampleReceipt(true).toJSON()));
    vellamtest::expectMatchesGoldenFile(VELLAM_GOLDEN_DIR "/receipt_bare.json.golden", plat::dumpChecked(bare.toJSON()));
}

TEST(BenchmarkReceipt, BlocksAndProofsPassTheStrictRecordChecks) {
    const auto r = dsrtest::sampleReceipt(true);
    // Stops the test here if a block is absent, because the lines below dereference these
    // optionals.
    ASSERT_TRUE(r.cpuPureSIMD && r.v15Efficiency && r.v17AsyncStream && r.v18AdaptiveNeural && r.v20AutoConfig);
    plat::expectStrictRecord(r.manifest.cpu);
    plat::expectStrictRecord(*r.cpuPureSIMD);
    plat::expectStrictRecord(r.cpu);
    plat::expectStrictRecord(r.memory);
    plat::expectStrictRecord(r.gpu);
    plat::expectStrictRecord(r.shaderCompile);
    plat::expectStrictRecord(r.storageIO);
    plat::expectStrictRecord(r.localNeural);
    auto metrics = r.competitiveMetrics;
    // The sample has no value for this one, so it is filled in to bring the member into the check.
    metrics.usefulOpsPerJoule = 3.5;
    plat::expectStrictRecord(metrics);
    plat::expectStrictRecord(*r.v15Efficiency);
    plat::expectStrictRecord(*r.v17AsyncStream);
    plat::expectStrictRecord(*r.v18AdaptiveNeural);
    plat::expectStrictRecord(*r.v20AutoConfig);
}

TEST(BenchmarkReceipt, TheWholeReceiptAndItsManifestPassTheStrictRecordChecks) {
    // The sample leaves the process memory out, so it is set here to have it checked too. The two
    // battery levels become 0.25 and 0.375, which a float holds exactly.
    auto r = dsrtest::sampleReceipt(true);
    r.manifest.system.availableProcessMemoryBytes = 123456789;
    r.manifest.system.batteryLevel01 = 0.25f;
    r.manifest.system.batteryState = "charging";
    r.framePacingAndThermal.batteryEnd01 = 0.375f;
    plat::expectStrictRecord(r.manifest.gpu);
    plat::expectStrictRecord(r.manifest.system);
    plat::expectStrictRecord(r.manifest);
    plat::expectStrictRecord(r.framePacingAndThermal);
    plat::expectStrictRecord(r.framePacingAndThermal.governorBudgetAtEnd);
    plat::expectStrictRecord(r);
}

TEST(BenchmarkReceipt, ReadingIsStrictForWhatIsRequiredAndLenientForTheRest) {
    using Edit = std::function<void(json&)>;
    // One change to an otherwise valid receipt, and whether the result may still be read.
    struct Case {
        const char* name;
        Edit edit;
        bool reads;
    };
    // An optional proof may be null, but once present it must be complete and of the right type.
    // Integers accept 512.0 but not 3.5, and 1e19 is refused because a signed 64-bit number ends
    // near 9.22e18. A float member refuses 1e300, as its range ends near 3.4e38, and an unsigned
    // one refuses -1. The backend may be missing from the matrix block but not from the
    // pure-vector one.
    const std::vector<Case> cases{
        {"null optional proof is no block", [](json& j) { j["v16GPUCrowd"] = nullptr; }, true},
        {"older schema version is kept", [](json& j) { j["schemaVersion"] = 2; }, true},
        {"unknown member is ignored", [](json& j) { j["futureBlock"] = {{"x", 1}}; }, true},
        {"whole number with a fraction part", [](json& j) { j["cpu"]["matrixDim"] = 512.0; }, true},
        {"matrix block without backend", [](json& j) { j["cpu"].erase("backend"); }, true},
        {"null miss count is empty", [](json& j) { j["framePacingAndThermal"]["deadlineMissCountOver16_67ms"] = nullptr; }, true},
        {"missing cpu", [](json& j) { j.erase("cpu"); }, false},
        {"null required block", [](json& j) { j["memory"] = nullptr; }, false},
        {"schema version as text", [](json& j) { j["schemaVersion"] = "3"; }, false},
        {"schema version beyond 64 bits", [](json& j) { j["schemaVersion"] = 1e19; }, false},
        {"pure-vector block without backend", [](json& j) { j["cpuPureSIMD"].erase("backend"); }, false},
        {"fractional miss count", [](json& j) { j["framePacingAndThermal"]["deadlineMissCountOver16_67ms"] = 3.5; }, false},
        {"stats without p99", [](json& j) { j["gpu"]["computeStats"].erase("p99Ms"); }, false},
        {"unknown governor tier", [](json& j) { j["framePacingAndThermal"]["governorBudgetAtEnd"]["tier"] = "turbo"; }, false},
        {"broken optional proof", [](json& j) { j["v17AsyncStream"].erase("residentBytes"); }, false},
        {"optional proof of the wrong type", [](json& j) { j["v18AdaptiveNeural"] = 7; }, false},
        {"unknown neural backend", [](json& j) { j["v20AutoConfig"]["preferredNeuralBackendBatch64"] = "CPU"; }, false},
        {"rationale holding a number", [](json& j) { j["v20AutoConfig"]["decisionRationale"] = {1}; }, false},
        {"negative unsigned memory", [](json& j) { j["manifest"]["system"]["physicalMemoryBytes"] = -1; }, false},
        {"battery level beyond a float", [](json& j) { j["manifest"]["system"]["batteryLevel01"] = 1e300; }, false},
        {"efficiency proof missing a member", [](json& j) { j["v15Efficiency"]["v14L2CacheBlocking"].erase("bitExactParity"); }, false},
        {"a quick run", [](json& j) { j["quick"] = true; }, true},
        {"null quick is a full run", [](json& j) { j["quick"] = nullptr; }, true},
        {"quick as text", [](json& j) { j["quick"] = "yes"; }, false},
    };
    for (const auto& c : cases) {
        // Each case starts from a new copy, so changes do not add up and a refusal can only come
        // from its own edit.
        json j = dsrtest::sampleReceipt(true).toJSON();
        c.edit(j);
        if (c.reads) {
            EXPECT_NO_THROW(DSRPhysicalBenchmarkReceipt::fromJSON(j)) << c.name;
        } else {
            // The type matters: a damaged receipt must raise a JSON error, not some other
            // exception from deeper in the reader.
            EXPECT_THROW(DSRPhysicalBenchmarkReceipt::fromJSON(j), plat::JsonError) << c.name;
        }
    }
    // The table shows only that such receipts are read; this looks at what comes out. The older
    // version number is kept as 2 and not raised, and a receipt without the quick member counts as
    // a full run.
    json j = dsrtest::sampleReceipt(true).toJSON();
    j["v16GPUCrowd"] = nullptr;
    j["schemaVersion"] = 2;
    const auto read = DSRPhysicalBenchmarkReceipt::fromJSON(j);
    EXPECT_FALSE(read.v16GPUCrowd);
    EXPECT_EQ(read.schemaVersion, 2);
    EXPECT_FALSE(read.quick);
}

TEST(BenchmarkReceipt, AQuickRunSaysSoAndAFullRunKeepsItsMembers) {
    auto receipt = dsrtest::sampleReceipt(false);
    // The member is written only when true, so the text of a full run is the same as if the flag
    // did not exist.
    EXPECT_FALSE(receipt.toJSON().contains("quick"));
    receipt.quick = true;
    const json j = receipt.toJSON();
    EXPECT_EQ(j.at("quick"), true);
    EXPECT_EQ(DSRPhysicalBenchmarkReceipt::fromJSON(j), receipt);
}

TEST(BenchmarkReceipt, IdentifierIsTheLowerCaseMachineAndEightFreshHexDigits) {
    const std::string a = DSRPhysicalBenchmarkReceipt::makeReceiptID("X86_64");
    const std::string b = DSRPhysicalBenchmarkReceipt::makeReceiptID("X86_64");
    // The prefix dsr_x86_64_ has 11 characters, and 8 hex digits bring the length to 19.
    ASSERT_EQ(a.size(), 19u) << a;
    EXPECT_EQ(a.substr(0, 11), "dsr_x86_64_");
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 11), std::string::npos) << a;
    // The same machine name must give different digits each time, while the part before them stays
    // the same.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.substr(0, a.size() - 8), b.substr(0, b.size() - 8));
}

// Gives each test a new folder of its own and removes it with its contents afterwards, so the
// files of one test cannot affect the count or contents seen by another.
class ReceiptFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vellam_receipts_XXXXXX").string();
        // mkdtemp replaces the six X characters in the string itself, so it needs a writable
        // buffer. The path member copies the result before the local string goes away.
        folder_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_F(ReceiptFiles, SaveCreatesFoldersWritesSortedPrettyJsonAndLoadsBackEqual) {
    const auto receipt = dsrtest::sampleReceipt(true);
    // Neither a nor b exists yet, so saving has to create both.
    const fs::path path = folder_ / "a" / "b" / "receipt.json";
    DSRRegressionGate::saveReceipt(receipt, path);
    EXPECT_EQ(DSRRegressionGate::loadReceipt(path), receipt);
    const auto bytes = plat::readFileBytes(path);
    ASSERT_TRUE(bytes);
    const std::string text(bytes->begin(), bytes->end());
    // A line break followed by two spaces before a top-level key shows the indented form.
    EXPECT_NE(text.find("\n  \"capturedAtISO8601\""), std::string::npos);
    // Both pairs of keys must appear in alphabetical order, which keeps saved receipts easy to
    // compare line by line.
    EXPECT_LT(text.find("\"capturedAtISO8601\""), text.find("\"competitiveMetrics\""));
    EXPECT_LT(text.find("\"v18AdaptiveNeural\""), text.find("\"v20AutoConfig\""));
}

TEST_F(ReceiptFiles, FailuresRaiseAndLeaveTheEarlierFile) {
    // A missing file is an error of the file layer, while the two files below can be read and fail
    // as JSON: the first parses but lacks the required members, the second breaks off in the
    // middle.
    EXPECT_THROW(DSRRegressionGate::loadReceipt(folder_ / "missing.json"), plat::DomainError);
    plat::writeFileAtomically(folder_ / "text.json", std::string_view("{\"not\": \"a receipt\"}"));
    EXPECT_THROW(DSRRegressionGate::loadReceipt(folder_ / "text.json"), plat::JsonError);
    plat::writeFileAtomically(folder_ / "broken.json", std::string_view("{\"schemaVersion\": 3,"));
    EXPECT_THROW(DSRRegressionGate::loadReceipt(folder_ / "broken.json"), plat::JsonError);

    const fs::path path = folder_ / "receipt.json";
    const auto good = dsrtest::sampleReceipt(false);
    DSRRegressionGate::saveReceipt(good, path);
    auto bad = good;
    // JSON has no form for infinity, so this receipt cannot be written. Saving must raise and
    // leave the good file at the same path untouched.
    bad.memory.allocChurnMs = std::numeric_limits<double>::infinity();
    EXPECT_THROW(DSRRegressionGate::saveReceipt(bad, path), plat::JsonError);
    EXPECT_EQ(DSRRegressionGate::loadReceipt(path), good);
    // The three entries are text.json, broken.json and receipt.json; a temporary from the failed
    // save would be a fourth.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), {}), 3);  // no temporary file left behind
}

}  // namespace
