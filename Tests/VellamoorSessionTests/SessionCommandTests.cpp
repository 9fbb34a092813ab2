/*
 * Drives a session by keys, direct commands and its voice callback, then checks the world, the HUD
 * state and the recorded sounds, haptics, popups and core actions. On a rig, the arrow reaches the
 * session controller and the dot reaches the world and the recorders. Several tests call
 * clearFeedback after their setup, so that what they read next comes from the step under test;
 * core actions survive that call and pile up on the rig. Work that ends on another thread is
 * waited for before its result is checked.
 */
#include "SessionRig.hpp"

#include <functional>
#include <limits>
#include <sstream>

using sessiontest::SessionRig;

namespace {

using Strings = std::vector<std::string>;
using Ints = std::vector<int>;
using Phase = VellamTurnPhase;

// Everything a key can change, in one comparable text.
std::string fingerprint(SessionRig& rig) {
    const auto& w = rig.world();
    std::ostringstream out;
    // Just the kind of turn phase goes in, not its data, and -1 marks a lens without override.
    // Telemetry, haptics, recogniser requests and queued tasks go in as counts, so an action that
    // leaves the world as it was can still show up.
    out << static_cast<int>(w.realm) << static_cast<int>(w.ruleset) << static_cast<int>(w.cameraMode)
        << static_cast<int>(w.selectedDieKind) << w.vcam.anamorphicScopeEnabled
        << w.vcam.manualLensOverrideMm.value_or(-1) << w.turnPhase.value.index() << '|'
        << static_cast<int>(rig->activeDie()) << rig->tabletopFaceToFace() << rig->anamorphicScope() << '|'
        << static_cast<int>(rig.music.currentState()) << '|' << rig.telemetry->events().size() << '|'
        << rig.haptics.triggeredCount() << '|' << rig.recognizerRequests.load() << '|'
        << rig.queue.pendingCount();
    return out.str();
}

}  // namespace

