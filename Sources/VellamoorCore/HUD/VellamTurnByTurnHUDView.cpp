/*
 * Turns one snapshot into a tree of drawable nodes: a header row, a callout banner and an action
 * dock, with a victory card over them once a winner is named. body hands the host a reader that
 * calls layout with the size on offer; layout chooses compact, flipped and won arrangements and
 * asks the other builders for the parts. Nothing here changes the snapshot. Presses leave through
 * the closures in actions, and the picture changes when a view is built from a newer snapshot.
 */
#include "VellamoorCore/HUD/VellamTurnByTurnHUDView.hpp"

#include "VellamoorCore/World/SeatNames.hpp"
#include "VellamoorCore/World/WorldText.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

using namespace plat::draw2d;

namespace {

constexpr FontDesign kRounded = FontDesign::rounded;

Font rounded(double size, FontWeight weight) { return Font::system(size, weight, kRounded); }

Color tintColor(const plat::float3& t) {
    return Color::rgb(static_cast<double>(t.x), static_cast<double>(t.y), static_cast<double>(t.z));
}

// Gives null when the active index names no card, and each caller has its own fallback: a green
// accent, zero sparks, or the first seat's name. The pointer leads into the snapshot's vector and
// is good only while that snapshot lives.
const VellamPlayer* activeSeat(const VellamHUDStateSnapshot& s) {
    if (s.activePlayerIdx < 0 || s.activePlayerIdx >= static_cast<int64_t>(s.playerCards.size())) return nullptr;
    return &s.playerCards[static_cast<size_t>(s.activePlayerIdx)];
}

// One line of text: never wraps; truncates unless it may shrink.
Node line(std::string string, Font font, Color color) { return text(std::move(string), font, color).lineLimit(1); }

// One line that is never narrower than its text.
Node fixedLine(std::string string, Font font, Color color) {
    return line(std::move(string), font, color).fixedSize(true, false);
}

// Where the smallest window leaves too little room, these lines shrink to this scale before they
// truncate: the seat chips' status lines and the roll button's.
constexpr double kShrinkFloor = 0.8;

// One line that shrinks to the floor and then truncates.
Node shrinkingLine(std::string string, Font font, Color color) {
    return line(std::move(string), font, color).minimumScaleFactor(kShrinkFloor);
}

// A name shown whole: on one line where its chip has room, otherwise wrapped between words (never
// narrower than its longest word, so no word is broken), never cut.
Node wholeName(std::string string, Font font, Color color) {
    // Measures word by word in the font used for drawing, because the widest single word sets the
    // least width. This has to be done before the string is moved into the text node, since the
    // pieces measured are views into it.
    double longestWord = 0.0;
    for (size_t start = 0; start < string.size();) {
        // The last word has no space after it, so find returns npos and min turns that into the
        // length. "Red Fox" gives 0 to 3, then 4 to 7, and start becomes 8, which ends the loop.
        const size_t end = std::min(string.find(' ', start), string.size());
        // Two spaces in a row make an empty word, which is skipped.
        if (end > start) longestWord = std::max(longestWord, TextLayout(std::string_view(string).substr(start, end - start), font).size().width);
        start = end + 1;
    }
    // Rounded up so that a fraction of a point lost in layout cannot force a break inside the
    // longest word.
    return text(std::move(string), font, color).frame(std::ceil(longestWord), std::nullopt, std::nullopt, std::nullopt, Alignment::leading());
}

}  // namespace

VellamTurnByTurnHUDView::VellamTurnByTurnHUDView(VellamHUDStateSnapshot state_, VellamHUDActions actions_)
    : state(std::move(state_)), actions(std::move(actions_)) {}

// The key follows the visible label: "Lens" gives "hud.icon.Lens". Renaming an icon therefore
// changes its key, and two icons with one label would share a key.
std::string VellamTurnByTurnHUDView::iconButtonKey(std::string_view label) { return "hud.icon." + std::string(label); }

// Built from the kind's raw value, so it changes when that text does.
std::string VellamTurnByTurnHUDView::dieChipKey(VellamTacticalDieKind kind) { return "hud.die." + std::string(rawValue(kind)); }

