#include "SessionRig.hpp"

#include <thread>

using sessiontest::RigOptions;
using sessiontest::SessionRig;

namespace {

using Message = VellamSharePlaySyncMessage;
using Phase = VellamTurnPhase;
using Strings = std::vector<std::string>;

std::string randomGroupKey() {
    std::random_device rd;
    std::string key = "session-test-key-";
    for (int i = 0; i < 24; ++i) key.push_back(static_cast<char>('a' + rd() % 26));
    return key;
}

}  // namespace

TEST(SessionSharePlay, APeerRollIsReplayedAtOnceOrHeldUntilThisWorldIsReadyAndBadOnesAreIgnored) {
    SessionRig rig;
    auto& w = rig.world();
    auto deliver = [&](const Message& m) { rig->sharePlay().onRemoteMessageReceived(m); };

    // A roll for a seat that does not exist: nothing at all.
    deliver(Message::turnRoll(1, -1, 99, 0, 0, VellamTacticalDieKind::ivoryClassic));
    deliver(Message::turnRoll(1, 2, 99, 0, 0, VellamTacticalDieKind::ivoryClassic));
    EXPECT_TRUE(w.turnPhase.is<Phase::AwaitingRoll>());
    EXPECT_TRUE(rig.takeSounds().empty());
    EXPECT_EQ(rig->heldRemoteRollCount(), 0u);

    // The peer's device, whose world is one throw ahead of this one, tells whose turn follows.
    const auto first = Message::turnRoll(1, 0, 0x1234567, 0.3f, -1.0f, VellamTacticalDieKind::ivoryClassic);
    VellamoorWorld peer(w.seed);
    ASSERT_TRUE(VellamoorSharePlayCoordinator::applySyncMessage(first, peer));
    for (int i = 0; i < 20000 && !peer.turnPhase.is<Phase::AwaitingRoll>(); ++i) peer.step(1.0f / 60.0f);
    const int64_t nextSeat = peer.activePlayerIndex;

    // A good roll is replayed from its generator state with one drum beat; the counters follow.
    w.totalHopCompletedEvents += 4;  // hops this session never saw must not fire later
    deliver(first);
    EXPECT_TRUE(w.turnPhase.is<Phase::RollingDice>());
    EXPECT_EQ(rig->observedHopCount(), w.totalHopCompletedEvents);
    EXPECT_EQ(rig.takeSounds(), Strings{"drum"});
    EXPECT_TRUE(rig.takeHaptics().empty());
    EXPECT_TRUE(rig.coreActions().empty()) << "the peer's throw is not this player's action";
    EXPECT_EQ(rig->sharePlayTurnCounter(), 0);

    // The next roll arrives while this world still plays out the first: it waits for its turn and is
    // replayed in the very frame that finds the world ready for it.
    deliver(Message::turnRoll(2, nextSeat, 0xBEEF, 0, 0, VellamTacticalDieKind::ivoryClassic));
    EXPECT_EQ(rig->heldRemoteRollCount(), 1u);
    EXPECT_TRUE(rig.takeSounds().empty());
    ASSERT_TRUE(rig.stepUntil([&] {
        EXPECT_FALSE(w.turnPhase.is<Phase::AwaitingRoll>()) << "a frame ended ready but with a roll held";
        return rig->heldRemoteRollCount() == 0;
    }));
    EXPECT_TRUE(w.turnPhase.is<Phase::RollingDice>());
    EXPECT_EQ(w.activePlayerIndex, nextSeat);
    const auto sounds = rig.takeSounds();
    ASSERT_FALSE(sounds.empty());
    EXPECT_EQ(sounds.back(), "drum");

    // While a peer roll waits, this player's own throw would jump the queue: it is refused.
    deliver(Message::turnRoll(3, nextSeat, 0xF00D, 0, 0, VellamTacticalDieKind::ivoryClassic));
    ASSERT_EQ(rig->heldRemoteRollCount(), 1u);
    w.turnPhase = Phase::awaitingRoll();
    const uint64_t rng = w.rngState;
    rig->playerRollAction(std::nullopt);
    EXPECT_EQ(w.rngState, rng);
    EXPECT_EQ(rig->sharePlayTurnCounter(), 0);

    // A reset of the shared match voids what is held and readies a rematch of two humans.
    rig->startNewMatch(1, 3, std::nullopt);
    EXPECT_EQ(rig->heldRemoteRollCount(), 0u) << "rolls of a match that is gone";
    rig->playerRollAction(std::nullopt);
    deliver(Message::turnRoll(3, 0, 1, 0, 0, VellamTacticalDieKind::ivoryClassic));
    EXPECT_EQ(rig->heldRemoteRollCount(), 1u);
    rig.clearFeedback();
    deliver(Message::matchReset(0, VellamRulesetMode::elementalVellam, VellamWorldRealm::astralStarlight));
    EXPECT_EQ(rig->heldRemoteRollCount(), 0u);
    EXPECT_EQ(w.rngState, VellamoorWorld::kZeroSeedReplacement);
    EXPECT_EQ(w.realm, VellamWorldRealm::astralStarlight);
    EXPECT_EQ(w.players.size(), 2u);
    EXPECT_EQ(rig->humanSeatCount(), 2);
    EXPECT_EQ(rig->aiSeatCount(), 0);
    EXPECT_EQ(rig->winnerName(), std::nullopt);
    EXPECT_EQ(rig.takeSounds(), Strings{"drum"});
    EXPECT_EQ(rig->realmTitle(), "Moonlit Canopy Sanctuary");
}

