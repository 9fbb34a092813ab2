/*
 * Seats the players, resets a match to its opening state and works out who leads. Both configure
 * methods set the ruleset and players first and then call resetMatchRuntimeState, which reads them
 * to lay out the dice and refresh the lead and odds. The lead text and the count of lead changes
 * share one standings helper, so they agree on who is first.
 */
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "VellamoorCore/World/SeatNames.hpp"
#include "VellamoorCore/World/WorldText.hpp"

#include <algorithm>
#include <cmath>

namespace {

struct SeatRow {
    const char* humanName;
    // A computer player's own name is its label, and with its totem its whole name.
    const char* explorerLabel;
    const char* explorerName;
    const char* totemStem;
    plat::float3 tint;
};

// Indexed by seat, so a seat keeps its totem and tint whether a person or the computer holds it.
// configureMatch caps seats at 4 to stay inside this table; raising that cap needs more rows.
const SeatRow kSeatRows[4] = {
    {"Ivory Elephant", "Dr. Alan", "Dr. Alan (Elephant)", "Totem_CarvedElephant_V1", {0.98f, 0.84f, 0.42f}},
    {"Jade Panther", "Scout Mei", "Scout Mei (Panther)", "Totem_CarvedPanther_V1", {0.20f, 0.90f, 0.60f}},
    {"Bronze Rhino", "Prof. Sarah", "Prof. Sarah (Rhino)", "Totem_CarvedRhino_V1", {0.88f, 0.56f, 0.32f}},
    {"Gilded Falcon", "Capt. Milo", "Capt. Milo (Falcon)", "Totem_CarvedFalcon_V1", {1.00f, 0.72f, 0.22f}},
};

// The seats in standings order (highest step first, seat order among equals), first two only.
struct TopTwo {
    const VellamPlayer* first = nullptr;
    const VellamPlayer* second = nullptr;
};

// One pass with strict comparisons, so the earlier seat stays ahead on a tie. Steps 12, 30, 30
// give the second seat, then the third. The pointers refer into players and are valid only until
// that vector changes; second is null with fewer than two seats.
TopTwo standingsTopTwo(const std::vector<VellamPlayer>& players) {
    TopTwo top;
    for (const auto& seat : players) {
        if (!top.first || seat.currentTile > top.first->currentTile) {
            top.second = top.first;
            top.first = &seat;
        } else if (!top.second || seat.currentTile > top.second->currentTile) {
            top.second = &seat;
        }
    }
    return top;
}

}  // namespace

// Seats two people under classicPure. The ruleset must be set before the reset, which uses it to
// choose one die or two.
void VellamoorWorld::configureTwoPlayerClassicBoardGame() {
    ruleset = VellamRulesetMode::classicPure;
    players.clear();
    players.emplace_back(0, "Player 1 · Elephant", "Player 1", "Totem_CarvedElephant_V1",
                         VellamPlayerControllerKind::humanLocal, plat::float3{1.0f, 0.78f, 0.28f},
                         pawnStandingPosition(1, 0, 2));
    players.emplace_back(1, "Player 2 · Panther", "Player 2", "Totem_CarvedPanther_V1",
                         VellamPlayerControllerKind::humanCouch, plat::float3{0.18f, 0.92f, 0.64f},
                         pawnStandingPosition(1, 1, 2));
    resetMatchRuntimeState("PLAYER 1'S TURN · ROLL THE CARVED DIE (1–6)",
                           "2-Player Turn-by-Turn · First to Step 100 wins!");
}

// Out-of-range counts are clamped rather than refused. Three humans and four rivals become three
// and one; one human and no rivals still get two seats, the second played by the computer. The
// two-player shortcut applies only when no ruleset is passed.
void VellamoorWorld::configureMatch(int64_t humanCount, int64_t rivalAICount,
                                    std::optional<VellamRulesetMode> rulesetOverride) {
    if (!rulesetOverride && humanCount == 2 && rivalAICount == 0) {
        configureTwoPlayerClassicBoardGame();
        return;
    }
    ruleset = rulesetOverride.value_or(VellamRulesetMode::elementalVellam);

    const int64_t humans = std::clamp<int64_t>(humanCount, 1, 4);
    // Rivals fill only the seats people leave free, and a negative count becomes zero.
    const int64_t explorers = std::max<int64_t>(std::min<int64_t>(rivalAICount, 4 - humans), 0);
    const int64_t seats = std::clamp<int64_t>(humans + explorers, 2, 4);

    players.clear();
    for (int64_t i = 0; i < seats; ++i) {
        const SeatRow& row = kSeatRows[i];
        std::string name;
        std::string shortLabel;
        VellamPlayerControllerKind kind;
        if (i < humans) {
            kind = i == 0 ? VellamPlayerControllerKind::humanLocal : VellamPlayerControllerKind::humanCouch;
            shortLabel = humanCount > 1 ? "Player " + std::to_string(i + 1) : std::string("You");
            name = shortLabel + " · " + row.humanName;
        } else {
            kind = VellamPlayerControllerKind::amxRivalAI;
            shortLabel = row.explorerLabel;
            name = row.explorerName;
        }
        // Spreads the pawns evenly on a circle of radius 0.38 around one point so they don't
        // overlap: four seats stand a quarter turn apart, starting at 0.45 radians.
        const float a = static_cast<float>(i) / static_cast<float>(seats) * 2.0f * plat::kPiF + 0.45f;
        const plat::float3 start{-9.36f + 0.38f * std::cos(a), 1.22f, 9.36f + 0.38f * std::sin(a)};
        players.emplace_back(i, std::move(name), std::move(shortLabel), row.totemStem, kind, row.tint, start);
    }
    resetMatchRuntimeState("THE JUNGLE AWAKENS · THROW CARVED BONE DICE!",
                           std::to_string(seats) + " Explorers at Step 1 · Climb to Step 100!");
}

