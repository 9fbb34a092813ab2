/*
 * Checks that a world can be captured, written to disk, read back and restored without loss, and
 * that the benchmark built on this reports consistent receipts. A snapshot goes from
 * captureSnapshot through encoded text and its digest to loadWorldSnapshot and restore, which
 * either takes the whole snapshot or throws and leaves the engine as it was. Reading is strict
 * about fields and texts, while restore guards the values a later frame depends on. Each test that
 * writes files uses its own folder, emptied at the start.
 */
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldBenchmark.hpp"
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldSnapshot.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Folders.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"
#include "Tests/Support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

namespace {

namespace fs = std::filesystem;

// Deletes what an earlier run left but does not create the folder, so callers either rely on the
// save to make it or create it themselves.
fs::path freshFolder(const std::string& name) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("dsr_snapshot_" + name);
    fs::remove_all(dir);
    return dir;
}

// An unreadable file gives the same empty text as an empty one, so a comparison of two files needs
// a size or content check beside it.
std::string fileText(const fs::path& path) {
    const auto bytes = plat::readFileBytes(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The hours pass through restore and a second capture, since setting them on a snapshot alone
// would not exercise the rounding done on capture.
DSRLivingWorldSnapshot snapshotWithHours(double hours) {
    DSRLivingWorldEngine engine(nullptr, 7);
    auto s = engine.captureSnapshot();
    s.simulatedHoursElapsed = hours;
    engine.restore(s);
    return engine.captureSnapshot();
}

TEST(LivingWorldSnapshot, FreshEngineCapture) {
    const DSRLivingWorldEngine engine(nullptr, 42);
    const auto s = engine.captureSnapshot();
    EXPECT_EQ(s.schemaVersion, 1);
    EXPECT_EQ(s.worldSeed, 42u);
    EXPECT_EQ(s.totalPersistentEntities, 4096);
    EXPECT_EQ(s.activeNeuralPolicies, 256);
    EXPECT_EQ(s.weatherPhase, DSRWeatherPhase::goldenDusk);
    EXPECT_TRUE(s.historyEvents.empty());
    EXPECT_EQ(s.totalMigrations + s.totalTerritoryFlips + s.totalDestructionEvents + s.totalAcousticCascades, 0);
    EXPECT_EQ(s.districts, engine.districts());
    // Hours are kept to three decimals, halves away from zero.
    EXPECT_EQ(snapshotWithHours(24.0004).simulatedHoursElapsed, 24.0);
    EXPECT_EQ(snapshotWithHours(24.0006).simulatedHoursElapsed, 24.001);
    EXPECT_EQ(snapshotWithHours(-1.0005).simulatedHoursElapsed, -1.001);
}

// A history of 24 simulated hours, saved, read back and restored into an engine of another seed; the
// file's digest is pinned, so a change of the world's arithmetic or of the file's form shows here; it is the
// same on every machine, whatever matrix kernel the CPU gets.
TEST(LivingWorldSnapshot, SaveLoadRestoreRoundTripWithPinnedDigest) {
    DSRLivingWorldEngine a(nullptr, DSRLivingWorldBenchmark::kBenchmarkWorldSeed);
    a.simulateAutonomousWorldHistory(24.0);
    const fs::path dir = freshFolder("roundtrip");
    // Neither this folder nor its parents exist yet, so the save has to create the whole path.
    const fs::path first = dir / "deep" / "er" / "one.json";
    const auto saved = a.saveWorldState(first);
    const auto again = a.saveWorldState(dir / "two.json");
    // Equal digests for two saves show that neither the path nor the act of saving enters the
    // bytes.
    EXPECT_EQ(saved.sha256, again.sha256);
    EXPECT_EQ(fileText(first), fileText(dir / "two.json"));
    EXPECT_EQ(saved.bytes, static_cast<int64_t>(fileText(first).size()));
    EXPECT_EQ(saved.sha256, "8235d4f6519774cd773b5d84db6b725594a5b6d6b18db1b778db5f467ca98f95")
        << "actual digest " << saved.sha256;

    const auto loaded = DSRLivingWorldEngine::loadWorldSnapshot(first);
    EXPECT_EQ(loaded.sha256, saved.sha256);
    EXPECT_EQ(loaded.snapshot, a.captureSnapshot());
    EXPECT_EQ(loaded.snapshot.encoded(), fileText(first));  // compact, keys sorted: the same bytes again
    EXPECT_EQ(fileText(first).rfind("{\"activeNeuralPolicies\":256,\"districts\":[{\"acousticNoiseDB\":", 0), 0u);

    DSRLivingWorldEngine b(nullptr, 99);
    b.restore(loaded.snapshot);
    // Restore takes over the world but not the seed: the engine keeps its own 99, so the expected
    // snapshot below differs from the saved one in that field alone.
    EXPECT_EQ(b.worldSeed(), 99u);
    EXPECT_EQ(b.districts(), a.districts());
    EXPECT_EQ(b.historyEvents(), a.historyEvents());
    auto expected = a.captureSnapshot();
    expected.worldSeed = 99;
    EXPECT_EQ(b.captureSnapshot(), expected);
    fs::remove_all(dir);
}

TEST(LivingWorldSnapshot, StrictReading) {
    DSRLivingWorldEngine engine(nullptr, 5);
    // Six hours are 24 steps and include the damage of step 2, so the history has entries for the
    // strict checks to cover.
    engine.simulateAutonomousWorldHistory(6.0);
    auto sample = engine.captureSnapshot();
    ASSERT_FALSE(sample.historyEvents.empty());
    plat::expectStrictRecord(sample);

    const std::string text = sample.encoded();
    const auto badWeather = [&] {
        auto j = plat::parseJson(text);
        j["weatherPhase"] = "Drizzle";
        return j.dump();
    }();
    const auto noSeed = [&] {
        auto j = plat::parseJson(text);
        j.erase("worldSeed");
        return j.dump();
    }();
    // These stand for an unknown weather text, a missing field, cut-off JSON and no text at all;
    // each must throw and not fall back to a default.
    for (const std::string& bad : {badWeather, noSeed, std::string("{"), std::string()}) {
        EXPECT_THROW(DSRLivingWorldSnapshot::decode(bad), plat::JsonError) << bad.substr(0, 40);
    }
    // A file that cannot be read is a DomainError, unlike text that was read but is malformed.
    EXPECT_THROW(DSRLivingWorldEngine::loadWorldSnapshot(freshFolder("missing") / "none.json"), plat::DomainError);
}

// Snapshots the frame cannot run on are refused before anything changes; odd but runnable hours are taken,
// and the frame then still picks factions inside the list.
TEST(LivingWorldSnapshot, HostileSnapshotsAreRefusedAndTheWorldStaysAsItWas) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    using Edit = std::function<void(DSRLivingWorldSnapshot&)>;
    // Each edit breaks one rule that later frames rely on: finite hours, exactly 16 districts with
    // each ID equal to its index, four influences per district, and populations and counters that
    // are not negative or so large that adding to them would overflow a signed 64-bit integer.
    const struct {
        const char* name;
        Edit edit;
    } refused[] = {
        {"NaN hours", [&](auto& s) { s.simulatedHoursElapsed = nan; }},
        {"infinite hours", [&](auto& s) { s.simulatedHoursElapsed = -inf; }},
        {"no districts", [](auto& s) { s.districts.clear(); }},
        {"15 districts", [](auto& s) { s.districts.pop_back(); }},
        {"ID not its index", [](auto& s) { std::swap(s.districts[2], s.districts[3]); }},
        {"ID out of range", [](auto& s) { s.districts[15].districtID = 1000; }},
        {"three influences", [](auto& s) { s.districts[4].factionInfluence.pop_back(); }},
        {"no influences", [](auto& s) { s.districts[0].factionInfluence.clear(); }},
        {"negative population", [](auto& s) { s.districts[1].populationCount = -1; }},
        {"population near the limit", [](auto& s) { s.districts[1].populationCount = INT64_MAX; }},
        {"counter near the limit", [](auto& s) { s.totalMigrations = INT64_MAX; }},
    };
    DSRLivingWorldEngine engine(nullptr, 11);
    engine.simulateAutonomousWorldHistory(3.0);
    const auto before = engine.captureSnapshot();
    for (const auto& c : refused) {
        auto s = before;
        // The history and weather are valid edits made to every case. Three hours include the
        // damage of steps 2 and 9, so the history was not empty, and a restore that copied some
        // fields before throwing would show in the comparison below.
        s.historyEvents.clear();
        s.weatherPhase = DSRWeatherPhase::rainStorm;
        c.edit(s);
        EXPECT_THROW(engine.restore(s), plat::DomainError) << c.name;
        EXPECT_EQ(engine.captureSnapshot(), before) << c.name;
    }

    // Negative hours can give a negative remainder, and 9.3e18 is just above the signed 64-bit
    // maximum of about 9.22e18, where a plain conversion to an integer is undefined. The faction
    // index must stay below 4 in both cases.
    for (const double hours : {-1.0e300, -37.25, 1.0e300, 9.3e18}) {
        auto s = before;
        s.simulatedHoursElapsed = hours;
        DSRLivingWorldEngine other(nullptr, 3);
        other.restore(s);
        for (int i = 0; i < 3; ++i) other.stepIntegratedFrame({0, 0}, 0.016f, 15.0);
        for (const auto& d : other.districts()) {
            EXPECT_LT(kDSRWorldFactionTexts.indexOf(d.dominantFaction), 4u) << hours;
            for (const float f : d.factionInfluence) EXPECT_TRUE(f >= 0.05f && f <= 1.0f) << hours;
        }
    }
}

TEST(LivingWorldSnapshot, OutlandishButAcceptedValuesStayBounded) {
    DSRLivingWorldEngine engine(nullptr, 5);
    auto s = engine.captureSnapshot();
    // This makes 296 entries, 40 over the limit. Restore must keep the newest 256, and the marked
    // last entry shows that the cut is made at the old end.
    s.historyEvents.assign(DSRLivingWorldEngine::kMaxHistoryEvents + 40, {1.0, 0, "migration", "old"});
    s.historyEvents.back().summary = "newest";
    // Subtracting 0.5 from 1.0e30f changes nothing in a float, so the percentage in the log line
    // has to be bounded on its own; as a raw number it would be 1e32, too large for a 64-bit
    // integer.
    s.districts[2].structuralIntegrity01 = 1.0e30f;
    engine.restore(s);
    ASSERT_EQ(engine.historyEvents().size(), DSRLivingWorldEngine::kMaxHistoryEvents);
    EXPECT_EQ(engine.historyEvents().back().summary, "newest");

    engine.injectDistrictImpulse(2, 0.0f, 0.5f, 0.0f);
    // The list was already full, so the new entry pushed out the oldest one.
    ASSERT_EQ(engine.historyEvents().size(), DSRLivingWorldEngine::kMaxHistoryEvents);
    EXPECT_NE(engine.historyEvents().back().summary.find("(integrity 100%)"), std::string::npos)
        << engine.historyEvents().back().summary;
}

TEST(LivingWorldBenchmark, AcceptanceRunWithoutDevice) {
    // A temporary folder of this test's own: other test processes run the same benchmark meanwhile.
    const fs::path temp = freshFolder("acceptance_temporary");
    fs::create_directories(temp);
    testsupport::ScopedEnvironment environment;
    // The benchmark's files must land in this folder for the count below to mean anything; the
    // assertion stops the test if the variable is not honoured.
    environment.set("XDG_RUNTIME_DIR", temp.c_str());
    ASSERT_EQ(plat::userTemporaryFolder(), temp);
    const auto leftovers = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(temp)) n += e.path().filename().string().rfind("dsr_living_world_", 0) == 0;
        return n;
    };
    const int before = leftovers();
    // Pairs of frames requested and frames measured: fewer than 10 are raised to 10, while 11
    // stays 11.
    for (const auto& [frames, expected] : {std::pair{int64_t(5), int64_t(10)}, std::pair{int64_t(11), int64_t(11)}}) {
        const auto r = DSRLivingWorldBenchmark::runSimulationAcceptanceBenchmark(nullptr, frames);
        EXPECT_EQ(r.framesMeasured, expected);
        EXPECT_EQ(r.integratedFrameStatsMs.iterations, expected);
        // Nothing is rendered in this run, so both summaries describe the same samples.
        EXPECT_EQ(r.integratedFrameStatsMs, r.simulationOnlyStatsMs);
        EXPECT_TRUE(r.saveRestoreExactMatch);
        EXPECT_GT(r.saveRestorePayloadBytes, 1000);
        EXPECT_EQ(r.saveRestoreSHA256.size(), 64u);
        EXPECT_EQ(r.persistentSimulatedEntities, 4096);
        EXPECT_EQ(r.activeNeuralPolicies, 256);
        EXPECT_EQ(r.districtCount, 16);
        EXPECT_EQ(r.renderedAndAnimatedCharacters, 0);
        EXPECT_EQ(r.benchmarkScope, "simulation_only_4096_256_16districts");
        EXPECT_EQ(r.receiptID.rfind("dsr_lw_", 0), 0u);
        EXPECT_GT(r.peakPhysFootprintMB, 1.0);
        EXPECT_EQ(r.targetFPS, 60);
        EXPECT_FALSE(r.cloudInferenceRequired);
        // The energy field is left out of the JSON when it has no value, not written as null.
        EXPECT_FALSE(r.toJSON().contains("energyWhPerHour"));
        if (frames == 5) {
            // Ten steps of a sixtieth of a minute are 0.00278 hours, which on top of 24 rounds to
            // 24.003.
            EXPECT_EQ(r.simulatedHistoryHours, 24.003);
        }
    }
    // The benchmark removes the files it saved for its round trip, after both runs.
    EXPECT_EQ(leftovers(), before);
}

