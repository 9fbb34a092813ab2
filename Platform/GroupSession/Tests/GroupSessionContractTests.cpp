// The contract every group transport keeps, run over the in-process hub and over the network on
// loopback.
#include "GroupTestSupport.hpp"

#include "Platform/GroupSession/GroupWire.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace grouptest;
using plat::GroupSessionState;

// The fixture below needs only make(key) from a backend. Transports made by one backend object
// must be able to meet, so this one hands the same hub to each; the key alone then decides which
// devices share sessions.
struct InProcessBackend {
    std::shared_ptr<plat::InProcessGroupHub> hub = plat::InProcessGroupHub::make();
    std::unique_ptr<plat::GroupTransport> make(const std::string& key) {
        return std::make_unique<plat::InProcessGroupTransport>(hub, key);
    }
};

// One port is picked per backend object and goes into each config it builds, so the devices of a
// test meet on the same discovery port, while a random pick makes a clash with another test
// unlikely.
struct NetworkBackend {
    uint16_t port = randomPort();
    std::unique_ptr<plat::GroupTransport> make(const std::string& key) {
        return std::make_unique<plat::NetworkGroupTransport>(loopbackConfig(key, port));
    }
};

// The test bodies are written once against this fixture and run for each backend type. A test adds
// devices with device(), then drives them all with pump(), which runs until a condition holds;
// GoogleTest builds a new fixture for each test, so no device or key carries over.
template <typename Backend>
class GroupSessionContract : public ::testing::Test {
protected:
    // The returned reference stays good while more devices are added: the vector holds pointers,
    // so growing it moves the pointers and not the Device objects. Tests rely on this, holding
    // three references at once.
    Device& device(const std::string& key) {
        devices_.push_back(std::make_unique<Device>());
        devices_.back()->attach(backend_.make(key));
        return *devices_.back();
    }
    // The list is built anew on each call, so a device created halfway through a test is driven
    // from the next pump on.
    std::vector<Device*> all() {
        std::vector<Device*> out;
        for (auto& d : devices_) out.push_back(d.get());
        return out;
    }
    bool pump(const std::function<bool()>& done) { return pumpUntil(all(), done); }

    // Activates on `host` and waits until every device in `members` holds the session, joined.
    void formSession(Device& host, const std::vector<Device*>& members) {
        // A failed ASSERT returns from this helper only, not from the test that called it. Callers
        // therefore check HasFatalFailure() before they use offered.back(), which is undefined on
        // an empty vector.
        ASSERT_EQ(host.service->prepareForActivation(), plat::GroupActivationResult::activationPreferred);
        host.service->activate("activity-bytes");
        ASSERT_TRUE(pump([&] {
            return std::all_of(members.begin(), members.end(), [](Device* d) { return !d->offered.empty(); });
        }));
        // The host is offered its own session and has to join it like the others, so callers list
        // it among the members.
        for (auto* d : members) d->offered.back()->join();
        // Joining is complete only when each device sees the full list: with {&a, &b, &c} all
        // three must count 3 participants, themselves included. Without this wait a test could
        // send before the others are in.
        ASSERT_TRUE(pump([&] {
            return std::all_of(members.begin(), members.end(), [&](Device* d) {
                return d->offered.back()->activeParticipants().size() == members.size();
            });
        }));
    }

    // Members are destroyed in reverse order, so the devices and their transports go before the
    // backend they were made from.
    Backend backend_;
    std::string key_ = randomKey();
    std::vector<std::unique_ptr<Device>> devices_;
};

using Backends = ::testing::Types<InProcessBackend, NetworkBackend>;
TYPED_TEST_SUITE(GroupSessionContract, Backends);

// The base class depends on the type parameter, so fixture members must be reached through this->
// in these tests.
TYPED_TEST(GroupSessionContract, WithoutAKeyActivationIsDisabledAndNothingIsOffered) {
    Device& keyless = this->device("");
    Device& holder = this->device(this->key_);
    EXPECT_EQ(keyless.service->prepareForActivation(), plat::GroupActivationResult::activationDisabled);
    EXPECT_ANY_THROW(keyless.service->activate("x"));
    holder.service->activate("activity-bytes");
    ASSERT_TRUE(this->pump([&] { return !holder.offered.empty(); }));
    // That nothing arrives cannot be awaited as a condition, so the devices are run for a fixed
    // time. The holder has its offer by now, so a session does exist that the keyless device could
    // have been offered.
    pumpFor(this->all(), std::chrono::milliseconds(300));
    EXPECT_TRUE(keyless.offered.empty());
}

