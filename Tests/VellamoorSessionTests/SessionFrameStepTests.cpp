/*
 * Drives a headless session frame by frame and checks what the player would hear, feel and read.
 * The match tests copy the world's phase and event counters, step one frame, work out the expected
 * feedback from what changed and compare it with what the rig recorded. The rig's take calls drain
 * their records, so feedback left over from earlier steps has to be cleared before a comparison.
 * Other tests bump counters by hand, or count frames to time notices and an explorer's thinking.
 * Work posted by the leaderboard reaches the session once the rig's queue is run by hand.
 */
#include "SessionRig.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

using sessiontest::SessionRig;

namespace {

using Strings = std::vector<std::string>;
using Ints = std::vector<int>;
using Phase = VellamTurnPhase;

// An index below zero or past the last seat gives false instead of reading outside the players.
bool activeIsRival(const VellamoorWorld& w) {
    return w.activePlayerIndex >= 0 && w.activePlayerIndex < static_cast<int64_t>(w.players.size()) &&
           w.players[static_cast<size_t>(w.activePlayerIndex)].controllerKind == VellamPlayerControllerKind::amxRivalAI;
}

// Decides whether a frame began a new phase or merely moved the current one along. Two hops
// towards the same targetTile count as the same phase however far they have got; a hop towards
// another tile counts as a change, and so calls for its own feedback.
bool sameIgnoringProgress(const Phase& a, const Phase& b) {
    // Must come first: once both hold the same alternative, the pointers taken from b below cannot
    // be null.
    if (a.value.index() != b.value.index()) return false;
    if (auto* x = a.as<Phase::HoppingTiles>()) return x->targetTile == b.as<Phase::HoppingTiles>()->targetTile;
    if (auto* x = a.as<Phase::ClimbingLadder>()) return x->ladderIndex == b.as<Phase::ClimbingLadder>()->ladderIndex;
    if (auto* x = a.as<Phase::SlidingSerpent>()) return x->serpentIndex == b.as<Phase::SlidingSerpent>()->serpentIndex;
    if (auto* x = a.as<Phase::MatchVictory>()) return x->winnerIndex == b.as<Phase::MatchVictory>()->winnerIndex;
    // The remaining phases are told apart by their kind alone.
    return true;
}

// The lists are compared in order, so an expectation has to add its entries in the order in which
// the session plays them.
struct Feedback {
    Strings sounds;
    Ints haptics;
    Strings popups;
    bool operator==(const Feedback&) const = default;
};

// GoogleTest finds this operator by argument lookup and uses it to print both sides when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Feedback& f) {
    out << "sounds[";
    for (const auto& s : f.sounds) out << s << ' ';
    out << "] haptics[";
    for (int h : f.haptics) out << h << ' ';
    out << "] popups[";
    for (const auto& p : f.popups) out << p << ' ';
    return out << ']';
}

// What one frame's world events must give, read off the effect table.
struct EventCoverage {
    // A running tally that the caller keeps across matches. It lets a test prove that an event
    // kind really occurred, since a match without ladders would pass the frame checks without
    // testing any.
    int hops = 0, ladders = 0, serpents = 0, wins = 0, rivalThrows = 0, humanThrows = 0, bounces = 0;
};

