/*
 * Checks a game session from construction to steady running: the values it publishes at first,
 * what moves its frames forward, and how published state reaches observers. Control takes the same
 * path with or without a GPU: a frame source, either the headless clock or the renderer's frame
 * callback, posts a step to the main queue, and nothing advances until the queue is run. The world
 * holds the live state, and the session's published properties are copies that catch up only when
 * it publishes. The tests therefore change the world first, then publish or step, then compare.
 */
#include "SessionRig.hpp"

#include "Platform/GPU/Testing/GpuTesting.hpp"

using sessiontest::SessionRig;

TEST(SessionStartUp, ANewSessionShowsTheDefaultMatchAndHasStartedTelemetryAndMusic) {
    SessionRig rig;
    auto& s = *rig;

    // The seed is 1,700,000,000 XORed with the session's salt, so this holds only while the rig's
    // starting number is fixed.
    EXPECT_EQ(rig.world().seed, 1'700'000'000u ^ VellamoorSessionController::kMatchSeedSalt);
    EXPECT_EQ(s.realmTitle(), "Jungle Relic Shrine");
    EXPECT_EQ(s.rulesetTitle(), "Classic Snakes & Ladders");
    EXPECT_EQ(s.activeShotLabel(), "24mm Shrine Crane");
    // No die has been thrown yet; 6 is the starting value, which the publishing test below relies
    // on as its old value.
    EXPECT_EQ(s.lastRollNumber(), 6);
    EXPECT_TRUE(s.canRollNow());
    EXPECT_EQ(s.activeTurnBanner(), "Player 1 \u00B7 Elephant \u00B7 Step 1/100");
    EXPECT_EQ(s.playerCards(), rig.world().players);
    EXPECT_EQ(s.humanSeatCount(), 2);
    EXPECT_EQ(s.aiSeatCount(), 0);
    EXPECT_EQ(s.winnerName(), std::nullopt);
    EXPECT_FALSE(s.countSpeaker().isEnabled);
    EXPECT_EQ(s.hudState().realmTitle, "Jungle Relic Shrine");
    EXPECT_TRUE(s.hudState().canRollNow);
    EXPECT_TRUE(s.hudState().isTwoPlayerBoardGame);

    EXPECT_EQ(rig.telemetry->appSlug(), "vellamoor");
    EXPECT_EQ(rig.telemetry->appVersion(), "1.3");
    // Fatal on failure, because the next check indexes the first event. It also pins that start-up
    // records exactly one.
    ASSERT_EQ(rig.telemetry->events().size(), 1u);
    EXPECT_EQ(rig.telemetry->events()[0], DrumveilTelemetryEvent::onboardingComplete());
    EXPECT_TRUE(rig.music.isPlaying());
    EXPECT_EQ(rig.music.currentState(), KivMusicIntensityStateV950::ambientExploration);

    // Nothing was heard or felt, and no device was opened for sounds yet.
    EXPECT_FALSE(s.drumConfigured());
    EXPECT_TRUE(rig.takeHaptics().empty());
    EXPECT_EQ(rig.recognizerRequests, 0);
}

TEST(SessionStartUp, WithoutARendererTheHeadlessClockDrivesTheFrameStepThroughTheMainQueue) {
    SessionRig rig;
    ASSERT_EQ(rig->renderer(), nullptr);
    ASSERT_NE(rig->headlessFrameClock(), nullptr);

    rig->headlessFrameClock()->tick();
    // The tick alone leaves the counter at 0; running the one queued task takes it to 1.
    EXPECT_EQ(rig->uiFrameCounter(), 0);  // posted, not yet run
    EXPECT_EQ(rig.queue.runPending(), 1u);
    EXPECT_EQ(rig->uiFrameCounter(), 1);

    // A step still queued when the session goes finds nothing to run.
    rig->headlessFrameClock()->tick();
    rig.session.reset();
    // The count is still 1 because destroying the session does not withdraw its task. The task
    // itself has to notice that the session is gone.
    EXPECT_EQ(rig.queue.runPending(), 1u);
}

TEST(SessionStartUp, OnAGPUTheRendererDrawsTheSessionsWorldAndReportsFramesToIt) {
    VELLAM_REQUIRE_GPU(device);
    // The queue, output and music are declared before the session, which is handed pointers into
    // them, so they outlive it even when a failed assertion returns early.
    plat::MainQueue queue;
    plat::NullAudioOutput output;
    KivSoundKiv4AdaptiveMusicEngineV950 music(output.mixer());
    VellamoorSessionServices services;
    services.mainQueue = &queue;
    services.systemDefaultDevice = [device] { return device; };
    // Both factories return null pointers, so the head tracker gets neither a camera nor a face
    // detector here.
    services.makeHeadTracker = [] {
        return std::make_unique<VellamHeadParallaxTracker>([] { return std::unique_ptr<plat::CameraDevice>(); },
                                                           [] { return std::unique_ptr<plat::FaceDetector>(); });
    };
    services.drumSynthEngine = &output.mixer();
    services.music = &music;
    services.makeCountSpeaker = [&] { return std::make_unique<VellamCountAloudSpeaker>(output.mixer()); };
    auto session = std::make_unique<VellamoorSessionController>(std::move(services));

    ASSERT_NE(session->renderer(), nullptr);
    // Compares addresses, not contents: the renderer must draw the session's own world, since a
    // copy would miss later steps.
    EXPECT_EQ(&session->renderer()->world(), &session->world());
    EXPECT_EQ(session->world().device(), device);
    EXPECT_EQ(session->headlessFrameClock(), nullptr);
    ASSERT_TRUE(session->renderer()->onFrameStep);

    // A draw reports its frame; the step follows as a main-thread task, after the draw.
    const float before = session->world().elapsedSeconds;
    // Calling the callback directly stands in for a finished draw, so the posting can be checked
    // without rendering.
    session->renderer()->onFrameStep(0.02f);
    EXPECT_EQ(session->world().elapsedSeconds, before);
    EXPECT_EQ(queue.runPending(), 1u);
    EXPECT_GT(session->world().elapsedSeconds, before);
    const auto frame = session->renderer()->renderOffscreenRetinaFrame(64, 40);
    EXPECT_TRUE(frame.image.has_value());

    session->renderer()->onFrameStep(0.02f);
    session.reset();
    EXPECT_EQ(queue.runPending(), 1u);  // finds the session gone
}

TEST(SessionPublishing, EveryPublishNotifiesEachPropertyBeforeItChangesAndEveryEighthFrameRepublishes) {
    SessionRig rig;
    std::vector<std::string> names;
    std::optional<int64_t> rollSeenAtNotice;
    auto token = rig->observe([&](std::string_view name) {
        names.emplace_back(name);
        if (name == "lastRollNumber") rollSeenAtNotice = rig->lastRollNumber();
    });

    rig.world().lastRolledValue = 3;
    rig->syncPublishedHUD();
    // Only the last roll differs, yet all fifteen names are expected, once each and in this order,
    // so adding or reordering a published property means updating this list.
    const std::vector<std::string> expected = {
        "realmTitle",      "rulesetTitle",  "activeShotLabel", "activeLensBadge", "calloutText",
        "prophecyRhyme",   "lastRollNumber", "snakeDangerPct", "ladderChancePct", "playerCards",
        "activePlayerIdx", "activeDie",     "activeTurnBanner", "canRollNow",     "hudState"};
    EXPECT_EQ(names, expected);
    // The world already held 3 when the observer read 6, which shows the notice comes before the
    // copy.
    EXPECT_EQ(rollSeenAtNotice, 6);  // told before the value changed
    EXPECT_EQ(rig->lastRollNumber(), 3);

    // An invalid seat keeps the banner and forbids rolling.
    const std::string banner = rig->activeTurnBanner();
    // Index 5 lies beyond the two seats of the default match.
    rig.world().activePlayerIndex = 5;
    rig->syncPublishedHUD();
    EXPECT_EQ(rig->activeTurnBanner(), banner);
    EXPECT_FALSE(rig->canRollNow());
    rig.world().activePlayerIndex = 0;

    // With nothing happening the HUD goes out on frames 8, 16, 24 …
    names.clear();
    std::vector<int> publishedOnFrames;
    for (int frame = 1; frame <= 24; ++frame) {
        const size_t before = names.size();
        rig->stepFrame(1.0f / 120.0f);
        // Scans only the names added by this frame. One publish adds "hudState" once, so a frame
        // that published twice would be listed twice and fail the comparison.
        for (size_t i = before; i < names.size(); ++i) {
            if (names[i] == "hudState") publishedOnFrames.push_back(frame);
        }
    }
    EXPECT_EQ(publishedOnFrames, (std::vector<int>{8, 16, 24}));

    // The voice state reaches the snapshot only with the next publish.
    EXPECT_FALSE(rig->hudState().voiceListening);
}