TEST(SessionKeys, EachPhysicalKeyRunsItsCommandButNotWithCtrlOrSuperNorOnRepeat) {
    struct Case {
        SDL_Scancode key;
        std::function<void(SessionRig&)> check;  // after the plain press
    };
    const Case cases[] = {
        {SDL_SCANCODE_A, [](SessionRig& r) {
             EXPECT_TRUE(r->anamorphicScope());
             EXPECT_TRUE(r.world().vcam.anamorphicScopeEnabled);
             EXPECT_TRUE(r->hudState().anamorphicScope);
         }},
        {SDL_SCANCODE_C, [](SessionRig& r) { EXPECT_EQ(r.world().cameraMode, VellamCameraMode::tabletopOrbit); }},
        {SDL_SCANCODE_R, [](SessionRig& r) {
             EXPECT_EQ(r.world().realm, VellamWorldRealm::maharajaGold);
             EXPECT_EQ(r->realmTitle(), "Torchlit Mahogany Study");
             EXPECT_EQ(r.music.currentState(), KivMusicIntensityStateV950::coastalSerene);
         }},
        {SDL_SCANCODE_T, [](SessionRig& r) {
             EXPECT_TRUE(r->tabletopFaceToFace());
             EXPECT_TRUE(r->hudState().tabletopFaceToFace);
         }},
        {SDL_SCANCODE_1, [](SessionRig& r) { EXPECT_EQ(r->activeDie(), VellamTacticalDieKind::ivoryClassic); }},
        {SDL_SCANCODE_2, [](SessionRig& r) { EXPECT_EQ(r->activeDie(), VellamTacticalDieKind::precisionObsidian); }},
        {SDL_SCANCODE_3, [](SessionRig& r) { EXPECT_EQ(r->activeDie(), VellamTacticalDieKind::emberHighRoller); }},
        {SDL_SCANCODE_4, [](SessionRig& r) {
             EXPECT_EQ(r->activeDie(), VellamTacticalDieKind::twinRoyalSurge);
             EXPECT_EQ(r.world().selectedDieKind, VellamTacticalDieKind::twinRoyalSurge);
             EXPECT_EQ(r->hudState().activeDie, VellamTacticalDieKind::twinRoyalSurge);
             // Choosing a die gives haptic 0, while throwing one gives haptic 2, as the space key
             // shows.
             EXPECT_EQ(r.takeHaptics(), Ints{0});
         }},
        {SDL_SCANCODE_L, [](SessionRig& r) { EXPECT_EQ(r.world().vcam.manualLensOverrideMm, 24.0f); }},
        {SDL_SCANCODE_M, [](SessionRig& r) {
             EXPECT_EQ(r.world().ruleset, VellamRulesetMode::elementalVellam);
             EXPECT_EQ(r->rulesetTitle(), "Living Jungle Curse");
             EXPECT_TRUE(r.world().turnPhase.is<Phase::AwaitingRoll>()) << "the match goes on";
         }},
        {SDL_SCANCODE_SPACE, [](SessionRig& r) {
             // The throw starts inside the key press, so the phase, drum, haptic and core action
             // are there without stepping a frame, and a second roll is refused from then on.
             EXPECT_TRUE(r.world().turnPhase.is<Phase::RollingDice>());
             EXPECT_EQ(r.takeSounds(), Strings{"drum"});
             EXPECT_EQ(r.takeHaptics(), Ints{2});
             EXPECT_EQ(r.coreActions(), Strings{"roll_Carved Bone"});
             EXPECT_FALSE(r->canRollNow());
         }},
        {SDL_SCANCODE_V, [](SessionRig& r) {
             // The recogniser is fetched on a worker; its answer comes back as one main-thread task.
             ASSERT_TRUE(r.queue.waitForTask(std::chrono::seconds(30)));
             r.queue.runPending();
             EXPECT_EQ(r.recognizerRequests, 1);
             EXPECT_FALSE(r->voice().isListening()) << "no recogniser, no microphone";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.key));
        SessionRig rig;
        // Key 1 picks the ivory die, which a new session already has. Without another die chosen
        // first, the press could change nothing and the EXPECT_NE below would then fail.
        if (c.key == SDL_SCANCODE_1) rig->selectDie(VellamTacticalDieKind::emberHighRoller);
        rig.clearFeedback();
        const std::string before = fingerprint(rig);
        // Ctrl or the Super key blocks a command from either side of the keyboard, and holding
        // Shift as well does not lift that.
        const uint16_t ignored[] = {KMOD_LCTRL, KMOD_RCTRL, KMOD_LGUI, KMOD_RGUI, KMOD_LCTRL | KMOD_LSHIFT};
        for (const uint16_t mod : ignored) rig->handleKeyDown({c.key, mod, false});
        rig->handleKeyDown({c.key, KMOD_NONE, true});
        EXPECT_EQ(fingerprint(rig), before) << "a modified or repeated key changed something";

        rig->handleKeyDown(VellamKeyDownEvent{c.key, KMOD_LSHIFT | KMOD_NUM, false});  // other modifiers count
        // The recogniser is fetched on a worker, so whether its request or its task is already
        // counted at this point is a matter of timing, and neither answer can be asserted.
        if (c.key != SDL_SCANCODE_V) {
            EXPECT_NE(fingerprint(rig), before);  // V answers through the queue
        }
        c.check(rig);
    }

    // Keys without a command do nothing, whatever their layout letter.
    SessionRig rig;
    const std::string before = fingerprint(rig);
    for (const SDL_Scancode key : {SDL_SCANCODE_Q, SDL_SCANCODE_RETURN, SDL_SCANCODE_5, SDL_SCANCODE_ESCAPE}) {
        rig->handleKeyDown({key});
    }
    EXPECT_EQ(fingerprint(rig), before);
}

TEST(SessionKeys, KeyDownEventsComeFromSDLByScancode) {
    // Scancode and symbol differ on purpose, so that the two can be told apart: position Q has no
    // command, while the symbol a would pass for key A.
    SDL_KeyboardEvent event{};
    event.keysym.scancode = SDL_SCANCODE_Q;  // the key labelled A on an AZERTY keyboard
    event.keysym.sym = SDLK_a;
    event.keysym.mod = KMOD_RGUI;
    event.repeat = 1;
    EXPECT_EQ(VellamKeyDownEvent::fromSDL(event), (VellamKeyDownEvent{SDL_SCANCODE_Q, KMOD_RGUI, true}));
    EXPECT_TRUE(VellamKeyDownEvent::fromSDL(event).hasCommandModifier());
}

TEST(SessionCommands, TheLensCyclesThroughThePresetsAndAStrangeValueRestartsIt) {
    SessionRig rig;
    auto& lens = rig.world().vcam.manualLensOverrideMm;
    std::vector<std::optional<float>> seen;
    for (int i = 0; i < 5; ++i) {
        rig->cycleLensPreset();
        seen.push_back(lens);
    }
    EXPECT_EQ(seen, (std::vector<std::optional<float>>{24.0f, 35.0f, 50.0f, 85.0f, std::nullopt}));
    // 28 is not a preset, so there is no next one to move to and the cycle starts over at 24.
    lens = 28.0f;
    rig->cycleLensPreset();
    EXPECT_EQ(lens, 24.0f);
}

