// Co-op lobbies on the group-session layer over loopback, several in one process, each with its own
// main queue as separate machines would have.
#include "DrumveilCreatorStudio/Coop/KivLiveMultipeerCoopManagerV1170.hpp"

#include "Platform/Audio/AudioOutput.hpp"
#include "Platform/GroupSession/Tests/GroupTestSupport.hpp"
#include "Tests/Support/ScopedEnvironment.hpp"
#include "Tests/Support/ScriptedMicrophone.hpp"

#include <gtest/gtest.h>

#include <net/if.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <numbers>
#include <thread>

namespace {

using Manager = KivLiveMultipeerCoopManagerV1170;

using testsupport::ScriptedMicrophone;

// One simulated machine: its own main queue, a silent audio output, a scripted microphone and a
// clock moved by hand. `manager` is declared last so that it is destroyed first, while the queue,
// the output and the clock it refers to still exist.
struct Player {
    plat::MainQueue queue;
    plat::NullAudioOutput output;
    // Not owned here: the microphone belongs to the voice engine, which is handed to the manager,
    // so this pointer must not be used after the manager is gone.
    ScriptedMicrophone* microphone = nullptr;
    // Seconds as the manager sees them. The value stands still unless a test raises it, which
    // makes the limit on how often state is sent exact to test.
    double now = 1000.0;
    std::unique_ptr<Manager> manager;

