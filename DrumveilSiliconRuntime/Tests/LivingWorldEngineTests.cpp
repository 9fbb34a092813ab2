/*
 * Runs the living world engine without a device and checks its state through the public getters.
 * Districts start from a fixed table; impulses change one district at once, integrated frames
 * advance all of them by a number of simulated minutes, and the autonomous run repeats
 * quarter-hour steps. Noise, history, counters and the random state carry over from one call to
 * the next, so the order of calls within a test matters. Two rules recur: the population stays at
 * 4096, and the history holds at most kMaxHistoryEvents entries.
 */
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldEngine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace {

// Makes exact comparison with the table's literals possible. The rounded value is a whole number
// divided by 100, and that division gives the float nearest to the decimal, which is also what a
// literal such as 0.83f is.
float twoDecimals(float v) { return std::round(v * 100.0f) / 100.0f; }

TEST(LivingWorldEngine, DistrictTableAfterConstruction) {
    struct Row {
        const char* name;
        float supply, integrity, noise, heat;
        DSRWorldFaction faction;
    };
    using F = DSRWorldFaction;
    // The numbers follow the index i: supply is 0.45 + (17i mod 50) / 100, integrity 0.72 + (13i
    // mod 28) / 100, noise 22 + (7i mod 15) and heat (11i mod 30) / 100. For i = 3 that gives
    // 0.46, 0.83, 28 and 0.03.
    const Row rows[16] = {
        {"West Chelsea Docks", 0.45f, 0.72f, 22, 0.00f, F::survivors},
        {"Hudson Yards North", 0.62f, 0.85f, 29, 0.11f, F::scavengers},
        {"Times Square Core", 0.79f, 0.98f, 36, 0.22f, F::raiders},
        {"Midtown East", 0.46f, 0.83f, 28, 0.03f, F::hostileSwarm},
        {"Meatpacking Pier", 0.63f, 0.96f, 35, 0.14f, F::survivors},
        {"Moynihan Concourse", 0.80f, 0.81f, 27, 0.25f, F::scavengers},
        {"6th Ave Canyon", 0.47f, 0.94f, 34, 0.06f, F::raiders},
        {"Bryant Civic Plaza", 0.64f, 0.79f, 26, 0.17f, F::hostileSwarm},
        {"Greenwich Alley", 0.81f, 0.92f, 33, 0.28f, F::survivors},
        {"SoHo Cast-Iron", 0.48f, 0.77f, 25, 0.09f, F::scavengers},
        {"Bowery Market", 0.65f, 0.90f, 32, 0.20f, F::raiders},
        {"Lower East Grid", 0.82f, 0.75f, 24, 0.01f, F::hostileSwarm},
        {"Battery Sea Wall", 0.49f, 0.88f, 31, 0.12f, F::survivors},
        {"Harbor Bridge Ramp", 0.66f, 0.73f, 23, 0.23f, F::scavengers},
        {"Fulton Quarantine", 0.83f, 0.86f, 30, 0.04f, F::raiders},
        {"East River Safehouse", 0.50f, 0.99f, 22, 0.15f, F::hostileSwarm},
    };
    const DSRLivingWorldEngine engine(nullptr, 42);
    ASSERT_EQ(engine.districts().size(), 16u);
    int64_t population = 0;
    for (size_t i = 0; i < 16; ++i) {
        const auto& d = engine.districts()[i];
        const auto& r = rows[i];
        EXPECT_EQ(d.districtID, static_cast<int64_t>(i));
        EXPECT_EQ(d.gridX, static_cast<int64_t>(i % 4));
        EXPECT_EQ(d.gridY, static_cast<int64_t>(i / 4));
        EXPECT_EQ(d.name, r.name);
        EXPECT_EQ(twoDecimals(d.supplyLevel01), r.supply) << i;
        EXPECT_EQ(twoDecimals(d.structuralIntegrity01), r.integrity) << i;
        EXPECT_EQ(d.acousticNoiseDB, r.noise) << i;
        EXPECT_EQ(twoDecimals(d.encounterMemoryHeat), r.heat) << i;
        EXPECT_EQ(d.dominantFaction, r.faction) << i;
        std::vector<float> influence(4, 0.2f);
        // The dominant faction's index is i % 4, the same cycle as the faction column. The four
        // influences sum to 1.25, so they are not shares of one.
        influence[i % 4] = 0.65f;
        EXPECT_EQ(d.factionInfluence, influence) << i;
        population += d.populationCount;
    }
    EXPECT_EQ(population, DSRLivingWorldEngine::persistentEntityCount);
}

TEST(LivingWorldEngine, FreshStateWeightsAndSeed) {
    const DSRLivingWorldEngine engine(nullptr, 0);
    EXPECT_EQ(engine.weatherPhase(), DSRWeatherPhase::goldenDusk);
    EXPECT_EQ(engine.simulatedHoursElapsed(), 0.0);
    EXPECT_TRUE(engine.historyEvents().empty());
    EXPECT_EQ(engine.totalMigrations() + engine.totalTerritoryFlips() + engine.totalDestructionEvents() +
                  engine.totalAcousticCascades(),
              0);
    EXPECT_EQ(engine.worldSeed(), 0u);
    EXPECT_EQ(engine.rngState(), 0u);  // a zero seed is not mixed

    // The sizes fit 256 policies with 16 inputs, 128 hidden values and 8 outputs each: 16 * 128 =
    // 2048 and 128 * 8 = 1024 weights, shared by the policies, with 256 * 16 = 4096 inputs below.
    ASSERT_EQ(engine.neuralW1().size(), 2048u);
    ASSERT_EQ(engine.neuralW2().size(), 1024u);
    EXPECT_EQ(engine.neuralW1()[0], -93 * 0.004f);
    EXPECT_FLOAT_EQ(engine.neuralW1()[0], -0.372f);
    EXPECT_FLOAT_EQ(engine.neuralW1()[3], -0.024f);
    EXPECT_FLOAT_EQ(engine.neuralW2()[0], -0.388f);
    const auto [lo, hi] = std::minmax_element(engine.neuralW1().begin(), engine.neuralW1().end());
    // Weights are whole multiples of 0.004, here from -100 to 99. The product can differ from the
    // decimal literal in its last bits, hence the tolerant float comparison.
    EXPECT_FLOAT_EQ(*lo, -0.4f);
    EXPECT_FLOAT_EQ(*hi, 0.396f);
    EXPECT_EQ(engine.neuralInputs(), std::vector<float>(4096, 0.0f));
    EXPECT_EQ(engine.neuralHidden().size(), 32768u);
    EXPECT_EQ(engine.neuralOutputs().size(), 2048u);

    EXPECT_EQ(kDSRWeatherPhaseTexts.fromText("RainStorm"), DSRWeatherPhase::rainStorm);
    EXPECT_FALSE(kDSRWeatherPhaseTexts.fromText("rainstorm").has_value());
    EXPECT_EQ(acousticMaskingDB(DSRWeatherPhase::rainStorm), 18.0f);
    EXPECT_EQ(visibility01(DSRWeatherPhase::denseBioFog), 0.35f);
}

TEST(LivingWorldEngine, ImpulsesClampLogAndIgnoreUnknownDistricts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    DSRLivingWorldEngine engine(nullptr, 7);
    const auto before = engine.districts();

    engine.injectDistrictImpulse(-1, 50, 0.5f, 0.5f);
    engine.injectDistrictImpulse(16, 50, 0.5f, 0.5f);
    EXPECT_EQ(engine.districts(), before);

    // Noise would reach 28 + 200 = 228 and stops at 115. Damage of 0.039 lowers integrity but is
    // under the 0.04 that counts as destruction, and heat has no lower bound: 0.03 - 0.5 stays
    // negative.
    engine.injectDistrictImpulse(3, 200, 0.039f, -0.5f);  // loud, lightly damaged, heat pushed below 0
    const auto& d3 = engine.districts()[3];
    EXPECT_EQ(d3.acousticNoiseDB, 115.0f);
    EXPECT_EQ(d3.structuralIntegrity01, before[3].structuralIntegrity01 - 0.039f);
    EXPECT_EQ(d3.encounterMemoryHeat, before[3].encounterMemoryHeat - 0.5f);
    EXPECT_EQ(engine.totalDestructionEvents(), 0);
    EXPECT_TRUE(engine.historyEvents().empty());

    // Exactly 0.04 already counts. Integrity goes from 0.81 to 0.77, and the log line shows the
    // value after the damage.
    engine.injectDistrictImpulse(5, 10, 0.04f, 0.1f);
    EXPECT_EQ(engine.totalDestructionEvents(), 1);
    ASSERT_EQ(engine.historyEvents().size(), 1u);
    EXPECT_EQ(engine.historyEvents()[0],
              (DSRWorldHistoryEvent{0.0, 5, "destruction", "Moynihan Concourse sustained structural damage (integrity 77%)"}));

    engine.injectDistrictImpulse(8, nan, nan, nan);  // NaN leaves each value at its bound
    EXPECT_EQ(engine.districts()[8].acousticNoiseDB, 115.0f);
    EXPECT_EQ(engine.districts()[8].structuralIntegrity01, 0.15f);
    EXPECT_EQ(engine.districts()[8].encounterMemoryHeat, 1.0f);

    // Repair has no upper bound, so integrity may pass 1; only the lower bound of 0.15 holds.
    engine.injectDistrictImpulse(9, 0, -0.5f, 0);  // negative damage repairs
    EXPECT_GT(engine.districts()[9].structuralIntegrity01, 1.0f);
    engine.injectDistrictImpulse(9, 0, 5.0f, 0);
    EXPECT_EQ(engine.districts()[9].structuralIntegrity01, 0.15f);

    for (int i = 0; i < 300; ++i) engine.injectDistrictImpulse(i % 16, 0, 0.05f, 0);
    EXPECT_EQ(engine.historyEvents().size(), DSRLivingWorldEngine::kMaxHistoryEvents);
    // One event came from district 5, one from the 5.0 damage and 300 from this loop; the NaN and
    // the repair added none. Damage to a district already at 0.15 still counts. The oldest entries
    // are dropped, so i = 44 (district 12) is now first and i = 299 (district 11) last.
    EXPECT_EQ(engine.totalDestructionEvents(), 302);
    EXPECT_EQ(engine.historyEvents().back().districtID, 299 % 16);
    EXPECT_EQ(engine.historyEvents().front().districtID, (300 - 256) % 16);
}

TEST(LivingWorldEngine, FrameWithoutDeviceAdvancesTheDistricts) {
    DSRLivingWorldEngine engine(nullptr, 0x5EED);
    const auto t = engine.stepIntegratedFrame({0, 0}, 1.0f / 60.0f, 15.0);
    EXPECT_EQ(t.visibleEntitiesNearCamera, 0);
    // The frame reports the loudest district as it was before the decay: 36 dB here, while the
    // district itself holds 22 dB afterwards.
    EXPECT_EQ(t.loudestDistrictID, 2);
    EXPECT_EQ(t.loudestDistrictDB, 36.0f);
    EXPECT_EQ(t.weatherPhase, DSRWeatherPhase::goldenDusk);
    EXPECT_GE(t.totalSimulationMs, t.neural256StepMs);
    EXPECT_DOUBLE_EQ(engine.simulatedHoursElapsed(), 0.25);
    // Noise decays by 14 dB per 15 minutes down to 18.
    EXPECT_EQ(engine.districts()[0].acousticNoiseDB, 18.0f);
    EXPECT_EQ(engine.districts()[2].acousticNoiseDB, 22.0f);
    // Identical rows per district, so every policy of a district agrees.
    const auto& out = engine.neuralOutputs();
    for (size_t o = 0; o < 8; ++o) EXPECT_EQ(out[o], out[16 * 8 + o]);
    for (const float h : engine.neuralHidden()) EXPECT_GE(h, 0.0f);
    EXPECT_NE(engine.rngState(), 0x5EEDu);

    // A zero step leaves time where it was; equal top noise goes to the lower index.
    engine.injectDistrictImpulse(6, 40, 0, 0);
    engine.injectDistrictImpulse(9, 40, 0, 0);
    const float n6 = engine.districts()[6].acousticNoiseDB;
    // The second impulse closes whatever gap is left, so the tie is exact. The assertion guards
    // it, because without a true tie the index check below would prove nothing.
    engine.injectDistrictImpulse(9, n6 - engine.districts()[9].acousticNoiseDB, 0, 0);
    ASSERT_EQ(engine.districts()[9].acousticNoiseDB, n6);
    const auto t2 = engine.stepIntegratedFrame({0, 0}, 1.0f / 60.0f, 0.0);
    EXPECT_EQ(t2.loudestDistrictID, 6);
    EXPECT_DOUBLE_EQ(engine.simulatedHoursElapsed(), 0.25);
}

TEST(LivingWorldEngine, ShortStepsNeitherCascadeNorLogMigrations) {
    DSRLivingWorldEngine engine(nullptr, 99);
    // The quietest district starts at 22 dB and so reaches 82. Twenty steps of a sixtieth of a
    // minute decay by only about 0.3 dB, so it is the step length, not silence, that keeps
    // cascades away.
    for (int64_t i = 0; i < 16; ++i) engine.injectDistrictImpulse(i, 60, 0, 0);  // everyone above 52 dB
    for (int i = 0; i < 20; ++i) engine.stepIntegratedFrame({0, 0}, 0.016f, 1.0 / 60.0);
    EXPECT_EQ(engine.totalAcousticCascades(), 0);
    EXPECT_GT(engine.totalMigrations(), 0);
    // Short steps count migrations in the total but write no history entry for them.
    for (const auto& e : engine.historyEvents()) EXPECT_NE(e.category, "migration");
    int64_t population = 0;
    for (const auto& d : engine.districts()) population += d.populationCount;
    EXPECT_EQ(population, 4096);
}

TEST(LivingWorldEngine, BackwardAndNonFiniteStepsStayInsideTheLists) {
    // Running time backwards makes the drifting faction index negative before it is wrapped.
    for (const double minutes : {-15.0, -600.0, -1e300, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(), 1e300}) {
        DSRLivingWorldEngine engine(nullptr, 3);
        for (int i = 0; i < 4; ++i) engine.stepIntegratedFrame({0, 0}, 0.016f, minutes);
        EXPECT_TRUE(std::isfinite(engine.simulatedHoursElapsed())) << minutes;
        int64_t population = 0;
        for (const auto& d : engine.districts()) {
            population += d.populationCount;
            EXPECT_GE(d.populationCount, 0);
            // A NaN influence fails both comparisons, so this check catches it as well as values
            // out of range.
            for (const float f : d.factionInfluence) EXPECT_TRUE(f >= 0.05f && f <= 1.0f) << minutes;
        }
        EXPECT_EQ(population, 4096) << minutes;
    }
}

TEST(LivingWorldEngine, AutonomousDayOfHistory) {
    DSRLivingWorldEngine a(nullptr, 0xD15C0);
    a.simulateAutonomousWorldHistory(24);
    EXPECT_DOUBLE_EQ(a.simulatedHoursElapsed(), 24.0);
    // A day is 96 quarter-hour steps, numbered 0 to 95; every seventh from step 2 does damage,
    // which makes (93 - 2) / 7 + 1 = 14.
    EXPECT_EQ(a.totalDestructionEvents(), 14);  // steps 2, 9, ..., 93
    EXPECT_EQ(a.weatherPhase(), DSRWeatherPhase::clearDawn);  // step 95 opens the fourth cycle (block 15)
    ASSERT_FALSE(a.historyEvents().empty());

    DSRLivingWorldEngine b(nullptr, 0xD15C0);
    b.simulateAutonomousWorldHistory(24);
    EXPECT_EQ(a.districts(), b.districts());
    EXPECT_EQ(a.historyEvents(), b.historyEvents());
    EXPECT_EQ(a.rngState(), b.rngState());

    // Pinned for this seed: a change here is a change of the simulation.
    EXPECT_EQ(a.totalMigrations(), 2051);
    EXPECT_EQ(a.totalTerritoryFlips(), 16);
    EXPECT_EQ(a.totalAcousticCascades(), 154);
    // With 162 entries the limit of 256 was not reached, so front() is really the first event of
    // the run. Its time of 0.5 hours is step 2 times 0.25.
    EXPECT_EQ(a.historyEvents().size(), 162u);
    EXPECT_EQ(a.historyEvents().front(),
              (DSRWorldHistoryEvent{0.5, 8, "destruction", "Greenwich Alley sustained structural damage (integrity 87%)"}));
    EXPECT_EQ(a.historyEvents()[1].summary, "15 entities migrated from Meatpacking Pier -> Greenwich Alley");

    DSRLivingWorldEngine c(nullptr, 1);
    // A request shorter than one step still runs a whole quarter-hour step, and so does NaN.
    c.simulateAutonomousWorldHistory(0.1);
    EXPECT_DOUBLE_EQ(c.simulatedHoursElapsed(), 0.25);
    c.simulateAutonomousWorldHistory(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(c.simulatedHoursElapsed(), 0.5);
}

}  // namespace
