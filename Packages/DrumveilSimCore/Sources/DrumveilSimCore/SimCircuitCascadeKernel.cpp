/*
 * Turns a list of placed chips into a score by walking them once in board order, adding up
 * compute, multiplying up a bonus and summing watts, with one step record per chip. Each chip's
 * kind picks a row of the statistics table, and the chips on the four cells around it decide
 * whether one synergy raises its bonus. Heat and throttling are worked out only after the walk,
 * because they depend on the whole board's watts. The comparisons and JSON functions at the end
 * serve the result records.
 */
#include "DrumveilSimCore/SimCircuitCascadeKernel.hpp"

#include "Platform/Core/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string_view>

namespace {

// A negative wattsDraw takes load off the board instead of adding to it.
struct KindStats {
    double baseFlops;
    double multBonus;
    double wattsDraw;
    int64_t shopCostUSD;
};

// In the order of the kinds' declaration.
constexpr std::array<KindStats, 8> kStats{{
    {120, 1.25, 4, 3},
    {240, 1.6, 5.5, 5},
    {650, 2.4, 14, 8},
    {40, 1.15, -16, 6},
    {180, 2.8, 18, 7},
    {310, 2.1, 7, 9},
    {920, 3.5, 22, 14},
    {410, 2.25, -8, 11},
}};

// The kind's number is used directly as the table index, so a kind added to the enum needs its row
// here at the same position.
const KindStats& stats(SimChipModuleKind kind) { return kStats[static_cast<size_t>(kind)]; }

constexpr double kTierStep = 0.65;
constexpr double kThrottleTempC = 95;
constexpr double kThrottleFactor = 0.55;
constexpr double kDegreesPerWatt = 1.12;
constexpr double kLeastWatts = 4;

struct Synergy {
    std::string_view name;
    double factor;
};
// Each factor stands twice, as a number and inside the displayed text, so a change has to touch
// both.
constexpr Synergy kZeroStall{"ZERO-STALL L2 FEED (\u00D71.85)", 1.85};
constexpr Synergy kSubZero{"SUB-ZERO OVERCLOCK (\u00D72.10)", 2.10};
constexpr Synergy kOpticalMesh{"OPTICAL MESH BUS (\u00D71.75)", 1.75};
constexpr Synergy kEntangled{"ENTANGLED TENSOR CASCADE (\u00D72.50)", 2.50};
constexpr Synergy kPaired{"PAIRED SILICON CLUSTER (\u00D71.35)", 1.35};

// Who sits next to a chip: one bit per kind present, and how many there are.
struct Neighbourhood {
    uint32_t kinds = 0;
    int64_t count = 0;
    bool has(SimChipModuleKind kind) const { return (kinds >> static_cast<uint32_t>(kind)) & 1u; }
};

// Gives at most one synergy per chip, or null. The kind's own rule is tried first, and a miss
// falls through to the pairing rule: an amxTensorCore beside both an l2CacheTile and another
// amxTensorCore gets 1.85, beside only the other core 1.35. The benefit is one-sided, as the
// l2CacheTile gains nothing from the core.
const Synergy* findSynergy(SimChipModuleKind kind, const Neighbourhood& n) {
    using K = SimChipModuleKind;
    switch (kind) {
        case K::amxTensorCore:
            if (n.has(K::l2CacheTile)) return &kZeroStall;
            break;
        case K::overclockBus:
            if (n.has(K::cryoHeatPipe) || n.has(K::superconductor)) return &kSubZero;
            break;
        case K::photonicBridge:
            // Counts chips rather than sides or kinds, so two chips stacked on one adjacent cell
            // are enough.
            if (n.count >= 2) return &kOpticalMesh;
            break;
        case K::quantumJunction:
            if (n.has(K::superconductor) || n.has(K::amxTensorCore)) return &kEntangled;
            break;
        default:
            break;
    }
    return n.has(kind) ? &kPaired : nullptr;
}

// (tier − 1) × 0.65 + 1, with tier − 1 formed exactly even for the lowest 64-bit tier.
double tierFactor(int64_t tier) {
    // Subtracting 1 from the lowest tier would overflow, so its result is given directly as −2^63,
    // the double nearest to −2^63 − 1. Tier 1 gives 1 and tier 3 gives 2 × 0.65 + 1 = 2.3.
    const double less1 = tier == std::numeric_limits<int64_t>::min() ? -0x1p63 : static_cast<double>(tier - 1);
    return less1 * kTierStep + 1;
}

struct Cell {
    int64_t row;
    int64_t col;
    friend bool operator<(const Cell& a, const Cell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; }
};

}  // namespace