// One colour ties the parts to the player on turn: the roll button's gradient and the borders of
// the dock and the banner use it. The fixed green stands in when no seat is active.
Color VellamTurnByTurnHUDView::activeAccentColor() const {
    if (const VellamPlayer* seat = activeSeat(state)) return tintColor(seat->jewelTintRGB);
    return Color::rgb(0.45, 0.98, 0.64);
}

// All three conditions are needed: the face-to-face setting alone turns nothing, and while the
// seat at index 0 is active the layout stays upright.
bool VellamTurnByTurnHUDView::isFlipped() const {
    return state.tabletopFaceToFace && state.isTwoPlayerBoardGame && state.activePlayerIdx == 1;
}

Node VellamTurnByTurnHUDView::body() const {
    // The tree outlives this object (its host keeps it), so the reader holds its own copy.
    auto self = std::make_shared<const VellamTurnByTurnHUDView>(*this);
    // The size is known only when the host lays the tree out, so the choice of compact measures
    // waits until then.
    return geometryReader([self](Size offered) { return self->layout(offered); });
}

// The column is header, first slot, spacer, second slot. On an ordinary turn the banner is in the
// first slot and the dock in the second; when flipped they change places and each is turned by
// half a circle, so the player across the table reads them upright. A named winner empties the
// second slot.
Node VellamTurnByTurnHUDView::layout(Size offered) const {
    const bool compact = isCompact(offered.height);
    const bool flipped = isFlipped();
    const bool won = state.winnerName.has_value();
    constexpr double halfTurn = std::numbers::pi;

    Node slot1 = flipped ? bottomTurnActionDock(compact).rotation(halfTurn) : turnCalloutBanner(compact);
    Node slot2 = won ? Node::none() : flipped ? turnCalloutBanner(compact).rotation(halfTurn) : bottomTurnActionDock(compact);
    const double vertical = compact ? 12.0 : 16.0;
    // The spacer takes up the free height, which keeps the first slot under the header and pushes
    // the second to the lower edge.
    Node column = vstack(HorizontalAlignment::center, compact ? 6.0 : 10.0,
                         nodes(topHeaderRow(compact), std::move(slot1), spacer(12.0), std::move(slot2)))
                      .padding(EdgeInsets{vertical, 22.0, vertical, 22.0});
    // The winner's name is read only when there is one, and the card exists only then.
    Node card = won ? victoryOverlayCard(*state.winnerName) : Node::none();
    // Later nodes of the stack are drawn over earlier ones, so the card has to follow the column.
    return zstack(Alignment::center(), nodes(std::move(column), std::move(card))).frame(offered.width, offered.height);
}

// ---- Header row ----------------------------------------------------------------------------------

Node VellamTurnByTurnHUDView::modePillButton(std::string_view key, std::string title, bool isActive,
                                             std::function<void()> action) const {
    // The highlight only shows the current mode; an active pill still sends its action when
    // pressed.
    Node label = fixedLine(std::move(title), rounded(9.5, FontWeight::heavy), isActive ? Color::black() : Color::white().opacity(0.9))
                     .padding(8.0, 4.0)
                     .background(Shape::capsule(), isActive ? Color::yellow() : Color::white().opacity(0.12));
    return button(std::string(key), std::move(label), std::move(action));
}

Node VellamTurnByTurnHUDView::hudIconButton(std::string icon, std::string label, bool highlight,
                                            std::function<void()> action) const {
    const Color ink = highlight ? Color::yellow() : Color::white();
    // Made before the label is moved into its text node below; afterwards the string could no
    // longer be relied on.
    std::string key = iconButtonKey(label);
    Node content = vstack(HorizontalAlignment::center, 4.0,
                          nodes(symbol(std::move(icon), 11.0, FontWeight::bold, ink),
                                fixedLine(std::move(label), rounded(8.5, FontWeight::bold), ink)))
                       .padding(6.5, 4.5)
                       .background(Shape::roundedRectangle(9.0), Color::white().opacity(highlight ? 0.18 : 0.08));
    return button(std::move(key), std::move(content), std::move(action));
}

