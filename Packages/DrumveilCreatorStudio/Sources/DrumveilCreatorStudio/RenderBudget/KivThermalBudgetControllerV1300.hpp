#pragma once
// The thermal render budget: the machine's thermal state, power saving and the smoothed frame time
// turned into a render profile (frame rate, content scale, shadows, actor and simulation budgets).
// - `evaluateProfile` is a pure function of its three readings; `currentProfile` reads the thermal
//   zones and the power profile of this machine at each call (Platform/System) and keeps nothing.
// - Never fails; safe from any thread.

#include "Platform/Core/EnumText.hpp"
#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

enum class KivThermalTierV1300 { coolNominal, warmBalanced, hotConservation, criticalCoolDown };

inline constexpr auto kThermalTierTextV1300 = plat::makeEnumTextTable<KivThermalTierV1300>(
    std::pair{KivThermalTierV1300::coolNominal, std::string_view("coolNominal")},
    std::pair{KivThermalTierV1300::warmBalanced, std::string_view("warmBalanced")},
    std::pair{KivThermalTierV1300::hotConservation, std::string_view("hotConservation")},
    std::pair{KivThermalTierV1300::criticalCoolDown, std::string_view("criticalCoolDown")});

struct KivThermalRenderProfileV1300 {
    KivThermalTierV1300 tier = KivThermalTierV1300::coolNominal;
    int64_t preferredFPS = 60;
    bool enable2XMSAA = false;
    double contentScaleCap = 1.65;
    int64_t shadowMapPixels = 1024;
    bool allowDirectionalShadows = true;
    double floorReflectivity = 0;
    int64_t maxVisibleActors = 12;
    float actorCullDistanceMeters = 26;
    int64_t clothSimBudget = 4;
    int64_t hairSimBudget = 4;

    static constexpr auto jsonFields() {
        using R = KivThermalRenderProfileV1300;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("tier", &R::tier, kThermalTierTextV1300),
                                plat::field("preferredFPS", &R::preferredFPS),
                                plat::field("enable2XMSAA", &R::enable2XMSAA),
                                plat::field("contentScaleCap", &R::contentScaleCap),
                                plat::field("shadowMapPixels", &R::shadowMapPixels),
                                plat::field("allowDirectionalShadows", &R::allowDirectionalShadows),
                                plat::field("floorReflectivity", &R::floorReflectivity),
                                plat::field("maxVisibleActors", &R::maxVisibleActors),
                                plat::field("actorCullDistanceMeters", &R::actorCullDistanceMeters),
                                plat::field("clothSimBudget", &R::clothSimBudget),
                                plat::field("hairSimBudget", &R::hairSimBudget));
    }

    // Keys in field order; reading requires all eleven. Throws plat::JsonError.
    plat::ordered_json toJSON() const { return plat::writeRecord(*this); }
    static KivThermalRenderProfileV1300 fromJSON(const plat::ordered_json& object) {
        return plat::readRecord<KivThermalRenderProfileV1300>(object);
    }

    bool operator==(const KivThermalRenderProfileV1300&) const = default;
};

// The tier's text as a JSON string, and back (an unknown text throws plat::JsonError).
plat::ordered_json toJSON(KivThermalTierV1300 tier);
KivThermalTierV1300 thermalTierFromJSON(const plat::ordered_json& coded);

struct KivThermalBudgetControllerV1300 {
    KivThermalBudgetControllerV1300() = delete;

    // Frame times above this (ms) leave the cool tier.
    static constexpr double kWarmFrameMs = 22.0;

    // The first tier whose condition holds: critical thermal state; serious or power saving; fair or a
    // smoothed frame above 22 ms; otherwise cool. Thermal states are 0 nominal … 3 critical; any other
    // number counts as nominal.
    static KivThermalRenderProfileV1300 evaluateProfile(int64_t thermalState, bool isLowPowerMode, double smoothedFrameMs);
    // The same for this machine now: its thermal zones, and power saving from its power profile (off
    // where the machine has none).
    static KivThermalRenderProfileV1300 currentProfile(double smoothedFrameMs);
};