// Plays the session's current match to its end: the human seats throw with Space, the explorers by
// themselves; every frame's sounds, haptics and pop-ups are checked against the effect table.
void playMatchCheckingEveryEffect(SessionRig& rig, EventCoverage& seen, float dt) {
    auto& w = rig.world();
    // Read once, so the mute setting must stay as it is until the match ends.
    const bool muted = rig->musicMuted();
    rig.clearFeedback();
    // The cap turns a stuck match into a failure at the end instead of a hang; at 1/30 s a frame
    // it allows about 6,667 s of play.
    for (int frame = 0; frame < 200000 && !w.turnPhase.is<Phase::MatchVictory>(); ++frame) {
        // A human throw happens here, outside stepFrame. Its feedback is drained and checked at
        // once, so that it does not mix with what the coming frame gives.
        if (rig->canRollNow()) {
            rig->handleKeyDown({SDL_SCANCODE_SPACE});
            ASSERT_TRUE(w.turnPhase.is<Phase::RollingDice>());
            const Feedback roll{rig.takeSounds(), rig.takeHaptics(), rig.takePopups()};
            EXPECT_EQ(roll, (Feedback{muted ? Strings{} : Strings{"drum"}, {2}, {}}));
            ++seen.humanThrows;
        }
        // A copy, because stepFrame changes the world's phase in place.
        const Phase before = w.turnPhase;
        // Has to be noted before the step: an explorer throws inside stepFrame, and afterwards the
        // phase no longer shows who was waiting.
        const bool rivalWaiting = before.is<Phase::AwaitingRoll>() && activeIsRival(w);
        const int64_t bounces = w.lastDiceBounceEventCount;
        const int64_t hops = w.totalHopCompletedEvents;
        const int64_t bumps = w.sharedTileBumpCount;

        rig->stepFrame(dt);

        Feedback expected;
        // A human throw cannot be mistaken for this one, as it has already moved the phase to
        // RollingDice before the copy was taken.
        const bool rivalThrew = rivalWaiting && w.turnPhase.is<Phase::RollingDice>();
        // A rise of one or of several gives the same single haptic, so the counters are compared
        // and not subtracted.
        if (w.lastDiceBounceEventCount > bounces) {
            expected.haptics.push_back(0);
            ++seen.bounces;
        }
        if (w.totalHopCompletedEvents > hops) {
            // The note follows the hop's place in the turn, held to the six notes there are: 0
            // gives note 1, 3 gives note 3 and 7 gives note 6.
            const int64_t note = std::clamp<int64_t>(w.hopStepsCompletedThisTurn, 1, 6);
            if (!muted) expected.sounds.push_back("kalimba" + std::to_string(note));
            expected.haptics.push_back(0);
            ++seen.hops;
        }
        if (w.sharedTileBumpCount > bumps) expected.popups.push_back("NECK & NECK!");
        // Comes after the hop check because a single frame can finish a hop and enter the next
        // phase. Landing on a ladder, for instance, expects haptics 0 then 4, and the kalimba note
        // before "rise".
        if (!rivalThrew && !sameIgnoringProgress(before, w.turnPhase)) {
            if (w.turnPhase.is<Phase::HoppingTiles>()) {
                if (!muted) expected.sounds.push_back("drum");
            } else if (w.turnPhase.is<Phase::ClimbingLadder>()) {
                expected.haptics.push_back(4);
                if (!muted) expected.sounds.push_back("rise");
                expected.popups.push_back("LADDER CLIMB!");
                ++seen.ladders;
            } else if (w.turnPhase.is<Phase::SlidingSerpent>()) {
                expected.haptics.push_back(1);
                if (!muted) expected.sounds.push_back("fall");
                expected.popups.push_back("SNAKE SLIDE!");
                ++seen.serpents;
            } else if (w.turnPhase.is<Phase::MatchVictory>()) {
                expected.haptics.push_back(5);
                if (!muted) expected.sounds.push_back("drum!");
                ++seen.wins;
            }
        }
        // The explorer's throw expects the light haptic 0, where the human's expects 2.
        if (rivalThrew) {
            if (!muted) expected.sounds.push_back("drum");
            expected.haptics.push_back(0);
            ++seen.rivalThrows;
        }
        const Feedback actual{rig.takeSounds(), rig.takeHaptics(), rig.takePopups()};
        // A fatal failure leaves just this function, so callers must check HasFatalFailure before
        // they use the match's result.
        ASSERT_EQ(actual, expected) << "frame " << frame;
    }
    ASSERT_TRUE(w.turnPhase.is<Phase::MatchVictory>()) << "the match did not finish";
}

}  // namespace