TEST(SessionSharePlay, HeldPeerRollsAreBounded) {
    SessionRig rig;
    rig->playerRollAction(std::nullopt);
    ASSERT_TRUE(rig.world().turnPhase.is<Phase::RollingDice>());
    for (int i = 0; i < 40; ++i) {
        rig->sharePlay().onRemoteMessageReceived(Message::turnRoll(i, 0, 1, 0, 0, VellamTacticalDieKind::ivoryClassic));
    }
    EXPECT_EQ(rig->heldRemoteRollCount(), VellamoorSessionController::kMaxHeldRemoteRolls);
}

// Two devices play one shared match through their sessions' commands only: each player presses Space
// on their own seat's turn. One device runs at a far lower frame rate, so the other's rolls regularly
// arrive while it is still busy; both must still agree on every throw and the winner.
TEST(SessionSharePlay, TwoDevicesAtDifferentFrameRatesPlayTheSameMatchToTheSameEnd) {
    const auto hub = plat::InProcessGroupHub::make();
    const std::string key = randomGroupKey();
    SessionRig host(RigOptions{hub, key, 1'700'000'000, std::nullopt, {}, std::nullopt});
    SessionRig guest(RigOptions{hub, key, 1'600'000'000, std::nullopt, {}, std::nullopt});
    host->startNewMatch(1, 3, std::nullopt);  // whatever was set up before, the shared match replaces it
    ASSERT_EQ(host->aiSeatCount(), 3);

    host->startSharePlaySession();
    auto pump = [&] {
        host.queue.runPending();
        guest.queue.runPending();
    };
    for (int i = 0; i < 5000; ++i) {
        pump();
        if (host->sharePlay().participantCount() == 2 && guest->sharePlay().participantCount() == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(host->sharePlay().participantCount(), 2);
    ASSERT_EQ(guest->sharePlay().participantCount(), 2);
    EXPECT_TRUE(host->hudState().sharePlayActive);
    EXPECT_EQ(host->sharePlay().statusBanner(), VellamoorSharePlayCoordinator::kReadyText);
    EXPECT_EQ(host.world().rngState, guest.world().rngState);
    EXPECT_EQ(host->aiSeatCount(), 0);
    EXPECT_EQ(host->humanSeatCount(), 2);
    EXPECT_EQ(host.world().matchOutcomeHash(), guest.world().matchOutcomeHash());

    struct Device {
        SessionRig& rig;
        int64_t seat;
        float dt;
        int stepsPerRound;
    };
    Device devices[] = {{host, 0, 1.0f / 30.0f, 2}, {guest, 1, 1.0f / 120.0f, 1}};
    size_t mostHeld = 0;
    int rounds = 0;
    for (; rounds < 200000; ++rounds) {
        bool allWon = true;
        for (auto& d : devices) {
            auto& s = *d.rig;
            if (s.canRollNow() && s.activePlayerIdx() == d.seat && s.heldRemoteRollCount() == 0) {
                s.handleKeyDown({SDL_SCANCODE_SPACE});
            }
            for (int k = 0; k < d.stepsPerRound; ++k) s.stepFrame(d.dt);
            mostHeld = std::max(mostHeld, s.heldRemoteRollCount());
            allWon = allWon && d.rig.world().turnPhase.is<Phase::MatchVictory>();
        }
        pump();
        if (allWon) break;
    }
    ASSERT_TRUE(host.world().turnPhase.is<Phase::MatchVictory>()) << "after " << rounds << " rounds";
    ASSERT_TRUE(guest.world().turnPhase.is<Phase::MatchVictory>());
    EXPECT_EQ(host.world().matchOutcomeHash(), guest.world().matchOutcomeHash());
    EXPECT_EQ(host->winnerName(), guest->winnerName());
    EXPECT_GT(mostHeld, 0u) << "the slow device never had to hold a roll: the test lost its point";
    EXPECT_GT(host->sharePlayTurnCounter(), 0);
    EXPECT_GT(guest->sharePlayTurnCounter(), 0);
}
