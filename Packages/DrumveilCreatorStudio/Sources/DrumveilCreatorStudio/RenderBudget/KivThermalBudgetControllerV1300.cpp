/*
 * Chooses one of four fixed render profiles by testing heat, power saving and frame time from the
 * most severe condition down. The live variant only gathers the host's readings and passes them to
 * the pure one, so both follow the same rules. Tier text is written and read through one table,
 * which keeps the two directions in step.
 */
#include "DrumveilCreatorStudio/RenderBudget/KivThermalBudgetControllerV1300.hpp"

#include "Platform/System/HostFacts.hpp"

#include <array>
#include <cstddef>

namespace {

using Tier = KivThermalTierV1300;

// One profile per tier, in the tiers' order. Multisampling and floor reflections stay off in all of them.
constexpr std::array<KivThermalRenderProfileV1300, 4> kProfiles{{
    {Tier::coolNominal, 60, false, 1.65, 1024, true, 0, 12, 26, 4, 4},
    {Tier::warmBalanced, 60, false, 1.45, 1024, true, 0, 9, 21, 2, 2},
    {Tier::hotConservation, 45, false, 1.25, 512, true, 0, 6, 16, 1, 1},
    {Tier::criticalCoolDown, 30, false, 1.0, 512, false, 0, 4, 12, 0, 0},
}};

// The tier's enum value is the row index, without a bounds check: a new tier needs its own row at
// the same position.
constexpr const KivThermalRenderProfileV1300& profileOf(Tier tier) { return kProfiles[static_cast<size_t>(tier)]; }

constexpr int64_t kFair = 1;
constexpr int64_t kSerious = 2;
constexpr int64_t kCritical = 3;

}  // namespace

plat::ordered_json toJSON(KivThermalTierV1300 tier) {
    return plat::jsonkind::Enumeration<decltype(kThermalTierTextV1300)>{kThermalTierTextV1300}.write<plat::ordered_json>(tier);
}

KivThermalTierV1300 thermalTierFromJSON(const plat::ordered_json& coded) {
    return plat::jsonkind::Enumeration<decltype(kThermalTierTextV1300)>{kThermalTierTextV1300}.read(coded, "tier");
}

KivThermalRenderProfileV1300 KivThermalBudgetControllerV1300::evaluateProfile(int64_t thermalState, bool isLowPowerMode,
                                                                              double smoothedFrameMs) {
    if (thermalState == kCritical) return profileOf(Tier::criticalCoolDown);
    // Must follow the critical test, or power saving would lift a critical machine to this milder
    // tier. Power saving with a fair state and 30 ms frames still ends here.
    if (thermalState == kSerious || isLowPowerMode) return profileOf(Tier::hotConservation);
    if (thermalState == kFair || smoothedFrameMs > kWarmFrameMs) return profileOf(Tier::warmBalanced);
    return profileOf(Tier::coolNominal);
}

KivThermalRenderProfileV1300 KivThermalBudgetControllerV1300::currentProfile(double smoothedFrameMs) {
    // The cast relies on the host numbering its states like the constants above.
    const auto state = static_cast<int64_t>(plat::host::readThermalState("/"));
    const bool powerSaving = plat::host::readPowerSaving("/").value_or(false);
    return evaluateProfile(state, powerSaving, smoothedFrameMs);
}
