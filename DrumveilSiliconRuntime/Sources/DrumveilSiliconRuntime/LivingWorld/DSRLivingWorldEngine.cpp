/*
 * Builds the starting state of the world: per-phase weather figures, 16 districts filled from
 * index formulas, and the weights and buffers of the shared perceptron. The seed only primes the
 * generator here, so districts and weights start the same for each seed. With a device, the queue
 * comes first, because seeding the crowd needs it.
 */
#include "DrumveilSiliconRuntime/LivingWorld/DSRLivingWorldEngine.hpp"

#include "DrumveilSiliconRuntime/LivingWorld/DSRGPUDrivenCrowdSim.hpp"

#include "Platform/GPU/Device.hpp"

#include <algorithm>

namespace {

constexpr std::array<const char*, 16> kDistrictNames = {
    "West Chelsea Docks", "Hudson Yards North", "Times Square Core",  "Midtown East",
    "Meatpacking Pier",   "Moynihan Concourse", "6th Ave Canyon",     "Bryant Civic Plaza",
    "Greenwich Alley",    "SoHo Cast-Iron",     "Bowery Market",      "Lower East Grid",
    "Battery Sea Wall",   "Harbor Bridge Ramp", "Fulton Quarantine",  "East River Safehouse",
};

struct WeatherTraits {
    float visibility01;
    float acousticMaskingDB;
};

// Rows are found through the phase's index in kDSRWeatherPhaseTexts, so their order must match
// that table.
constexpr std::array<WeatherTraits, 5> kWeatherTraits = {{
    {0.92f, 2.0f},   // clearDawn
    {0.85f, 4.0f},   // overcastNoon
    {0.78f, 5.0f},   // goldenDusk
    {0.45f, 18.0f},  // rainStorm
    {0.35f, 8.0f},   // denseBioFog
}};

}  // namespace

float visibility01(DSRWeatherPhase phase) { return kWeatherTraits[kDSRWeatherPhaseTexts.indexOf(phase)].visibility01; }

float acousticMaskingDB(DSRWeatherPhase phase) {
    return kWeatherTraits[kDSRWeatherPhaseTexts.indexOf(phase)].acousticMaskingDB;
}

DSRLivingWorldEngine::DSRLivingWorldEngine(std::shared_ptr<plat::gpu::Device> device, uint64_t worldSeed)
    : worldSeed_(worldSeed), rngState_(worldSeed) {
    if (device) {
        commandQueue_ = device->newCommandQueue("dsr living world");
        gpuCrowdSim_ = std::make_unique<DSRGPUDrivenCrowdSim>(device, persistentEntityCount);
        // Without a queue the crowd object still exists but stays unseeded, and stepAndCullCrowd
        // skips it.
        if (commandQueue_ && gpuCrowdSim_) gpuCrowdSim_->seedWorldAgents(commandQueue_);
    }

    const auto factions = kDSRWorldFactionTexts.allCases();
    districts_.reserve(districtCount);
    for (int64_t i = 0; i < districtCount; ++i) {
        DSRDistrictState d;
        d.districtID = i;
        d.gridX = i % districtGridDim;
        d.gridY = i / districtGridDim;
        d.name = kDistrictNames[static_cast<size_t>(i)];
        // The modulo spreads supplies over 0.45 to 0.94 without a random draw: district 1 gets
        // 0.17 + 0.45 = 0.62.
        d.supplyLevel01 = std::min(static_cast<float>((17 * i) % 50) * 0.01f + 0.45f, 1.0f);
        d.structuralIntegrity01 = std::min(static_cast<float>((13 * i) % 28) * 0.01f + 0.72f, 1.0f);
        d.acousticNoiseDB = static_cast<float>((7 * i) % 15) + 22.0f;
        d.populationCount = persistentEntityCount / districtCount;
        d.encounterMemoryHeat = static_cast<float>((11 * i) % 30) * 0.01f;
        d.dominantFaction = factions[static_cast<size_t>(i % 4)];
        d.factionInfluence.assign(4, 0.2f);
        // The largest influence belongs to the dominant faction set above, so the first frame does
        // not start from a mismatch that would count as a flip.
        d.factionInfluence[static_cast<size_t>(i % 4)] = 0.65f;
        districts_.push_back(std::move(d));
    }

    neuralInputs_.assign(activeNeuralPolicyCount * kPolicyInputs, 0.0f);
    neuralHidden_.assign(activeNeuralPolicyCount * kPolicyHidden, 0.0f);
    neuralOutputs_.assign(activeNeuralPolicyCount * kPolicyOutputs, 0.0f);
    neuralW1_.resize(kPolicyInputs * kPolicyHidden);
    for (int64_t j = 0; j < kPolicyInputs * kPolicyHidden; ++j) {
        // Weights fall between -0.4 and 0.396; j = 0 gives (7 - 100) × 0.004 = -0.372.
        neuralW1_[static_cast<size_t>(j)] = static_cast<float>((29 * j + 7) % 200 - 100) * 0.004f;
    }
    neuralW2_.resize(kPolicyHidden * kPolicyOutputs);
    for (int64_t j = 0; j < kPolicyHidden * kPolicyOutputs; ++j) {
        neuralW2_[static_cast<size_t>(j)] = static_cast<float>((19 * j + 3) % 200 - 100) * 0.004f;
    }
}

// Defined here because destroying the unique_ptr needs the complete crowd type, which the header
// only forward-declares.
DSRLivingWorldEngine::~DSRLivingWorldEngine() = default;
