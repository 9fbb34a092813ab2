#pragma once
// The HUD's two value records: what it shows (`VellamHUDStateSnapshot`, copied out of the world and
// the session at one instant) and what its controls send back (`VellamHUDActions`).
// - The snapshot owns copies of everything it holds; later changes to the world never reach it. Its
//   one derived constructor reads the world and never changes it.
// - Both records are built and used on the main thread; the actions run synchronously there.

#include "VellamoorCore/World/CinemaCamera.hpp"
#include "VellamoorCore/World/GameVocabulary.hpp"
#include "VellamoorCore/World/Player.hpp"
#include "VellamoorCore/World/VellamLanguage.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class VellamoorWorld;

struct VellamHUDStateSnapshot {
    VellamLanguage language = VellamLanguage::english;
    bool sharePlayActive = false;
    bool countAloudEnabled = false;
    std::string realmTitle;
    VellamRulesetMode rulesetMode = VellamRulesetMode::classicPure;
    bool isTwoPlayerBoardGame = false;
    bool tabletopFaceToFace = false;
    std::string activeShotLabel;
    std::string activeLensBadge;
    std::string calloutText;
    std::string lastTurnSummary;
    std::string leadSummaryText;
    std::string prophecyRhyme;
    VellamTacticalDieKind activeDie = VellamTacticalDieKind::ivoryClassic;
    int64_t lastRollNumber = 0;
    bool canRollNow = false;
    int64_t snakeDangerPct = 0;
    int64_t ladderChancePct = 0;
    std::vector<VellamPlayer> playerCards;
    int64_t activePlayerIdx = 0;
    std::optional<std::string> winnerName;
    bool musicMuted = false;
    bool simulcamEnabled = false;
    bool anamorphicScope = false;
    bool voiceListening = false;
    // In a two-device match, the one seat played at this screen (the other device plays the other
    // seats); none otherwise, when every person's seat is played here.
    std::optional<int64_t> seatPlayedHere;

    VellamHUDStateSnapshot() = default;
    // Everything the world knows is read from it; the Booleans and the seat played here are the
    // session's. `winnerOverride`, when given, names the winner whatever the world's phase; a seat's
    // name there (the world's) is shown as the HUD names that seat.
    VellamHUDStateSnapshot(const VellamoorWorld& world, VellamLanguage language, bool sharePlayActive,
                           bool countAloudEnabled, bool tabletopFaceToFace, bool musicMuted, bool simulcamEnabled,
                           bool anamorphicScope, bool voiceListening, const std::optional<std::string>& winnerOverride,
                           std::optional<int64_t> seatPlayedHere = std::nullopt);
};

// Who takes the turns of seat `seat` of the snapshot's cards, as this screen sees it: a computer
// player; a person elsewhere (a remote seat, or any seat but the one played here in a two-device
// match); otherwise a person here.
VellamSeatPlayer vellamSeatPlayer(const VellamHUDStateSnapshot& state, size_t seat);

// "%.0fmm f/%.1f" of the camera's focal length and f-stop, widened to double (C rounding rules).
std::string vellamLensBadge(const VellamEvaluatedCinemaCamera& camera);
// True exactly when the active index names a seat, the world awaits a roll and that seat is not a
// rival explorer.
bool vellamHumanMayRollNow(const VellamoorWorld& world);

// The sixteen commands the HUD's controls can send. Each defaults to doing nothing, so a record
// filled only in part (or not at all, as for the HUD laid over offscreen frames) is always safe to call.
struct VellamHUDActions {
    std::function<void()> onRoll = [] {};
    std::function<void(VellamTacticalDieKind)> onSelectDie = [](VellamTacticalDieKind) {};
    std::function<void()> onStartTwoPlayerClassic = [] {};
    std::function<void()> onToggleRuleset = [] {};
    std::function<void()> onStartSoloVsAI = [] {};
    std::function<void()> onToggleTabletopFlip = [] {};
    std::function<void()> onCycleLens = [] {};
    std::function<void()> onCycleCamera = [] {};
    std::function<void()> onToggleSimulcam = [] {};
    std::function<void()> onToggleAnamorphic = [] {};
    std::function<void()> onCycleRealm = [] {};
    std::function<void()> onToggleVoice = [] {};
    std::function<void()> onOpenPartySheet = [] {};
    std::function<void()> onToggleMute = [] {};
    std::function<void()> onPlayAgain = [] {};
    std::function<void()> onNextRealmMatch = [] {};
};