// Raises the world's counters by hand between frames, which isolates one event kind at a time and
// allows rises that ordinary play may not produce.
TEST(SessionFrameStep, CounterEventsFireOncePerIncreaseWithTheirOwnFeedback) {
    SessionRig rig;
    auto& w = rig.world();
    rig->setCountAloudEnabled(true);
    size_t publishes = 0;
    // Adds one for a "hudState" notification and zero for other names.
    auto token = rig->observe([&](std::string_view name) { publishes += name == "hudState"; });

    // Die bounces: one haptic however many, and no HUD publish.
    w.lastDiceBounceEventCount += 3;
    rig->stepFrame(1.0f / 60.0f);
    EXPECT_EQ(rig.takeHaptics(), Ints{0});
    EXPECT_TRUE(rig.takeSounds().empty());
    EXPECT_EQ(publishes, 0u);
    EXPECT_FALSE(rig->countSpeaker().synthesizer().isSpeaking());

    // Muted: the hop's note and number stay silent, the haptic does not.
    rig->toggleMute();
    w.totalHopCompletedEvents += 1;
    // Zero steps would still clamp to the lowest note, so the silence checked below comes from
    // muting.
    w.hopStepsCompletedThisTurn = 0;
    rig->stepFrame(1.0f / 60.0f);
    EXPECT_TRUE(rig.takeSounds().empty());
    EXPECT_EQ(rig.takeHaptics(), Ints{0});
    EXPECT_FALSE(rig->countSpeaker().synthesizer().isSpeaking());
    rig->toggleMute();
    // Drops whatever the mute toggles and the muted hop published, so the next count covers the
    // two hops alone.
    publishes = 0;

    // Two hops between two frames: one note (the turn's seventh hop plays the top note), one spoken
    // number, one haptic, one publish.
    w.totalHopCompletedEvents += 2;
    w.hopStepsCompletedThisTurn = 7;
    rig->stepFrame(1.0f / 60.0f);
    EXPECT_EQ(rig.takeSounds(), Strings{"kalimba6"});
    EXPECT_EQ(rig.takeHaptics(), Ints{0});
    EXPECT_TRUE(rig->countSpeaker().synthesizer().isSpeaking());
    EXPECT_EQ(publishes, 1u);

    // A shared-tile bump: a pop-up and a publish, nothing heard or felt.
    w.sharedTileBumpCount += 1;
    rig->stepFrame(1.0f / 60.0f);
    EXPECT_EQ(rig.takePopups(), Strings{"NECK & NECK!"});
    const auto& popup = rig->juice().popups().back();
    EXPECT_EQ(popup.colorHex, 0xFFD60Au);
    EXPECT_DOUBLE_EQ(popup.normalizedX, 0.5);
    // The count was not reset after the hops: one publish from them and one from the bump.
    EXPECT_EQ(publishes, 2u);
    EXPECT_TRUE(rig.takeHaptics().empty());
}

// Plays at least two matches, because the loop asks for two wins, and at most four. The tally, the
// best score and the throw counter run across all of them.
TEST(SessionFrameStep, EveryEventOfWholeMatchesGivesTheFeedbackOfTheEffectTable) {
    SessionRig rig;
    EventCoverage seen;
    // Starts at the lowest value so that the first match's score replaces it, whatever its sign.
    int64_t bestScore = std::numeric_limits<int64_t>::min();
    // A human against three explorers, then a two-human classic match, until every kind of event was seen.
    for (int match = 0; match < 4 && (seen.ladders == 0 || seen.serpents == 0 || seen.wins < 2); ++match) {
        // Matches 0 and 2 have explorers, 1 and 3 have two humans, so two matches already cover
        // both kinds of throw.
        if (match % 2 == 0) {
            rig->startNewMatch(1, 3, VellamRulesetMode::elementalVellam);
        } else {
            rig->startTwoPlayerClassicQuick();
        }
        playMatchCheckingEveryEffect(rig, seen, 1.0f / 30.0f);
        if (testing::Test::HasFatalFailure()) return;

        // The winner is named, the score is on the day's leaderboard and the victory music plays.
        const auto& w = rig.world();
        const int64_t winner = w.turnPhase.as<Phase::MatchVictory>()->winnerIndex;
        EXPECT_EQ(rig->winnerName(), w.players[static_cast<size_t>(winner)].name);
        EXPECT_EQ(rig->hudState().winnerName, rig->winnerName());
        EXPECT_FALSE(rig->canRollNow());
        EXPECT_EQ(rig.music.currentState(), KivMusicIntensityStateV950::victoryResolve);
        const auto scores = rig.gameCenter.dayScores(w.dailyChallenge.leaderboardID,
                                                     KivDailySeededManhattanRaidV1250::utcDateText(
                                                         std::chrono::system_clock::now()));
        bestScore = std::max(bestScore, w.totalHarmonyPrestige);
        // One row however many matches were played, while the submission count below rises with
        // each win, even one that does not beat the day's best.
        ASSERT_EQ(scores.size(), 1u);
        EXPECT_EQ(scores[0].score, bestScore);  // the day keeps the player's best
        EXPECT_EQ(rig.gameCenter.submissionCount(), seen.wins);
    }
    EXPECT_GT(seen.hops, 0);
    EXPECT_GT(seen.bounces, 0);
    EXPECT_GT(seen.ladders, 0);
    EXPECT_GT(seen.serpents, 0);
    EXPECT_GT(seen.rivalThrows, 0);
    EXPECT_GT(seen.humanThrows, 0);
    EXPECT_GE(seen.wins, 2);
    // The session's counter carries on over new matches, so it is compared with the throws of all
    // matches together.
    EXPECT_EQ(rig->sharePlayTurnCounter(), seen.humanThrows);
}

