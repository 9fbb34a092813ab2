#pragma once
// The turn-by-turn HUD drawn over the 3-D board: title block with the match-mode pills, one chip per
// seat, the icon bar, the callout banner, the turn action dock and, once somebody has won, the
// victory card.
// - A pure view of one snapshot and one actions record: it keeps no state, reads nothing else and
//   changes nothing except by calling an action. `body()` builds a fresh view tree each time; the
//   host (the root view's HUD layer or the offscreen compositor) owns that tree.
// - Between its sections the HUD is transparent and takes no pointer events, so drags there reach
//   the stage beneath.
// - Main thread only.

#include "VellamoorCore/HUD/VellamHUDState.hpp"

#include "Platform/Draw2D/View.hpp"

#include <string>
#include <string_view>

class VellamTurnByTurnHUDView {
public:
    VellamTurnByTurnHUDView(VellamHUDStateSnapshot state, VellamHUDActions actions);

    const VellamHUDStateSnapshot state;
    const VellamHUDActions actions;

    // The whole HUD, filling the size it is offered.
    plat::draw2d::Node body() const;

    // Below this height (points) the HUD is compact.
    static constexpr double kCompactBelowHeight = 520.0;
    static bool isCompact(double offeredHeight) { return offeredHeight < kCompactBelowHeight; }
    // The colour of the player whose turn it is (a bright green without a valid active seat).
    plat::draw2d::Color activeAccentColor() const;
    // The second seat's turn of a two-player board game with the face-to-face table on.
    bool isFlipped() const;

    // Keys of the HUD's controls, for hosts and tests.
    static constexpr std::string_view kTwoPlayerClassicPillKey = "hud.mode.twoPlayerClassic";
    static constexpr std::string_view kLivingCursePillKey = "hud.mode.livingCurse";
    static constexpr std::string_view kVsAIPillKey = "hud.mode.vsAI";
    static constexpr std::string_view kOddsCardKey = "hud.odds";
    static constexpr std::string_view kRollButtonKey = "hud.roll";
    static constexpr std::string_view kRematchKey = "hud.victory.rematch";
    static constexpr std::string_view kNextRealmKey = "hud.victory.nextRealm";
    // "hud.icon." followed by the icon button's label ("Flip", "Lens", …).
    static std::string iconButtonKey(std::string_view label);
    // "hud.die." followed by the die kind's raw value.
    static std::string dieChipKey(VellamTacticalDieKind kind);

private:
    plat::draw2d::Node layout(plat::draw2d::Size offered) const;
    plat::draw2d::Node topHeaderRow(bool compact) const;
    plat::draw2d::Node bottomTurnActionDock(bool compact) const;
    plat::draw2d::Node turnCalloutBanner(bool compact) const;
    plat::draw2d::Node victoryOverlayCard(const std::string& championName) const;
    plat::draw2d::Node modePillButton(std::string_view key, std::string title, bool isActive, std::function<void()> action) const;
    plat::draw2d::Node hudIconButton(std::string icon, std::string label, bool highlight, std::function<void()> action) const;
};