// Three blocks stand side by side: title with mode pills, one chip for each seat, and the icon
// bar. Compact mode uses smaller type and leaves out one icon.
Node VellamTurnByTurnHUDView::topHeaderRow(bool compact) const {
    const VellamLanguage lang = state.language;
    const bool twoPlayer = state.isTwoPlayerBoardGame;

    Node titleLine = hstack(VerticalAlignment::center, 6.0,
                            nodes(symbol("leaf.fill", Font::body().size, FontWeight::regular, Color::green()),
                                  line(std::string(gameDisplayTitle(lang)), rounded(compact ? 13.5 : 15.0, FontWeight::black), Color::white()),
                                  line("· " + state.activeLensBadge, Font::system(10.5, FontWeight::bold, FontDesign::monospaced), Color::yellow())));
    // At most one pill is lit. The first two both need a two-player board game and differ by
    // ruleset, while the third is lit exactly when it is not a two-player board game.
    Node pills = hstack(VerticalAlignment::center, 6.0,
                        nodes(modePillButton(kTwoPlayerClassicPillKey, std::string(twoPlayerClassicPill(lang)),
                                             state.rulesetMode == VellamRulesetMode::classicPure && twoPlayer, actions.onStartTwoPlayerClassic),
                              modePillButton(kLivingCursePillKey, std::string(livingCursePill(lang)),
                                             state.rulesetMode == VellamRulesetMode::elementalVellam && twoPlayer, actions.onToggleRuleset),
                              modePillButton(kVsAIPillKey, std::string(vsAIPill(lang)), !twoPlayer, actions.onStartSoloVsAI)));
    // The title block keeps its full width whatever the chips beside it show, so the header stays put
    // from turn to turn; the chips take what is left.
    Node titleBlock = vstack(HorizontalAlignment::leading, 7.0, nodes(std::move(titleLine), std::move(pills)))
                          .fixedSize(true, false)
                          .padding(12.0, 9.0)
                          .background(Shape::roundedRectangle(16.0), Color::black().opacity(0.72))
                          .stroke(Shape::roundedRectangle(16.0), Color::green().opacity(0.45), 1.0);

    std::vector<Node> chips;
    // Goes by position because the seat name and the seat's kind of player are both looked up by
    // position in the cards.
    for (size_t seat = 0; seat < state.playerCards.size(); ++seat) {
        const VellamPlayer& p = state.playerCards[seat];
        const Color tint = tintColor(p.jewelTintRGB);
        // The turn mark compares the player's id with the active index, while activeSeat uses that
        // index as a position. The lit chip and the accent colour belong to the same player as
        // long as each id equals its place in the list.
        const bool isTurn = p.id == state.activePlayerIdx;
        Node nameRow = hstack(VerticalAlignment::center, 6.0,
                              nodes(shape(Shape::circle(), tint).frame(9.0, 9.0),
                                    wholeName(vellamSeatName(lang, state.playerCards, seat),
                                              rounded(compact ? 10.5 : 11.5, FontWeight::heavy), Color::white())));
        // Shrinks rather than widening the chip past its share of the row (four seats in the
        // smallest window would push the header off its place), but is never cut.
        Node status = shrinkingLine(stepStatus(lang, p.currentTile, isTurn, p.winProbabilityPct, vellamSeatPlayer(state, seat)),
                                    rounded(compact ? 10.0 : 10.5, FontWeight::bold), isTurn ? Color::yellow() : Color::white().opacity(0.84))
                          .minimumVisiblePrefix(Node::kWholeText);
        // A dark shade of the player's tint while it is their turn.
        const Color fill = isTurn ? Color::rgb(0.24 * tint.r + 0.04, 0.24 * tint.g + 0.05, 0.24 * tint.b + 0.05, 0.9)
                                  : Color::black().opacity(0.72);
        // The player on turn is marked by fill, a border in their tint and double its width. With
        // a tint of (1, 0.5, 0) the fill above comes to (0.28, 0.17, 0.05), dark enough for the
        // white name.
        chips.push_back(vstack(HorizontalAlignment::leading, 6.0, nodes(std::move(nameRow), std::move(status)))
                            .padding(11.0, 8.0)
                            .background(Shape::roundedRectangle(14.0), fill)
                            .stroke(Shape::roundedRectangle(14.0), isTurn ? tint : Color::white().opacity(0.18), isTurn ? 2.0 : 1.0));
    }

    std::vector<Node> icons;
    // Offered only where isFlipped can be true. The highlight follows the setting and not
    // isFlipped, so it stays lit through both players' turns.
    if (twoPlayer) icons.push_back(hudIconButton("arrow.up.arrow.down.square", "Flip", state.tabletopFaceToFace, actions.onToggleTabletopFlip));
    icons.push_back(hudIconButton("camera.aperture", "Lens", false, actions.onCycleLens));
    icons.push_back(hudIconButton("video.fill", "Cam", false, actions.onCycleCamera));
    // One icon fewer in compact mode leaves more width for the chips.
    if (!compact) icons.push_back(hudIconButton("gyroscope", "Tilt", state.simulcamEnabled, actions.onToggleSimulcam));
    icons.push_back(hudIconButton("globe.americas.fill", "Realm", false, actions.onCycleRealm));
    icons.push_back(hudIconButton("person.2.fill", "Mode", false, actions.onOpenPartySheet));
    // The muted state shows in the symbol alone. The label stays "Sound", so the button keeps its
    // key when the sound is switched.
    icons.push_back(hudIconButton(state.musicMuted ? "speaker.slash.fill" : "speaker.wave.2.fill", "Sound", false, actions.onToggleMute));
    Node iconBar = hstack(VerticalAlignment::center, 6.0, std::move(icons))
                       .padding(9.0, 7.0)
                       .background(Shape::roundedRectangle(15.0), Color::black().opacity(0.72))
                       .stroke(Shape::roundedRectangle(15.0), Color::white().opacity(0.16), 1.0);

    // Aligned at the top because the blocks differ in height; the spacers on both sides hold the
    // chips between the outer blocks.
    return hstack(VerticalAlignment::top, 8.0,
                  nodes(std::move(titleBlock), spacer(4.0), hstack(VerticalAlignment::center, 8.0, std::move(chips)), spacer(4.0),
                        std::move(iconBar)));
}

