#pragma once
// The thermal and memory governor: the machine's thermal state, power saving and the process's memory
// pressure turned into one workload budget (tier, render scale, CPU task cap, optional-work switches).
// - `budgetFor` is a pure function of its readings, so every rule can be checked without the machine in
//   that state; `currentBudget` takes the readings live (thermal zones, power profile, footprint) at
//   each call and keeps nothing between calls.
// - Never fails; safe from any thread.

#include "DrumveilSiliconRuntime/Hardware/DSRHardwareCapabilityManifest.hpp"

#include "Platform/Core/EnumText.hpp"
#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>

enum class DSRThermalTier { fullPerformance, balancedSustained, thermalConservation, emergencyThrottle };

inline constexpr auto kDSRThermalTierTexts = plat::makeEnumTextTable<DSRThermalTier>(
    std::pair{DSRThermalTier::fullPerformance, std::string_view("fullPerformance")},
    std::pair{DSRThermalTier::balancedSustained, std::string_view("balancedSustained")},
    std::pair{DSRThermalTier::thermalConservation, std::string_view("thermalConservation")},
    std::pair{DSRThermalTier::emergencyThrottle, std::string_view("emergencyThrottle")});

struct DSRWorkloadBudget {
    DSRThermalTier tier = DSRThermalTier::fullPerformance;
    std::string thermalState = "nominal";
    bool isLowPowerMode = false;
    float renderResolutionScale = 1.0f;
    int64_t maxConcurrentCPUTasks = 2;
    bool allowOptionalRayTracing = false;
    bool allowBackgroundLocalInference = true;
    double memoryPressureRatio = 0;
    double physFootprintMB = 0;

    static constexpr auto jsonFields() {
        using R = DSRWorkloadBudget;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("tier", &R::tier, kDSRThermalTierTexts),
                                plat::field("thermalState", &R::thermalState),
                                plat::field("isLowPowerMode", &R::isLowPowerMode),
                                plat::field("renderResolutionScale", &R::renderResolutionScale),
                                plat::field("maxConcurrentCPUTasks", &R::maxConcurrentCPUTasks, plat::wholeNumber),
                                plat::field("allowOptionalRayTracing", &R::allowOptionalRayTracing),
                                plat::field("allowBackgroundLocalInference", &R::allowBackgroundLocalInference),
                                plat::field("memoryPressureRatio", &R::memoryPressureRatio),
                                plat::field("physFootprintMB", &R::physFootprintMB));
    }

    // All nine members, always.
    plat::json toJSON() const;
    // All nine required; an unknown tier text fails. Throws plat::JsonError.
    static DSRWorkloadBudget fromJSON(const plat::json& object);
    bool operator==(const DSRWorkloadBudget&) const = default;
};

// What the governor reads from the machine at the moment of a call.
struct DSRGovernorReadings {
    int64_t thermalState = 0;  // 0 nominal … 3 critical; other values are "unknown"
    bool isLowPowerMode = false;
    uint64_t footprintBytes = 0;       // 0 when it cannot be read
    uint64_t physicalMemoryBytes = 0;  // the process information's physical memory
    int64_t processorCount = 1;

    static DSRGovernorReadings live();
};

struct DSRThermalAndMemoryGovernor {
    DSRThermalAndMemoryGovernor() = delete;

    // The budget for the machine now; the manifest, when given, refines the memory budget, the worker
    // count and the ray-tracing switch (its own snapshot of thermal state and memory is not used).
    static DSRWorkloadBudget currentBudget(const std::optional<DSRHardwareCapabilityManifest>& manifest = std::nullopt);
    static DSRWorkloadBudget budgetFor(const DSRGovernorReadings& readings,
                                       const std::optional<DSRHardwareCapabilityManifest>& manifest);
};
