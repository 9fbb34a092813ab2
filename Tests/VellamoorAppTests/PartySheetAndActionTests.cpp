// The HUD's sixteen actions and the party sheet, driven through the root view on a live session.

#include "RootViewRig.hpp"

#include "VellamoorCore/World/VellamLanguage.hpp"

#include "Support/LabelContrast.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

using roottest::RootViewRig;

namespace {

// Gives an empty string when nothing has been recorded, because back() on an empty vector is
// undefined. A comparison with an expected name then fails as an ordinary mismatch.
std::string lastCoreAction(RootViewRig& r) {
    const auto actions = r.rig.coreActions();
    return actions.empty() ? std::string() : actions.back();
}

// Where the sheet shows in the window.
plat::draw2d::Rect sheetFrame(RootViewRig& r) {
    // Depth-first search that returns the first sheet host whose frame has a width. A host with a
    // zero-width frame counts as not showing, and the search goes on into its children. It is a
    // std::function because the lambda has to call itself by name.
    std::function<const plat::draw2d::SheetHostView*(const plat::draw2d::View&)> find = [&](const plat::draw2d::View& v) {
        if (const auto* sheet = dynamic_cast<const plat::draw2d::SheetHostView*>(&v); sheet && sheet->sheetFrame().width > 0) return sheet;
        for (const auto& child : v.children()) {
            if (const auto* sheet = find(*child)) return sheet;
        }
        return static_cast<const plat::draw2d::SheetHostView*>(nullptr);
    };
    // The answer is ignored; the call is made for the layout alone and must come before the
    // search, which reads sheet frames.
    r.view.host().takesPointer({0.0, 0.0});  // lays the tree out
    const auto* sheet = find(*r.view.host().root());
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value, so they don't
    // compile in a function that returns a Rect. The caller gets an empty Rect after the failure
    // is recorded.
    EXPECT_TRUE(sheet) << "no sheet is shown";
    return sheet ? sheet->sheetFrame() : plat::draw2d::Rect{};
}

}  // namespace

