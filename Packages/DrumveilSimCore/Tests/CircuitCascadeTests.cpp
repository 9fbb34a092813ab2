/*
 * Checks how evaluateBoard turns placed chips into steps and board totals. The kernel walks the
 * chips by row, then by column; each step adds its chip's flops to a sum and its factor to a
 * shared product, and the running total is that sum times that product, rounded to a whole number.
 * Watts, die temperature and the throttled flag describe the board as a whole. Tables of small
 * boards cover these sums and the neighbour bonuses, one five-chip board is traced step by step,
 * and the last tests cover extreme integers and the JSON form.
 */
#include "DrumveilSimCore/SimCircuitCascadeKernel.hpp"

#include "Platform/Core/Tests/JsonRecordChecks.hpp"
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace {

using K = SimChipModuleKind;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

const std::string kZeroStall = "ZERO-STALL L2 FEED (\u00D71.85)";
const std::string kSubZero = "SUB-ZERO OVERCLOCK (\u00D72.10)";
const std::string kOptical = "OPTICAL MESH BUS (\u00D71.75)";
const std::string kEntangled = "ENTANGLED TENSOR CASCADE (\u00D72.50)";
const std::string kPaired = "PAIRED SILICON CLUSTER (\u00D71.35)";

// Tier 1 is the neutral default: flops scale by (tier − 1) × 0.65 + 1, which is 1 there.
SimPlacedChip chip(const char* id, K kind, int64_t row, int64_t col, int64_t tier = 1) {
    return SimPlacedChip(id, kind, row, col, tier);
}

TEST(CircuitCascade, KindStatistics) {
    // Negative watts mark kinds that cool: they are summed with the others and lower the board's
    // net draw.
    struct Row { K kind; double flops, mult, watts; int64_t cost; };
    const Row rows[] = {
        {K::transistorArray, 120, 1.25, 4, 3},   {K::l2CacheTile, 240, 1.6, 5.5, 5},  {K::amxTensorCore, 650, 2.4, 14, 8},
        {K::cryoHeatPipe, 40, 1.15, -16, 6},     {K::overclockBus, 180, 2.8, 18, 7},  {K::photonicBridge, 310, 2.1, 7, 9},
        {K::quantumJunction, 920, 3.5, 22, 14},  {K::superconductor, 410, 2.25, -8, 11},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(baseFlops(r.kind), r.flops);
        EXPECT_EQ(multBonus(r.kind), r.mult);
        EXPECT_EQ(wattsDraw(r.kind), r.watts);
        EXPECT_EQ(shopCostUSD(r.kind), r.cost);
    }
}

TEST(CircuitCascade, BoardsScoreAsExpected) {
    struct Case {
        const char* title;
        std::vector<SimPlacedChip> chips;
        // The relic value is where the product of multipliers starts: 2 with a 1.25 chip gives
        // 2.5, and 120 × 2.5 = 300. NaN starts from 1, and the empty board reports 1 in spite of
        // its 0.5.
        double ambient, relic;
        double total, multiplier, watts, temp;
        bool throttled;
        int64_t synergies;
        // Running totals are taken before throttling. The hot junction's step shows 920 × 3.5 =
        // 3220, while the board total is 3220 × 0.55 = 1771.
        std::vector<double> runningTotals;
    };
    // Net watts have a floor of 4: the empty board and the lone cryo pipe at −16 both report 4.
    // Die temperature is ambient + 1.12 × net watts, so 20 + 4.48 = 24.48 and 80 + 24.64 = 104.64.
    const Case cases[] = {
        {"empty board", {}, 20, 0.5, 0, 1, 4, 24.48, false, 0, {}},
        {"hot quantum junction", {chip("q", K::quantumJunction, 0, 0)}, 80, 1, 1771, 3.5, 22, 104.64, true, 0, {3220}},
        {"cryo pipe at tier 3", {chip("c", K::cryoHeatPipe, 0, 0, 3)}, 20, 1, 106, 1.15, 4, 24.48, false, 0, {106}},
        {"NaN relic counts as 1", {chip("t", K::transistorArray, 0, 0)}, 20, std::numeric_limits<double>::quiet_NaN(),
         150, 1.25, 4, 24.48, false, 0, {150}},
        {"relic multiplier raises the start", {chip("t", K::transistorArray, 0, 0)}, 20, 2, 300, 2.5, 4, 24.48, false, 0, {300}},
    };
    for (const auto& c : cases) {
        const auto e = SimCircuitCascadeKernel::evaluateBoard(c.chips, c.ambient, c.relic);
        // Totals are rounded to whole numbers and can be compared exactly; the multiplier and the
        // temperature are products of fractions, so a few units in the last place are allowed.
        EXPECT_EQ(e.totalGFLOPS, c.total) << c.title;
        EXPECT_DOUBLE_EQ(e.totalMultiplier, c.multiplier) << c.title;
        EXPECT_EQ(e.netWatts, c.watts) << c.title;
        EXPECT_DOUBLE_EQ(e.dieTempC, c.temp) << c.title;
        EXPECT_EQ(e.thermalThrottled, c.throttled) << c.title;
        EXPECT_EQ(e.synergyCount, c.synergies) << c.title;
        // Stops this test on a wrong step count, as the loop below indexes both lists.
        ASSERT_EQ(e.steps.size(), c.runningTotals.size()) << c.title;
        for (size_t i = 0; i < e.steps.size(); ++i) EXPECT_EQ(e.steps[i].runningTotalGFLOPS, c.runningTotals[i]) << c.title;
    }
    // Tier 3 scales the flops by 2 × 0.65 + 1 = 2.3, so 40 becomes 92. The step's flops stay
    // unmultiplied; 92 × 1.15 = 105.8 gives the 106 in the table.
    EXPECT_EQ(SimCircuitCascadeKernel::evaluateBoard({chip("c", K::cryoHeatPipe, 0, 0, 3)}, 20, 1).steps[0].addedFlops, 92);
}

TEST(CircuitCascade, FiveChipCascade) {
    // Listed out of board order on purpose, so the expected steps below also prove the sort by row
    // and column.
    const std::vector<SimPlacedChip> board = {
        chip("cryo", K::cryoHeatPipe, 2, 2),  chip("bus", K::overclockBus, 2, 1), chip("amx", K::amxTensorCore, 1, 2),
        chip("l2", K::l2CacheTile, 1, 1),     chip("qj", K::quantumJunction, 0, 2),
    };
    const auto e = SimCircuitCascadeKernel::evaluateBoard(board, 32, 1);
    struct Step { const char* id; int64_t row, col; const char* label; double added, applied, running; const std::string* synergy; };
    // The running total re-multiplies the whole sum, so a late multiplier also lifts earlier
    // chips. The second step is (920 + 240) × (8.75 × 1.6) = 16240, not 8050 plus the new chip's
    // share. The third is 1810 × 62.16 = 112509.6, rounded to 112510.
    const Step expected[] = {
        {"qj", 0, 2, "Quantum Junction", 920, 3.5 * 2.5, 8050, &kEntangled},
        {"l2", 1, 1, "L2 Cache Tile", 240, 1.6, 16240, nullptr},
        {"amx", 1, 2, "AMX Tensor Core", 650, 2.4 * 1.85, 112510, &kZeroStall},
        {"bus", 2, 1, "Overclock Bus", 180, 2.8 * 2.10, 727347, &kSubZero},
        {"cryo", 2, 2, "Cryo Heat-Pipe", 40, 1.15, 853262, nullptr},
    };
    ASSERT_EQ(e.steps.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const auto& s = e.steps[i];
        const auto& x = expected[i];
        EXPECT_EQ(s.chipID, x.id);
        EXPECT_EQ(s.row, x.row);
        EXPECT_EQ(s.col, x.col);
        EXPECT_EQ(s.label, x.label);
        EXPECT_EQ(s.addedFlops, x.added);
        EXPECT_EQ(s.appliedMult, x.applied) << x.id;
        EXPECT_EQ(s.runningTotalGFLOPS, x.running) << x.id;
        EXPECT_EQ(s.synergyName.has_value(), x.synergy != nullptr) << x.id;
        // The check above does not stop the test on a mismatch, so both sides are tested before
        // the optional is read.
        if (x.synergy && s.synergyName) {
            EXPECT_EQ(*s.synergyName, *x.synergy);
        }
    }
    EXPECT_NEAR(e.totalMultiplier, 420.32592, 5e-6);
    // Exact equality pins the order of multiplication: a chip's own factor and its bonus are
    // multiplied first, then folded into the product. Floating-point products can change in the
    // last bits when regrouped, so keep the parentheses.
    EXPECT_EQ(e.totalMultiplier, 3.5 * 2.5 * 1.6 * (2.4 * 1.85) * (2.8 * 2.10) * 1.15);
    // 22 + 5.5 + 14 + 18 − 16 = 43.5, and 32 + 1.12 × 43.5 = 80.72 for the temperature below.
    EXPECT_EQ(e.netWatts, 43.5);
    EXPECT_DOUBLE_EQ(e.dieTempC, 80.72);
    EXPECT_FALSE(e.thermalThrottled);
    EXPECT_EQ(e.synergyCount, 3);
    EXPECT_EQ(e.totalGFLOPS, 853262);

    // Input order matters only between chips on one cell: the reversed board scores the same.
    std::vector<SimPlacedChip> reversed(board.rbegin(), board.rend());
    EXPECT_EQ(SimCircuitCascadeKernel::evaluateBoard(reversed, 32, 1), e);
}

TEST(CircuitCascade, Synergies) {
    struct Case {
        const char* title;
        std::vector<SimPlacedChip> chips;
        std::vector<std::optional<std::string>> names;  // in board order
    };
    // A chip takes at most one bonus, and the bonus belongs to the chip that earns it: a cooled
    // bus is named while its cooler is not. Neighbours share an edge, so exactly one of row and
    // column differs, and by one.
    const Case cases[] = {
        {"same ids never pair", {chip("x", K::transistorArray, 0, 0), chip("x", K::transistorArray, 0, 1)}, {std::nullopt, std::nullopt}},
        {"different ids pair", {chip("x", K::transistorArray, 0, 0), chip("y", K::transistorArray, 0, 1)}, {kPaired, kPaired}},
        {"canonically equal ids never pair",
         {chip("Caf\xC3\xA9", K::transistorArray, 0, 0), chip("Cafe\xCC\x81", K::transistorArray, 1, 0)}, {std::nullopt, std::nullopt}},
        {"bridge between two chips",
         {chip("t", K::transistorArray, 0, 0), chip("p", K::photonicBridge, 0, 1), chip("l", K::l2CacheTile, 0, 2)},
         {std::nullopt, kOptical, std::nullopt}},
        {"bridge with one other bridge pairs",
         {chip("p", K::photonicBridge, 0, 0), chip("q", K::photonicBridge, 0, 1)}, {kPaired, kPaired}},
        {"cooling beats pairing; the other bus pairs",
         {chip("c", K::cryoHeatPipe, 0, 0), chip("a", K::overclockBus, 0, 1), chip("b", K::overclockBus, 0, 2)},
         {std::nullopt, kSubZero, kPaired}},
        {"superconductor cools a bus and entangles a junction",
         {chip("s", K::superconductor, 0, 0), chip("b", K::overclockBus, 0, 1), chip("q", K::quantumJunction, 1, 0)},
         {std::nullopt, kSubZero, kEntangled}},
        {"tensor core next to a junction entangles it", {chip("a", K::amxTensorCore, 0, 0), chip("q", K::quantumJunction, 0, 1)},
         {std::nullopt, kEntangled}},
        {"diagonal is not a neighbour", {chip("x", K::transistorArray, 0, 0), chip("y", K::transistorArray, 1, 1)},
         {std::nullopt, std::nullopt}},
        {"two cells apart is not a neighbour", {chip("x", K::transistorArray, 0, 0), chip("y", K::transistorArray, 0, 2)},
         {std::nullopt, std::nullopt}},
        {"the same cell is not a neighbour", {chip("x", K::transistorArray, 3, 3), chip("y", K::transistorArray, 3, 3)},
         {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        const auto e = SimCircuitCascadeKernel::evaluateBoard(c.chips, 20, 1);
        ASSERT_EQ(e.steps.size(), c.names.size()) << c.title;
        // Counts chips that carry a bonus, not pairs: two paired chips count as 2.
        int64_t count = 0;
        for (size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(e.steps[i].synergyName, c.names[i]) << c.title << " #" << i;
            count += c.names[i].has_value();
        }
        EXPECT_EQ(e.synergyCount, count) << c.title;
    }
    // Chips on one cell keep their input order.
    const auto e = SimCircuitCascadeKernel::evaluateBoard({chip("b", K::l2CacheTile, 0, 0), chip("a", K::l2CacheTile, 0, 0)}, 20, 1);
    EXPECT_EQ(e.steps[0].chipID, "b");
    EXPECT_EQ(e.steps[1].chipID, "a");
}

// Rows, columns and tiers at the ends of the 64-bit range (only JSON can bring tiers below 1) score
// without overflow; the sanitizer build turns any signed overflow into a failure.
TEST(CircuitCascade, ExtremeBoardScoresWithoutOverflow) {
    const std::string json = R"([
        {"id":"a","kind":"Transistor Array","row":-9223372036854775808,"col":-9223372036854775808,"tier":-9223372036854775808},
        {"id":"b","kind":"Transistor Array","row":-9223372036854775808,"col":-9223372036854775807,"tier":9223372036854775807},
        {"id":"c","kind":"Cryo Heat-Pipe","row":9223372036854775807,"col":9223372036854775807,"tier":0},
        {"id":"d","kind":"Overclock Bus","row":9223372036854775806,"col":9223372036854775807,"tier":1},
        {"id":"e","kind":"Photonic Bridge","row":9223372036854775807,"col":-9223372036854775808,"tier":2}])";
    std::vector<SimPlacedChip> chips;
    for (const auto& object : plat::parseJson(json)) chips.push_back(simPlacedChipFromJSON(object));
    const auto e = SimCircuitCascadeKernel::evaluateBoard(chips, 20, 1);
    ASSERT_EQ(e.steps.size(), 5u);
    // Board order here is a, b, d, e, c: d sits one row above the others at the bottom, and e
    // comes before c by its column.
    EXPECT_EQ(e.steps[0].chipID, "a");
    EXPECT_EQ(e.steps[0].synergyName, kPaired);
    EXPECT_EQ(e.steps[1].synergyName, kPaired);
    EXPECT_EQ(e.steps[2].chipID, "d");
    EXPECT_EQ(e.steps[2].synergyName, kSubZero);
    EXPECT_EQ(e.steps[3].chipID, "e");
    // With wrapping subtraction, e would be one step from both a (rows) and c (columns), and a
    // bridge between two chips takes the optical bonus. No name here shows that the distance does
    // not wrap.
    EXPECT_EQ(e.steps[3].synergyName, std::nullopt);  // the far corner is no neighbour of the near one
    // One below the lowest tier has no 64-bit value; as a double it rounds to −2^63, which is the
    // expected factor's base.
    EXPECT_EQ(e.steps[0].addedFlops, (-0x1p63 * 0.65 + 1) * 120);
    EXPECT_EQ(e.steps[1].addedFlops, (static_cast<double>(kMax - 1) * 0.65 + 1) * 120);
    EXPECT_EQ(e.steps[4].addedFlops, 0.35 * 40);  // tier 0 as read
    EXPECT_EQ(e.synergyCount, 3);
}

TEST(CircuitCascade, JSONRoundTripWritesSynergyOnlyWhenPresent) {
    // Two paired chips and a lone one give steps with and without a name. The first running total
    // is 120 × 1.6875 = 202.5, written as 203, so halves round up here.
    const auto e = SimCircuitCascadeKernel::evaluateBoard(
        {chip("x", K::transistorArray, 0, 0), chip("y", K::transistorArray, 0, 1), chip("z", K::cryoHeatPipe, 5, 5)}, 90, 1);
    const plat::json j = toJSON(e);
    EXPECT_EQ(plat::dumpChecked(j),
              R"j({"dieTempC":94.48,"netWatts":4.0,"steps":[{"addedFlops":120.0,"appliedMult":1.6875,"chipID":"x",)j"
              R"j("col":0,"label":"Transistor Array","row":0,"runningTotalGFLOPS":203.0,"synergyName":"PAIRED SILICON CLUSTER (×1.35)"},)j"
              R"j({"addedFlops":120.0,"appliedMult":1.6875,"chipID":"y","col":1,"label":"Transistor Array","row":0,)j"
              R"j("runningTotalGFLOPS":683.0,"synergyName":"PAIRED SILICON CLUSTER (×1.35)"},{"addedFlops":40.0,"appliedMult":1.15,)j"
              R"j("chipID":"z","col":5,"label":"Cryo Heat-Pipe","row":5,"runningTotalGFLOPS":917.0}],"synergyCount":2,)j"
              R"j("thermalThrottled":false,"totalGFLOPS":917.0,"totalMultiplier":3.2748046874999996})j");
    plat::expectStrictRecord(e);
    EXPECT_TRUE(j["steps"][0].contains("synergyName"));
    EXPECT_FALSE(j["steps"][2].contains("synergyName"));
    EXPECT_EQ(simCascadeEvaluationFromJSON(j), e);
    plat::json nullName = j;
    // Reading accepts an explicit null as no bonus, although writing leaves the key out.
    nullName["steps"][2]["synergyName"] = nullptr;
    EXPECT_EQ(simCascadeEvaluationFromJSON(nullName), e);
    plat::json missing = j;
    missing["steps"][1].erase("appliedMult");
    EXPECT_THROW((void)simCascadeEvaluationFromJSON(missing), plat::JsonError);
    plat::json wrongFlag = j;
    // The flag must be a JSON boolean; the number 1 is not converted.
    wrongFlag["thermalThrottled"] = 1;
    EXPECT_THROW((void)simCascadeEvaluationFromJSON(wrongFlag), plat::JsonError);
}

}  // namespace