TYPED_TEST(GroupSessionContract, EveryKeyHolderIsOfferedTheActivatedSessionAndOtherKeysAreNot) {
    Device& host = this->device(this->key_);
    Device& member = this->device(this->key_);
    Device& stranger = this->device(randomKey());
    host.service->activate("the activity");
    ASSERT_TRUE(this->pump([&] { return !host.offered.empty() && !member.offered.empty(); }));
    EXPECT_TRUE(host.offered[0]->isHostedHere());
    EXPECT_FALSE(member.offered[0]->isHostedHere());
    EXPECT_EQ(host.offered[0]->id(), member.offered[0]->id());
    EXPECT_EQ(member.offered[0]->activity(), "the activity");
    EXPECT_EQ(member.offered[0]->state(), GroupSessionState::waiting);
    // This extra time lets further announcements come in after the first offer; a transport that
    // offered on each one would push the count above 1.
    pumpFor(this->all(), std::chrono::milliseconds(400));
    EXPECT_EQ(member.offered.size(), 1u) << "a session is offered once, however often it is announced";
    EXPECT_TRUE(stranger.offered.empty());
}

TYPED_TEST(GroupSessionContract, MembersReceiveEveryOtherMembersMessagesInOrderButNotTheirOwn) {
    Device& a = this->device(this->key_);
    Device& b = this->device(this->key_);
    Device& c = this->device(this->key_);
    this->formSession(a, {&a, &b, &c});
    if (this->HasFatalFailure()) return;

    struct Inbox {
        std::vector<std::pair<plat::GroupParticipantId, int>> got;
    };
    // Sized once and never resized, since the callbacks index into it by reference. The loop index
    // is captured by value because it is gone by the time messages arrive.
    std::vector<Inbox> inboxes(3);
    std::vector<std::unique_ptr<plat::GroupSessionMessenger>> messengers;
    // Declared after the inboxes and messengers, so the tokens are released before the objects the
    // callbacks use are destroyed.
    std::vector<plat::ObserverToken> subs;
    Device* devs[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
        messengers.push_back(std::make_unique<plat::GroupSessionMessenger>(devs[i]->offered.back()));
        subs.push_back(messengers[i]->observeMessages([&inboxes, i](const std::vector<uint8_t>& p, const plat::GroupParticipantId& from) {
            // The number travels low byte first: 59 is sent as 59 and 0, while 300 would be 44 and
            // 1 and read back as 44 | 256. at() throws on a short payload instead of reading past
            // its end.
            inboxes[i].got.emplace_back(from, p.at(0) | (p.at(1) << 8));
        }));
    }
    constexpr int kCount = 60;
    for (int n = 0; n < kCount; ++n) {
        // The senders take turns, so their three streams are under way together and a mix-up
        // between them would show.
        for (int i = 0; i < 3; ++i) {
            const std::vector<uint8_t> payload = {uint8_t(n & 0xff), uint8_t(n >> 8), uint8_t(i)};
            ASSERT_TRUE(messengers[i]->send(payload));
        }
    }
    // Each device expects 60 messages from each of two others, 120 in all. The test is for
    // equality, so an inbox that overshoots, for example with its own messages, fails as well.
    ASSERT_TRUE(this->pump([&] {
        return std::all_of(inboxes.begin(), inboxes.end(), [](const Inbox& in) { return in.got.size() == 2 * kCount; });
    }));
    for (int i = 0; i < 3; ++i) {
        const auto self = devs[i]->service->localParticipant();
        for (int j = 0; j < 3; ++j) {
            const auto sender = devs[j]->service->localParticipant();
            std::vector<int> sequence;
            // Order is promised per sender only, so the inbox is split by sender first; how two
            // senders' messages interleave is left open.
            for (const auto& [from, n] : inboxes[i].got) {
                if (from == sender) sequence.push_back(n);
            }
            if (sender == self) {
                EXPECT_TRUE(sequence.empty()) << "device " << i << " received its own messages";
                continue;
            }
            // The size must be asserted before the indexing below. With exactly 60 entries,
            // sequence[n] == n then rules out loss, repeats and reordering.
            ASSERT_EQ(sequence.size(), size_t(kCount));
            for (int n = 0; n < kCount; ++n) EXPECT_EQ(sequence[n], n) << "device " << i << " from " << j;
        }
    }
}

