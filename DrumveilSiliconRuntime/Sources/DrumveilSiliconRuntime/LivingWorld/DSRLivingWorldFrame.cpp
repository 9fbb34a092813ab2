// The integrated world frame, district impulses and the autonomous history of the living world.
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldEngine.hpp"

#include "DrumveilSiliconRuntime/LivingWorld/DSRGPUDrivenCrowdSim.hpp"
#include "DrumveilSiliconRuntime/Hardware/SingleThreadedBlas.hpp"

#include "Platform/GPU/Commands.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point a, Clock::time_point b) {
    // Rounds to whole microseconds, so 0.0012344 s is reported as 1.234 ms.
    const double seconds = std::chrono::duration<double>(b - a).count();
    return std::round(seconds * 1000.0 * 1000.0) / 1000.0;
}

// Index (j + trunc(hours × 2)) mod 4 into the four factions, always 0-3: simulated time may run
// backwards (negative hours) or be too large for an integer, and neither may index outside the list.
size_t driftedFactionIndex(int64_t j, double hours) {
    const double h = std::trunc(hours * 2.0);
    double r = std::isfinite(h) ? std::fmod(h, 4.0) : 0.0;  // exact, in (-4, 4)
    r += static_cast<double>(j % 4);
    const auto i = static_cast<int64_t>(r);
    // The remainder of a negative number is negative in C++, hence the added 4. At hours = -0.75
    // and j = 0, h is -1 and the result is 3; at 1.75 hours and j = 3, 3 + 3 = 6 gives 2.
    return static_cast<size_t>(((i % 4) + 4) % 4);
}

}  // namespace

// Autonomous impulses and faction drift share this one stream, so an added or dropped call changes
// every later draw and the history that follows from it.
uint64_t DSRLivingWorldEngine::nextRandom() {
    uint64_t x = rngState_;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    rngState_ = x;
    return x;
}

void DSRLivingWorldEngine::appendHistory(int64_t districtID, std::string category, std::string summary) {
    // The log runs oldest first, so a full one drops its front entry and stays at 256. The running
    // totals are separate counters and keep counting.
    if (historyEvents_.size() >= kMaxHistoryEvents) historyEvents_.erase(historyEvents_.begin());
    historyEvents_.push_back({std::round(simulatedHoursElapsed_ * 100.0) / 100.0, districtID, std::move(category),
                              std::move(summary)});
}

void DSRLivingWorldEngine::injectDistrictImpulse(int64_t districtID, float noiseDB, float structuralDamage01,
                                                 float encounterHeat) {
    if (districtID < 0 || districtID >= static_cast<int64_t>(districts_.size())) return;
    auto& d = districts_[static_cast<size_t>(districtID)];
    // fmin/fmax drop a NaN operand, so a NaN amount leaves the value at its bound.
    d.acousticNoiseDB = std::fmin(d.acousticNoiseDB + noiseDB, 115.0f);
    // Damage cannot push integrity below 0.15, the same floor a faction flip uses.
    d.structuralIntegrity01 = std::fmax(d.structuralIntegrity01 - structuralDamage01, 0.15f);
    d.encounterMemoryHeat = std::fmin(d.encounterMemoryHeat + encounterHeat, 1.0f);
    // Smaller damage still lowers integrity but is neither counted nor logged. A NaN amount fails
    // this test too.
    if (structuralDamage01 >= 0.04f) {
        totalDestructionEvents_ += 1;
        // A restored district may hold any float here; the text shows it within 0…100 %.
        const auto percent = static_cast<int64_t>(std::clamp(d.structuralIntegrity01, 0.0f, 1.0f) * 100.0f);
        appendHistory(districtID, "destruction",
                      d.name + " sustained structural damage (integrity " + std::to_string(percent) + "%)");
    }
}

