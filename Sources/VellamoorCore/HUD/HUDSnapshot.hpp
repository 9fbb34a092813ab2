#pragma once
// What the turn-by-turn HUD shows and what its controls can ask for.
// - VellamHUDStateSnapshot is a value copied out of the world and the session at one instant; the HUD
//   draws it and never reaches back into the world, so the same snapshot can be drawn over an offscreen
//   frame. Producers make a fresh one and replace the old; nobody edits a published snapshot.
// - The constructor from a world is the one place where the derived fields (roll permission, winner
//   name, lens badge) are worked out. It reads the world and never changes it; main thread only.
// - VellamHUDActions holds the sixteen commands the HUD's controls send back; the host fills it with
//   closures into the session. Each is called on the main thread only, any number of times.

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

    VellamHUDStateSnapshot() = default;
    // Everything the world knows from the world; the session's own state from the flags. A winner
    // override wins over the world's phase; without one a won match names its winner.
    VellamHUDStateSnapshot(const VellamoorWorld& world, VellamLanguage language, bool sharePlayActive,
                           bool countAloudEnabled, bool tabletopFaceToFace, bool musicMuted, bool simulcamEnabled,
                           bool anamorphicScope, bool voiceListening, std::optional<std::string> winnerOverride);

    // "%.0fmm f/%.1f" of the focal length and f-stop, rounded as the C library rounds (half to even).
    static std::string lensBadge(float focalLengthMm, float fStop);
    // A human roll is allowed: a valid active seat that is not a rival explorer, waiting for a roll.
    static bool canRoll(const VellamoorWorld& world);
};

struct VellamHUDActions {
    std::function<void()> onRoll;
    std::function<void(VellamTacticalDieKind)> onSelectDie;
    std::function<void()> onStartTwoPlayerClassic;
    std::function<void()> onToggleRuleset;
    std::function<void()> onStartSoloVsAI;
    std::function<void()> onToggleTabletopFlip;
    std::function<void()> onCycleLens;
    std::function<void()> onCycleCamera;
    std::function<void()> onToggleSimulcam;
    std::function<void()> onToggleAnamorphic;
    std::function<void()> onCycleRealm;
    std::function<void()> onToggleVoice;
    std::function<void()> onOpenPartySheet;
    std::function<void()> onToggleMute;
    std::function<void()> onPlayAgain;
    std::function<void()> onNextRealmMatch;
};