TYPED_TEST(GroupSessionContract, MessagesNeedAJoinedSession) {
    Device& a = this->device(this->key_);
    Device& b = this->device(this->key_);
    a.service->activate("x");
    ASSERT_TRUE(this->pump([&] { return !a.offered.empty() && !b.offered.empty(); }));
    // The messenger is made before the join and used again after it, which shows that the
    // session's state is looked at on each send and not fixed at construction.
    plat::GroupSessionMessenger unjoined(b.offered[0]);
    EXPECT_FALSE(unjoined.send(std::vector<uint8_t>{1}));
    b.offered[0]->join();
    // No pump runs between join() and this send, so true means the message was accepted, not that
    // anyone has received it.
    EXPECT_TRUE(unjoined.send(std::vector<uint8_t>{1}));
    // The session is joined and a one-byte message has just been accepted, so it is the size,
    // 71680 bytes, that gets this one refused.
    EXPECT_FALSE(unjoined.send(std::vector<uint8_t>(70 * 1024)));
}

TYPED_TEST(GroupSessionContract, HostLeavingInvalidatesMembersAndMemberLeavingShrinksTheList) {
    Device& a = this->device(this->key_);
    Device& b = this->device(this->key_);
    Device& c = this->device(this->key_);
    this->formSession(a, {&a, &b, &c});
    if (this->HasFatalFailure()) return;

    std::vector<GroupSessionState> bStates;
    auto watch = b.offered.back()->observeState([&](GroupSessionState s) { bStates.push_back(s); });
    c.offered.back()->leave();
    // Leaving takes effect at once on the device that leaves, hence no pump before this check. The
    // others learn of it through the transport and have to be waited for.
    EXPECT_EQ(c.offered.back()->state(), GroupSessionState::invalidated);
    ASSERT_TRUE(this->pump([&] {
        return a.offered.back()->activeParticipants().size() == 2 && b.offered.back()->activeParticipants().size() == 2;
    }));
    a.offered.back()->leave();
    ASSERT_TRUE(this->pump([&] { return b.offered.back()->state() == GroupSessionState::invalidated; }));
    // The state can change before the observer is told, so the callback gets its own wait.
    ASSERT_TRUE(this->pump([&] { return !bStates.empty() && bStates.back() == GroupSessionState::invalidated; }));
    EXPECT_EQ(bStates.front(), GroupSessionState::joined) << "an observer first receives the current state";
}

TYPED_TEST(GroupSessionContract, AnInstanceStartingLateFindsTheRunningSession) {
    Device& a = this->device(this->key_);
    a.service->activate("early");
    ASSERT_TRUE(this->pump([&] { return !a.offered.empty(); }));
    a.offered[0]->join();
    Device& late = this->device(this->key_);
    ASSERT_TRUE(this->pump([&] { return !late.offered.empty(); }));
    late.offered[0]->join();
    std::vector<size_t> counts;
    auto watch = late.offered[0]->observeActiveParticipants(
        [&](const std::vector<plat::GroupParticipantId>& p) { counts.push_back(p.size()); });
    // Only the latest report counts: smaller lists may be reported before both participants are
    // known.
    ASSERT_TRUE(this->pump([&] { return !counts.empty() && counts.back() == 2; }));
}