double baseFlops(SimChipModuleKind kind) { return stats(kind).baseFlops; }
double multBonus(SimChipModuleKind kind) { return stats(kind).multBonus; }
double wattsDraw(SimChipModuleKind kind) { return stats(kind).wattsDraw; }
int64_t shopCostUSD(SimChipModuleKind kind) { return stats(kind).shopCostUSD; }

// Example at 25 degrees with relic 1: a tier 1 amxTensorCore at (0, 0) adds 650 and applies 2.4 ×
// 1.85 = 4.44, for a running total of 2886. A tier 1 l2CacheTile at (0, 1) brings the sum to 890
// and the multiplier to 7.104, for 6323. They draw 19.5 W, giving 46.84 degrees and no throttling.
// An empty board scores 0 but still reports the least watts.
SimCascadeEvaluation SimCircuitCascadeKernel::evaluateBoard(const std::vector<SimPlacedChip>& chips,
                                                            double ambientTempC, double relicMultiplier) {
    // Board order, kept as indices into the caller's list; the sorted cells answer "who is at (r, c)".
    std::vector<size_t> board(chips.size());
    std::iota(board.begin(), board.end(), size_t{0});
    std::stable_sort(board.begin(), board.end(), [&](size_t a, size_t b) {
        return Cell{chips[a].row, chips[a].col} < Cell{chips[b].row, chips[b].col};
    });
    // cells[i] is the position of chips[board[i]]. Both lists must keep this shared order, since
    // the search below turns a place in cells into an index into board.
    std::vector<Cell> cells(board.size());
    for (size_t i = 0; i < board.size(); ++i) cells[i] = {chips[board[i]].row, chips[board[i]].col};

    // Neighbours are the chips one row or one column away with another identity. Stepping to a
    // neighbouring cell only where one exists keeps every coordinate in range.
    const auto neighbourhood = [&](const SimPlacedChip& chip) {
        Neighbourhood n;
        const auto visit = [&](Cell cell) {
            // The range can hold several chips, because nothing stops chips from sharing a cell.
            // The binary search relies on the same ordering that sorted the board.
            const auto [first, last] = std::equal_range(cells.begin(), cells.end(), cell);
            for (auto it = first; it != last; ++it) {
                const SimPlacedChip& other = chips[board[static_cast<size_t>(it - cells.begin())]];
                // The chip's own cell is not visited, so this test drops separate entries that
                // carry the same identity, not the chip itself.
                if (plat::canonicallyEquivalent(other.id, chip.id)) continue;
                n.kinds |= 1u << static_cast<uint32_t>(other.kind);
                ++n.count;
            }
        };
        constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
        constexpr int64_t highest = std::numeric_limits<int64_t>::max();
        if (chip.row != lowest) visit({chip.row - 1, chip.col});
        if (chip.row != highest) visit({chip.row + 1, chip.col});
        if (chip.col != lowest) visit({chip.row, chip.col - 1});
        if (chip.col != highest) visit({chip.row, chip.col + 1});
        return n;
    };

    SimCascadeEvaluation result;
    // A relic below 1 cannot lower the score: 0.5 starts the multiplier at 1.
    double mult = relicMultiplier > 1 ? relicMultiplier : 1;  // NaN also gives 1
    double flops = 0;
    double watts = 0;
    result.steps.reserve(board.size());
    for (const size_t index : board) {
        const SimPlacedChip& chip = chips[index];
        const KindStats& s = stats(chip.kind);
        const double factor = tierFactor(chip.tier);
        const double added = factor * s.baseFlops;
        double applied = s.multBonus;
        const Synergy* synergy = findSynergy(chip.kind, neighbourhood(chip));
        if (synergy) {
            applied = applied * synergy->factor;
            ++result.synergyCount;
        }
        flops = flops + added;
        mult = mult * applied;
        // Cooling stays fixed whatever the tier, while the other kinds' draw grows with it. A new
        // kind with negative watts must be listed here, or its tier would scale its cooling too.
        const bool cooling = chip.kind == SimChipModuleKind::cryoHeatPipe || chip.kind == SimChipModuleKind::superconductor;
        watts = cooling ? watts + s.wattsDraw : watts + s.wattsDraw * factor;

        SimCascadeChainStep step;
        step.chipID = chip.id;
        step.row = chip.row;
        step.col = chip.col;
        step.label = displayText(chip.kind);
        step.addedFlops = added;
        step.appliedMult = applied;
        // Uses the sums up to and including this chip, so a later chip's multiplier also lifts the
        // compute added before it.
        step.runningTotalGFLOPS = std::round(flops * mult);
        if (synergy) step.synergyName = std::string(synergy->name);
        result.steps.push_back(std::move(step));
    }
    // The floor keeps strong cooling from pulling the die below ambient: a lone tier 1
    // cryoHeatPipe sums to −16 W but counts as 4 W, which is 4.48 degrees above ambient.
    result.netWatts = std::max(watts, kLeastWatts);
    result.dieTempC = ambientTempC + result.netWatts * kDegreesPerWatt;
    result.thermalThrottled = result.dieTempC > kThrottleTempC;
    // Starts again from the unrounded product, so throttling does not build on an already rounded
    // running total. Without throttling this equals the last step's running total.
    result.totalGFLOPS = std::round(flops * mult * (result.thermalThrottled ? kThrottleFactor : 1.0));
    result.totalMultiplier = mult;
    return result;
}