// Leaves the seats themselves untouched, so callers must have rebuilt players with fresh counters
// beforehand.
void VellamoorWorld::resetMatchRuntimeState(const std::string& banner, const std::string& summary) {
    for (auto& serpent : serpents) serpent.frozenTurnsRemaining = 0;
    seedElementalTilesAndEcologyGrid();

    activePlayerIndex = 0;
    turnPhase = VellamTurnPhase::awaitingRoll();
    selectedDieKind = VellamTacticalDieKind::ivoryClassic;
    hopOriginTileThisTurn = 1;
    hopStepsCompletedThisTurn = 0;
    sharedTileBumpCount = 0;
    leadChangesCount = 0;
    // Cleared so that the first leader of the new match is not counted as a lead change.
    currentLeaderPlayerID.reset();
    lastTurnSummary = summary;

    diceBodies.clear();
    if (ruleset == VellamRulesetMode::elementalVellam) {
        diceBodies.emplace_back(plat::float3{-0.65f, 1.55f, 14.6f}, VellamTacticalDieKind::ivoryClassic);
        VellamDieBody second(plat::float3{0.65f, 1.55f, 14.6f}, VellamTacticalDieKind::ivoryClassic);
        second.orientation = VellamDieBody::snapQuaternion(5, 0.4f);
        diceBodies.push_back(second);
    } else {
        VellamDieBody die(plat::float3{0.0f, 1.55f, 14.6f}, VellamTacticalDieKind::ivoryClassic);
        die.orientation = VellamDieBody::snapQuaternion(6, 0.28f);
        // Matches the face turned up by snapQuaternion, so the shown die and its value agree
        // before the first throw.
        die.settledValue = 6;
        diceBodies.push_back(die);
    }
    diceStepAccumulator_ = 0.0;

    recordedReplayFrames.clear();
    highlightTickBookmarks.clear();

    jungleProphecyRhyme = "Roll the carved bones upon the wood — the jungle wakes where silence stood.";
    activeBannerText = banner;

    // Runs last because both calls work from the players and the state reset above.
    refreshLeadSummaryAndSwaps();
    recomputeAllWinOddsAndNextRollTelemetry();
}

void VellamoorWorld::refreshLeadSummaryAndSwaps() {
    if (players.empty()) {
        leadSummaryText = "READY TO ROLL";
        return;
    }
    if (players.size() >= 2) {
        const TopTwo top = standingsTopTwo(players);
        // A tie leaves the recorded leader alone. If seat 0 leads, seat 1 draws level and then
        // passes, that is one change; if seat 0 pulls ahead again instead, it is none.
        if (top.first->currentTile > top.second->currentTile) {
            if (currentLeaderPlayerID && *currentLeaderPlayerID != top.first->id) ++leadChangesCount;
            currentLeaderPlayerID = top.first->id;
        }
    }
    updateLeadDisplayOnly();
}

void VellamoorWorld::updateLeadDisplayOnly() { leadSummaryText = leadSummary(VellamLanguage::english); }

std::string VellamoorWorld::leadSummary(VellamLanguage language) const {
    if (players.empty()) return ::leadSummary(language, VellamLead::ready, std::nullopt, 0);
    const TopTwo top = standingsTopTwo(players);
    const int64_t c = top.first->currentTile;
    // A lone seat is compared with itself, so below step 100 it reads as tied.
    const int64_t d = top.second ? top.second->currentTile : c;
    // The match's one person (against computer players only) is spoken to; seats that share the screen
    // or play from elsewhere are named as the rest of the HUD names them.
    const auto leaderSeat = static_cast<size_t>(top.first - players.data());
    const std::string label = vellamUpperCased(vellamSeatLabel(language, players, leaderSeat));
    // An empty leader means the text addresses the player directly. Otherwise it is a view into
    // label, which must outlive the calls below.
    const std::optional<std::string_view> leader =
        vellamSeatIsSpokenTo(players, leaderSeat) ? std::nullopt : std::optional<std::string_view>(label);
    if (c >= 100) return ::leadSummary(language, VellamLead::wins, leader, 100);
    if (c == d) return ::leadSummary(language, VellamLead::tied, leader, c);
    // The order of tests matters. Step 93 against 90 leads by 3, 94 against 90 needs 6, the most a
    // six-sided roll can give, and 97 against 97 is tied because equality is tested first.
    if (100 - c > 6) return ::leadSummary(language, VellamLead::leads, leader, c - d);
    return ::leadSummary(language, VellamLead::needs, leader, 100 - c);
}

// Only amxRivalAI seats rule this out, so a remoteCoop seat counts as a person.
bool VellamoorWorld::isTwoPlayerBoardGame() const {
    if (players.size() != 2) return false;
    return std::none_of(players.begin(), players.end(), [](const VellamPlayer& seat) {
        return seat.controllerKind == VellamPlayerControllerKind::amxRivalAI;
    });
}
