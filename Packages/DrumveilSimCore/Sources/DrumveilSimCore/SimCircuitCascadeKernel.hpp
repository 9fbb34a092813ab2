#pragma once
// Scores a board of placed chips: raw compute scaled by tier, a running multiplier that every chip
// raises (more when it sits next to the right partner), power draw, die temperature and throttling.
// Pure and deterministic; callable from any thread. Rows, columns and tiers of any 64-bit value are
// scored without integer overflow: adjacency is decided without subtracting coordinates.

#include "DrumveilSimCore/SimCorePlatformPortable.hpp"

#include <optional>
#include <string>
#include <vector>

// Statistics of the chip kinds.
double baseFlops(SimChipModuleKind kind);
double multBonus(SimChipModuleKind kind);
double wattsDraw(SimChipModuleKind kind);
int64_t shopCostUSD(SimChipModuleKind kind);

struct SimCascadeChainStep {
    std::string chipID;
    int64_t row = 0;
    int64_t col = 0;
    std::string label;
    double addedFlops = 0;
    double appliedMult = 0;
    double runningTotalGFLOPS = 0;  // before throttling
    std::optional<std::string> synergyName;

    // synergyName is written only when present; null reads as none.
    static constexpr auto jsonFields() {
        using R = SimCascadeChainStep;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("chipID", &R::chipID),
                                plat::field("row", &R::row),
                                plat::field("col", &R::col),
                                plat::field("label", &R::label),
                                plat::field("addedFlops", &R::addedFlops),
                                plat::field("appliedMult", &R::appliedMult),
                                plat::field("runningTotalGFLOPS", &R::runningTotalGFLOPS),
                                plat::field("synergyName", &R::synergyName, plat::nullAsAbsent));
    }

    friend bool operator==(const SimCascadeChainStep& a, const SimCascadeChainStep& b);
};

struct SimCascadeEvaluation {
    double totalGFLOPS = 0;  // after throttling
    double totalMultiplier = 1;
    double netWatts = 0;
    double dieTempC = 0;
    bool thermalThrottled = false;
    int64_t synergyCount = 0;
    std::vector<SimCascadeChainStep> steps;  // board order

    static constexpr auto jsonFields() {
        using R = SimCascadeEvaluation;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("totalGFLOPS", &R::totalGFLOPS),
                                plat::field("totalMultiplier", &R::totalMultiplier),
                                plat::field("netWatts", &R::netWatts),
                                plat::field("dieTempC", &R::dieTempC),
                                plat::field("thermalThrottled", &R::thermalThrottled),
                                plat::field("synergyCount", &R::synergyCount),
                                plat::field("steps", &R::steps));
    }

    friend bool operator==(const SimCascadeEvaluation& a, const SimCascadeEvaluation& b);
};

namespace SimCircuitCascadeKernel {

// Board order is row, then column, stable between chips on one cell. Never fails.
SimCascadeEvaluation evaluateBoard(const std::vector<SimPlacedChip>& chips, double ambientTempC, double relicMultiplier);

}  // namespace SimCircuitCascadeKernel

plat::json toJSON(const SimCascadeChainStep& step);
plat::json toJSON(const SimCascadeEvaluation& evaluation);
SimCascadeChainStep simCascadeChainStepFromJSON(const plat::json& object);
SimCascadeEvaluation simCascadeEvaluationFromJSON(const plat::json& object);