// ---- Action dock ---------------------------------------------------------------------------------

Node VellamTurnByTurnHUDView::bottomTurnActionDock(bool compact) const {
    const VellamLanguage lang = state.language;
    const VellamPlayer* seat = activeSeat(state);
    // Without a valid active seat there is nothing to spend, so just dice that cost nothing can be
    // chosen.
    const int64_t sparks = seat ? seat->fateSparks : 0;
    // The roll button names the seat to move as its card does (upper case), or speaks to the one person
    // against computer players; without a valid active seat it names the first.
    const size_t activeIndex = seat ? static_cast<size_t>(state.activePlayerIdx) : 0;
    // Stays empty when the player is spoken to directly; rollButtonTitle then gets no name to put
    // in its title.
    std::optional<std::string> activeLabel;
    if (!vellamSeatIsSpokenTo(state.playerCards, activeIndex)) {
        // An empty list of cards has no seat to look up, so the label of person 1 is used.
        activeLabel = state.playerCards.empty() ? personSeatLabel(lang, 1) : vellamSeatLabel(lang, state.playerCards, activeIndex);
        activeLabel = vellamUpperCased(*activeLabel);
    }
    const Color accent = activeAccentColor();

    // Odds card.
    const Font oddsFont = rounded(10.0, FontWeight::bold);
    // The third item has two uses: during a shared session it announces that, otherwise it names
    // the ruleset.
    Node third = state.sharePlayActive ? line("· Two-Device Live", oddsFont, Color::green())
                                       : line("· " + std::string(rawValue(state.rulesetMode)), oddsFont, Color::white().opacity(0.8));
    // The snake figure changes colour at 30: 29% is mint, 30% is orange.
    Node odds = vstack(HorizontalAlignment::leading, 6.0,
                       nodes(line(state.leadSummaryText, rounded(compact ? 11.5 : 12.5, FontWeight::black), Color::white()),
                             hstack(VerticalAlignment::center, 8.0,
                                    nodes(line(std::string(ladderShortWord(lang)) + " " + std::to_string(state.ladderChancePct) + "%", oddsFont,
                                               Color::yellow()),
                                          line(std::string(snakeShortWord(lang)) + " " + std::to_string(state.snakeDangerPct) + "%", oddsFont,
                                               state.snakeDangerPct < 30 ? Color::mint() : Color::orange()),
                                          std::move(third)))))
                    .padding(13.0, 9.0)
                    .background(Shape::roundedRectangle(14.0), Color::black().opacity(0.62));
    // The whole card is a button and sends the same command as the living curse pill in the
    // header.
    Node oddsCard = button(std::string(kOddsCardKey), std::move(odds), actions.onToggleRuleset);

    // Die chips of the elemental ruleset.
    Node dieRow = Node::none();
    // Under other rulesets the row stays an empty node, and the dock holds just the odds card and
    // the roll button.
    if (state.rulesetMode == VellamRulesetMode::elementalVellam) {
        std::vector<Node> dieChips;
        // Goes through the enumeration, so a new kind gets a chip here by itself; its text and
        // price come from rawValue and sparkCost.
        for (const VellamTacticalDieKind kind : allCases<VellamTacticalDieKind>()) {
            const int64_t price = sparkCost(kind);
            // Having exactly the price is enough: 2 sparks pay for a price of 2.
            const bool affordable = sparks >= price;
            const bool selected = kind == state.activeDie;
            // Selection is asked before affordability, so the active die keeps its black on yellow
            // look even when the sparks no longer cover its price.
            const Color ink = selected ? Color::black() : affordable ? Color::white() : Color::white().opacity(0.4);
            // The word "Free" hangs on the kind, not on a price of zero; another kind priced at
            // zero would read "0 Sparks".
            const std::string priceLine = kind == VellamTacticalDieKind::ivoryClassic ? "Free" : std::to_string(price) + " Sparks";
            Node label = vstack(HorizontalAlignment::center, 4.0,
                                nodes(text(std::string(rawValue(kind)), rounded(10.5, FontWeight::bold), ink),
                                      text(priceLine, rounded(8.5, FontWeight::semibold), ink.opacity(0.85))))
                             .padding(9.0, 6.0)
                             .background(Shape::roundedRectangle(11.0), selected ? Color::yellow() : Color::white().opacity(0.1));
            // A die that costs too much is still drawn as a button, but pressing it does nothing.
            std::function<void()> action = [] {};
            // The button takes an action without arguments, so the closure binds the kind. It
            // copies both the handler and the kind because the chip is used long after this loop
            // has ended.
            if (affordable) action = [select = actions.onSelectDie, kind] { select(kind); };
            dieChips.push_back(button(dieChipKey(kind), std::move(label), std::move(action)));
        }
        dieRow = hstack(VerticalAlignment::center, 6.0, std::move(dieChips));
    }

    // Roll button.
    const int64_t face = std::clamp<int64_t>(state.lastRollNumber, 1, 6);
    // Grey tells that no roll is possible. The same flag enables the button below, so its look and
    // its behaviour agree.
    const LinearGradient gradient =
        state.canRollNow ? LinearGradient::between(accent, Color::rgb(1.0, 0.88, 0.36), UnitPoint::topLeading(), UnitPoint::bottomTrailing())
                         : LinearGradient::between(Color::gray().opacity(0.65), Color::gray().opacity(0.48), UnitPoint::topLeading(),
                                                   UnitPoint::bottomTrailing());
    Node rollLabel =
        hstack(VerticalAlignment::center, 10.0,
               nodes(symbol("die.face." + std::to_string(face) + ".fill", compact ? 20.0 : 22.0, FontWeight::bold, Color::black()),
                     vstack(HorizontalAlignment::leading, 5.0,
                            nodes(shrinkingLine(rollButtonTitle(lang, activeLabel, state.canRollNow, state.isTwoPlayerBoardGame),
                                                rounded(compact ? 13.0 : 14.5, FontWeight::black), Color::black()),
                                  shrinkingLine(rollButtonSubtitle(lang, state.rulesetMode == VellamRulesetMode::classicPure, state.voiceListening),
                                                rounded(9.5, FontWeight::bold), Color::black().opacity(0.86))))))
            .padding(EdgeInsets::symmetric(18.0, compact ? 9.0 : 11.0))
            .background(Shape::capsule(), gradient);
    // The last argument switches the button on or off; the flag was worked out when the snapshot
    // was made and is not asked of the world again.
    Node roll = button(std::string(kRollButtonKey), std::move(rollLabel), actions.onRoll, state.canRollNow);

    return hstack(VerticalAlignment::center, 14.0, nodes(std::move(oddsCard), std::move(dieRow), std::move(roll)))
        .padding(EdgeInsets::symmetric(14.0, compact ? 8.0 : 10.0))
        .background(Shape::roundedRectangle(22.0), Color::black().opacity(0.72))
        .stroke(Shape::roundedRectangle(22.0), accent.opacity(0.7), 1.5);
}