TEST(SessionCommands, CyclesWrapAroundAndTheRealmsMusicFollowsEvenWhenMuted) {
    SessionRig rig;
    std::vector<VellamCameraMode> modes;
    std::vector<KivMusicIntensityStateV950> music;
    for (int i = 0; i < 4; ++i) {
        rig->cycleCamera();
        modes.push_back(rig.world().cameraMode);
        rig->cycleRealm();
        music.push_back(rig.music.currentState());
    }
    EXPECT_EQ(modes, (std::vector<VellamCameraMode>{VellamCameraMode::tabletopOrbit, VellamCameraMode::diceCloseup,
                                                    VellamCameraMode::summitCrown, VellamCameraMode::actionDirector}));
    using M = KivMusicIntensityStateV950;
    // Two of the four realms share coastalSerene, so the music alone cannot tell which realm is
    // active; the check after it does that.
    EXPECT_EQ(music, (std::vector<M>{M::coastalSerene, M::tensionPulse, M::coastalSerene, M::ambientExploration}));
    EXPECT_EQ(rig.world().realm, VellamWorldRealm::jadeCanopy);

    // Muting is a dry run: the loop keeps playing while drum, notes and sweeps stop.
    const auto* loopNode = rig.music.playerNode();
    ASSERT_NE(loopNode, nullptr);
    rig->toggleMute();
    EXPECT_TRUE(rig->musicMuted());
    EXPECT_TRUE(rig->hudState().musicMuted);
    EXPECT_TRUE(loopNode->isPlaying());
    // The fifth change, made while muted: from jadeCanopy it gives coastalSerene, just as the
    // first one did, so the cycle has gone full circle.
    rig->cycleRealm();
    EXPECT_EQ(rig.music.currentState(), M::coastalSerene);
    rig.clearFeedback();
    rig->handleKeyDown({SDL_SCANCODE_SPACE});
    EXPECT_TRUE(rig.takeSounds().empty());
    EXPECT_EQ(rig.takeHaptics(), Ints{2});

    rig->toggleMute();
    EXPECT_FALSE(rig->musicMuted());
    EXPECT_EQ(rig.music.currentState(), M::coastalSerene);
    EXPECT_TRUE(loopNode->isPlaying());
}

TEST(SessionCommands, TheSimulatedCameraStartsAndStopsTrackingAndZeroesTheOffsetWhenOff) {
    SessionRig rig;
    auto& vcam = rig.world().vcam;
    rig->toggleLiveSimulcam();
    EXPECT_TRUE(rig->simulcamEnabled());
    EXPECT_TRUE(vcam.isSimulcamActive);
    EXPECT_TRUE(rig->hudState().simulcamEnabled);
    vcam.headParallaxX = 0.4f;
    vcam.headParallaxY = -0.2f;
    vcam.devicePitchRad = 0.1f;
    rig->toggleLiveSimulcam();
    EXPECT_FALSE(vcam.isSimulcamActive);
    EXPECT_EQ(vcam.headParallaxX, 0.0f);
    EXPECT_EQ(vcam.headParallaxY, 0.0f);
    EXPECT_EQ(vcam.devicePitchRad, 0.0f);
    // The tracker works in the background, so isRunning is asked after it has settled, with 10 s
    // as the limit.
    EXPECT_TRUE(rig->headTracker().waitUntilIdle(std::chrono::seconds(10)));
    EXPECT_FALSE(rig->headTracker().isRunning()) << "no camera: nothing runs";
}

TEST(SessionCommands, RollsOutsideAHumanWaitingTurnAreIgnoredWithoutFeedback) {
    struct Case {
        const char* name;
        std::function<void(VellamoorWorld&)> arrange;
    };
    // Each entry breaks one condition for a roll: a waiting phase, an existing seat, a human at
    // that seat or a finite flick.
    const Case cases[] = {
        {"dice rolling", [](VellamoorWorld& w) { w.turnPhase = Phase::rollingDice(); }},
        {"match won", [](VellamoorWorld& w) { w.turnPhase = Phase::matchVictory(0); }},
        {"no such seat", [](VellamoorWorld& w) { w.activePlayerIndex = 2; }},
        {"explorer seat", [](VellamoorWorld& w) { w.players[0].controllerKind = VellamPlayerControllerKind::amxRivalAI; }},
        {"flick not finite", [](VellamoorWorld&) {}},
    };
    for (const auto& c : cases) {
        SessionRig rig;
        c.arrange(rig.world());
        rig.clearFeedback();
        // An unchanged generator state shows that the refusal came before a random number was
        // drawn; otherwise an ignored roll would alter the throws after it.
        const uint64_t rng = rig.world().rngState;
        // This case is broken by its argument, not by the world. The string_view compares the
        // text, where == on two char pointers would compare addresses.
        if (std::string_view(c.name) == "flick not finite") {
            rig->playerRollAction(plat::float2(std::numeric_limits<float>::infinity(), 0.0f));
        } else {
            rig->playerRollAction(std::nullopt);
        }
        EXPECT_EQ(rig.world().rngState, rng) << c.name;
        EXPECT_TRUE(rig.takeSounds().empty()) << c.name;
        EXPECT_TRUE(rig.takeHaptics().empty()) << c.name;
        EXPECT_TRUE(rig.coreActions().empty()) << c.name;
        EXPECT_EQ(rig->sharePlayTurnCounter(), 0) << c.name;
    }
}