TYPED_TEST(GroupSessionContract, ASessionNobodyKeepsIsLeft) {
    Device& a = this->device(this->key_);
    Device& b = this->device(this->key_);
    this->formSession(a, {&a, &b});
    if (this->HasFatalFailure()) return;
    // The test's references are the ones being dropped here, so b.offered is empty from now on and
    // the effect can be seen only from a, whose list falls from 2 to 1.
    b.offered.clear();  // let go of it: it is left
    ASSERT_TRUE(this->pump([&] { return a.offered.back()->activeParticipants().size() == 1; }));
}

TYPED_TEST(GroupSessionContract, DestroyingTheServiceWithQueuedWorkIsSafe) {
    Device& a = this->device(this->key_);
    Device& b = this->device(this->key_);
    this->formSession(a, {&a, &b});
    if (this->HasFatalFailure()) return;
    plat::GroupSessionMessenger messenger(a.offered.back());
    // Nothing is pumped while these are sent, so work is still under way when the service is
    // destroyed.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(messenger.send(std::vector<uint8_t>{uint8_t(i)}));
    b.service.reset();  // b's session and queued callbacks outlive its service
    // Callbacks queued before the reset run now, with the service already gone, and must cope with
    // that.
    b.queue.runPending();
    EXPECT_EQ(b.offered.back()->state(), GroupSessionState::invalidated);
    EXPECT_FALSE(plat::GroupSessionMessenger(b.offered.back()).send(std::vector<uint8_t>{1}));
    ASSERT_TRUE(this->pump([&] { return a.offered.back()->activeParticipants().size() == 1; }));
}

TYPED_TEST(GroupSessionContract, WithAdmissionTheHostDecidesWhoJoinsAndKnowsWhoAsked) {
    Device& host = this->device(this->key_);
    Device& welcome = this->device(this->key_);
    Device& refused = this->device(this->key_);
    host.service->activate("room", true);
    ASSERT_TRUE(this->pump([&] { return !host.offered.empty() && !welcome.offered.empty() && !refused.offered.empty(); }));
    const auto hostId = host.service->localParticipant();
    EXPECT_EQ(host.offered[0]->host(), hostId);
    EXPECT_EQ(welcome.offered[0]->host(), hostId) << "a member knows who hosts the session";

    std::vector<plat::GroupParticipantId> asked;
    // The decision is installed before anyone joins, so no request can come in without an answer.
    // It refuses by returning false.
    host.offered[0]->setJoinAdmission([&](const plat::GroupParticipantId& who) {
        asked.push_back(who);
        return who == welcome.service->localParticipant();
    });
    host.offered[0]->join();
    welcome.offered[0]->join();
    refused.offered[0]->join();
    ASSERT_TRUE(this->pump([&] {
        return host.offered[0]->activeParticipants().size() == 2 &&
               welcome.offered[0]->activeParticipants().size() == 2 &&
               refused.offered[0]->state() == GroupSessionState::invalidated;
    }));
    // Two requests, one per joining member: the host is not asked about itself, and the refused
    // member is not asked about twice.
    EXPECT_EQ(asked.size(), 2u);
    // A refused member's messages reach nobody.
    EXPECT_FALSE(plat::GroupSessionMessenger(refused.offered[0]).send(std::vector<uint8_t>{1}));
}