// ---- Banner and victory card ---------------------------------------------------------------------

Node VellamTurnByTurnHUDView::turnCalloutBanner(bool compact) const {
    // Two players see what the last turn did; in other games the line carries the rhyme, set in
    // quotation marks.
    std::string second = state.isTwoPlayerBoardGame ? state.lastTurnSummary : "\"" + state.prophecyRhyme + "\"";
    // Both lines may shrink to 0.8 of their size before they truncate, so a long callout does not
    // have to widen the banner.
    return vstack(HorizontalAlignment::center, 6.0,
                  nodes(line(state.calloutText, rounded(compact ? 12.0 : 13.5, FontWeight::black), Color::yellow()).minimumScaleFactor(0.8),
                        line(std::move(second), rounded(compact ? 10.5 : 11.5, FontWeight::semibold), Color::rgb(0.62, 1.0, 0.8))
                            .minimumScaleFactor(0.8)))
        .padding(EdgeInsets::symmetric(18.0, compact ? 6.0 : 8.0))
        .background(Shape::roundedRectangle(15.0), Color::black().opacity(0.72))
        .stroke(Shape::roundedRectangle(15.0), activeAccentColor().opacity(0.65), 1.2);
}

// The card cannot close itself. Its two buttons only send commands, and it is drawn for as long as
// the snapshot names a winner.
Node VellamTurnByTurnHUDView::victoryOverlayCard(const std::string& championName) const {
    const VellamLanguage lang = state.language;
    Node rematch = button(std::string(kRematchKey),
                          label(std::string(rematchButtonLabel(lang)), "arrow.clockwise.circle.fill", rounded(14.5, FontWeight::heavy), Color::black())
                              .padding(18.0, 10.0)
                              .background(Shape::capsule(), Color::yellow()),
                          actions.onPlayAgain);
    Node nextRealm = button(std::string(kNextRealmKey),
                            label(std::string(nextRealmButtonLabel(lang)), "sparkles", rounded(14.5, FontWeight::bold), Color::white())
                                .padding(18.0, 10.0)
                                .background(Shape::capsule(), Color::white().opacity(0.18)),
                            actions.onNextRealmMatch);
    // Headline and subtitle are plain text nodes without the one-line limit used elsewhere, so a
    // long champion name can wrap; the centred alignment is for those wrapped lines.
    return vstack(HorizontalAlignment::center, 14.0,
                  nodes(symbol("crown.fill", 44.0, FontWeight::regular, Color::yellow()),
                        text(std::string(victoryHeadline(lang)), rounded(24.0, FontWeight::black), Color::white())
                            .multilineTextAlignment(TextAlignment::center),
                        text(victorySubtitle(lang, championName), rounded(14.5, FontWeight::semibold), Color::mint())
                            .multilineTextAlignment(TextAlignment::center),
                        hstack(VerticalAlignment::center, 14.0, nodes(std::move(rematch), std::move(nextRealm)))))
        .padding(26.0)
        .background(Shape::roundedRectangle(26.0), Color::black().opacity(0.84))
        .stroke(Shape::roundedRectangle(26.0), Color::yellow(), 2.0);
}