// Table-driven: run fires one callback of the HUD's action set, and check reads what it left in
// the session, the world or the recorded core actions. Fourteen of the actions are here;
// onPlayAgain and onNextRealmMatch need a match set up first and have their own test below.
TEST(RootViewActions, EachActionReachesItsSessionCommand) {
    struct Case {
        const char* name;
        std::function<void(VellamHUDActions&)> run;
        std::function<void(RootViewRig&)> check;
    };
    const Case cases[] = {
        {"onRoll", [](auto& a) { a.onRoll(); },
         [](RootViewRig& r) {
             EXPECT_FALSE(r.world().turnPhase.is<VellamTurnPhase::AwaitingRoll>());
             // The recorded name ends in the raw value of the die, so this also pins ivoryClassic
             // as the die a new session rolls.
             EXPECT_EQ(lastCoreAction(r), "roll_" + std::string(rawValue(VellamTacticalDieKind::ivoryClassic)));
         }},
        {"onSelectDie", [](auto& a) { a.onSelectDie(VellamTacticalDieKind::emberHighRoller); },
         [](RootViewRig& r) {
             // The choice is held in three places that have to agree: the session, the world and
             // the HUD snapshot.
             EXPECT_EQ(r.session().activeDie(), VellamTacticalDieKind::emberHighRoller);
             EXPECT_EQ(r.world().selectedDieKind, VellamTacticalDieKind::emberHighRoller);
             EXPECT_EQ(r.session().hudState().activeDie, VellamTacticalDieKind::emberHighRoller);
             // Exactly one haptic is expected. This relies on the loop taking whatever was
             // recorded during construction before the action runs.
             EXPECT_EQ(r.rig.takeHaptics(), std::vector<int>{0});
         }},
        {"onStartTwoPlayerClassic", [](auto& a) { a.onStartTwoPlayerClassic(); },
         [](RootViewRig& r) { EXPECT_EQ(lastCoreAction(r), "new_match_2p_classic"); }},
        {"onToggleRuleset", [](auto& a) { a.onToggleRuleset(); },
         [](RootViewRig& r) {  // a new session plays the two-player classic game
             EXPECT_EQ(r.world().ruleset, VellamRulesetMode::elementalVellam);
             EXPECT_EQ(r.session().hudState().rulesetMode, VellamRulesetMode::elementalVellam);
         }},
        {"onStartSoloVsAI", [](auto& a) { a.onStartSoloVsAI(); },
         [](RootViewRig& r) {
             EXPECT_EQ(lastCoreAction(r), "new_match_1h_3ai");
             // A new session is on the classic ruleset, so finding the elemental one here shows
             // that the action set it.
             EXPECT_EQ(r.world().ruleset, VellamRulesetMode::elementalVellam);
         }},
        {"onToggleTabletopFlip", [](auto& a) { a.onToggleTabletopFlip(); },
         [](RootViewRig& r) { EXPECT_TRUE(r.session().hudState().tabletopFaceToFace); }},
        {"onCycleLens", [](auto& a) { a.onCycleLens(); },
         [](RootViewRig& r) { EXPECT_EQ(r.world().vcam.manualLensOverrideMm, 24.0f); }},
        {"onCycleCamera", [](auto& a) { a.onCycleCamera(); },
         [](RootViewRig& r) { EXPECT_EQ(r.world().cameraMode, VellamCameraMode::tabletopOrbit); }},
        {"onToggleSimulcam", [](auto& a) { a.onToggleSimulcam(); },
         [](RootViewRig& r) { EXPECT_TRUE(r.session().hudState().simulcamEnabled); }},
        {"onToggleAnamorphic", [](auto& a) { a.onToggleAnamorphic(); },
         [](RootViewRig& r) {
             EXPECT_TRUE(r.session().anamorphicScope());
             EXPECT_TRUE(r.world().vcam.anamorphicScopeEnabled);
         }},
        {"onCycleRealm", [](auto& a) { a.onCycleRealm(); },
         [](RootViewRig& r) { EXPECT_EQ(r.world().realm, VellamWorldRealm::maharajaGold); }},
        {"onToggleVoice", [](auto& a) { a.onToggleVoice(); },
         [](RootViewRig& r) {
             // The recogniser is fetched on a worker; its answer comes back as one main-thread task.
             ASSERT_TRUE(r.rig.queue.waitForTask(std::chrono::seconds(30)));
             // The worker only queues its answer; nothing is delivered until this thread runs the
             // queue. A failed ASSERT above leaves just this lambda, and the loop still goes on to
             // the next case.
             r.rig.queue.runPending();
             EXPECT_EQ(r.rig.recognizerRequests.load(), 1);
         }},
        {"onOpenPartySheet", [](auto& a) { a.onOpenPartySheet(); },
         [](RootViewRig& r) { EXPECT_TRUE(r.view.showsPartySheet()); }},
        {"onToggleMute", [](auto& a) { a.onToggleMute(); },
         [](RootViewRig& r) { EXPECT_TRUE(r.session().hudState().musicMuted); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, since the toggles and cycles are checked against the step they
        // take from a new session's state. With a shared rig the results would depend on the order
        // of the table.
        RootViewRig r;
        r.rig.takeHaptics();
        // Kept in a named variable because run takes a non-const reference, which a temporary
        // cannot bind to.
        VellamHUDActions actions = r.view.hudActions();
        c.run(actions);
        r.rig.queue.runPending();
        c.check(r);
    }
}

// Counts publishes of hudState around two toggles. The mute toggle is the control: it takes the
// count from 0 to 1, which proves that the observer works and that the 0 after the voice toggle
// means something.
TEST(RootViewActions, VoiceToggleDoesNotRepublishTheHUD) {
    RootViewRig r;
    int hudPublishes = 0;
    // The observer is handed the name of what was published, and the comparison adds 1 for
    // hudState and 0 for anything else. The token stays in scope through both toggles.
    const auto token = r.session().observe([&](std::string_view p) { hudPublishes += p == "hudState"; });
    r.view.hudActions().onToggleVoice();
    EXPECT_EQ(hudPublishes, 0);
    r.view.hudActions().onToggleMute();
    EXPECT_EQ(hudPublishes, 1);
}

// Each row plays a set-up match, then asks for another. The quick path, recorded as
// new_match_2p_classic, needs both conditions: two people on the elemental rules give
// new_match_2h_0ai, and classic rules with one person and three AI seats give new_match_1h_3ai.
TEST(RootViewActions, PlayAgainRepeatsTheSeatsAndRulesetTakingTheQuickPathOnlyForTwoHumanClassic) {
    struct Case {
        std::function<void(VellamoorSessionController&)> setUp;
        bool nextRealm;
        std::string expectedAction;
        VellamRulesetMode expectedRuleset;
    };
    const Case cases[] = {
        {[](auto& s) { s.startTwoPlayerClassicQuick(); }, false, "new_match_2p_classic", VellamRulesetMode::classicPure},
        {[](auto& s) { s.startNewMatch(2, 0, VellamRulesetMode::elementalVellam); }, false, "new_match_2h_0ai",
         VellamRulesetMode::elementalVellam},
        {[](auto& s) { s.startNewMatch(1, 3, VellamRulesetMode::classicPure); }, false, "new_match_1h_3ai",
         VellamRulesetMode::classicPure},
        {[](auto& s) { s.startNewMatch(4, 0, VellamRulesetMode::classicPure); }, true, "new_match_4h_0ai",
         VellamRulesetMode::classicPure},
        {[](auto& s) { s.startTwoPlayerClassicQuick(); }, true, "new_match_2p_classic", VellamRulesetMode::classicPure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedAction + (c.nextRealm ? " next realm" : ""));
        RootViewRig r;
        c.setUp(r.session());
        // Counted after the set-up, whose own action can have the same name as the one expected.
        // Only the growth by exactly one shows that the replay started a match itself.
        const size_t before = r.rig.coreActions().size();
        const VellamWorldRealm realm = r.world().realm;
        VellamHUDActions actions = r.view.hudActions();
        (c.nextRealm ? actions.onNextRealmMatch : actions.onPlayAgain)();
        EXPECT_EQ(r.rig.coreActions().size(), before + 1);
        EXPECT_EQ(lastCoreAction(r), c.expectedAction);
        EXPECT_EQ(r.world().ruleset, c.expectedRuleset);
        // Compares two truths, so one line serves both callbacks: with nextRealm false the realm
        // must be unchanged, with nextRealm true it must differ.
        EXPECT_EQ(r.world().realm == realm, !c.nextRealm);
    }
}

// ---- The party sheet ------------------------------------------------------------------------------

TEST(PartySheet, OpensFromTheHUDAndClosesWithDoneOrEscape) {
    RootViewRig r;
    EXPECT_FALSE(r.view.showsPartySheet());
    // The Done button can be looked up only while the sheet is open, so its absence is a second
    // sign that the sheet is closed.
    EXPECT_FALSE(r.view.host().control(VellamoorRootView::kSheetDoneKey));
    r.tap(VellamTurnByTurnHUDView::iconButtonKey("Mode"));
    ASSERT_TRUE(r.view.showsPartySheet());
    EXPECT_TRUE(r.showsText("Tabletop Modes, Two Devices & Language"));
    r.tap(VellamoorRootView::kSheetDoneKey);
    EXPECT_FALSE(r.view.showsPartySheet());

    // Opened through the session this time, as the way in from the HUD was covered above and only
    // the closing by Escape matters here.
    r.session().setShowPartySheet(true);
    const VellamCameraMode camera = r.world().cameraMode;
    r.view.keyDown({SDL_SCANCODE_ESCAPE, KMOD_NONE, false});
    EXPECT_FALSE(r.view.showsPartySheet());
    // Escape with nothing to close, and every other key, go to the session.
    r.view.keyDown({SDL_SCANCODE_ESCAPE, KMOD_NONE, false});
    // The mode was read before the first Escape, so this covers both presses. The C key then
    // changes it, which shows that keys do reach the session once the sheet is closed.
    EXPECT_EQ(r.world().cameraMode, camera);
    r.view.keyDown({SDL_SCANCODE_C, KMOD_NONE, false});
    EXPECT_NE(r.world().cameraMode, camera);
}

// Every button of the sheet that sits on a fill of its own keeps that fill, and its label reads on it at
// 4.5 : 1 or better, measured on the rendered pixels. A translucent fill is taken as it shows on the sheet
// (the button's most common colour).
TEST(PartySheet, FilledButtonLabelsReadOnTheirFills) {
    using plat::draw2d::Color;
    RootViewRig r;
    r.session().setShowPartySheet(true);
    const VellamLanguage shown = r.session().language();
    // Any language but the one shown will do, so that one button is measured selected and one
    // unselected: Spanish when English is shown, otherwise English.
    const VellamLanguage other = shown == VellamLanguage::english ? VellamLanguage::spanish : VellamLanguage::english;
    const struct {
        const char* name;
        std::string key;
        // A colour here pins the fill the button must have; nullopt passes an empty list to the
        // measurement, which then goes by the colour it finds.
        std::optional<Color> fill;
    } cases[] = {
        {"Done", std::string(VellamoorRootView::kSheetDoneKey), Color::blue()},
        {"the selected language", VellamoorRootView::languageButtonKey(shown), Color::yellow()},
        {"another language", VellamoorRootView::languageButtonKey(other), std::nullopt},
        {"SharePlay", std::string(VellamoorRootView::kSheetSharePlayKey), std::nullopt},
        {"the first preset", VellamoorRootView::presetKey(VellamoorRootView::partyPresets()[0].title), std::nullopt},
        {"the last preset", VellamoorRootView::presetKey(VellamoorRootView::partyPresets()[3].title), std::nullopt},
        {"co-op", std::string(VellamoorRootView::kSheetCoopKey), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto control = r.view.host().control(c.key);
        ASSERT_TRUE(control);
        // A row below the sheet's visible part is scrolled into view first.
        const double visibleBottom = sheetFrame(r).maxY();
        if (control->frame.maxY() > visibleBottom) {
            // Scrolls by the hidden part plus a margin of 20. A row ending at 700 on a sheet
            // visible down to 650 asks for 70. One rig serves the whole table, so the scroll
            // position carries over to the next row.
            r.view.host().scroll(sheetFrame(r).center(), control->frame.maxY() - visibleBottom + 20.0);
            // The frame read before the scroll is out of date, and measuring there would sample
            // other pixels.
            control = r.view.host().control(c.key);
            ASSERT_TRUE(control);
        }
        // Used both for rendering and for the measurement, which needs it to turn the control's
        // frame into pixels: at 2.0, x = 100 in the layout is pixel 200. The two uses must stay
        // the same.
        constexpr double kScale = 2.0;
        const plat::Image image = r.view.host().render(kScale).converted(plat::PixelOrder::bgra, plat::AlphaMode::opaque);
        std::vector<testsupport::Rgb8> fill;
        if (c.fill) fill.push_back(testsupport::rgb8(*c.fill));
        const auto reading = testsupport::measureLabelOnFill(image, control->frame, kScale, fill);
        ASSERT_TRUE(reading) << "no label on its fill";
        EXPECT_GE(reading->contrast, 4.5) << "ink " << testsupport::describe(reading->ink) << " on " << testsupport::describe(reading->fill);
    }
}

TEST(PartySheet, EachPresetStartsItsMatchAndClosesTheSheet) {
    // Matched to partyPresets() by index, so reordering the presets means reordering this list.
    // The first entry is the quick path's name; the others spell out the human and AI seats.
    const std::string expected[] = {"new_match_2p_classic", "new_match_2h_0ai", "new_match_1h_3ai", "new_match_4h_0ai"};
    // Fatal, because the loop below indexes four presets without checking.
    ASSERT_EQ(VellamoorRootView::partyPresets().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const VellamPartyPreset& p = VellamoorRootView::partyPresets()[i];
        SCOPED_TRACE(std::string(p.title));
        RootViewRig r;
        // Start from the other ruleset, so the preset's own ruleset shows.
        r.session().startNewMatch(3, 0, p.ruleset == VellamRulesetMode::classicPure ? VellamRulesetMode::elementalVellam
                                                                                     : VellamRulesetMode::classicPure);
        r.session().setShowPartySheet(true);
        EXPECT_TRUE(r.showsText(p.subtitle));
        r.tap(VellamoorRootView::presetKey(p.title));
        EXPECT_EQ(lastCoreAction(r), expected[i]);
        EXPECT_EQ(r.world().ruleset, p.ruleset);
        EXPECT_EQ(r.session().humanSeatCount(), p.humans);
        EXPECT_EQ(r.session().aiSeatCount(), p.rivals);
        // The match played beforehand seats three, a total that none of the four expected matches
        // has, so a preset that left the old seats in place would fail here.
        EXPECT_EQ(static_cast<int64_t>(r.world().players.size()), p.humans + p.rivals);
        EXPECT_FALSE(r.view.showsPartySheet());
    }
}

TEST(PartySheet, CountAloudSwitchDrivesTheSpeakerAndOnThenOffLeavesItDisabled) {
    RootViewRig r;
    r.session().setShowPartySheet(true);
    // The switch only flips, so the two taps mean on and then off only if it starts off. After
    // each tap the session's flag, the speaker and the HUD snapshot must all agree.
    ASSERT_FALSE(r.session().countSpeaker().isEnabled);
    r.tap(VellamoorRootView::kSheetCountAloudKey);
    EXPECT_TRUE(r.session().countAloudEnabled());
    EXPECT_TRUE(r.session().countSpeaker().isEnabled);
    EXPECT_TRUE(r.session().hudState().countAloudEnabled);
    r.tap(VellamoorRootView::kSheetCountAloudKey);
    EXPECT_FALSE(r.session().countAloudEnabled());
    EXPECT_FALSE(r.session().countSpeaker().isEnabled);
    EXPECT_FALSE(r.session().hudState().countAloudEnabled);
    EXPECT_TRUE(r.view.showsPartySheet());
}

TEST(PartySheet, LanguageButtonsSetTheLanguageAndRepublishEvenWhenAlreadySelected) {
    RootViewRig r;
    r.session().setShowPartySheet(true);
    int hudPublishes = 0;
    const auto token = r.session().observe([&](std::string_view p) { hudPublishes += p == "hudState"; });
    // Makes the first tap below a choice of the language already set. That tap must still publish
    // the HUD exactly once.
    ASSERT_EQ(r.session().language(), VellamLanguage::english);
    EXPECT_TRUE(r.showsText("English (Snakes & Ladders)"));
    r.tap(VellamoorRootView::languageButtonKey(VellamLanguage::english));
    EXPECT_EQ(hudPublishes, 1);

    r.tap(VellamoorRootView::languageButtonKey(VellamLanguage::hindi));
    EXPECT_EQ(r.session().language(), VellamLanguage::hindi);
    EXPECT_EQ(r.session().hudState().language, VellamLanguage::hindi);
    EXPECT_TRUE(r.showsText("हिन्दी (साँप सीढ़ी · Saanp Seedhi)"));
    EXPECT_TRUE(r.view.showsPartySheet());
}

TEST(PartySheet, SharePlayRowShowsTheCoordinatorsBannerInPlaceOfTheInvitation) {
    RootViewRig r;
    r.session().setShowPartySheet(true);
    // Two-device play runs over the local network with a shared key: the sheet says so, and names no
    // other platform's call service.
    const std::string invitation = "Both devices on the local network share every roll live, with a group key both players set";
    // showsText compares whole strings, so the sentence has to be drawn as one text view, word for
    // word.
    EXPECT_TRUE(r.showsText(invitation));
    EXPECT_TRUE(r.showsText("Play 2-Player on Two Devices"));
    for (const char* theirs : {"Play 2-Player Over FaceTime SharePlay", "Tabletop Modes, SharePlay & Language",
                               "Sync every 3D bone-die bounce live with family or friends on FaceTime"}) {
        EXPECT_FALSE(r.showsText(theirs)) << theirs;
    }
    EXPECT_TRUE(r.showsText("Invite"));
    // Read before the tap, so that a higher value afterwards shows the 2-D layer noticed the new
    // banner.
    const uint64_t revision = r.view.host().revision();
    r.tap(VellamoorRootView::kSheetSharePlayKey);
    r.rig.queue.runPending();
    const auto banner = r.session().sharePlay().statusBanner();
    // Fatal, because the banner is dereferenced below. The banner must then be shown and the
    // invitation gone, as the two share one place in the row.
    ASSERT_TRUE(banner.has_value());
    EXPECT_GT(r.view.host().revision(), revision);
    EXPECT_TRUE(r.showsText(*banner));
    EXPECT_FALSE(r.showsText(invitation));
    EXPECT_TRUE(r.view.showsPartySheet());
}