TEST(SessionFrameStep, AMutedMatchIsSilentAndLeavesTheMusicAloneYetStillScores) {
    SessionRig rig;
    rig->startNewMatch(1, 3, VellamRulesetMode::elementalVellam);
    rig->toggleMute();
    ASSERT_TRUE(rig->musicMuted());
    const auto musicBefore = rig.music.currentState();
    // Seat 0 is the one human of this match; handing it over lets the match play itself without
    // key presses.
    rig.world().players[0].controllerKind = VellamPlayerControllerKind::amxRivalAI;  // explorers only
    // The seat was changed directly in the world, so the published HUD has to be brought into line
    // with it.
    rig->syncPublishedHUD();

    EventCoverage seen;
    playMatchCheckingEveryEffect(rig, seen, 1.0f / 20.0f);
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(seen.wins, 1);
    EXPECT_EQ(rig.music.currentState(), musicBefore);
    EXPECT_TRUE(rig->winnerName().has_value());
    EXPECT_EQ(rig.gameCenter.submissionCount(), 1);
}

TEST(SessionFrameStep, AWinTheScoreBookCannotTakeAsItIsIsToldAfterTheChampionCard) {
    SessionRig rig;
    {
        // The 0x7f bytes cannot pass for an SQLite header. The enclosing block closes the stream,
        // which puts them on disk before the match begins.
        std::ofstream garbage(rig.folder / "records.sqlite", std::ios::binary);
        garbage << std::string(2048, '\x7f');
    }
    rig->startNewMatch(1, 3, VellamRulesetMode::elementalVellam);
    rig->toggleMute();
    rig.world().players[0].controllerKind = VellamPlayerControllerKind::amxRivalAI;
    rig->syncPublishedHUD();
    EventCoverage seen;
    playMatchCheckingEveryEffect(rig, seen, 1.0f / 20.0f);
    if (testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(seen.wins, 1);

    // The leaderboard's worker tells the session through the main queue; the notice shows once the
    // Champion card has had its moment, long enough to be read, and not as one of the board's pop-ups.
    ASSERT_TRUE(rig.gameCenter.waitUntilIdle(std::chrono::seconds(30)));
    // The worker only posts its report; nothing reaches the session until this thread runs the
    // queue.
    rig.queue.runPending();
    for (const auto& popup : rig.takePopups()) EXPECT_NE(popup, plat::GameCenter::kStoreSetAsideNotice);
    EXPECT_FALSE(rig->playerNotice());
    const std::string notice(plat::GameCenter::kStoreSetAsideNotice);
    // Counts the frames before the notice and those showing it, then stops at the first frame
    // without it. The 600 frames are 30 s, and a notice still up by then fails the check after the
    // loop.
    int framesBefore = 0, framesShown = 0;
    for (int i = 0; i < 600; ++i) {
        rig->stepFrame(1.0f / 20.0f);
        if (rig->playerNotice() == notice) {
            ++framesShown;
        } else if (framesShown == 0) {
            ++framesBefore;
        } else {
            EXPECT_FALSE(rig->playerNotice());
            break;
        }
    }
    // The allowances absorb frame rounding: 0.2 s is four frames here, and 0.06 s just over one.
    EXPECT_GE(framesBefore * (1.0 / 20.0), VellamoorSessionController::kNoticeAfterWinSeconds - 0.2);
    EXPECT_GE(framesShown * (1.0 / 20.0), VellamoorSessionController::kNoticeMinimumSeconds - 0.06);
    EXPECT_FALSE(rig->playerNotice());
    const auto scores = rig.gameCenter.dayScores(rig.world().dailyChallenge.leaderboardID,
                                                 KivDailySeededManhattanRaidV1250::utcDateText(std::chrono::system_clock::now()));
    ASSERT_EQ(scores.size(), 1u);  // scored in the fresh book
    EXPECT_EQ(scores[0].score, rig.world().totalHarmonyPrestige);
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(rig.folder)) {
        // rfind from position 0 is a prefix test; it shows that the spoiled store was set aside
        // under a new name and not deleted.
        kept |= entry.path().filename().string().rfind("records.sqlite.damaged-", 0) == 0;
    }
    EXPECT_TRUE(kept);
}