// Fills one 16-value row per policy, then runs all 256 rows through the shared weights: 256×16 to
// 256×128, and on to 256×8. It reads the districts as they stand before this frame's district
// step. The outputs get no final clamp, so they may be negative and the district step has to
// handle that.
void DSRLivingWorldEngine::evaluatePolicies() {
    const float visibility = visibility01(weatherPhase_);
    const float masking = acousticMaskingDB(weatherPhase_);
    const auto dayFraction = static_cast<float>(std::fmod(simulatedHoursElapsed_, 24.0)) / 24.0f;
    for (int64_t p = 0; p < activeNeuralPolicyCount; ++p) {
        // Policies are dealt round the districts, 16 to each: policies 3, 19 and 35 all read
        // district 3. This needs at least 16 districts, which the constructor creates and restore
        // insists on.
        const auto& d = districts_[static_cast<size_t>(p % districtCount)];
        float* row = neuralInputs_.data() + p * kPolicyInputs;
        // Weather hides noise: 55 dB in a rain storm, with 18 dB of masking, is heard as 0.37.
        const float heard = (d.acousticNoiseDB - masking) / 100.0f;
        row[0] = d.supplyLevel01;
        row[1] = d.structuralIntegrity01;
        row[2] = heard >= 0.0f ? heard : 0.0f;  // NaN counts as 0 too
        row[3] = static_cast<float>(d.populationCount) / 512.0f;
        row[4] = d.encounterMemoryHeat;
        row[5] = visibility;
        for (size_t f = 0; f < 4; ++f) row[6 + f] = f < d.factionInfluence.size() ? d.factionInfluence[f] : 0.0f;
        row[10] = static_cast<float>(d.gridX) * 0.33f;
        row[11] = static_cast<float>(d.gridY) * 0.33f;
        row[12] = static_cast<float>(p % 8) * 0.14f;
        row[13] = dayFraction;
        row[14] = d.acousticNoiseDB > 55.0f ? 1.0f : 0.0f;
        // A constant input serves as the bias, letting the first weight matrix shift each hidden
        // unit without a separate bias vector.
        row[15] = 1.0f;
    }
    dsr::multiplyRowMajorInOrder(neuralInputs_.data(), neuralW1_.data(), neuralHidden_.data(),
                                 activeNeuralPolicyCount, kPolicyInputs, kPolicyHidden);
    // Keep what is at least 0; everything else (NaN included) becomes 0.
    for (float& h : neuralHidden_) h = h >= 0.0f ? h : 0.0f;
    dsr::multiplyRowMajorInOrder(neuralHidden_.data(), neuralW2_.data(), neuralOutputs_.data(),
                                 activeNeuralPolicyCount, kPolicyHidden, kPolicyOutputs);
}

