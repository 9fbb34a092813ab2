// The turn-by-turn HUD as a view tree: every control's action, what falls through to the board, compact
// and face-to-face layouts, texts per language, and long texts that shrink before they truncate.
#include "HUDTestSupport.hpp"

#include "Support/HUDSections.hpp"
#include "Support/LabelContrast.hpp"
#include "VellamoorCore/HUD/VellamTurnByTurnHUDSnapshotter.hpp"
#include "VellamoorCore/HUD/VellamTurnByTurnHUDView.hpp"
#include "VellamoorCore/World/WorldText.hpp"

#include "Platform/Draw2D/ViewHost.hpp"
#include "Platform/Draw2D/Views.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace hudviewtests {
namespace {

using namespace plat::draw2d;
using HUD = VellamTurnByTurnHUDView;

// Stands in for the game behind the HUD by noting the name of each action it is sent. The actions
// hold a pointer to this object, so it must outlive the host that uses them and must not be moved
// or copied in the meantime.
struct Recorder {
    std::vector<std::string> calls;

    VellamHUDActions actions() {
        VellamHUDActions a;
        // Makes a closure that keeps the name as a bare pointer. That is sound because the callers
        // below pass string literals, which live as long as the program; a temporary string's text
        // would dangle by the time of the click.
        const auto rec = [this](const char* name) { return [this, name] { calls.emplace_back(name); }; };
        a.onRoll = rec("onRoll");
        // The die's raw value is appended, so a test sees which chip was pressed as well as that
        // one was: the ivory die is recorded as "onSelectDie:Carved Bone".
        a.onSelectDie = [this](VellamTacticalDieKind k) { calls.push_back("onSelectDie:" + std::string(rawValue(k))); };
        a.onStartTwoPlayerClassic = rec("onStartTwoPlayerClassic");
        a.onToggleRuleset = rec("onToggleRuleset");
        a.onStartSoloVsAI = rec("onStartSoloVsAI");
        a.onToggleTabletopFlip = rec("onToggleTabletopFlip");
        a.onCycleLens = rec("onCycleLens");
        a.onCycleCamera = rec("onCycleCamera");
        a.onToggleSimulcam = rec("onToggleSimulcam");
        a.onToggleAnamorphic = rec("onToggleAnamorphic");
        a.onCycleRealm = rec("onCycleRealm");
        a.onToggleVoice = rec("onToggleVoice");
        a.onOpenPartySheet = rec("onOpenPartySheet");
        a.onToggleMute = rec("onToggleMute");
        a.onPlayAgain = rec("onPlayAgain");
        a.onNextRealmMatch = rec("onNextRealmMatch");
        return a;
    }
};

// The view is captured by value, so the host can build the body again after this function has
// returned and its local is gone. The default size is the 2266 × 1488 frame at scale 2, in points:
// 1133 × 744.
ViewHost hostFor(const VellamHUDStateSnapshot& state, VellamHUDActions actions, Size size = {1133, 744}) {
    const HUD view(state, std::move(actions));
    return ViewHost([view] { return view.body(); }, size);
}

// Presses and releases at the control's centre; the calls it made.
std::vector<std::string> click(ViewHost& host, Recorder& rec, std::string_view key) {
    // Clearing first means the result holds this click's calls alone, so one recorder can serve a
    // whole table of controls or several hosts.
    rec.calls.clear();
    const auto c = host.control(key);
    EXPECT_TRUE(c.has_value()) << key;
    if (!c) return {};
    // The press must be taken even by a disabled control. Callers that expect no calls from a
    // disabled button rely on this: the press is swallowed there and does not reach the board
    // behind the HUD.
    EXPECT_TRUE(host.pointerDown(c->frame.center())) << key;
    host.pointerUp(c->frame.center());
    return rec.calls;
}

// Walks the tree depth first, a view before its children, so the texts come out in tree order. The
// pointers are borrowed from the tree and are good only as long as it exists.
void collectTexts(const View& v, std::vector<const TextView*>& out) {
    if (const auto* t = dynamic_cast<const TextView*>(&v)) out.push_back(t);
    for (const auto& c : v.children()) collectTexts(*c, out);
}

// Returns copies, which stay usable whatever happens to the tree. They are the full texts, not
// what fits on screen, so finding one here does not prove that it is drawn whole; the layout tests
// check that separately.
std::vector<std::string> textsOf(ViewHost& host) {
    std::vector<const TextView*> views;
    collectTexts(*host.root(), views);
    std::vector<std::string> out;
    for (const auto* t : views) out.push_back(t->string());
    return out;
}

// Matches the whole string exactly and returns the first hit in tree order, or null. Where a test
// uses the result without a null check, a text that has changed ends the test run instead of
// failing a single expectation.
const TextView* findText(ViewHost& host, const std::string& s) {
    std::vector<const TextView*> views;
    collectTexts(*host.root(), views);
    for (const auto* t : views) {
        if (t->string() == s) return t;
    }
    return nullptr;
}

bool contains(const std::vector<std::string>& texts, const std::string& s) {
    return std::find(texts.begin(), texts.end(), s) != texts.end();
}

using Calls = std::vector<std::string>;

TEST(VellamTurnByTurnHUDView, EveryControlSendsItsAction) {
    Recorder rec;
    ViewHost host = hostFor(hudtest::defaultMatch(), rec.actions());
    const std::pair<std::string, const char*> table[] = {
        {std::string(HUD::kTwoPlayerClassicPillKey), "onStartTwoPlayerClassic"},
        {std::string(HUD::kLivingCursePillKey), "onToggleRuleset"},
        {std::string(HUD::kVsAIPillKey), "onStartSoloVsAI"},
        {HUD::iconButtonKey("Flip"), "onToggleTabletopFlip"},
        {HUD::iconButtonKey("Lens"), "onCycleLens"},
        {HUD::iconButtonKey("Cam"), "onCycleCamera"},
        {HUD::iconButtonKey("Tilt"), "onToggleSimulcam"},
        {HUD::iconButtonKey("Realm"), "onCycleRealm"},
        {HUD::iconButtonKey("Mode"), "onOpenPartySheet"},
        {HUD::iconButtonKey("Sound"), "onToggleMute"},
        {std::string(HUD::kOddsCardKey), "onToggleRuleset"},
        {std::string(HUD::kRollButtonKey), "onRoll"},
    };
    // Comparing with a list of one call catches a control that fires twice or also sets off a
    // neighbour's action. The ruleset action appears twice in the table because both the
    // living-ruleset pill and the odds card send it.
    for (const auto& [key, action] : table) EXPECT_EQ(click(host, rec, key), Calls{action}) << key;
    // Thirteen controls in a classic two-player match: no die chips.
    EXPECT_EQ(host.controls().size(), std::size(table));

    // A finished match needs its own host because the dock's controls give way to the two buttons
    // of the victory card.
    Recorder winRec;
    ViewHost won = hostFor(hudtest::victory(), winRec.actions());
    EXPECT_EQ(click(won, winRec, HUD::kRematchKey), Calls{"onPlayAgain"});
    EXPECT_EQ(click(won, winRec, HUD::kNextRealmKey), Calls{"onNextRealmMatch"});
}

TEST(VellamTurnByTurnHUDView, DieChipsSendOnlyWhatTheSparksCover) {
    Recorder rec;
    auto state = hudtest::livingWithSparks();
    // The expectations below depend on exactly two sparks: three of the dice are within reach,
    // while the twin dice need 3. Should the sample match change, this stops the test before it
    // gives misleading failures.
    ASSERT_EQ(state.playerCards[0].fateSparks, 2);
    ViewHost host = hostFor(state, rec.actions());
    EXPECT_EQ(click(host, rec, HUD::dieChipKey(VellamTacticalDieKind::ivoryClassic)), Calls{"onSelectDie:Carved Bone"});
    EXPECT_EQ(click(host, rec, HUD::dieChipKey(VellamTacticalDieKind::precisionObsidian)), Calls{"onSelectDie:Steady Compass"});
    EXPECT_EQ(click(host, rec, HUD::dieChipKey(VellamTacticalDieKind::emberHighRoller)), Calls{"onSelectDie:Jungle Drums"});
    EXPECT_EQ(click(host, rec, HUD::dieChipKey(VellamTacticalDieKind::twinRoyalSurge)), Calls{}) << "3 sparks, 2 held";
    EXPECT_EQ(findText(host, "Twin Ivory Dice")->color(), Color::white().opacity(0.4));
    EXPECT_EQ(findText(host, "Steady Compass")->color(), Color::black()) << "selected chip";

    // A rival explorer's turn: the roll button is disabled and ignores presses.
    state.canRollNow = false;
    ViewHost waiting = hostFor(state, rec.actions());
    EXPECT_FALSE(waiting.control(HUD::kRollButtonKey)->enabled);
    EXPECT_EQ(click(waiting, rec, HUD::kRollButtonKey), Calls{});
    EXPECT_EQ(click(waiting, rec, HUD::dieChipKey(VellamTacticalDieKind::emberHighRoller)), Calls{"onSelectDie:Jungle Drums"});
}

TEST(VellamTurnByTurnHUDView, OpenSpaceFallsThroughToTheBoard) {
    Recorder rec;
    ViewHost host = hostFor(hudtest::defaultMatch(), rec.actions());
    const Rect roll = host.control(HUD::kRollButtonKey)->frame;
    const Rect pill = host.control(HUD::kVsAIPillKey)->frame;
    const Rect flip = host.control(HUD::iconButtonKey("Flip"))->frame;
    // The board's centre, two points 5 from the side edges, one 4 above the bottom edge, and one
    // just below the roll button. A HUD container that took presses over its whole area would
    // block the board at one of them.
    for (const Point p : {Point{566, 372}, Point{5, 372}, Point{1128, 372}, Point{566, 740}, Point{roll.midX(), roll.maxY() + 14}}) {
        EXPECT_FALSE(host.takesPointer(p)) << p.x << "," << p.y;
        EXPECT_FALSE(host.pointerDown(p));
        // The release is sent as well, so the check that nothing was called covers a complete
        // press and not just its first half.
        host.pointerUp(p);
    }
    EXPECT_TRUE(rec.calls.empty());
    // Along the header row, the gaps between title block, chips and icon bar are open.
    int open = 0;
    // Samples the header every point from the last mode pill to the first icon button and counts
    // the places that let the pointer through. The limit of 8 asks for a real gap without fixing
    // the exact spacing.
    for (double x = pill.maxX(); x < flip.minX(); x += 1.0) open += !host.takesPointer({x, pill.midY()});
    EXPECT_GE(open, 8);
}

TEST(VellamTurnByTurnHUDView, CompactBelow520Points) {
    Recorder rec;
    const auto state = hudtest::defaultMatch();
    // The two heights sit on either side of the limit: 519.9 is compact and 520 is already
    // regular, so the comparison is strict. The tilt button, present only in the regular layout,
    // shows which one was built.
    ViewHost compact = hostFor(state, rec.actions(), {1133, 519.9});
    ViewHost regular = hostFor(state, rec.actions(), {1133, 520});
    EXPECT_FALSE(compact.control(HUD::iconButtonKey("Tilt")));
    EXPECT_TRUE(regular.control(HUD::iconButtonKey("Tilt")));
    // Vertical padding 12 instead of 16, and smaller fonts: the header starts higher.
    EXPECT_LT(compact.control(HUD::kVsAIPillKey)->frame.y, regular.control(HUD::kVsAIPillKey)->frame.y);
    // The roll button, the dock's tallest part, sits on the dock's 8-point padding above the 12-point column padding.
    EXPECT_DOUBLE_EQ(compact.control(HUD::kRollButtonKey)->frame.maxY(), 519.9 - 12 - 8);
}

TEST(VellamTurnByTurnHUDView, FaceToFaceFlipsDockAndBannerForTheSecondSeat) {
    Recorder rec;
    const auto flipped = hudtest::faceToFaceSecondSeat();
    ASSERT_EQ(flipped.activePlayerIdx, 1);
    ViewHost host = hostFor(flipped, rec.actions());
    // The roll button, the odds card and a header pill together fix the flipped layout. The dock
    // must lie in the upper half, above 372 of 744 points, yet below the pill, and its left and
    // right are exchanged by the half turn.
    const Rect roll = host.control(HUD::kRollButtonKey)->frame, odds = host.control(HUD::kOddsCardKey)->frame;
    const Rect pill = host.control(HUD::kVsAIPillKey)->frame;
    EXPECT_LT(roll.maxY(), 744 / 2.0) << "dock at the top, under the header";
    EXPECT_GT(roll.minY(), pill.maxY());
    EXPECT_LT(roll.maxX(), odds.minX()) << "upside down: the roll button is on the left";
    EXPECT_EQ(click(host, rec, HUD::kRollButtonKey), Calls{"onRoll"}) << "hit through the rotation";

    auto faceToFaceOff = flipped;
    faceToFaceOff.tabletopFaceToFace = false;
    auto firstSeat = flipped;
    firstSeat.activePlayerIdx = 0;
    // Each state lacks one of the conditions for flipping, either face-to-face play or the second
    // seat's turn. Both must give the upright dock, in the lower half with the roll button to the
    // right of the odds card.
    for (const auto& state : {faceToFaceOff, firstSeat}) {
        ViewHost upright = hostFor(state, rec.actions());
        const Rect r = upright.control(HUD::kRollButtonKey)->frame;
        EXPECT_GT(r.minY(), 744 / 2.0);
        EXPECT_GT(r.minX(), upright.control(HUD::kOddsCardKey)->frame.maxX());
    }
    // A match with rival explorers never flips.
    auto rivals = hudtest::livingWithSparks();
    rivals.tabletopFaceToFace = true;
    rivals.activePlayerIdx = 1;
    // Face-to-face play and the second seat are both set, so the rival explorers are the one
    // reason left not to flip. Asking the view directly avoids a layout.
    EXPECT_FALSE(HUD(rivals, {}).isFlipped());
}

TEST(VellamTurnByTurnHUDView, VictoryCardReplacesTheLowerSlot) {
    Recorder rec;
    auto won = hudtest::victory();
    ASSERT_TRUE(won.winnerName.has_value());
    ViewHost host = hostFor(won, rec.actions());
    EXPECT_FALSE(host.control(HUD::kRollButtonKey)) << "no dock";
    EXPECT_TRUE(contains(textsOf(host), won.calloutText)) << "banner stays under the header";
    const Rect rematch = host.control(HUD::kRematchKey)->frame, next = host.control(HUD::kNextRealmKey)->frame;
    // The two buttons are joined into one rectangle because the pair is centred, not either
    // button. Its middle should be at 566.5; one point of slack allows for their rounded widths.
    EXPECT_NEAR(rematch.united(next).midX(), 1133 / 2.0, 1.0);
    EXPECT_TRUE(contains(textsOf(host), victorySubtitle(VellamLanguage::english, *won.winnerName)));

    // Flipped with a winner: the rotated dock stays, the banner goes.
    won.tabletopFaceToFace = true;
    // Sets every condition for flipping on a won match, a combination in which the victory card
    // and the rotated dock must share the screen. The roll button and the rematch button are then
    // both present, and the banner is what gives way.
    won.isTwoPlayerBoardGame = true;
    won.activePlayerIdx = 1;
    ViewHost flipped = hostFor(won, rec.actions());
    EXPECT_TRUE(flipped.control(HUD::kRollButtonKey));
    EXPECT_FALSE(contains(textsOf(flipped), won.calloutText));
    EXPECT_TRUE(flipped.control(HUD::kRematchKey));
}

TEST(VellamTurnByTurnHUDView, TextsFollowTheLanguage) {
    struct Row {
        VellamLanguage language;
        const char* title;
        const char* pills[3];
        const char* ladder;
        const char* snake;
        const char* headline;
        const char* rematch;
        const char* next;
    };
    const Row rows[] = {
        {VellamLanguage::english, "VELLAMOOR", {"2P Classic", "Living Curse", "vs AI"}, "Ladder ", "Snake ", "STEP 100 CHAMPION!",
         "Rematch (Turn by Turn)", "Next Jungle Realm"},
        {VellamLanguage::spanish, "SERPIENTES Y ESCALERAS", {"2J Clásico", "Selva Viva", "vs IA"}, "Escalera ", "Serpiente ",
         "¡CAMPEÓN EN LA META 100!", "Revancha por Turnos", "Siguiente Templo"},
        {VellamLanguage::hindi, "साँप सीढ़ी · VELLAMOOR", {"2P क्लासिक", "जंगल माया", "बनाम AI"}, "सीढ़ी ", "साँप ", "कदम 100 विजेता!",
         "फिर से खेलें (बारी-बारी)", "अगला जंगल लोक"},
        {VellamLanguage::portuguese, "COBRAS E ESCADAS", {"2J Clássico", "Selva Viva", "vs IA"}, "Escada ", "Cobra ", "CAMPEÃO DA CASA 100!",
         "Jogar Novamente", "Próximo Templo"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(rawValue(row.language)));
        hudtest::Options o;
        o.language = row.language;
        const auto state = hudtest::defaultMatch(o);
        ViewHost host = hostFor(state, {});
        const auto texts = textsOf(host);
        EXPECT_TRUE(contains(texts, row.title));
        for (const char* pill : row.pills) EXPECT_TRUE(contains(texts, pill)) << pill;
        // The percentage comes from the snapshot, so the row holds just the translated word and
        // its trailing space. A chance of 17 in Spanish would be looked for as "Escalera 17%".
        EXPECT_TRUE(contains(texts, row.ladder + std::to_string(state.ladderChancePct) + "%"));
        EXPECT_TRUE(contains(texts, row.snake + std::to_string(state.snakeDangerPct) + "%"));
        // The expected title is built with the same text functions the game offers, in the row's
        // language. This checks that the view passes on the right seat, case and flags; the
        // literals in the table check the wording itself.
        EXPECT_TRUE(contains(texts, rollButtonTitle(row.language, vellamUpperCased(personSeatLabel(row.language, 1)), true, true)));
        EXPECT_TRUE(contains(texts, rollButtonSubtitle(row.language, true, false)));
        EXPECT_TRUE(contains(texts, stepStatus(row.language, 1, true, state.playerCards[0].winProbabilityPct)));
        // The icon bar's labels are the same in every language, so these are looked for
        // untranslated on purpose.
        for (const char* label : {"Flip", "Lens", "Cam", "Tilt", "Realm", "Mode", "Sound"}) EXPECT_TRUE(contains(texts, label)) << "English labels";

        // The victory texts need a second host, as a running match has no victory card. The played
        // match is kept and shared between languages, so each row costs a new snapshot and not a
        // new match.
        ViewHost won = hostFor(hudtest::victory(o), {});
        const auto wonTexts = textsOf(won);
        EXPECT_TRUE(contains(wonTexts, row.headline));
        EXPECT_TRUE(contains(wonTexts, row.rematch));
        EXPECT_TRUE(contains(wonTexts, row.next));
    }
}

// The seats' cards and the lead card of real matches, two and four seats, humans and computer players, in
// each language: the seat whose turn it is says "your turn" only when a person at this screen plays it; a
// computer player's says that it prepares its roll, as the banner does. The lead card speaks to the one
// human of a match against computer players.
TEST(VellamTurnByTurnHUDView, SeatAndLeadCardsSayWhoseTurnAndWhoLeads) {
    struct Match {
        const char* name;
        int64_t humans, rivals;
        int64_t active;
        bool computerPlays;
        std::vector<int64_t> tiles;
        std::array<const char*, 4> lead;
    };
    // The lead texts must stand in the order of kAllVellamLanguages, because the loop picks them
    // by index. Tiles 40 and 33 give a lead of 7 in each match that has them, also when the leader
    // is the third seat. With the human on 94 the card gives the 6 steps left to 100 instead of
    // the lead of 61.
    const Match matches[] = {
        {"two at one screen, the second's turn", 2, 0, 1, false, {40, 33},
         {"PLAYER 1 LEADS BY 7", "JUGADOR 1 VA 7 POR DELANTE", "खिलाड़ी 1: 7 कदम आगे", "JOGADOR 1 LIDERA POR 7"}},
        {"you against a computer player, its turn", 1, 1, 1, true, {94, 33},
         {"YOU NEED 6 TO WIN", "TE FALTAN 6 PARA GANAR", "आपको जीत के लिए 6 चाहिए", "VOCÊ PRECISA DE 6 PARA VENCER"}},
        {"you against three, your turn", 1, 3, 0, false, {40, 33, 12, 5},
         {"YOU LEAD BY 7", "VAS 7 POR DELANTE", "आप 7 कदम आगे हैं", "VOCÊ LIDERA POR 7"}},
        {"you against three, the third's turn", 1, 3, 2, true, {40, 33, 12, 5},
         {"YOU LEAD BY 7", "VAS 7 POR DELANTE", "आप 7 कदम आगे हैं", "VOCÊ LIDERA POR 7"}},
        {"four at one screen, the fourth's turn", 4, 0, 3, false, {12, 5, 40, 33},
         {"PLAYER 3 LEADS BY 7", "JUGADOR 3 VA 7 POR DELANTE", "खिलाड़ी 3: 7 कदम आगे", "JOGADOR 3 LIDERA POR 7"}},
    };
    for (const Match& m : matches) {
        for (size_t i = 0; i < kAllVellamLanguages.size(); ++i) {
            const VellamLanguage language = kAllVellamLanguages[i];
            SCOPED_TRACE(std::string(m.name) + ", " + std::string(rawValue(language)));
            VellamoorWorld world(7);
            world.configureMatch(m.humans, m.rivals, VellamRulesetMode::classicPure);
            // Tiles are given per seat, so their number must equal humans plus rivals. Stopping
            // here keeps the next loop from writing past the seats when a row is wrong.
            ASSERT_EQ(world.players.size(), m.tiles.size());
            for (size_t seat = 0; seat < m.tiles.size(); ++seat) world.players[seat].currentTile = m.tiles[seat];
            world.activePlayerIndex = m.active;
            // Moving the seats by hand leaves the lead worked out for the old tiles. It has to be
            // refreshed after the tiles are set and before the snapshot is taken.
            world.refreshLeadSummaryAndSwaps();
            const VellamHUDStateSnapshot state(world, language, false, false, false, false, false, false, false, std::nullopt);
            ViewHost host = hostFor(state, {});
            const auto texts = textsOf(host);
            const VellamPlayer& active = world.players[static_cast<size_t>(m.active)];
            const std::string yourTurn = stepStatus(language, active.currentTile, true, 0, VellamSeatPlayer::personHere);
            const std::string preparing = stepStatus(language, active.currentTile, true, 0, VellamSeatPlayer::computer);
            EXPECT_EQ(contains(texts, m.computerPlays ? preparing : yourTurn), true);
            // The other wording must be absent too. Without this, a HUD that said both "your turn"
            // and "preparing" would pass the line above.
            EXPECT_EQ(contains(texts, m.computerPlays ? yourTurn : preparing), false);
            EXPECT_TRUE(contains(texts, m.lead[i]));
        }
    }
}

TEST(VellamTurnByTurnHUDView, BannerSecondLineAndOddsColours) {
    auto rivals = hudtest::livingWithSparks();
    rivals.prophecyRhyme = "";
    // The colour changes between 29 and 30: at 29 the snake odds are still mint, and the second
    // host below shows that 30 is already orange.
    rivals.snakeDangerPct = 29;
    ViewHost host = hostFor(rivals, {});
    EXPECT_TRUE(findText(host, "\"\"")) << "an empty rhyme is just the two quotes";
    EXPECT_EQ(findText(host, "Snake 29%")->color(), Color::mint());
    EXPECT_TRUE(findText(host, "· Living Jungle Curse"));
    rivals.snakeDangerPct = 30;
    // A shared session takes over the place of the ruleset's name: "· Two-Device Live" in green is
    // expected where the first host showed the living ruleset.
    rivals.sharePlayActive = true;
    ViewHost orange = hostFor(rivals, {});
    EXPECT_EQ(findText(orange, "Snake 30%")->color(), Color::orange());
    EXPECT_EQ(findText(orange, "· Two-Device Live")->color(), Color::green());

    const auto two = hudtest::defaultMatch();
    ViewHost twoHost = hostFor(two, {});
    EXPECT_TRUE(findText(twoHost, two.lastTurnSummary)) << "two-player games show the last turn, unquoted";

    auto nobody = two;
    // Index 5 points at no seat of a two-player match. The view must fall back to a fixed accent
    // colour and to player number 1 instead of reading past the cards.
    nobody.activePlayerIdx = 5;
    EXPECT_EQ(HUD(nobody, {}).activeAccentColor(), Color::rgb(0.45, 0.98, 0.64));
    ViewHost nobodyHost = hostFor(nobody, {});
    EXPECT_TRUE(findText(nobodyHost, rollButtonTitle(VellamLanguage::english, "PLAYER 1", two.canRollNow, true))) << "player number 1";
}

TEST(VellamTurnByTurnHUDView, LongCalloutShrinksThenTruncatesOnOneLine) {
    auto state = hudtest::defaultMatch();
    // The runs of W, among the widest letters, make the text far too long even after shrinking, so
    // both steps are needed: down to the smallest scale first, then cutting.
    state.calloutText = std::string(30, 'W') + " THE SERPENT COILS AROUND THE IVORY ELEPHANT AND THE JADE PANTHER AT ONCE " + std::string(30, 'W');
    ViewHost host = hostFor(state, {});
    const TextView* callout = findText(host, state.calloutText);
    ASSERT_NE(callout, nullptr);
    // The callout may take the HUD's width less 44 and 36 points, 1133 - 80 = 1053; the tiny
    // addition absorbs floating-point error. The checks after it require the smallest scale, 0.8,
    // along with truncation, and a height that has not grown to a second line.
    EXPECT_LE(callout->frame().width, 1133 - 44 - 36 + 1e-6);
    EXPECT_TRUE(callout->placedTruncated());
    EXPECT_DOUBLE_EQ(callout->placedScale(), 0.8);
    EXPECT_DOUBLE_EQ(callout->frame().height, callout->idealSize().height);
}

// The window's opening and smallest size.
constexpr Size kSmallestWindow{1160, 740};

// A four-seat match at the start of six turns in a row (the seat to move, the steps, the odds and the
// camera's lens change from one to the next), as the English HUD would show it.
std::vector<VellamHUDStateSnapshot> fourSeatTurns(int64_t humans, int64_t rivals, VellamRulesetMode ruleset) {
    // The fixed seed makes the throws, and so the steps and names under test, the same on every
    // run.
    VellamoorWorld world(31337);
    world.configureMatch(humans, rivals, ruleset);
    std::vector<VellamHUDStateSnapshot> turns{hudtest::snapshotOf(world, {})};
    for (int64_t turn = 1; turn < 6; ++turn) {
        // Plays at least one throw and then goes on until the wanted seat is to move. For turns 1
        // to 5 that is seat 1, 2, 3, 0 and 1, after the opening snapshot of seat 0, so the cards
        // are seen with each seat active. The modulo assumes four seats: with fewer, some of these
        // seats would never come up.
        hudtest::playTurnsUntilSeatAwaits(world, 1, turn % 4);
        turns.push_back(hudtest::snapshotOf(world, {}));
    }
    return turns;
}

TEST(VellamTurnByTurnHUDView, FourSeatsInTheSmallestWindowKeepEveryNameWholeAndTheHeaderInPlace) {
    struct Setup {
        const char* name;
        int64_t humans, rivals;
        VellamRulesetMode ruleset;
    };
    const Setup setups[] = {
        {"solo against three explorers", 1, 3, VellamRulesetMode::elementalVellam},
        {"four at one screen", 4, 0, VellamRulesetMode::classicPure},
    };
    for (const Setup& setup : setups) {
        const auto turns = fourSeatTurns(setup.humans, setup.rivals, setup.ruleset);
        // The seats are checked once on the opening turn, since the later snapshots come from the
        // same match.
        ASSERT_EQ(turns.front().playerCards.size(), 4u);
        for (const VellamLanguage language : kAllVellamLanguages) {
            // The reference frame starts afresh for each language, because titles differ in
            // length. Within a language, the first turn sets it and later turns must match it
            // exactly, so a title that shifts when another seat becomes active is caught.
            std::optional<Rect> firstTitle;
            for (size_t turn = 0; turn < turns.size(); ++turn) {
                SCOPED_TRACE(std::string(setup.name) + ", " + std::string(rawValue(language)) + ", turn " + std::to_string(turn));
                // A copy, so the same six played turns serve every language without being played
                // again.
                VellamHUDStateSnapshot state = turns[turn];
                state.language = language;
                ViewHost host = hostFor(state, {}, kSmallestWindow);
                host.root();

                // The title block holds its place and its whole title whoever is to move.
                const TextView* title = findText(host, std::string(gameDisplayTitle(language)));
                ASSERT_NE(title, nullptr);
                EXPECT_EQ(title->shownText(), title->string());
                if (!firstTitle) firstTitle = title->frame();
                EXPECT_EQ(title->frame(), *firstTitle);

                // Four cards between the title block and the icon bar, each with its whole name (on one
                // line or wrapped between words) and its whole status line.
                const auto sections = testsupport::readHUDSections(host, state);
                ASSERT_TRUE(sections);
                ASSERT_EQ(sections->seats.size(), 4u);
                for (const auto& card : sections->seats) {
                    // The helper returns an empty string for a text drawn whole and otherwise
                    // something to report, so comparing with "" puts the reason straight into the
                    // failure message.
                    EXPECT_EQ(testsupport::notDrawnWhole(*card.name), "") << card.name->string();
                    EXPECT_EQ(testsupport::notDrawnWhole(*card.status), "") << card.status->string();
                }
            }
        }
    }
}

TEST(VellamTurnByTurnHUDView, RollButtonTextsShrinkBeforeTheyTruncate) {
    // The living ruleset's dock with its die chips is the widest; a HUD narrower than the window (an
    // offscreen capture) squeezes it. The hint is longest while voice commands listen.
    for (const VellamLanguage language : kAllVellamLanguages) {
        for (const bool canRoll : {true, false}) {
            for (const bool voice : {false, true}) {
                // One width is the smallest window's, 1160, and the other, 780, is well below it.
                // Titles and hints must be complete at both.
                for (const double width : {kSmallestWindow.width, 780.0}) {
                    SCOPED_TRACE(std::string(rawValue(language)) + (canRoll ? " to roll" : " moving") + (voice ? ", voice on" : "") + " at " +
                                 std::to_string(int(width)));
                    hudtest::Options o;
                    o.language = language;
                    auto state = hudtest::livingWithSparks(o);
                    // Both flags are written into the snapshot, so each combination is laid out
                    // from the same match and differs from its neighbours in texts and width
                    // alone.
                    state.canRollNow = canRoll;
                    state.voiceListening = voice;
                    ViewHost host = hostFor(state, {}, {width, kSmallestWindow.height});
                    host.root();
                    // No seat label is passed because this is not a two-player match, which the
                    // last argument says as well. The text must equal what the view asks for, or
                    // the lookup returns null and the assertion below stops the test.
                    const TextView* title = findText(host, rollButtonTitle(language, std::nullopt, canRoll, false));
                    const TextView* subtitle = findText(host, rollButtonSubtitle(language, false, voice));
                    ASSERT_NE(title, nullptr);
                    ASSERT_NE(subtitle, nullptr);
                    EXPECT_EQ(title->shownText(), title->string());
                    EXPECT_EQ(subtitle->shownText(), subtitle->string());
                    // The other checks would also pass if there were always room enough. This
                    // combination is known to be too tight at full size, so it proves that the
                    // shrinking was really put to work.
                    if (language == VellamLanguage::spanish && width < kSmallestWindow.width && canRoll && !voice) {
                        EXPECT_LT(title->placedScale(), 1.0) << "the squeezed Spanish title fits only by shrinking";
                    }
                }
            }
        }
    }
}

// The hint under the roll button names saying "Roll" exactly while voice commands listen (they hear it
// in every language), under both rulesets, whole in the smallest window.
TEST(VellamTurnByTurnHUDView, RollHintNamesSayingRollOnlyWhileVoiceCommandsListen) {
    for (const VellamLanguage language : kAllVellamLanguages) {
        for (const VellamRulesetMode ruleset : {VellamRulesetMode::classicPure, VellamRulesetMode::elementalVellam}) {
            for (const bool voice : {false, true}) {
                SCOPED_TRACE(std::string(rawValue(language)) + ", " + std::string(rawValue(ruleset)) + (voice ? ", voice on" : ", voice off"));
                VellamoorWorld world(77);
                world.configureMatch(1, 3, ruleset);
                const VellamHUDStateSnapshot state(world, language, false, false, false, false, false, false, voice, std::nullopt);
                ViewHost host = hostFor(state, {}, kSmallestWindow);
                const auto sections = testsupport::readHUDSections(host, state);
                ASSERT_TRUE(sections);
                const std::string& hint = sections->rollHint->string();
                // Compares presence with the flag, which covers both directions: the word must be
                // there while voice is on and missing while it is off. The quotes belong to the
                // search, so the plain word "Roll" elsewhere in a hint does not count.
                EXPECT_EQ(hint.find("'Roll'") != std::string::npos, voice) << hint;
                EXPECT_EQ(testsupport::notDrawnWhole(*sections->rollHint), "");
            }
        }
    }
}

// Every HUD button that sits on a fill of its own keeps that fill, and its label reads on it at 4.5 : 1 or
// better, measured on the HUD as laid over a board frame. A flat tint or the roll button's gradient is
// given; a translucent fill is taken as it shows over the board (the button's most common colour). A
// disabled roll button is left out: it is not there to be read.
TEST(VellamTurnByTurnHUDView, FilledButtonLabelsReadOnTheirFills) {
    using testsupport::Rgb8;
    using testsupport::rgb8;
    // One button to measure: the state that shows it, its control key and the fill expected under
    // its label. Two colours in the list are the ends of a gradient, one is a flat tint, and an
    // empty list has the fill taken from the picture.
    struct Case {
        std::string name;
        VellamHUDStateSnapshot state;
        std::string key;
        std::vector<Rgb8> fill;  // empty: translucent
    };
    std::vector<Case> cases;
    // The roll button's gradient runs from the active seat's accent colour to a fixed yellow. The
    // first end changes with the seat, so it is asked of the view for the very state being
    // measured.
    const auto roll = [](const VellamHUDStateSnapshot& s) {
        return std::vector<Rgb8>{rgb8(HUD(s, {}).activeAccentColor()), rgb8(Color::rgb(1.0, 0.88, 0.36))};
    };
    const VellamHUDStateSnapshot two = hudtest::defaultMatch();
    cases.push_back({"roll, two players", two, std::string(HUD::kRollButtonKey), roll(two)});
    cases.push_back({"active mode pill", two, std::string(HUD::kTwoPlayerClassicPillKey), {rgb8(Color::yellow())}});
    cases.push_back({"inactive mode pill", two, std::string(HUD::kVsAIPillKey), {}});
    cases.push_back({"odds card", two, std::string(HUD::kOddsCardKey), {}});
    for (const char* icon : {"Flip", "Lens", "Mode", "Sound"}) cases.push_back({icon, two, HUD::iconButtonKey(icon), {}});
    // With face-to-face play on, the flip button is drawn highlighted, a different look from the
    // plain icon measured above. The first seat is still to move, so the dock stays upright.
    hudtest::Options faceToFace;
    faceToFace.faceToFace = true;
    const VellamHUDStateSnapshot flipped = hudtest::defaultMatch(faceToFace);
    cases.push_back({"highlighted icon", flipped, HUD::iconButtonKey("Flip"), {}});
    VellamHUDStateSnapshot living = hudtest::livingWithSparks();
    // Each seat brings its own accent colour under the label, so the roll button is measured once
    // per seat. Rolling is forced on because the three rival seats would otherwise show the
    // disabled button, which this test leaves out.
    for (size_t seat = 0; seat < living.playerCards.size(); ++seat) {
        VellamHUDStateSnapshot s = living;
        s.activePlayerIdx = s.playerCards[seat].id;
        s.canRollNow = true;
        cases.push_back({"roll, seat " + std::to_string(seat + 1), s, std::string(HUD::kRollButtonKey), roll(s)});
    }
    // The steady die is the selected one in this match, so its chip has the yellow fill. The ivory
    // die below is affordable but not selected and shows the translucent one.
    cases.push_back({"selected die", living, HUD::dieChipKey(living.activeDie), {rgb8(Color::yellow())}});
    cases.push_back({"free die", living, HUD::dieChipKey(VellamTacticalDieKind::ivoryClassic), {}});
    const VellamHUDStateSnapshot won = hudtest::victory();
    cases.push_back({"rematch", won, std::string(HUD::kRematchKey), {rgb8(Color::yellow())}});
    cases.push_back({"next realm", won, std::string(HUD::kNextRealmKey), {}});

    constexpr int kWidth = 2266, kHeight = 1488;
    constexpr double kScale = 2.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = VellamTurnByTurnHUDSnapshotter::compositeLiveSwiftUIHUD(hudtest::syntheticFrame(kWidth, kHeight), c.state, kScale, true);
        ASSERT_TRUE(image);
        // The picture gives the colours, while this host only tells where the control lies. Both
        // need the same state and the same size, 2266 / 2 = 1133 by 1488 / 2 = 744 points;
        // otherwise the frame, scaled to pixels, would point at another part of the picture.
        ViewHost host = hostFor(c.state, {}, {kWidth / kScale, kHeight / kScale});
        const auto control = host.control(c.key);
        ASSERT_TRUE(control) << c.key;
        const auto reading = testsupport::measureLabelOnFill(*image, control->frame, kScale, c.fill);
        // An empty reading is a failure of its own: the expected fill or a label on it was not
        // found inside the control's frame, so there is no contrast to judge.
        ASSERT_TRUE(reading) << "no label on its fill";
        EXPECT_GE(reading->contrast, 4.5) << "ink " << testsupport::describe(reading->ink) << " on " << testsupport::describe(reading->fill);
    }
}

}  // namespace
}  // namespace hudviewtests