// With a score server set, the local store is opened before the session listens; what it found there
// still reaches the screen, once.
TEST(SessionFrameStep, AScoreBookNoticeRaisedBeforeTheSessionStartsIsShown) {
    struct Case {
        // The name labels failures and also picks out the read-only case, so its wording must keep
        // that beginning.
        const char* name;
        std::function<void(const std::filesystem::path&)> spoil;
        std::string_view notice;
    };
    const Case cases[] = {
        {"a damaged store",
         [](const std::filesystem::path& folder) {
             std::ofstream(folder / "records.sqlite", std::ios::binary) << std::string(2048, '\x7f');
         },
         plat::GameCenter::kStoreSetAsideNotice},
        {"a folder where the store's file should be",
         [](const std::filesystem::path& folder) { std::filesystem::create_directories(folder / "records.sqlite"); },
         plat::GameCenter::kStoreUnwritableNotice},
        {"a read-only store",
         [](const std::filesystem::path& folder) {
             // Without write permission on the folder, the store's file cannot be created in it.
             std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec,
                                          std::filesystem::perm_options::replace);
         },
         plat::GameCenter::kStoreUnwritableNotice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string_view(c.name).starts_with("a read-only") && geteuid() == 0) continue;  // root writes anyway
        sessiontest::RigOptions options;
        options.prepareFolder = c.spoil;
        // A host that starts with a slash names a Unix socket folder, and this one does not exist,
        // so connecting fails without any network.
        options.recordServer = "host=/nonexistent/vellamoor-no-server port=1 connect_timeout=2";
        SessionRig rig(options);
        ASSERT_TRUE(rig.gameCenter.waitUntilIdle(std::chrono::seconds(30)));
        rig.queue.runPending();
        int framesShown = 0;
        for (int i = 0; i < 400; ++i) {
            rig->stepFrame(1.0f / 20.0f);
            // Adds one for each frame that shows the expected text; 400 frames cover 20 s.
            framesShown += rig->playerNotice() == std::string(c.notice);
        }
        EXPECT_GT(framesShown, 0);
        EXPECT_FALSE(rig->playerNotice());  // once, and gone after its time
        // Gives write access back, otherwise the rig's destructor could not empty and remove the
        // folder.
        std::filesystem::permissions(rig.folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    }
}

// Notices queue and show one at a time, each for as long as its text takes to read (never under the
// minimum); a win sends the one showing back to the front and holds the queue while its card appears.
TEST(SessionFrameStep, NoticesShowOneAtATimeLongEnoughToReadAndNotWithTheChampionCard) {
    using Session = VellamoorSessionController;
    struct Duration {
        std::string text;
        double seconds;
    };
    // Expects two seconds plus a twelfth of a second per character, with a lower limit. The 10
    // characters of "Score kept" would give about 2.83 s, so the minimum applies; 120 characters
    // give 12 s.
    for (const Duration& d : {Duration{"", Session::kNoticeMinimumSeconds}, Duration{"Score kept", Session::kNoticeMinimumSeconds},
                              Duration{std::string(plat::GameCenter::kStoreUnwritableNotice), 2.0 + 37.0 / 12.0},
                              Duration{std::string(120, 'n'), 2.0 + 120.0 / 12.0}}) {
        EXPECT_DOUBLE_EQ(Session::noticeSeconds(d.text), d.seconds) << d.text.size() << " characters";
    }

    SessionRig rig;
    constexpr float dt = 0.05f;
    // The notice shown after each of `frames` frames.
    const auto run = [&](int frames) {
        std::vector<std::optional<std::string>> shown;
        for (int i = 0; i < frames; ++i) {
            rig->stepFrame(dt);
            shown.push_back(rig->playerNotice());
        }
        return shown;
    };
    const auto framesOf = [&](const std::vector<std::optional<std::string>>& shown, const std::string& text) {
        // Frames without a notice hold an empty optional, which does not equal the text and so is
        // not counted.
        return std::count(shown.begin(), shown.end(), std::optional(text));
    };
    const std::string first(plat::GameCenter::kStoreSetAsideNotice), second(plat::GameCenter::kScoresKeptNotice);
    rig->showNotice(first);
    rig->showNotice(second);
    // 400 frames are 20 s, enough for both notices to run out one after the other.
    auto shown = run(400);
    EXPECT_EQ(shown.front(), first);
    EXPECT_NEAR(framesOf(shown, first) * dt, Session::noticeSeconds(first), dt * 1.5);
    EXPECT_NEAR(framesOf(shown, second) * dt, Session::noticeSeconds(second), dt * 1.5);
    EXPECT_FALSE(shown.back());

    // A notice showing when a match is won steps aside for the card and comes back whole after it.
    rig->startTwoPlayerClassicQuick();
    auto& w = rig.world();
    // With both seats played by explorers, the match reaches its end by stepping alone.
    for (auto& seat : w.players) seat.controllerKind = VellamPlayerControllerKind::amxRivalAI;
    ASSERT_TRUE(rig.stepUntil(
        [&] {
            const auto* hop = w.turnPhase.as<VellamTurnPhase::HoppingTiles>();
            // Stops on the hop towards tile 100, so that the notice goes up shortly before the win
            // and is still showing when it comes.
            return hop && hop->targetTile == 100;
        },
        dt));
    rig->showNotice(first);
    rig->stepFrame(dt);
    ASSERT_EQ(rig->playerNotice(), first);
    ASSERT_TRUE(rig.stepUntil([&] { return w.turnPhase.is<VellamTurnPhase::MatchVictory>(); }, dt));
    EXPECT_FALSE(rig->playerNotice());
    // Stops two frames short of the hold, so rounding in the division or in the summed frame times
    // cannot let the notice in.
    shown = run(static_cast<int>(Session::kNoticeAfterWinSeconds / dt) - 2);
    EXPECT_EQ(framesOf(shown, first), 0);
    shown = run(400);
    // Expects the full reading time again and not the remainder from before the win.
    EXPECT_NEAR(framesOf(shown, first) * dt, Session::noticeSeconds(first), dt * 2.5);
}

