// A transport that stops working leaves a reason: the network transport's thread keeps it when it
// fails, and the service hands it to every session it had offered.
#include "GroupTestSupport.hpp"

#include "Platform/Core/DomainError.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <new>

namespace {

using namespace grouptest;
using plat::GroupSessionState;

TEST(GroupTransportStop, EverySessionEndsWithTheReasonAndActivationThrowsIt) {
    auto hub = plat::InProcessGroupHub::make();
    const std::string key = randomKey();
    Device host, member;
    auto hostTransport = std::make_unique<plat::InProcessGroupTransport>(hub, key);
    auto memberTransport = std::make_unique<plat::InProcessGroupTransport>(hub, key);
    // The reference is taken before ownership moves into the device. It stays valid only while
    // that device keeps the transport alive.
    plat::InProcessGroupTransport& memberLink = *memberTransport;
    host.attach(std::move(hostTransport));
    member.attach(std::move(memberTransport));

    host.service->activate("activity");
    // Fatal on timeout, because the lines below index offered[0] on both devices.
    ASSERT_TRUE(pumpUntil({&host, &member}, [&] { return !host.offered.empty() && !member.offered.empty(); }));
    host.offered[0]->join();
    member.offered[0]->join();
    // Two participants are the host and the member. Waiting for both makes the later drop to one a
    // real change.
    ASSERT_TRUE(pumpUntil({&host, &member}, [&] { return host.offered[0]->activeParticipants().size() == 2; }));
    EXPECT_FALSE(member.service->stopReason());

    const std::string reason = "local network failure: out of memory";
    memberLink.stop(reason);
    // Both ends are awaited together: the member's own session is invalidated, while the host
    // merely sees its participant count fall from 2 to 1.
    ASSERT_TRUE(pumpUntil({&host, &member}, [&] {
        return member.offered[0]->state() == GroupSessionState::invalidated &&
               host.offered[0]->activeParticipants().size() == 1;
    }));
    EXPECT_EQ(member.offered[0]->endReason(), reason);
    EXPECT_EQ(member.service->stopReason(), reason);
    // Sending on the ended session reports false, whereas activating below throws.
    EXPECT_FALSE(plat::GroupSessionMessenger(member.offered[0]).send(std::vector<uint8_t>{1}));
    try {
        member.service->activate("again");
        ADD_FAILURE() << "a stopped transport cannot host";
    } catch (const plat::DomainError& error) {
        EXPECT_EQ(error.message(), reason);
    }

    // The host's session goes on without the member, and ends the ordinary way: with no reason.
    EXPECT_EQ(host.offered[0]->state(), GroupSessionState::joined);
    EXPECT_FALSE(host.offered[0]->endReason());
    host.offered[0]->leave();
    EXPECT_FALSE(host.offered[0]->endReason());
    EXPECT_FALSE(host.service->stopReason());

    // Stopping twice tells once.
    memberLink.stop("again");
    // Any second notice must be drained from the queue before the check. The second reason differs
    // from the first, so an overwrite would show.
    member.queue.runPending();
    EXPECT_EQ(member.service->stopReason(), reason);
}

// Records what the network transport tells, and fails the way a sink out of memory would.
class FailingSink final : public plat::GroupTransportSink {
public:
    // The exception leaves the callback on the transport's own thread, which has to turn it into a
    // stop reason.
    void sessionOffered(plat::GroupSessionOffer) override { throw std::bad_alloc(); }
    void participantsChanged(plat::GroupSessionId, std::vector<plat::GroupParticipantId>) override {}
    void sessionEnded(plat::GroupSessionId) override {}
    void messageReceived(plat::GroupSessionId, plat::GroupParticipantId, std::vector<uint8_t>) override {}
    void joinRequested(plat::GroupSessionId, plat::GroupParticipantId) override {}
    void transportStopped(std::string reason) override {
        // The stop is reported from the network thread while the test thread waits, so the mutex
        // guards the list.
        std::lock_guard lock(mutex_);
        reasons_.push_back(std::move(reason));
        changed_.notify_all();
    }

    std::vector<std::string> waitForStop() {
        std::unique_lock lock(mutex_);
        // The predicate covers a stop that arrived before the wait began, and spurious wakeups.
        // After 20 seconds without one the list comes back empty, so the caller's comparison fails
        // instead of hanging.
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !reasons_.empty(); });
        return reasons_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> reasons_;
};

TEST(NetworkGroupTransportStop, AFailureOnTheNetworkThreadLeavesItsReason) {
    plat::NetworkGroupTransport transport(loopbackConfig(randomKey(), randomPort()));
    auto sink = std::make_shared<FailingSink>();
    transport.start(kActivity, sink);
    transport.host("activity");  // the network thread offers it to the sink, which throws

    const std::string reason = "local network failure: out of memory";
    // Comparing the whole list checks the count as well as the text: one stop has been told by
    // then, worded for std::bad_alloc.
    EXPECT_EQ(sink->waitForStop(), std::vector<std::string>{reason});
    try {
        // The reason outlives the failed thread's work: a later call on the test thread still
        // throws it.
        transport.host("again");
        ADD_FAILURE() << "a stopped transport cannot host";
    } catch (const plat::DomainError& error) {
        EXPECT_EQ(error.message(), reason);
    }
    EXPECT_FALSE(transport.send(plat::GroupId::random(), std::vector<uint8_t>{1}));
}

}  // namespace