TEST(LivingWorldBenchmark, IntegratedReceiptAndItsFile) {
    DSRHardwareCapabilityManifest start;
    start.cpu.machineIdentifier = "X86_64";
    start.cpu.modelIdentifier = "Desk 1";
    start.gpu.architectureName = "llvmpipe";
    start.system.displayMaxRefreshHz = 144;
    DSRHardwareCapabilityManifest end = start;
    end.system.thermalState = "serious";
    const auto snapshot = DSRLivingWorldEngine(nullptr, 1).captureSnapshot();

    // Of the three integrated samples only 20.5 is a miss, as a frame of exactly 16.67 ms still
    // meets the deadline: 1 / 3 gives 33.333 percent. The second list holds the simulation times
    // and is counted separately, so its length may differ.
    const auto r = DSRLivingWorldBenchmark::makeIntegratedReceipt(start, end, snapshot, 120, {10.0, 16.67, 20.5}, {4.0},
                                                                   512.346, true, 321, "ab", "host_scene");
    EXPECT_EQ(r.deadlineMissCountOver16_67ms, 1);
    EXPECT_EQ(r.deadlineMissRatePct, 33.333);
    EXPECT_EQ(r.peakPhysFootprintMB, 512.35);
    EXPECT_EQ(r.framesMeasured, 3);
    EXPECT_EQ(r.simulationOnlyStatsMs.iterations, 1);
    EXPECT_EQ(r.receiptID.rfind("dsr_lw_int_x86_64_", 0), 0u);
    // The ID carries the machine identifier in lower case, followed by eight more characters.
    EXPECT_EQ(r.receiptID.size(), std::string("dsr_lw_int_x86_64_").size() + 8);
    // The target follows the display's refresh rate, but the miss limit stays at 16.67 ms: a 144
    // Hz budget of about 6.94 ms would have made all three frames misses.
    EXPECT_EQ(r.targetFPS, 144);
    EXPECT_EQ(r.thermalStateStart, "nominal");
    EXPECT_EQ(r.thermalStateEnd, "serious");
    EXPECT_EQ(r.gpuArchitecture, "llvmpipe");
    EXPECT_EQ(r.renderedAndAnimatedCharacters, 120);

    // With no samples the miss rate must be 0 and not the NaN of 0 / 0.
    const auto empty = DSRLivingWorldBenchmark::makeIntegratedReceipt(start, end, snapshot, 0, {}, {}, 0, false, 0, "", "");
    EXPECT_EQ(empty.framesMeasured, 0);
    EXPECT_EQ(empty.deadlineMissRatePct, 0.0);
    EXPECT_EQ(empty.integratedFrameStatsMs, DSRLatencyStatsMs{});

    auto withEnergy = r;
    // Setting the optional energy value brings its field into the strict record checks too.
    withEnergy.energyWhPerHour = 2.5;
    plat::expectStrictRecord(withEnergy);

    const fs::path dir = freshFolder("receipt");
    DSRLivingWorldBenchmark::saveReceipt(r, dir / "lw.json");
    EXPECT_EQ(DSRLivingWorldBenchmark::loadReceipt(dir / "lw.json"), r);
    EXPECT_NE(fileText(dir / "lw.json").find("\n  \"acousticCascadesIn24h\""), std::string::npos);  // pretty, sorted
    auto j = r.toJSON();
    // Dropping one required field is enough for the receipt to be refused on loading.
    j.erase("receiptID");
    plat::writeFileAtomically(dir / "bad.json", j.dump());
    EXPECT_THROW(DSRLivingWorldBenchmark::loadReceipt(dir / "bad.json"), plat::JsonError);
    fs::remove_all(dir);
}

}  // namespace
