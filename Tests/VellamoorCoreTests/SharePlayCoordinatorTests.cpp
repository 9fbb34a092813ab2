// Shared play: applying a peer's rolls and resets to the world, two coordinators over the in-process
// transport (joining, hostile messages, leaving, network failures) and two over loopback.
#include "VellamoorCore/SharePlay/SharePlayCoordinator.hpp"

#include "Platform/Core/FailureLog.hpp"
#include "Platform/GroupSession/Tests/GroupTestSupport.hpp"
#include "Tests/Support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace shareplaycoordinatortests {
namespace {

using Message = VellamSharePlaySyncMessage;
// Each group service built in these tests is given this identifier, including the rogue ones that
// bypass the coordinator, so their offers go out under the same activity as the real devices'.
constexpr std::string_view kActivity = VellamoorSharePlayActivity::activityIdentifier;

// Steps a world until it waits for a roll again (or a winner), at most a minute of game time.
bool settle(VellamoorWorld& world, float dt = 1.0f / 60.0f) {
    // The phase is tested before each step, so a world that is already waiting returns at once and
    // is not advanced. The loop counts steps, not seconds: 3600 steps cover 60 s at the default
    // step but only 25 s at 1/144, so a smaller dt leaves less game time to come to rest.
    for (int i = 0; i < 3600; ++i) {
        if (world.turnPhase.is<VellamTurnPhase::AwaitingRoll>() || world.turnPhase.is<VellamTurnPhase::MatchVictory>()) {
            return true;
        }
        world.step(dt);
    }
    return false;
}

// ---- Applying a message to a world -----------------------------------------------------------------

TEST(SharePlayApply, AReceivedRollReplaysTheSendersThrowExactly) {
    VellamoorWorld sender(1234);
    VellamoorWorld receiver(987654);  // a different local history: the roll carries the state
    // Read before the throw: applying the roll puts the receiver's generator into this state and
    // then repeats the throw, so a value taken afterwards would start the copy from a different
    // point.
    const uint64_t before = sender.rngState;
    ASSERT_TRUE(sender.throw3DDice(plat::float2(0.4f, -1.2f), VellamTacticalDieKind::emberHighRoller));
    const auto roll = Message::turnRoll(1, 0, before, 0.4f, -1.2f, sender.selectedDieKind);
    ASSERT_TRUE(VellamoorSharePlayCoordinator::applySyncMessage(roll, receiver));
    // The comparisons are exact, with no tolerance. From here each device simulates the dice by
    // itself, and a small difference at the start could end as a different face.
    EXPECT_EQ(receiver.rngState, sender.rngState);
    ASSERT_EQ(receiver.diceBodies.size(), sender.diceBodies.size());
    for (size_t i = 0; i < sender.diceBodies.size(); ++i) {
        EXPECT_EQ(receiver.diceBodies[i].position, sender.diceBodies[i].position);
        EXPECT_EQ(receiver.diceBodies[i].velocity, sender.diceBodies[i].velocity);
        EXPECT_EQ(receiver.diceBodies[i].angularVelocity, sender.diceBodies[i].angularVelocity);
        EXPECT_EQ(receiver.diceBodies[i].orientation, sender.diceBodies[i].orientation);
    }
    ASSERT_TRUE(settle(sender));
    // The receiver settles with a different step from the sender's. Equal tiles and rolled values
    // therefore also show that the outcome does not depend on a device's frame rate.
    ASSERT_TRUE(settle(receiver, 1.0f / 144.0f));
    EXPECT_EQ(receiver.players[0].currentTile, sender.players[0].currentTile);
    EXPECT_EQ(receiver.lastRolledValue, sender.lastRolledValue);
}

TEST(SharePlayApply, RollsTheWorldDoesNotAllowAreRefusedAndChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(VellamoorWorld&)> arrange;
        Message roll;
    };
    // Turn number, generator state and die are the same in each roll; only the seat and the flick
    // vary. A refusal can then be put down to the one thing a case changes, either in its message
    // or in the arranged world.
    const auto roll = [](int64_t seat, float sx = 0, float sy = 0) {
        return Message::turnRoll(1, seat, 77, sx, sy, VellamTacticalDieKind::ivoryClassic);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A fresh world has two seats with seat 0 to play, which is why seat 2 is the first one out of
    // range and seat 1 is merely out of turn. The last flick is one percent over the bound: a
    // received roll like that is refused, not clamped, while sendTurnRoll clamps the flick on the
    // sending side.
    const Case cases[] = {
        {"dice still rolling", [](VellamoorWorld& w) { w.turnPhase = VellamTurnPhase::rollingDice(); }, roll(0)},
        {"totem hopping", [](VellamoorWorld& w) { w.turnPhase = VellamTurnPhase::hoppingTiles(5); }, roll(0)},
        {"match won", [](VellamoorWorld& w) { w.turnPhase = VellamTurnPhase::matchVictory(1); }, roll(0)},
        {"seat -1", [](VellamoorWorld&) {}, roll(-1)},
        {"seat equal to the seat count", [](VellamoorWorld&) {}, roll(2)},
        {"out of turn", [](VellamoorWorld&) {}, roll(1)},
        {"computer seat", [](VellamoorWorld& w) {
             w.configureMatch(1, 1, std::nullopt);
             // Makes the computer's seat the active one, so the roll for seat 1 is not refused for
             // being out of turn and the refusal has to come from who controls the seat.
             w.activePlayerIndex = 1;
         }, roll(1)},
        {"flick not a number", [](VellamoorWorld&) {}, roll(0, nan, 0)},
        {"flick infinite", [](VellamoorWorld&) {}, roll(0, 0, -inf)},
        {"flick beyond the bound", [](VellamoorWorld&) {}, roll(0, VellamoorWorld::kMaxFlickComponent * 1.01f, 0)},
    };
    for (const auto& c : cases) {
        VellamoorWorld world(42);
        c.arrange(world);
        // The snapshot is taken after arrange, which may itself change the phase, the active seat
        // or the whole match. Only what applySyncMessage does is measured.
        const uint64_t rng = world.rngState;
        const int64_t active = world.activePlayerIndex;
        const auto phase = world.turnPhase;
        const int64_t sparks = world.players[0].fateSparks;
        EXPECT_FALSE(VellamoorSharePlayCoordinator::applySyncMessage(c.roll, world)) << c.name;
        // The roll carries state 77. Had it been copied into the world before the checks were
        // finished, the refused message would still have changed every later throw; this
        // comparison catches that.
        EXPECT_EQ(world.rngState, rng) << c.name;
        EXPECT_EQ(world.activePlayerIndex, active) << c.name;
        EXPECT_EQ(world.turnPhase, phase) << c.name;
        EXPECT_EQ(world.players[0].fateSparks, sparks) << c.name;
    }
}

TEST(SharePlayApply, AZeroGeneratorStateIsReplacedAsAZeroSeedIs) {
    VellamoorWorld a(5), b(6);
    ASSERT_TRUE(VellamoorSharePlayCoordinator::applySyncMessage(
        Message::turnRoll(1, 0, 0, 0, 0, VellamTacticalDieKind::ivoryClassic), a));
    // The second world gets the replacement value by hand and makes the same throw directly. The
    // two worlds began with seeds 5 and 6, so equal states and velocities can only come from the
    // zero in the message having been replaced before the throw.
    b.rngState = VellamoorWorld::kZeroSeedReplacement;
    ASSERT_TRUE(b.throw3DDice(plat::float2(0, 0), VellamTacticalDieKind::ivoryClassic));
    EXPECT_NE(a.rngState, 0u);
    EXPECT_EQ(a.rngState, b.rngState);
    EXPECT_EQ(a.diceBodies[0].velocity, b.diceBodies[0].velocity);
}

TEST(SharePlayApply, AMatchResetRestartsTheSharedTwoPlayerMatch) {
    {
        VellamoorWorld world(3);
        // Starts from a world unlike the shared match in each respect checked below: other seats,
        // the other ruleset and a finished match. The reset has to overwrite all of it, not just
        // the seed.
        world.configureMatch(1, 3, VellamRulesetMode::elementalVellam);
        world.turnPhase = VellamTurnPhase::matchVictory(2);
        ASSERT_TRUE(VellamoorSharePlayCoordinator::applySyncMessage(
            Message::matchReset(0, VellamRulesetMode::classicPure, VellamWorldRealm::astralStarlight), world));
        EXPECT_EQ(world.rngState, VellamoorWorld::kZeroSeedReplacement);
        EXPECT_EQ(world.realm, VellamWorldRealm::astralStarlight);
        EXPECT_EQ(world.ruleset, VellamRulesetMode::classicPure);
        EXPECT_TRUE(world.turnPhase.is<VellamTurnPhase::AwaitingRoll>()) << "a stale victory is cleared";
        EXPECT_TRUE(world.isTwoPlayerBoardGame());
    }
    {
        // With a nonzero seed the value goes into rngState unchanged, here 99. The worlds were
        // created with seeds 11 and 12, so equal hashes show that nothing from a device's own seed
        // is left in the match.
        VellamoorWorld a(11), b(12);
        for (auto* w : {&a, &b}) {
            ASSERT_TRUE(VellamoorSharePlayCoordinator::applySyncMessage(
                Message::matchReset(99, VellamRulesetMode::elementalVellam, VellamWorldRealm::jadeCanopy), *w));
        }
        EXPECT_EQ(a.rngState, 99u);
        EXPECT_EQ(a.ruleset, VellamRulesetMode::elementalVellam);
        EXPECT_TRUE(a.isTwoPlayerBoardGame());
        EXPECT_EQ(a.matchOutcomeHash(), b.matchOutcomeHash()) << "both devices start the same match";
    }
}

// The odds each device shows come from the shared seed and the position, never from the seed the
// device made from its own clock: two devices agree at the reset and after every throw, whoever threw.
TEST(SharePlayApply, BothDevicesShowTheSameOddsAllMatchLong) {
    // Collects the displayed numbers in a fixed order: snake risk, ladder chance, then one win
    // probability for each seat. Comparing two worlds is then a single vector comparison that also
    // fails if the seat counts differ.
    const auto odds = [](const VellamoorWorld& w) {
        std::vector<int64_t> out = {w.nextRollSnakeRiskPct, w.nextRollLadderChancePct};
        for (const auto& seat : w.players) out.push_back(seat.winProbabilityPct);
        return out;
    };
    for (const auto ruleset : {VellamRulesetMode::classicPure, VellamRulesetMode::elementalVellam}) {
        SCOPED_TRACE(rawValue(ruleset));
        VellamoorWorld a(0x5eed0001), b(0x5eed0002);
        for (auto* w : {&a, &b}) {
            ASSERT_TRUE(VellamoorSharePlayCoordinator::applySyncMessage(
                Message::matchReset(4242, ruleset, VellamWorldRealm::jadeCanopy), *w));
        }
        EXPECT_EQ(odds(a), odds(b)) << "at the reset";
        // Guards the test against passing for nothing. If the odds came out the same whatever the
        // seed, the equality checks would hold even without a shared one, so at least one position
        // must give other odds under the device's own seed.
        bool oddsDiffered = false;
        for (int turn = 0; turn < 24 && !a.turnPhase.is<VellamTurnPhase::MatchVictory>(); ++turn) {
            // World b throws on turns 0, 3, 6 and so on, world a on the others, regardless of
            // whose seat is active. This mixes local throws and replayed rolls on both sides, as
            // the odds must not depend on which of the two a world saw.
            VellamoorWorld& roller = turn % 3 == 0 ? b : a;
            VellamoorWorld& watcher = &roller == &a ? b : a;
            // State and seat are both read before the throw, because the message describes the
            // moment the throw starts and the throw changes the world.
            const uint64_t rng = roller.rngState;
            const int64_t seat = roller.activePlayerIndex;
            const plat::float2 flick(0.1f * float(turn % 5), -1.1f);
            ASSERT_TRUE(roller.throw3DDice(flick, VellamTacticalDieKind::emberHighRoller));
            ASSERT_TRUE(VellamoorSharePlayCoordinator::applySyncMessage(
                Message::turnRoll(turn + 1, seat, rng, flick.x, flick.y, roller.selectedDieKind), watcher));
            ASSERT_TRUE(settle(a, 1.0f / 60.0f));
            ASSERT_TRUE(settle(b, 1.0f / 144.0f));
            ASSERT_EQ(odds(a), odds(b)) << "after turn " << turn;
            // The device's own seed would have given other odds for some of these positions.
            const auto shared = odds(a);
            // Borrows world a for the counter-check: its odds are recomputed with its own seed and
            // compared with the shared ones. The seed from the reset, 4242, must then be put back
            // and the odds recomputed, or the next turn's comparison with world b would fail. The
            // number has to match the seed in the reset message above.
            a.oddsSeed = a.seed;
            a.recomputeAllWinOddsAndNextRollTelemetry();
            oddsDiffered = oddsDiffered || odds(a) != shared;
            a.oddsSeed = 4242;
            a.recomputeAllWinOddsAndNextRollTelemetry();
        }
        EXPECT_TRUE(oddsDiffered) << "the check would pass with any seed";
    }
}

// ---- The coordinator over the in-process group layer -----------------------------------------------

struct Device {
    // Declared before the coordinator, so it is destroyed after it: the coordinator's service is
    // built on this queue and must not outlive it.
    plat::MainQueue queue;
    std::unique_ptr<VellamoorSharePlayCoordinator> coordinator;
    std::vector<Message> received;