TYPED_TEST(GroupSessionContract, UnreliableMessagesReachEveryOtherMemberWithTheirSender) {
    Device& a = this->device(this->key_);
    Device& b = this->device(this->key_);
    Device& c = this->device(this->key_);
    this->formSession(a, {&a, &b, &c});
    if (this->HasFatalFailure()) return;
    Device* devs[3] = {&a, &b, &c};
    std::vector<std::vector<std::pair<plat::GroupParticipantId, uint8_t>>> inbox(3);
    std::vector<std::unique_ptr<plat::GroupSessionMessenger>> messengers;
    std::vector<plat::ObserverToken> subs;
    for (int i = 0; i < 3; ++i) {
        messengers.push_back(std::make_unique<plat::GroupSessionMessenger>(devs[i]->offered.back()));
        subs.push_back(messengers[i]->observeMessages(
            [&inbox, i](const std::vector<uint8_t>& p, const plat::GroupParticipantId& from) {
                inbox[i].emplace_back(from, p.at(0));
            }));
    }
    // One byte over the datagram limit is refused through the return value, though the session is
    // joined.
    EXPECT_FALSE(messengers[1]->sendUnreliable(std::vector<uint8_t>(plat::groupwire::kMaxDatagramPayload + 1)));
    // Datagrams may be lost: each device sends until every other one has heard it.
    ASSERT_TRUE(this->pump([&] {
        // Sending sits inside the condition, so each check sends another round and a lost datagram
        // is made up for. Repeats do no harm, as one match is enough.
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(messengers[i]->sendUnreliable(std::vector<uint8_t>{uint8_t(i), 0}));
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                const bool heard = std::any_of(inbox[i].begin(), inbox[i].end(), [&](const auto& m) {
                    return m.first == devs[j]->service->localParticipant() && m.second == j;
                });
                // Device 1 must have heard 0 and 2 but not itself; hearing itself keeps this false
                // until the pump gives up. The match also ties the payload byte to the sender's
                // id, so a relayed message under the wrong sender does not count.
                if (heard != (i != j)) return false;
            }
        }
        return true;
    }));
}

// Run over the network only, since the join time-out it shortens is a setting of that transport's
// configuration.
TEST(NetworkGroupAdmission, AJoinTheHostLeavesUnansweredEndsAtTheTimeOutAndTheSessionIsOfferedAgain) {
    const std::string key = randomKey();
    const uint16_t port = randomPort();
    auto config = loopbackConfig(key, port);
    // Far below the 10 second default, so the time-out falls well within the 5 seconds allowed
    // below.
    config.joinTimeout = std::chrono::milliseconds(300);
    Device host, member;
    host.attach(std::make_unique<plat::NetworkGroupTransport>(config));
    member.attach(std::make_unique<plat::NetworkGroupTransport>(config));
    host.service->activate("room", true);
    ASSERT_TRUE(pumpUntil({&host, &member}, [&] { return !host.offered.empty() && !member.offered.empty(); }));
    host.offered[0]->join();
    member.offered[0]->join();
    // The host's main loop is busy: only the member's queue runs, so nobody answers.
    ASSERT_TRUE(pumpUntil({&member}, [&] { return member.offered[0]->state() == GroupSessionState::invalidated; },
                          std::chrono::seconds(5)));
    EXPECT_TRUE(member.offered[0]->activeParticipants().empty());
    // The host is driven again from here. The second offer is a new entry beside the invalidated
    // one at index 0, and both stand for the same session id.
    ASSERT_TRUE(pumpUntil({&host, &member}, [&] { return member.offered.size() == 2; }, std::chrono::seconds(10)))
        << "after a pause the session is offered again, so the member may ask once more";
    EXPECT_EQ(member.offered[1]->id(), host.offered[0]->id());
}

TEST(NetworkGroupAdmission, ASessionLeftForNowIsOfferedAgainAndOneLeftForGoodIsNot) {
    const std::string key = randomKey();
    const auto config = loopbackConfig(key, randomPort());
    Device host, forNow, forGood;
    // All three get a copy of one configuration, so they share the key and the discovery port.
    for (Device* d : {&host, &forNow, &forGood}) d->attach(std::make_unique<plat::NetworkGroupTransport>(config));
    host.service->activate("room");
    ASSERT_TRUE(pumpUntil({&host, &forNow, &forGood}, [&] { return forNow.offered.size() == 1 && forGood.offered.size() == 1; }));
    forNow.offered[0]->join();
    forGood.offered[0]->join();
    // Both members leave straight after joining, with no pump between, so the two differ only in
    // which leave they call.
    forNow.offered[0]->leaveForNow();
    forGood.offered[0]->leave();
    EXPECT_EQ(forNow.offered[0]->state(), GroupSessionState::invalidated);
    ASSERT_TRUE(pumpUntil({&host, &forNow, &forGood}, [&] { return forNow.offered.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(forNow.offered[1]->id(), forNow.offered[0]->id());
    // The wait for forNow's second offer doubles as the time in which forGood could have had one
    // too, as both were driven together.
    EXPECT_EQ(forGood.offered.size(), 1u);
}

}  // namespace