void DSRLivingWorldEngine::stepDistrictsFromPolicies(double simulatedMinutesStep) {
    const double m = simulatedMinutesStep;
    // Time moves first, so the faction rotation and the history entries below use the new hour.
    simulatedHoursElapsed_ += m / 60.0;
    // The step scale is 1 for 15 simulated minutes. Its floor of 0.001 also covers zero and
    // negative steps, so districts keep changing slightly forward even when time stands still or
    // runs back.
    const auto g = static_cast<float>(std::max(m / 15.0, 0.001));
    const float masking = acousticMaskingDB(weatherPhase_);
    // The accumulators hold one entry per district of the grid.
    const auto count = std::min<int64_t>(static_cast<int64_t>(districts_.size()), districtCount);

    std::array<float, 16> consumption{};
    std::array<float, 16> pressure{};
    std::array<float, 16> momentum{};
    // Sums the votes of each district's 16 policies. Negative outputs are cut to 0 one policy at a
    // time, so one policy cannot cancel another's demand.
    for (int64_t p = 0; p < activeNeuralPolicyCount; ++p) {
        const auto d = static_cast<size_t>(p % districtCount);
        const float* out = neuralOutputs_.data() + p * kPolicyOutputs;
        const float faction = out[2] + out[3];
        consumption[d] += out[0] >= 0.0f ? out[0] : 0.0f;
        pressure[d] += out[1] >= 0.0f ? out[1] : 0.0f;
        momentum[d] += faction >= 0.0f ? faction : 0.0f;
    }

    // Noise is copied first because the loop overwrites it; otherwise a cascade could run through
    // several districts in one step, depending on their order. Population and supply are not
    // copied, so later districts see the migrations of earlier ones.
    std::array<float, 16> noiseBefore{};
    for (int64_t j = 0; j < count; ++j) noiseBefore[static_cast<size_t>(j)] = districts_[static_cast<size_t>(j)].acousticNoiseDB;

    for (int64_t j = 0; j < count; ++j) {
        auto& d = districts_[static_cast<size_t>(j)];
        const auto ju = static_cast<size_t>(j);

        // Loudest neighbour by the noise from before this step.
        int64_t target = -1;
        float level = 0.0f;
        const int64_t neighbours[4][2] = {{d.gridX - 1, d.gridY}, {d.gridX + 1, d.gridY}, {d.gridX, d.gridY - 1},
                                          {d.gridX, d.gridY + 1}};
        for (const auto& n : neighbours) {
            // The grid has edges and does not wrap: district 0 has only districts 1 and 4 as
            // neighbours, district 5 has 4, 6, 1 and 9.
            if (n[0] < 0 || n[0] >= districtGridDim || n[1] < 0 || n[1] >= districtGridDim) continue;
            const int64_t index = n[0] + districtGridDim * n[1];
            if (index >= count) continue;
            // The strict comparison keeps the first of equally loud neighbours, and target stays
            // -1 when none is above 0 dB.
            if (noiseBefore[static_cast<size_t>(index)] > level) {
                level = noiseBefore[static_cast<size_t>(index)];
                target = index;
            }
        }

        // Acoustic cascade from a loud neighbour.
        const float cascade = level - 22.0f - 0.45f * masking;
        // Only steps of at least 7.5 simulated minutes cascade. At golden dusk (masking 5) a 66 dB
        // neighbour gives 41.75, which lifts this district to at least 61.75 dB, so sound weakens
        // with each hop. The event counts even if the district was already louder.
        if (cascade > 12.0f && g >= 0.5f) {
            d.acousticNoiseDB = std::fmax(d.acousticNoiseDB, cascade + 20.0f);
            totalAcousticCascades_ += 1;
        }

        // Supplies.
        const float population = static_cast<float>(d.populationCount);
        // Repair income depends on integrity, and use depends on policy demand and population.
        // With g = 1, integrity 0.85, 256 people and no demand, supply changes by 0.0119 - 0.018 =
        // -0.0061.
        d.supplyLevel01 = std::fmin(d.supplyLevel01 + d.structuralIntegrity01 * 0.014f * g -
                                        (consumption[ju] * 0.006f + (population / 256.0f) * 0.018f) * g,
                                    1.0f);
        d.supplyLevel01 = std::fmax(d.supplyLevel01, 0.05f);

        // Migration towards the loudest neighbour.
        if (target >= 0) {
            auto& t = districts_[static_cast<size_t>(target)];
            const bool drawnByNoise = noiseBefore[static_cast<size_t>(target)] > 52.0f;
            // The 0.12 margin means a short district is drawn only to a clearly better one: 0.30
            // leaves for 0.45 but not for 0.40.
            const bool drawnBySupply = d.supplyLevel01 < 0.35f && d.supplyLevel01 + 0.12f < t.supplyLevel01;
            if (drawnByNoise || drawnBySupply) {
                const float k = (pressure[ju] * 2.0f + 6.0f) * g;
                // Migration leaves at least 48 behind: a population of 50 can lose 2, and one at
                // or below 48 loses none.
                const int64_t cap = std::max<int64_t>(d.populationCount - 48, 0);
                int64_t moved = 0;
                if (k >= 1.0f) {
                    // Compared as floats first: a huge k must not overflow the conversion.
                    moved = k >= static_cast<float>(cap) ? cap : std::min(static_cast<int64_t>(k), cap);
                } else {
                    // Populations are whole numbers, so a short step whose k is below 1 still
                    // moves one entity instead of rounding to nothing.
                    moved = d.populationCount > 48 ? 1 : 0;
                }
                if (moved > 0) {
                    // What leaves one district enters the other, so migration keeps the world's
                    // total population unchanged.
                    d.populationCount -= moved;
                    t.populationCount += moved;
                    totalMigrations_ += moved;
                    // Small or short-step moves count in the total but stay out of the log, which
                    // would otherwise soon push out older events.
                    if (g >= 0.5f && moved >= 4) {
                        appendHistory(target, "migration",
                                      std::to_string(moved) + " entities migrated from " + d.name + " -> " + t.name);
                    }
                }
            }
        }

        // Faction drift: one faction, rotating with the half-hours, gains; the others fade.
        if (d.factionInfluence.size() >= 4) {
            const size_t favoured = driftedFactionIndex(j, simulatedHoursElapsed_);
            const auto r = static_cast<float>(nextRandom() & 0xFFFFu);
            // With g = 1 and no momentum the boost lies between 0.04 and 0.09. The favoured
            // faction gains all of it and each other faction loses 0.32 of it, so influences are
            // not shares that sum to 1.
            const float boost = (momentum[ju] * 0.015f + 0.04f + (r / 65535.0f) * 0.05f) * g;
            for (size_t f = 0; f < 4; ++f) {
                float& v = d.factionInfluence[f];
                v = f == favoured ? std::fmin(v + boost, 1.0f) : std::fmax(v - boost * 0.32f, 0.05f);
            }
            size_t leader = 0;
            for (size_t f = 1; f < 4; ++f) {
                // A tie goes to the faction with the lower index, even if the other one currently
                // dominates.
                if (d.factionInfluence[f] > d.factionInfluence[leader]) leader = f;
            }
            const DSRWorldFaction newFaction = kDSRWorldFactionTexts.allCases()[leader];
            if (newFaction != d.dominantFaction) {
                const DSRWorldFaction old = d.dominantFaction;
                d.dominantFaction = newFaction;
                // A takeover costs the district 0.03 integrity and adds 0.18 heat, which the
                // policies read in the next frame.
                d.structuralIntegrity01 = std::fmax(d.structuralIntegrity01 - 0.03f, 0.15f);
                d.encounterMemoryHeat = std::fmin(d.encounterMemoryHeat + 0.18f, 1.0f);
                totalTerritoryFlips_ += 1;
                appendHistory(j, "faction_flip",
                              d.name + ": " + std::string(kDSRWorldFactionTexts.text(newFaction)) + " displaced " +
                                  std::string(kDSRWorldFactionTexts.text(old)));
            }
        } else {
            nextRandom();  // the generator still advances once per district
        }

        // Decay.
        d.acousticNoiseDB = std::fmax(d.acousticNoiseDB - 14.0f * g, 18.0f);
        const float heat = d.encounterMemoryHeat - 0.015f * g;
        d.encounterMemoryHeat = heat < 0.0f ? 0.0f : heat;
    }
}