TEST(SessionFrameStep, AnExplorerThrowsAfterSeventyTwoHundredthsOfASecondOfWaitingAndAHumanNever) {
    SessionRig rig;
    auto& w = rig.world();
    rig->startNewMatch(1, 1, VellamRulesetMode::classicPure);

    // A human seat waits for ever.
    for (int i = 0; i < 300; ++i) rig->stepFrame(1.0f / 60.0f);
    EXPECT_TRUE(w.turnPhase.is<Phase::AwaitingRoll>());
    EXPECT_EQ(rig->rivalThinkAccum(), 0.0f);

    // Throw until the explorer has the turn; it starts to think on the frame its turn begins.
    int64_t humanThrows = 0;
    // The number of throws before the turn passes is left open, up to 20, so the throws are
    // counted for the last check.
    for (int turns = 0; turns < 20 && !activeIsRival(w); ++turns) {
        rig->playerRollAction(std::nullopt);
        ++humanThrows;
        ASSERT_TRUE(rig.stepUntil([&] { return w.turnPhase.is<Phase::AwaitingRoll>(); }));
    }
    ASSERT_TRUE(activeIsRival(w));
    // Removes the feedback of the human turns; what is taken at the end then belongs to the
    // explorer's throw.
    rig.clearFeedback();
    const size_t eventsBefore = rig.telemetry->events().size();

    // The accumulated frame time, summed as the session sums it, decides the throw frame.
    float accum = rig->rivalThinkAccum();
    // Above zero because the frame that began the turn has already been added to the thinking
    // time.
    ASSERT_GT(accum, 0.0f);
    // Uneven steps show that time decides the throw and not a number of frames; one round of four
    // adds about 0.0746 s.
    const float dts[] = {1.0f / 60.0f, 1.0f / 144.0f, 0.05f, 0.001f};
    int frames = 0;
    while (true) {
        const float dt = dts[frames++ % 4];
        // Repeats the session's float additions in the same order, which is why the sums can be
        // compared exactly below. It is added before the step because the frame that reaches the
        // limit is itself the throw frame.
        accum += dt;
        rig->stepFrame(dt);
        if (accum >= VellamoorSessionController::kRivalThinkSeconds) break;
        // Also ends the otherwise open loop if the explorer throws too soon.
        ASSERT_TRUE(w.turnPhase.is<Phase::AwaitingRoll>()) << "thrown early, after " << accum << " s";
        ASSERT_EQ(rig->rivalThinkAccum(), accum);
    }
    EXPECT_TRUE(w.turnPhase.is<Phase::RollingDice>());
    EXPECT_EQ(rig->rivalThinkAccum(), 0.0f);
    EXPECT_EQ(rig.takeSounds(), Strings{"drum"});
    EXPECT_EQ(rig.takeHaptics(), Ints{0});
    EXPECT_EQ(rig.telemetry->events().size(), eventsBefore) << "explorer throws are not recorded";
    EXPECT_EQ(rig->sharePlayTurnCounter(), humanThrows) << "only human throws are counted";
}