TEST(SessionCommands, AVoiceTwinSelectsTheTwinDieThenRollsAndARollCommandJustRolls) {
    SessionRig rig;
    rig->toggleRuleset();  // the curse lets a seat pay for the twin dice
    rig.clearFeedback();
    // Calls the handler the session installed, so neither the recogniser nor the hold-off between
    // commands plays a part.
    rig->voice().onCommandRecognized("twin");
    EXPECT_EQ(rig->activeDie(), VellamTacticalDieKind::twinRoyalSurge);
    EXPECT_EQ(rig.world().selectedDieKind, VellamTacticalDieKind::twinRoyalSurge);
    EXPECT_TRUE(rig.world().turnPhase.is<Phase::RollingDice>());
    // 0 before 2 shows the order: the die is chosen first and then thrown.
    EXPECT_EQ(rig.takeHaptics(), (Ints{0, 2}));
    EXPECT_EQ(rig.coreActions(), Strings{"roll_Twin Ivory Dice"});

    // Refused while the dice roll; the selection stays.
    rig->selectDie(VellamTacticalDieKind::ivoryClassic);
    // The command still picks the twin die although the roll is refused, so the choice moves back
    // from ivory; the single core action below shows that nothing more was thrown.
    rig->voice().onCommandRecognized("twin");
    EXPECT_EQ(rig->activeDie(), VellamTacticalDieKind::twinRoyalSurge);
    EXPECT_EQ(rig.coreActions().size(), 1u);

    // Frames have to run until the seat waits again, or the roll below would be ignored like the
    // one above.
    ASSERT_TRUE(rig.stepUntil([&] { return rig.world().turnPhase.is<Phase::AwaitingRoll>(); }));
    rig->selectDie(VellamTacticalDieKind::ivoryClassic);
    rig->voice().onCommandRecognized("roll");
    EXPECT_TRUE(rig.world().turnPhase.is<Phase::RollingDice>());
    EXPECT_EQ(rig.coreActions(), (Strings{"roll_Twin Ivory Dice", "roll_Carved Bone"}));

    // In the classic game the world throws the carved bone whatever was asked, and the HUD follows it.
    SessionRig classic;
    classic->voice().onCommandRecognized("twin");
    EXPECT_TRUE(classic.world().turnPhase.is<Phase::RollingDice>());
    EXPECT_EQ(classic->activeDie(), classic.world().selectedDieKind);
}

TEST(SessionCommands, MatchStartersRebaselineTheCountersSoTheNewMatchsEventsFire) {
    SessionRig rig;
    auto& w = rig.world();
    const std::vector<std::pair<const char*, std::function<void()>>> starters = {
        {"new match", [&] { rig->startNewMatch(1, 3, std::nullopt); }},
        {"quick classic", [&] { rig->startTwoPlayerClassicQuick(); }},
        {"new match, two humans of the curse", [&] { rig->startNewMatch(2, 0, VellamRulesetMode::elementalVellam); }},
    };
    for (const auto& [name, start] : starters) {
        SCOPED_TRACE(name);
        // Bumps of the old match, seen; the new match starts counting bumps from 0.
        w.sharedTileBumpCount = 5;
        // Unlike the bumps, the hop total is not reset by a new match, so the baseline checked
        // below is the current total and not 0.
        w.totalHopCompletedEvents += 3;
        // The session takes in the world's counters when a frame is stepped, so this makes it see
        // the old bumps before the match changes.
        rig->stepFrame(1.0f / 60.0f);
        ASSERT_EQ(rig->observedSharedBumpCount(), 5);
        rig.clearFeedback();

        start();
        // If the 5 stayed as the baseline, the new match's first bump would bring the world to 1,
        // still below 5, and no popup would come.
        EXPECT_EQ(rig->observedSharedBumpCount(), 0);
        EXPECT_EQ(rig->observedHopCount(), w.totalHopCompletedEvents);
        EXPECT_EQ(rig->winnerName(), std::nullopt);
        w.sharedTileBumpCount = 1;
        rig->stepFrame(1.0f / 60.0f);
        EXPECT_EQ(rig.takePopups(), Strings{"NECK & NECK!"});
    }
    EXPECT_EQ(rig.coreActions(), (Strings{"new_match_1h_3ai", "new_match_2p_classic", "new_match_2h_0ai"}));
    EXPECT_EQ(rig->humanSeatCount(), 2);
    EXPECT_EQ(rig->aiSeatCount(), 0);
    EXPECT_EQ(w.ruleset, VellamRulesetMode::elementalVellam);
    EXPECT_EQ(rig->playerCards().size(), 2u);
}