int64_t DSRLivingWorldEngine::stepAndCullCrowd(std::array<float, 2> playerPos, std::array<float, 2> alarmPos,
                                               float alarmRadius, float dtSeconds) {
    if (!gpuCrowdSim_ || !commandQueue_ || !gpuCrowdSim_->isComplete()) return 0;
    DSRGPUDrivenCrowdSim& crowd = *gpuCrowdSim_;
    const auto n = static_cast<uint32_t>(std::min<int64_t>(crowd.agentCount(), persistentEntityCount));
    // The parameters must be in place before the commit below, since the GPU work reads them.
    crowd.writeParams({playerPos, alarmPos, alarmRadius, visibility01(weatherPhase_), dtSeconds, n});
    auto commandBuffer = commandQueue_->commandBuffer();
    if (!commandBuffer) return 0;
    auto encoder = commandBuffer->computeCommandEncoder();
    if (!encoder) return 0;
    crowd.encodeStepAndCull(*encoder, n);
    encoder->endEncoding();
    commandBuffer->commit();
    // The visible count is valid only once the GPU has finished. This wait is therefore part of
    // gpuCrowdStepMs.
    commandBuffer->waitUntilCompleted();
    return crowd.readVisibleCount();
}

// Finds the loudest district, steps the crowd towards that alarm, evaluates the policies and then
// advances the districts. dtSeconds reaches only the crowd, while simulatedMinutesStep drives only
// the districts, so the two clocks can run at different rates. The reported loudest district is
// the one from before the district step.
DSRLivingWorldStepTelemetry DSRLivingWorldEngine::stepIntegratedFrame(std::array<float, 2> playerPos,
                                                                      float dtSeconds,
                                                                      double simulatedMinutesStep) {
    if (!std::isfinite(simulatedMinutesStep)) simulatedMinutesStep = 0.0;
    const auto t0 = Clock::now();

    int64_t loudestID = 0;
    float loudestDB = 0.0f;
    for (const auto& d : districts_) {
        if (d.acousticNoiseDB > loudestDB) {
            loudestDB = d.acousticNoiseDB;
            loudestID = d.districtID;
        }
    }
    int64_t ax = 0;
    int64_t ay = 0;
    if (loudestID >= 0 && loudestID < static_cast<int64_t>(districts_.size())) {
        // Moves the 4×4 grid so that it is centred on the world origin. With cells 90 units wide,
        // column 0 has its centre at -135 and column 3 at 135.
        ax = districts_[static_cast<size_t>(loudestID)].gridX - 2;
        ay = districts_[static_cast<size_t>(loudestID)].gridY - 2;
    }

    const auto t1 = Clock::now();
    const std::array<float, 2> alarmPos{static_cast<float>(ax) * 90.0f + 45.0f, static_cast<float>(ay) * 90.0f + 45.0f};
    // The alarm reaches further the louder the district is: 80 dB gives a radius of 72, and
    // anything quiet still gets 20.
    const float alarmRadius = std::max(loudestDB * 0.9f, 20.0f);
    const int64_t visible = stepAndCullCrowd(playerPos, alarmPos, alarmRadius, dtSeconds);
    const auto t2 = Clock::now();

    const auto t3 = Clock::now();
    evaluatePolicies();
    const auto t4 = Clock::now();

    const auto t5 = Clock::now();
    stepDistrictsFromPolicies(simulatedMinutesStep);
    const auto t6 = Clock::now();
    const auto t7 = Clock::now();

    DSRLivingWorldStepTelemetry telemetry;
    telemetry.gpuCrowdStepMs = millisecondsBetween(t1, t2);
    telemetry.neural256StepMs = millisecondsBetween(t3, t4);
    telemetry.districtEcologyMs = millisecondsBetween(t5, t6);
    telemetry.totalSimulationMs = millisecondsBetween(t0, t7);
    telemetry.visibleEntitiesNearCamera = visible;
    telemetry.loudestDistrictID = loudestID;
    telemetry.loudestDistrictDB = std::round(loudestDB * 10.0f) / 10.0f;
    telemetry.weatherPhase = weatherPhase_;
    return telemetry;
}