bool operator==(const SimCascadeChainStep& a, const SimCascadeChainStep& b) {
    // A missing name differs from an empty one, and the texts are read only when both are present.
    const bool namesEqual = a.synergyName.has_value() == b.synergyName.has_value() &&
                            (!a.synergyName || plat::canonicallyEquivalent(*a.synergyName, *b.synergyName));
    return plat::canonicallyEquivalent(a.chipID, b.chipID) && a.row == b.row && a.col == b.col &&
           plat::canonicallyEquivalent(a.label, b.label) && a.addedFlops == b.addedFlops &&
           a.appliedMult == b.appliedMult && a.runningTotalGFLOPS == b.runningTotalGFLOPS && namesEqual;
}

// Numbers must match exactly, without tolerance, and steps must match in order.
bool operator==(const SimCascadeEvaluation& a, const SimCascadeEvaluation& b) {
    return a.totalGFLOPS == b.totalGFLOPS && a.totalMultiplier == b.totalMultiplier && a.netWatts == b.netWatts &&
           a.dieTempC == b.dieTempC && a.thermalThrottled == b.thermalThrottled && a.synergyCount == b.synergyCount &&
           a.steps == b.steps;
}

plat::json toJSON(const SimCascadeChainStep& step) { return plat::writeRecord(step); }
plat::json toJSON(const SimCascadeEvaluation& evaluation) { return plat::writeRecord(evaluation); }

SimCascadeChainStep simCascadeChainStepFromJSON(const plat::json& object) {
    return plat::readRecord<SimCascadeChainStep>(object);
}

SimCascadeEvaluation simCascadeEvaluationFromJSON(const plat::json& object) {
    return plat::readRecord<SimCascadeEvaluation>(object);
}