    Player(const std::string& key, uint16_t port, const std::string& name, std::optional<std::string> signedIn) {
        Manager::Dependencies d;
        d.queue = &queue;
        // Key and port are captured by value because the manager can call this factory after the
        // constructor's arguments are gone.
        d.makeService = [key, port](plat::MainQueue& q) {
            return std::make_unique<plat::GroupSessionService>(
                std::make_unique<plat::NetworkGroupTransport>(grouptest::loopbackConfig(key, port)), Manager::serviceType, q);
        };
        auto mic = std::make_unique<ScriptedMicrophone>();
        // The raw pointer has to be taken before the move below empties `mic`.
        microphone = mic.get();
        d.voiceEngine = std::make_unique<KivLive3DProximityVoiceEngineV1170>(output.mixer(), std::move(mic));
        d.computerName = name;
        d.gameCenterPlayerName = std::move(signedIn);
        // The lambda captures `this`, so a Player must stay at one address for as long as its
        // manager lives.
        d.absoluteTime = [this] { return now; };
        manager = std::make_unique<Manager>(std::move(d));
    }
    // With this operator, `p->x` reaches the manager while `p.x` reaches the Player itself.
    Manager* operator->() { return manager.get(); }
    // `value()` throws when there is no local peer, so call this only while a lobby is open, or
    // keep the text from earlier.
    std::string id() { return manager->localPeer().value().hex(); }
    size_t peers() { return manager->connectedPeerNames().size(); }
};

// Runs several players in one test thread. Their key and port are drawn at random for each test,
// so tests running at the same time on one machine are kept from meeting each other. Queued work
// is handled only while `pump` or `pumpFor` runs, which lets a test decide when a player's main
// loop is busy.
class CoopSession : public ::testing::Test {
protected:
    Player& player(const std::string& name, std::optional<std::string> signedIn = std::nullopt,
                   std::optional<std::string> key = std::nullopt) {
        // An empty key still counts as a given key and is not replaced by `key_`; that is how a
        // player without a key is made. The Player lives on the heap, so references returned
        // earlier stay valid when the vector grows.
        players_.push_back(std::make_unique<Player>(key.value_or(key_), port_, name, std::move(signedIn)));
        return *players_.back();
    }
    // Runs every player's queue in turn until `done` holds, and returns false once the limit has
    // passed. The condition is looked at after each round, so it sees the state between handled
    // batches of work.
    bool pump(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            for (auto& p : players_) p->queue.runPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Runs for the whole span with no early end, for tests showing that something does not happen.
    void pumpFor(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            for (auto& p : players_) p->queue.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Opens every lobby in `room` and waits until each sees all the others by name.
    void meet(const std::vector<Player*>& group, std::string_view room = "NYC-6AVE") {
        // A peer can be listed as "Squadmate" before its own name is known, so the right number of
        // names alone is not enough. A failed ASSERT leaves only this helper, so callers check
        // `HasFatalFailure` afterwards.
        for (auto* p : group) (*p)->startCoopLobby(room);
        ASSERT_TRUE(pump([&] {
            return std::all_of(group.begin(), group.end(), [&](Player* p) {
                const auto names = (*p)->connectedPeerNames();
                return names.size() == group.size() - 1 &&
                       std::find(names.begin(), names.end(), "Squadmate") == names.end();
            });
        })) << "the lobbies did not meet: " << describe();
    }

    std::string describe() {
        std::string out;
        for (auto& p : players_) {
            // The local peer is checked first because `id()` would throw for a lobby that is not
            // open.
            out += "\n  " + p->manager->peerDisplayName() + " " +
                   (p->manager->localPeer() ? p->id().substr(0, 6) : std::string("------")) + ": " +
                   p->manager->statusText();
        }
        return out;
    }

    std::string key_ = grouptest::randomKey();
    uint16_t port_ = grouptest::randomPort();
    std::vector<std::unique_ptr<Player>> players_;
};

TEST_F(CoopSession, StatusTextsFollowTheRoomTheVoiceSwitchAndThePreview) {
    Player& p = player("Ranger");
    EXPECT_EQ(p->statusText(), "Offline · Ready for LAN / Wi-Fi 4P Convoy");
    // Switching the microphone on without a room opens the default room, NYC-6AVE.
    p->setVoiceMicEnabled(true);
    EXPECT_TRUE(p->isSessionActive());
    EXPECT_TRUE(p->isVoiceMicEnabled());
    EXPECT_EQ(p->statusText(), "3D Proximity Voice LIVE · Room NYC-6AVE (0 peers)");
    p->setVoiceMicEnabled(false);
    EXPECT_EQ(p->statusText(), "Room NYC-6AVE Active · Mic Muted");

    p->toggleSoloConvoyBotPreview();
    // The preview adds two avatars although no peer is connected and no message has been received.
    ASSERT_EQ(p->remoteAvatars().size(), 2u);
    EXPECT_EQ(p->remoteAvatars()[1].callsign, "ZEDRA-CORE");
    // The code is trimmed and upper-cased before use, so this opens NYC-7AVE.
    p->startCoopLobby("  nyc-7ave ");
    EXPECT_EQ(p->roomCode(), "NYC-7AVE");
    EXPECT_TRUE(p->remoteAvatars().empty()) << "opening a room clears the preview";
    EXPECT_EQ(p->statusText(), "Broadcasting Room NYC-7AVE · Searching the Local Network for Squadmates…");
    p->startCoopLobby(" \t");
    EXPECT_EQ(p->roomCode(), "NYC-7AVE") << "an empty code keeps the room";
    // Gives the lobby's own session time to report itself; the status must not change because of
    // it.
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(p->statusText(), "Broadcasting Room NYC-7AVE · Searching the Local Network for Squadmates…")
        << "a lobby's own session is no peer change";

    p->stopCoopLobby();
    EXPECT_FALSE(p->isSessionActive());
    EXPECT_EQ(p->statusText(), "Offline · Ready for LAN / Wi-Fi 4P Convoy");
    // Switching the microphone off while no room is open gives the plain "Offline", a different
    // text from the one `stopCoopLobby` leaves.
    p->setVoiceMicEnabled(false);
    EXPECT_EQ(p->statusText(), "Offline");
    p->toggleSoloConvoyBotPreview();
    p->toggleSoloConvoyBotPreview();
    EXPECT_TRUE(p->remoteAvatars().empty()) << "toggling twice restores the list, with or without a room";

    // After a quarter turn the right-hand direction points along -z. The pose is updated even
    // though there is nobody to send it to.
    p->broadcastLocalState({1, 2, 3}, std::numbers::pi_v<float> / 2, false, true, -1);
    EXPECT_NEAR(p->localRight().x, 0.0f, 1e-6f);
    EXPECT_NEAR(p->localRight().z, -1.0f, 1e-6f);
    EXPECT_EQ(p->sendSeq(), 0u) << "nothing is sent without a peer";
}

// A room the network refuses leaves the lobby offline and says why, on one line.
TEST(CoopLobby, ARoomTheNetworkRefusesSaysWhy) {
    // The reasons cover three treatments: ordinary text passes unchanged, a line break is written
    // out as \x0A so the status stays on one line, and 200 letters are cut to `kMaxReasonBytes`
    // with an ellipsis added.
    const struct {
        std::string why;
        std::string shown;
    } cases[] = {
        {"cannot bind UDP port 47123: Address already in use", "cannot bind UDP port 47123: Address already in use"},
        {"no multicast\ninterface", "no multicast\\x0Ainterface"},
        {std::string(200, 'n'), std::string(Manager::kMaxReasonBytes, 'n') + "…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why.substr(0, 40));
        plat::MainQueue queue;
        plat::NullAudioOutput output;
        Manager::Dependencies d;
        d.queue = &queue;
        // The refusing transport fails with the given reason, so the text can be followed from the
        // network layer to the status line without a real network error.
        d.makeService = [why = c.why](plat::MainQueue& q) {
            return std::make_unique<plat::GroupSessionService>(std::make_unique<grouptest::RefusingTransport>(why), Manager::serviceType, q);
        };
        d.voiceEngine = std::make_unique<KivLive3DProximityVoiceEngineV1170>(output.mixer(), std::make_unique<ScriptedMicrophone>());
        d.computerName = "Ranger";
        d.absoluteTime = [] { return 1000.0; };
        Manager manager(std::move(d));
        manager.startCoopLobby(std::nullopt);
        EXPECT_FALSE(manager.isSessionActive());
        EXPECT_EQ(manager.statusText(), std::string(Manager::kNetworkUnavailableText) + ": " + c.shown);
    }
}

// As a player sets co-op up: the group layer from the environment. A network card is taken by its name
// (two lobbies meet over the loopback card); a setting the layer cannot use is named with why, and the
// key is blamed only when it is what is missing.
TEST(CoopLobby, TheEnvironmentsNetworkCardIsTakenByNameAndAnUnusableSettingIsNamed) {
    if (::if_nametoindex("lo") == 0) GTEST_SKIP() << "this machine has no loopback card named lo";
    const std::string key = grouptest::randomKey();
    const std::string port = std::to_string(grouptest::randomPort());
    struct Case {
        std::optional<std::string> key;
        std::string iface;
        // Doubles as the switch between two kinds of case: with a text the lobby must stay closed
        // and show it, without one both lobbies must find each other.
        std::optional<std::string> status;  // nothing: the lobbies open and meet
    };
    const std::string neither = " is neither a network card nor an address of this machine";
    // The last two rows fix which setting is blamed: a short key is named although the card is
    // good, and a missing key is reported ahead of the unknown card. The numeric interface comes
    // from a range reserved for documentation, so no machine should own it.
    const Case cases[] = {
        {key, "lo", std::nullopt},
        {key, "wlan9", "Offline · VELLAMOOR_GROUP_INTERFACE=wlan9" + neither},
        {key, "192.0.2.77", "Offline · VELLAMOOR_GROUP_INTERFACE=192.0.2.77" + neither},
        {"too-short", "lo", "Offline · VELLAMOOR_GROUP_KEY is too short: it takes at least 16 characters"},
        {std::nullopt, "wlan9", Manager::kNeedsGroupKeyText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iface + (c.key == key ? "" : " with key " + c.key.value_or("unset")));
        // Made anew for each case, so the settings of one case end with it and do not reach the
        // next.
        testsupport::ScopedEnvironment environment;
        // A null value stands for a variable that is not set, which differs from one set to an
        // empty text.
        environment.set(plat::GroupSessionService::kGroupKeyVariable, c.key ? c.key->c_str() : nullptr);
        environment.set(plat::GroupSessionService::kPortVariable, port.c_str());
        environment.set(plat::GroupSessionService::kInterfaceVariable, c.iface.c_str());
        // A smaller counterpart of `Player` whose service is built from the environment, which the
        // fixture's players bypass. The manager comes last here too, so it is destroyed before the
        // queue and the output.
        struct Lobby {
            plat::MainQueue queue;
            plat::NullAudioOutput output;
            std::unique_ptr<Manager> manager;
            explicit Lobby(const std::string& name) {
                Manager::Dependencies d;
                d.queue = &queue;
                d.makeService = [](plat::MainQueue& q) { return plat::GroupSessionService::fromEnvironment(Manager::serviceType, q); };
                d.voiceEngine = std::make_unique<KivLive3DProximityVoiceEngineV1170>(output.mixer(), std::make_unique<ScriptedMicrophone>());
                d.computerName = name;
                d.absoluteTime = [] { return 1000.0; };
                manager = std::make_unique<Manager>(std::move(d));
            }
        };
        Lobby ranger("Ranger"), scout("Scout");
        ranger.manager->startCoopLobby("NYC-6AVE");
        scout.manager->startCoopLobby("NYC-6AVE");
        if (c.status) {
            EXPECT_FALSE(ranger.manager->isSessionActive());
            EXPECT_EQ(ranger.manager->statusText(), *c.status);
            continue;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Both queues run on this thread, because each lobby learns of the other only when its own
        // queue is handled. The loop ends when each side has a peer or after 20 seconds; the
        // checks below then show the status of the side that failed.
        while ((ranger.manager->connectedPeerNames().empty() || scout.manager->connectedPeerNames().empty()) &&
               std::chrono::steady_clock::now() < end) {
            ranger.queue.runPending();
            scout.queue.runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(ranger.manager->connectedPeerNames(), std::vector<std::string>{"Scout"}) << ranger.manager->statusText();
        EXPECT_EQ(scout.manager->connectedPeerNames(), std::vector<std::string>{"Ranger"}) << scout.manager->statusText();
    }
}

TEST_F(CoopSession, WithoutTheGroupKeyNothingOpensAndAStrangerKeyIsNeverLetIn) {
    // The empty key is passed explicitly, since leaving it out would give this player the shared
    // one.
    Player& keyless = player("Keyless", std::nullopt, std::string());
    keyless->startCoopLobby();
    EXPECT_FALSE(keyless->isSessionActive());
    EXPECT_EQ(keyless->statusText(), Manager::kNeedsGroupKeyText);
    keyless->setVoiceMicEnabled(true);
    EXPECT_FALSE(keyless->isVoiceMicEnabled()) << "nobody could hear it";
    EXPECT_EQ(keyless->statusText(), Manager::kNeedsGroupKeyText);

    Player& a = player("Alpha");
    Player& b = player("Bravo");
    // The stranger uses the same port and the same default room, so the key is all that keeps it
    // apart.
    Player& stranger = player("Stranger", std::nullopt, grouptest::randomKey());
    stranger->startCoopLobby();
    meet({&a, &b});
    if (HasFatalFailure()) return;
    // Alpha and Bravo have already met; the extra time gives the stranger a chance to be let in,
    // so its absence means something.
    pumpFor(std::chrono::milliseconds(600));
    EXPECT_EQ(a->connectedPeerNames(), std::vector<std::string>{"Bravo"});
    EXPECT_EQ(stranger.peers(), 0u);
    // The status is still the one of a lobby that has seen no peer, so the attempt left no mark on
    // the stranger's side either.
    EXPECT_EQ(stranger->statusText(), "Broadcasting Room NYC-6AVE · Searching the Local Network for Squadmates…");
}

TEST_F(CoopSession, ThreePlayersMeetAndSeeOneLeaveWhileAnotherRoomStaysApart) {
    Player& a = player("Alpha");
    Player& b = player("Bravo");
    Player& c = player("Charlie");
    Player& elsewhere = player("Delta");
    // Delta shares key and port with the others, so only the room code separates it.
    elsewhere->startCoopLobby("OTHER-ROOM");
    meet({&a, &b, &c});
    if (HasFatalFailure()) return;
    auto names = a->connectedPeerNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Bravo", "Charlie"}));
    const std::string status = a->statusText();
    // The order of the names depends on who connected first, so both orders are accepted.
    EXPECT_TRUE(status == "CONNECTED: Bravo, Charlie · 3D Proximity Active!" ||
                status == "CONNECTED: Charlie, Bravo · 3D Proximity Active!")
        << status;
    EXPECT_EQ(elsewhere.peers(), 0u);

    c->stopCoopLobby();
    ASSERT_TRUE(pump([&] { return a.peers() == 1 && b.peers() == 1; }));
    EXPECT_EQ(a->connectedPeerNames(), std::vector<std::string>{"Bravo"});
    EXPECT_EQ(a->statusText(), "CONNECTED: Bravo · 3D Proximity Active!");
    b->stopCoopLobby();
    ASSERT_TRUE(pump([&] { return a.peers() == 0; }));
    // "Waiting" is shown once the last peer has left, while "Searching" is the text of a lobby
    // that has just opened.
    EXPECT_EQ(a->statusText(), "Broadcasting Room NYC-6AVE · Waiting for Squadmates…");
    EXPECT_EQ(elsewhere.peers(), 0u);
}

TEST_F(CoopSession, FiveLobbiesOpenedTogetherNeverMakeARoomOfMoreThanFour) {
    std::vector<Player*> group;
    for (const char* name : {"Alpha", "Bravo", "Charlie", "Delta", "Echo"}) group.push_back(&player(name));
    // Raised each time the conditions below are evaluated, so a fifth member seen for one round on
    // the way to the final state would still be caught.
    size_t mostPeers = 0;
    // Four who all see each other, and one who sees nobody.
    const auto oneFullRoom = [&] {
        std::vector<std::string> room;
        size_t alone = 0;
        for (auto* p : group) {
            mostPeers = std::max(mostPeers, p->peers());
            if (p->peers() == 0) ++alone;
            if (p->peers() != 3) continue;
            // A lobby does not list itself, so its own name is added. After sorting, members of
            // one room give the same four names; two different lists mean they do not share a
            // room.
            auto seen = (*p)->connectedPeerNames();
            seen.push_back((*p)->peerDisplayName());
            std::sort(seen.begin(), seen.end());
            if (!room.empty() && seen != room) return false;
            room = seen;
        }
        return alone == 1 && !room.empty();
    };
    // Lobbies that met in smaller rooms move to the lowest-numbered lobby that will have them, until
    // four share one room; at no moment does anyone see more than three others.
    const auto settle = [&] {
        // The arrangement must hold for 1.5 seconds without a break. Any round in which it does
        // not hold clears the start time, so a state that is only passed through is not taken for
        // the final one.
        std::optional<std::chrono::steady_clock::time_point> since;
        return pump([&] {
            if (!oneFullRoom()) {
                since.reset();
                return false;
            }
            if (!since) since = std::chrono::steady_clock::now();
            return std::chrono::steady_clock::now() - *since > std::chrono::milliseconds(1500);
        }, std::chrono::seconds(40));
    };
    // `meet` cannot be used here, because it waits for everybody to see everybody and five never
    // do.
    for (auto* p : group) (*p)->startCoopLobby();
    ASSERT_TRUE(settle()) << "four of the five should share one room" << describe();
    EXPECT_EQ(mostPeers, 3u);

    // When one leaves, the fifth takes the free place.
    Player* alone = *std::find_if(group.begin(), group.end(), [](Player* p) { return p->peers() == 0; });
    // The first lobby that is not alone, and so a member of the full room; if the lone one left,
    // no place would become free.
    Player* leaver = *std::find_if(group.begin(), group.end(), [&](Player* p) { return p != alone; });
    (*leaver)->stopCoopLobby();
    // Drops the leaver from the group so that the condition below covers the four that remain. Its
    // queue is still run, since `pump` works on `players_`.
    std::erase(group, leaver);
    ASSERT_TRUE(pump([&] {
        return std::all_of(group.begin(), group.end(), [&](Player* p) {
            mostPeers = std::max(mostPeers, p->peers());
            return p->peers() == 3;
        });
    }, std::chrono::seconds(30))) << describe();
    EXPECT_EQ(mostPeers, 3u);
}

TEST_F(CoopSession, StateAndVoiceArriveAtTheSendersAvatarEvenUnderOneDisplayName) {
    Player& a = player("Twin", std::string(" KORIN-M6\u202E-LONG-CALLSIGN"));
    Player& b = player("Twin");
    Player& listener = player("Listener");
    meet({&a, &b, &listener});
    if (HasFatalFailure()) return;
    // The peer list shows the computer names, which are the same here; the signed-in name of `a`
    // appears only as the callsign of its avatar.
    EXPECT_EQ(listener->connectedPeerNames(), (std::vector<std::string>{"Twin", "Twin"}));

    listener->setVoiceMicEnabled(true);
    a->setVoiceMicEnabled(true);
    a->broadcastLocalState({-17.5f, 5.5f, -71.2f}, 1.42f, true, true, 1);
    // The clock moves 0.02 s, less than the 0.05 s that must lie between two sends.
    a.now += 0.02;
    a->broadcastLocalState({0, 0, 0}, 0, false, false, -1);
    EXPECT_EQ(a->sendSeq(), 1u) << "a second state within 0.05 s only updates the pose";
    b->broadcastLocalState({4, 0, -30}, 0.5f, false, false, -1);
    // Kept now because `a` closes its lobby later in the test, and its id is still needed to ask
    // for its avatar and voice.
    const std::string idA = a.id(), idB = b.id();
    // Finds the avatar by peer id, since the names do not tell the two senders apart. The pointer
    // leads into the listener's own list and may be outdated after the next pump, so each check
    // looks it up again.
    const auto avatarOf = [&](Player& sender) -> const KivRemoteCoopAvatarV1170* {
        const std::string& id = &sender == &a ? idA : idB;
        for (const auto& avatar : listener->remoteAvatars()) {
            if (avatar.id == id) return &avatar;
        }
        return nullptr;
    };
    // State travels as datagrams: resent (as a game would, every frame) until it arrives.
    ASSERT_TRUE(pump([&] {
        // Each round moves the clocks by the send interval; with a clock standing still, the
        // repeated states would be held back and a lost datagram would not be replaced.
        a.now += 0.05;
        b.now += 0.05;
        a->broadcastLocalState({-17.5f, 5.5f, -71.2f}, 1.42f, true, true, 1);
        b->broadcastLocalState({4, 0, -30}, 0.5f, false, false, -1);
        return avatarOf(a) && avatarOf(b);
    }));
    EXPECT_EQ(listener->remoteAvatars().size(), 2u) << "two peers with one name are two avatars";
    EXPECT_EQ(avatarOf(a)->worldPos, plat::float3(-17.5f, 5.5f, -71.2f));
    EXPECT_EQ(avatarOf(a)->callsign, "KORIN-M6-LONG-CA") << "the signed-in name, cleaned and cut to 16 characters";
    EXPECT_TRUE(avatarOf(a)->isIndoorsMercy);
    EXPECT_EQ(avatarOf(a)->voiceRMS, 0.35f);
    EXPECT_EQ(avatarOf(b)->worldPos, plat::float3(4, 0, -30));
    EXPECT_EQ(avatarOf(b)->callsign, "Twin");

    ASSERT_TRUE(pump([&] {
        // Speaks again on each round until frames are queued, so a single lost packet does not
        // decide the test.
        a.microphone->speak();
        return listener->voiceEngine().queuedFrames(idA) > 0;
    })) << "a's voice reaches the listener on a's own node";
    // The other sender has the same display name, yet none of the voice may land on its node.
    EXPECT_EQ(listener->voiceEngine().queuedFrames(idB), 0u);

    // When a leaves (its room may go with it, and the other two meet again), its avatar and its voice go.
    a->stopCoopLobby();
    ASSERT_TRUE(pump([&] { return listener.peers() == 1; }));
    EXPECT_FALSE(avatarOf(a));
    EXPECT_EQ(listener->voiceEngine().queuedFrames(idA), 0u);
}

TEST_F(CoopSession, ReportsOfAClosedRoomAreIgnored) {
    Player& a = player("Alpha");
    Player& b = player("Bravo");
    meet({&a, &b});
    if (HasFatalFailure()) return;
    // b leaves; a's network reports it while a's main loop is busy, and a closes its room before the
    // report is handled.
    b->stopCoopLobby();
    // Sleeping without a pump is deliberate: the report of b's leaving can reach a's queue but is
    // not handled until `pumpFor` runs, after the room has been closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    a->stopCoopLobby();
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(a->statusText(), "Offline · Ready for LAN / Wi-Fi 4P Convoy");
    EXPECT_TRUE(a->connectedPeerNames().empty());

    // The same when the room is reopened at once: the old room's reports do not reach the new one.
    meet({&a, &b});
    if (HasFatalFailure()) return;
    b->stopCoopLobby();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    a->startCoopLobby();
    pumpFor(std::chrono::milliseconds(300));
    // Had the old room's report been taken for the new one, the status would say "Waiting" as it
    // does after a peer leaves.
    EXPECT_EQ(a->statusText(), "Broadcasting Room NYC-6AVE · Searching the Local Network for Squadmates…");
}

TEST(CoopNames, LongAndHostileNamesAndCodesAreCleanedAndCappedBeforeTheWire) {
    struct Case {
        std::string raw;
        std::string name;
    };
    const std::string emoji = "\xF0\x9F\x90\xBA";  // four bytes
    std::string twentyEmoji;
    for (int i = 0; i < 20; ++i) twentyEmoji += emoji;
    // A name loses control and direction characters and outer spaces, has a broken byte replaced
    // by U+FFFD, and is then held to 20 characters and 64 bytes, whichever comes first. Twenty
    // emoji pass the first limit, but only 64 / 4 = 16 of them pass the second.
    const Case names[] = {
        {"Ranger's MacBook Pro of the North", "Ranger's MacBook Pro"},  // 20 characters
        {"  Spaced\tOut \n", "SpacedOut"},
        {"Evil\u202Egnp.exe", "Evilgnp.exe"},
        {std::string("Nul\0Name", 8), "NulName"},
        {"Bad\xC3 UTF-8", "Bad\uFFFD UTF-8"},
        {twentyEmoji, twentyEmoji.substr(0, 16 * 4)},  // 80 bytes cut to 64, between characters
        {"\u200B\u2066 \u00A0", ""},
    };
    for (const auto& c : names) EXPECT_EQ(Manager::cleanDisplayName(c.raw), c.name) << c.raw;

    EXPECT_EQ(Manager::cleanRoomCode("  nyc-6ave "), "NYC-6AVE");
    // Upper-casing follows Unicode and can lengthen the text: the single sharp s becomes SS.
    EXPECT_EQ(Manager::cleanRoomCode("stra\u00DFe"), "STRASSE");
    // The length 7 is given so that the zero byte becomes part of the string: three letters, the
    // zero, the dash and the two bytes of the last letter.
    EXPECT_EQ(Manager::cleanRoomCode(std::string("nyc\0-\u00E2", 7)), "NYC-\u00C2") << "a zero byte stops no upper-casing";
    EXPECT_EQ(Manager::cleanRoomCode(std::string(100, 'q')), std::string(24, 'Q'));
    // 40 emoji make 160 bytes. The result may be shorter than the limit, because a cut must not
    // fall inside a character, so only the upper bound is checked.
    EXPECT_LE(Manager::cleanRoomCode(twentyEmoji + twentyEmoji).size(), Manager::kRoomCodeBytes);

    plat::MainQueue queue;
    // Only the queue and the name are filled in, which is enough as long as no lobby is opened.
    Manager::Dependencies d;
    d.queue = &queue;
    d.computerName = " \u202E ";
    EXPECT_EQ(Manager(std::move(d)).peerDisplayName(), "Drumveil-Linux") << "no name left: the fallback";

    // Announcements arrive from peers: cleaned again, and anything else gives nothing.
    EXPECT_EQ(Manager::decodeRoomAnnouncement(R"({"room":" nyc-6ave","name":"A\u0007B"})"),
              (Manager::RoomAnnouncement{"NYC-6AVE", "AB"}));
    // Covers text that is not JSON, JSON that is not an object, a missing or wrongly typed field,
    // a room that is empty once cleaned, and an unfinished object with a broken byte.
    for (const char* bad : {"", "[]", "{}", R"({"room":7,"name":"x"})", R"({"room":"x"})",
                            R"({"room":"\u200B","name":"x"})", "{\"room\":\"x\",\"name\":\"\xFF\"", "null"}) {
        EXPECT_FALSE(Manager::decodeRoomAnnouncement(bad)) << bad;
    }
    const Manager::RoomAnnouncement mine{"NYC-6AVE", "Ranger"};
    // Cleaning must leave an already clean announcement unchanged, otherwise peers would not agree
    // on the room.
    EXPECT_EQ(Manager::decodeRoomAnnouncement(Manager::encodeRoomAnnouncement(mine)), mine);
}

}  // namespace