void DSRLivingWorldEngine::simulateAutonomousWorldHistory(double hours) {
    // Four frames make an hour, so 24 hours run 96 frames. A negative count, or one that rounds to
    // 0 such as 0.1 hours, still runs one.
    const double rounded = std::round(hours * 4.0);
    // A non-finite count runs one frame rather than never ending or overflowing.
    const int64_t steps = std::isfinite(rounded) && rounded >= 1.0 ? static_cast<int64_t>(std::min(rounded, 9.0e18)) : 1;
    const auto phases = kDSRWeatherPhaseTexts.allCases();
    for (int64_t k = 0; k < steps; ++k) {
        // Each phase lasts 6 frames, or 90 simulated minutes, and the cycle repeats after 7.5
        // hours. Every call starts again at the first phase and leaves the last one used in place:
        // clear dawn after 24 hours.
        weatherPhase_ = phases[static_cast<size_t>((k / 6) % 5)];
        // Impulses fall on frames 2, 9, 16 and so on, 14 of them in 96 frames.
        if (k % 7 == 2) {
            const auto r = static_cast<double>(nextRandom() & 0xFFFFu);
            // Scaling by 15.99 rather than 16 keeps the largest draw, 65535, at district 15 after
            // truncation.
            const auto district = static_cast<int64_t>(r / 65535.0 * 15.99);
            // Applied before the frame, so the crowd alarm, the policies and the cascades respond
            // to it at once. Damage of 0.05 is above the 0.04 limit, so each impulse also records
            // a destruction event.
            injectDistrictImpulse(district, 44.0f, 0.05f, 0.22f);
        }
        stepIntegratedFrame({0.0f, 0.0f}, 0.01667f, 15.0);
    }
}