    plat::InProcessGroupTransport* transport = nullptr;  // owned by the coordinator's service

    Device(const std::shared_ptr<plat::InProcessGroupHub>& hub, const std::string& key) {
        auto owned = std::make_unique<plat::InProcessGroupTransport>(hub, key);
        // The raw pointer has to be taken before the move below, which leaves the local pointer
        // empty. It lets a test stop the transport behind the coordinator's back, and it dangles
        // once the coordinator is reset.
        transport = owned.get();
        coordinator = std::make_unique<VellamoorSharePlayCoordinator>(
            std::make_unique<plat::GroupSessionService>(std::move(owned), std::string(kActivity), queue));
        // Captures this, so a Device has to stay at its address once built. The tests keep it as a
        // fixture member, as a local or behind a unique_ptr.
        coordinator->onRemoteMessageReceived = [this](const Message& m) { received.push_back(m); };
    }
};

bool pump(std::initializer_list<Device*> devices, const std::function<bool()>& done) {
    // Each round runs every listed queue once and then tests the condition, so work that one
    // device causes on another is picked up in the same round or the next. A condition that always
    // returns false uses up all 1000 rounds, which is how the tests give an unwanted message time
    // to show itself before they check that nothing came. Devices left off the list do not run.
    for (int i = 0; i < 1000; ++i) {
        for (auto* d : devices) d->queue.runPending();
        if (done()) return true;
    }
    return false;
}

class SharePlayCoordinatorInProcess : public ::testing::Test {
protected:
    // Declared before the devices because their initialisers use it. Both devices sit on this hub
    // with the same key; googletest builds a new fixture for each test, so no session carries over
    // from one to the next.
    std::shared_ptr<plat::InProcessGroupHub> hub_ = plat::InProcessGroupHub::make();
    Device a_{hub_, "shared group key 1234"};
    Device b_{hub_, "shared group key 1234"};
};

TEST_F(SharePlayCoordinatorInProcess, WithoutAKeyTheInvitationReportsDisabledAndNothingStarts) {
    Device lone(hub_, "");
    lone.coordinator->startSharePlayMatch(5, VellamRulesetMode::classicPure);
    EXPECT_EQ(lone.coordinator->statusBanner(), VellamoorSharePlayCoordinator::kDisabledText);
    lone.queue.runPending();
    EXPECT_FALSE(lone.coordinator->isSharePlayActive());
    EXPECT_TRUE(lone.received.empty());
    lone.coordinator->sendTurnRoll(1, 0, 5, std::nullopt, VellamTacticalDieKind::ivoryClassic);  // no session: nothing
}

// Set up from the environment as a player does: the disabled text (set a group key, or Pass & Play) only
// where no key is set; a key with a setting the group layer cannot use names that setting and why.
TEST(SharePlayCoordinatorEnvironment, TheBannerBlamesTheKeyOnlyWhenItIsMissing) {
    struct Case {
        const char* key;
        const char* iface;
        std::string banner;
    };
    // The first case has an unusable interface as well as no key, and the missing key is what must
    // be shown. In the second the key is long enough, at 23 characters, so the interface is
    // blamed. In the third the key is set but has 9 characters where 16 are needed, which must
    // read as a refused setting and not as a missing key.
    const Case cases[] = {
        {nullptr, "wlan9", VellamoorSharePlayCoordinator::kDisabledText},
        {"a-long-enough-group-key", "wlan9",
         std::string(VellamoorSharePlayCoordinator::kSettingRefusedPrefix) +
             "VELLAMOOR_GROUP_INTERFACE=wlan9 is neither a network card nor an address of this machine"},
        {"too-short", nullptr,
         std::string(VellamoorSharePlayCoordinator::kSettingRefusedPrefix) + "VELLAMOOR_GROUP_KEY is too short: it takes at least 16 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.banner);
        testsupport::ScopedEnvironment environment;
        // Both variables must be in place before fromEnvironment is called below, as that is where
        // the service takes its settings. A null pointer in a case stands for a variable that is
        // not set.
        environment.set(plat::GroupSessionService::kGroupKeyVariable, c.key);
        environment.set(plat::GroupSessionService::kInterfaceVariable, c.iface);
        plat::MainQueue queue;
        VellamoorSharePlayCoordinator coordinator(plat::GroupSessionService::fromEnvironment(std::string(kActivity), queue));
        coordinator.startSharePlayMatch(5, VellamRulesetMode::classicPure);
        EXPECT_EQ(coordinator.statusBanner(), c.banner);
        EXPECT_FALSE(coordinator.isSharePlayActive());
    }
}

TEST_F(SharePlayCoordinatorInProcess, BothDevicesResetToTheActivityAndJoinWhicheverStarted) {
    // Stores what the coordinator reports at the instant of each notification. The first entry
    // must be false: an observer that reads the state inside the callback still sees the old
    // value.
    std::vector<bool> activeSeenBeforeChange;
    auto watch = b_.coordinator->observeWillChange(
        [&] { activeSeenBeforeChange.push_back(b_.coordinator->isSharePlayActive()); });
    a_.coordinator->startSharePlayMatch(777, VellamRulesetMode::elementalVellam);
    EXPECT_EQ(a_.coordinator->statusBanner(), VellamoorSharePlayCoordinator::kReadyText);
    EXPECT_FALSE(b_.coordinator->statusBanner()) << "only the inviting device shows the outcome";
    ASSERT_TRUE(pump({&a_, &b_}, [&] {
        return a_.coordinator->participantCount() == 2 && b_.coordinator->participantCount() == 2;
    }));
    // The invitation names only a seed and a ruleset; the realm in the expected reset is the one
    // the coordinator fills in. Comparing whole vectors also fails if a device resets twice, and
    // the inviting device has to get the reset as well, since it enters the match the same way as
    // its peer.
    const auto reset = Message::matchReset(777, VellamRulesetMode::elementalVellam, VellamWorldRealm::jadeCanopy);
    EXPECT_EQ(a_.received, std::vector<Message>{reset});
    EXPECT_EQ(b_.received, std::vector<Message>{reset});
    EXPECT_TRUE(a_.coordinator->isSharePlayActive() && b_.coordinator->isSharePlayActive());
    ASSERT_FALSE(activeSeenBeforeChange.empty());
    EXPECT_FALSE(activeSeenBeforeChange.front()) << "observers hear of a change before it happens";

    // A second invitation, from the other device, replaces the session on both.
    b_.coordinator->startSharePlayMatch(31, VellamRulesetMode::classicPure);
    ASSERT_TRUE(pump({&a_, &b_}, [&] { return a_.received.size() == 2 && b_.received.size() == 2; }));
    const auto second = Message::matchReset(31, VellamRulesetMode::classicPure, VellamWorldRealm::jadeCanopy);
    EXPECT_EQ(a_.received.back(), second);
    EXPECT_EQ(b_.received.back(), second);
    EXPECT_EQ(a_.coordinator->groupSession()->id(), b_.coordinator->groupSession()->id());
}

TEST_F(SharePlayCoordinatorInProcess, RollsReachThePeerButResetsAndJunkFromTheNetworkDoNot) {
    a_.coordinator->startSharePlayMatch(1, VellamRulesetMode::classicPure);
    ASSERT_TRUE(pump({&a_, &b_}, [&] { return b_.coordinator->participantCount() == 2; }));
    // Drops the resets that joining produced, so the comparisons below see only what was sent
    // after this point.
    a_.received.clear();
    b_.received.clear();

    // The vertical flick of 40 is meant to exceed the bound: the peer must receive
    // kMaxFlickComponent in its place, while 0.5 passes unchanged. The roll after it has no flick
    // at all and must arrive as 0, 0.
    a_.coordinator->sendTurnRoll(4, 0, 0xABCDEF, plat::float2(0.5f, 40.0f), VellamTacticalDieKind::precisionObsidian);
    a_.coordinator->sendTurnRoll(5, 1, 0x123, std::nullopt, VellamTacticalDieKind::ivoryClassic);
    // Sent by a device that is properly in the session, yet it must not reach the other one. A
    // reset comes from joining a session, so a peer cannot restart a running match with a message.
    b_.coordinator->sendMatchReset(1, VellamRulesetMode::classicPure, VellamWorldRealm::maharajaGold);
    // Well-formed JSON with the right message name but all fields except the turn number absent,
    // so it has to fail in decoding and not in parsing. The send itself succeeds, because the
    // messenger carries bytes without looking at them.
    const std::string junk = "{\"turnRoll\":{\"turnNumber\":1}}";
    EXPECT_TRUE(b_.coordinator->messenger()->send(std::span(reinterpret_cast<const uint8_t*>(junk.data()), junk.size())));
    pump({&a_, &b_}, [] { return false; });

    EXPECT_EQ(b_.received,
              (std::vector<Message>{
                  Message::turnRoll(4, 0, 0xABCDEF, 0.5f, VellamoorWorld::kMaxFlickComponent,
                                    VellamTacticalDieKind::precisionObsidian),
                  Message::turnRoll(5, 1, 0x123, 0, 0, VellamTacticalDieKind::ivoryClassic),
              }))
        << "in order, the flick as the throw used it";
    EXPECT_TRUE(a_.received.empty()) << "a reset from the network and undecodable bytes are ignored";
}

// Whatever bytes a group member sends, the receiving game keeps running: nothing escapes the
// coordinator, nothing reaches the world, and a good roll afterwards still plays.
TEST_F(SharePlayCoordinatorInProcess, HostileMessagesAreDroppedWithTheWorldUnchanged) {
    a_.coordinator->startSharePlayMatch(1, VellamRulesetMode::classicPure);
    ASSERT_TRUE(pump({&a_, &b_}, [&] { return b_.coordinator->participantCount() == 2 && b_.received.size() == 1; }));
    VellamoorWorld world(1);
    // Puts the world into the session's match first. Without this the good roll at the end might
    // be refused for reasons that have nothing to do with the junk before it.
    ASSERT_TRUE(VellamoorSharePlayCoordinator::applySyncMessage(b_.received.front(), world));
    b_.received.clear();
    // Replaces the callback that Device installed, so a message that gets through is both recorded
    // and applied to the world, as a game would do. A leak then shows in the list and, if the
    // world accepts it, in the hash.
    b_.coordinator->onRemoteMessageReceived = [&](const Message& m) {
        b_.received.push_back(m);
        VellamoorSharePlayCoordinator::applySyncMessage(m, world);
    };
    const uint64_t before = world.stateHash();

    // The rest of a valid roll, for the cases where only the turn number is wrong. Without these
    // fields the message would be dropped as incomplete and the number would not be put to the
    // test.
    const std::string fields = R"("actorSeat":0,"rngStateBeforeThrow":5,"swipeX":0,"swipeY":0,"dieKind":"Carved Bone")";
    // Each text aims at a different stage. 1e400 is beyond a double; 1e30 fits a double but not a
    // 64-bit integer; 1e39 fits a double but not a float, whose largest value is about 3.4e38; 3.5
    // is no integer and -1 has no place in an unsigned state. The later ones break the text
    // itself: half a surrogate pair, a byte that never occurs in UTF-8, 50000 nested arrays to
    // strain a recursive parser, and no bytes at all.
    const std::string hostile[] = {
        R"({"turnRoll":{"turnNumber":1e400}})",
        R"({"turnRoll":{"turnNumber":1e400,)" + fields + "}}",
        R"({"turnRoll":{"turnNumber":-1e400,)" + fields + "}}",
        R"({"turnRoll":{"turnNumber":1e30,)" + fields + "}}",
        R"({"turnRoll":{"turnNumber":3.5,)" + fields + "}}",
        R"({"turnRoll":{"turnNumber":1,"actorSeat":1e400,"rngStateBeforeThrow":5,"swipeX":0,"swipeY":0,"dieKind":"Carved Bone"}})",
        R"({"turnRoll":{"turnNumber":1,"actorSeat":0,"rngStateBeforeThrow":-1,"swipeX":0,"swipeY":0,"dieKind":"Carved Bone"}})",
        R"({"turnRoll":{"turnNumber":1,"actorSeat":0,"rngStateBeforeThrow":1e400,"swipeX":0,"swipeY":0,"dieKind":"Carved Bone"}})",
        R"({"turnRoll":{"turnNumber":1,"actorSeat":0,"rngStateBeforeThrow":5,"swipeX":1e39,"swipeY":0,"dieKind":"Carved Bone"}})",
        R"({"turnRoll":{"turnNumber":1,"actorSeat":0,"rngStateBeforeThrow":5,"swipeX":0,"swipeY":-1e400,"dieKind":"Carved Bone"}})",
        R"({"turnRoll":{"turnNumber":1,"actorSeat":0,"rngStateBeforeThrow":5,"swipeX":0,"swipeY":0,"dieKind":7}})",
        R"({"turnRoll":[1e400]})",
        R"({"matchReset":{"seed":1e400,"ruleset":"Living Jungle Curse","realm":"Jungle Relic Shrine"}})",
        R"([1e400])",
        "1e400",
        "\"\\ud800\"",
        std::string("{\"turnRoll\":\"\xff\"}"),
        std::string(50000, '['),
        "",
    };
    for (const auto& text : hostile) {
        (void)a_.coordinator->messenger()->send(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        // The queues are drained after each text, so a failure is reported beside the message that
        // caused it. The label is cut to 80 characters because one of the texts is 50000 long.
        EXPECT_NO_THROW(pump({&a_, &b_}, [] { return false; })) << text.substr(0, 80);
        EXPECT_TRUE(b_.received.empty()) << text.substr(0, 80);
        EXPECT_EQ(world.stateHash(), before) << text.substr(0, 80);
        b_.received.clear();
    }

    a_.coordinator->sendTurnRoll(1, 0, 77, std::nullopt, VellamTacticalDieKind::ivoryClassic);
    ASSERT_TRUE(pump({&a_, &b_}, [&] { return b_.received.size() == 1; }));
    EXPECT_NE(world.stateHash(), before) << "the session still plays after the junk";
}

// A session offered with an activity that does not decode is not taken over, and nothing escapes.
TEST_F(SharePlayCoordinatorInProcess, HostileActivitiesAreNotTakenOver) {
    plat::MainQueue queue;
    // A bare service on the same hub with the same key. It can offer any activity text, whereas a
    // coordinator offers only what it encodes from a seed and a ruleset.
    plat::GroupSessionService rogue(
        std::make_unique<plat::InProcessGroupTransport>(hub_, "shared group key 1234"), std::string(kActivity), queue);
    const std::string activities[] = {
        R"({"initialSeed":1e400,"ruleset":"Classic Snakes & Ladders"})",
        R"({"initialSeed":-1,"ruleset":"Classic Snakes & Ladders"})",
        R"({"initialSeed":1e30,"ruleset":"Classic Snakes & Ladders"})",
        R"({"initialSeed":3.5,"ruleset":"Classic Snakes & Ladders"})",
        R"({"initialSeed":1,"ruleset":1e400})",
        R"([1e400])",
    };
    for (const auto& activity : activities) {
        rogue.activate(activity);
        EXPECT_NO_THROW(pump({&a_, &b_}, [] { return false; })) << activity;
        // The rogue service has a queue of its own that pump does not run, so it is emptied here
        // before the next activity is offered through the same service.
        queue.runPending();
        EXPECT_FALSE(b_.coordinator->isSharePlayActive()) << activity;
        EXPECT_TRUE(b_.received.empty()) << activity;
    }
}

// What the coordinator drops is noted with its reason, never lost without a word.
TEST_F(SharePlayCoordinatorInProcess, DroppedMessagesAndSessionsAreNotedWithTheirReason) {
    a_.coordinator->startSharePlayMatch(1, VellamRulesetMode::classicPure);
    ASSERT_TRUE(pump({&a_, &b_}, [&] { return b_.coordinator->participantCount() == 2; }));
    plat::MainQueue queue;
    plat::GroupSessionService rogue(
        std::make_unique<plat::InProcessGroupTransport>(hub_, "shared group key 1234"), std::string(kActivity), queue);
    struct Case {
        const char* reason;  // how the note begins
        std::function<void()> act;
    };
    // The order matters: the last case stops the second device's transport, and the cases before
    // it need a working session. The one with a flick that is not a number does no pumping,
    // because that roll is dropped by the sender before it reaches the network.
    const Case cases[] = {
        {"a peer's message was dropped: ",
         [&] {
             const std::string junk = "{\"turnRoll\":7}";
             EXPECT_TRUE(b_.coordinator->messenger()->send(std::span(reinterpret_cast<const uint8_t*>(junk.data()), junk.size())));
             pump({&a_, &b_}, [] { return false; });
         }},
        {"a message was dropped: ",
         [&] {
             a_.coordinator->sendTurnRoll(2, 0, 5, plat::float2(std::nanf(""), 0.0f), VellamTacticalDieKind::ivoryClassic);
         }},
        {"a session was not taken over: ",
         [&] {
             rogue.activate(R"({"initialSeed":-1,"ruleset":"Classic Snakes & Ladders"})");
             pump({&a_, &b_}, [] { return false; });
             queue.runPending();
         }},
        {"a message was not sent: ",
         [&] {
             // The transport has stopped; the coordinator has not heard yet and still sends.
             b_.transport->stop("gone");
             b_.coordinator->sendTurnRoll(3, 1, 5, std::nullopt, VellamTacticalDieKind::ivoryClassic);
         }},
    };
    for (const auto& c : cases) {
        const uint64_t before = plat::failureCount("vellam.sharePlay");
        c.act();
        // Each device that drops it says so (a rogue session reaches both).
        EXPECT_GT(plat::failureCount("vellam.sharePlay"), before) << c.reason;
        const auto recent = plat::recentFailures();
        ASSERT_FALSE(recent.empty());
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix. The rest of the note holds the details, which are not compared.
        EXPECT_EQ(recent.back().reason.rfind(c.reason, 0), 0u) << recent.back().reason;
    }
}

TEST_F(SharePlayCoordinatorInProcess, WhenTheHostGoesThePeerBecomesInactiveAndKeepsItsCount) {
    a_.coordinator->startSharePlayMatch(1, VellamRulesetMode::classicPure);
    ASSERT_TRUE(pump({&a_, &b_}, [&] { return b_.coordinator->participantCount() == 2; }));
    // Destroys the service and the transport along with the coordinator, as when a player closes
    // the game. Only the other device is pumped afterwards, so it has to find out from what the
    // group layer delivers to it.
    a_.coordinator.reset();
    ASSERT_TRUE(pump({&b_}, [&] { return !b_.coordinator->isSharePlayActive(); }));
    EXPECT_FALSE(b_.coordinator->groupSession());
    EXPECT_FALSE(b_.coordinator->messenger());
    // The count keeps its last value after the session has gone, so it does not tell whether a
    // match is live; isSharePlayActive does.
    EXPECT_EQ(b_.coordinator->participantCount(), 2);
    // With no session left, sending has to be a harmless no-op: a throw can still happen before
    // the game has taken in that its peer is gone.
    b_.coordinator->sendTurnRoll(1, 0, 5, std::nullopt, VellamTacticalDieKind::ivoryClassic);
}

// The match is live while there is somebody to play with: a host waiting for its peer stays live, and
// whichever device quits, the one left behind stops showing a shared match.
TEST_F(SharePlayCoordinatorInProcess, WhenEitherDeviceQuitsTheOtherStopsShowingALiveMatch) {
    for (const bool hostQuits : {false, true}) {
        SCOPED_TRACE(hostQuits ? "the host quits" : "the guest quits");
        const auto hub = plat::InProcessGroupHub::make();  // the two devices only
        Device host(hub, "shared group key 1234");
        host.coordinator->startSharePlayMatch(9, VellamRulesetMode::classicPure);
        // Gives the lone host time to end its session by mistake. A count of 1 means waiting when
        // nobody has joined yet, but the end of the match once a peer has been there and left, so
        // the count alone cannot decide.
        for (int i = 0; i < 20; ++i) host.queue.runPending();
        ASSERT_TRUE(host.coordinator->isSharePlayActive()) << "alone before anybody came: still waiting";
        ASSERT_EQ(host.coordinator->participantCount(), 1);

        auto guest = std::make_unique<Device>(hub, "shared group key 1234");
        host.coordinator->startSharePlayMatch(10, VellamRulesetMode::classicPure);  // offered to the newcomer too
        ASSERT_TRUE(pump({&host, guest.get()}, [&] {
            return host.coordinator->participantCount() == 2 && guest->coordinator->participantCount() == 2;
        }));
        Device& stays = hostQuits ? *guest : host;
        if (hostQuits) {
            host.coordinator.reset();
        } else {
            // Only the coordinator goes; the Device and its queue stay alive. The survivor is then
            // pumped alone, so its news of the departure cannot depend on the departed side
            // running any further.
            guest->coordinator.reset();
        }
        ASSERT_TRUE(pump({&stays}, [&] { return !stays.coordinator->isSharePlayActive(); }));
        EXPECT_FALSE(stays.coordinator->groupSession());
        EXPECT_FALSE(stays.coordinator->messenger());
    }
}

TEST_F(SharePlayCoordinatorInProcess, WhenTheNetworkStopsTheStatusSaysWhy) {
    a_.coordinator->startSharePlayMatch(1, VellamRulesetMode::classicPure);
    ASSERT_TRUE(pump({&a_, &b_}, [&] { return b_.coordinator->participantCount() == 2; }));
    // Given to the transport as its reason for stopping and expected word for word after the
    // prefix, so the player sees the actual cause.
    const std::string reason = "local network failure: poll failed (Bad file descriptor)";
    const std::string shown = VellamoorSharePlayCoordinator::kStoppedPrefix + reason;
    b_.transport->stop(reason);
    ASSERT_TRUE(pump({&a_, &b_}, [&] {
        return !b_.coordinator->isSharePlayActive() && a_.coordinator->participantCount() == 1;
    }));
    EXPECT_EQ(b_.coordinator->statusBanner(), shown);
    EXPECT_FALSE(b_.coordinator->groupSession());
    ASSERT_TRUE(pump({&a_}, [&] { return !a_.coordinator->isSharePlayActive(); }))
        << "the other device, left alone, no longer shows a shared match";
    EXPECT_EQ(a_.coordinator->statusBanner(), VellamoorSharePlayCoordinator::kReadyText) << "it only saw a peer leave";

    // A later invitation names the same reason instead of asking for a group key.
    b_.coordinator->startSharePlayMatch(2, VellamRulesetMode::classicPure);
    // The stopped transport is not brought back by a new invitation, and the earlier reason has to
    // stay on show. The disabled text would send the player to set a key that is already there.
    EXPECT_EQ(b_.coordinator->statusBanner(), shown);
    EXPECT_FALSE(b_.coordinator->isSharePlayActive());
}

TEST(SharePlayCoordinator, AFailedActivationSaysWhyTheTableDidNotOpen) {
    plat::MainQueue queue;
    VellamoorSharePlayCoordinator coordinator(std::make_unique<plat::GroupSessionService>(
        std::make_unique<grouptest::RefusingTransport>("the local network cannot be reached"), std::string(kActivity), queue));
    coordinator.startSharePlayMatch(1, VellamRulesetMode::classicPure);
    // No queue has been run at this point: the refusal must be on the banner as soon as
    // startSharePlayMatch returns.
    EXPECT_EQ(coordinator.statusBanner(),
              std::string(VellamoorSharePlayCoordinator::kActivationFailedPrefix) + "the local network cannot be reached");
    EXPECT_FALSE(coordinator.isSharePlayActive());
}

// ---- Two coordinators over the network layer on loopback -------------------------------------------

TEST(SharePlayCoordinatorNetwork, TwoDevicesPlayTurnsOverLoopback) {
    // A random key and port keep test runs on the same machine from hearing each other, since
    // these peers use real sockets and not a private hub.
    const std::string key = grouptest::randomKey();
    const uint16_t port = grouptest::randomPort();
    struct Peer {
        plat::MainQueue queue;
        std::unique_ptr<VellamoorSharePlayCoordinator> coordinator;
        std::unique_ptr<VellamoorWorld> world;
        int applied = 0;
    };
    Peer peers[2];
    for (int i = 0; i < 2; ++i) {
        Peer& p = peers[i];
        // The worlds start from seeds 1000 and 1001, so the equal hashes after joining must come
        // from the reset and not from identical construction.
        p.world = std::make_unique<VellamoorWorld>(1000 + i);
        p.coordinator = std::make_unique<VellamoorSharePlayCoordinator>(std::make_unique<plat::GroupSessionService>(
            std::make_unique<plat::NetworkGroupTransport>(grouptest::loopbackConfig(key, port)), std::string(kActivity),
            p.queue));
        p.coordinator->onRemoteMessageReceived = [&p](const Message& m) {
            // Counts only the messages the world accepted. A roll that arrives but is refused
            // leaves the count alone, and the wait for it below then times out.
            if (VellamoorSharePlayCoordinator::applySyncMessage(m, *p.world)) ++p.applied;
        };
    }
    auto pumpNet = [&](const std::function<bool()>& done) {
        // Real sockets deliver in their own time, so this waits by the clock where the in-process
        // pump counts rounds. It returns as soon as the condition holds; the 20 s are spent only
        // on a failure, and the short sleep keeps the loop from using a whole core.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            for (auto& p : peers) p.queue.runPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };

    peers[0].coordinator->startSharePlayMatch(2024, VellamRulesetMode::elementalVellam);
    ASSERT_TRUE(pumpNet([&] {
        return peers[0].coordinator->participantCount() == 2 && peers[1].coordinator->participantCount() == 2;
    }));
    ASSERT_EQ(peers[0].applied, 1);
    ASSERT_EQ(peers[1].applied, 1);
    EXPECT_EQ(peers[0].world->matchOutcomeHash(), peers[1].world->matchOutcomeHash());

    for (int turn = 0; turn < 4; ++turn) {
        // Seat 0 belongs to the first peer and the other seat to the second. The roller is looked
        // up each turn instead of alternating, so the test still holds if a seat gets to play
        // twice in a row.
        Peer& roller = peers[peers[0].world->activePlayerIndex == 0 ? 0 : 1];
        Peer& watcher = &roller == &peers[0] ? peers[1] : peers[0];
        const int before = watcher.applied;
        const uint64_t rng = roller.world->rngState;
        const int64_t seat = roller.world->activePlayerIndex;
        ASSERT_TRUE(roller.world->throw3DDice(plat::float2(0.2f * float(turn), -1.0f), VellamTacticalDieKind::precisionObsidian));
        // Sends the very flick that was thrown, with the state and seat read before the throw. Any
        // difference between the two calls would make the watcher replay another throw.
        roller.coordinator->sendTurnRoll(turn + 1, seat, rng, plat::float2(0.2f * float(turn), -1.0f),
                                         roller.world->selectedDieKind);
        ASSERT_TRUE(pumpNet([&] { return watcher.applied == before + 1; }));
        // Both worlds must come to rest before the next turn, because a roll is refused while dice
        // are rolling or a totem is hopping. The steps differ on purpose, 1/60 against 1/97, like
        // two devices with different frame rates.
        ASSERT_TRUE(settle(*peers[0].world, 1.0f / 60.0f));
        ASSERT_TRUE(settle(*peers[1].world, 1.0f / 97.0f));
        ASSERT_EQ(peers[0].world->matchOutcomeHash(), peers[1].world->matchOutcomeHash()) << "turn " << turn;
    }
}

}  // namespace
}  // namespace shareplaycoordinatortests
