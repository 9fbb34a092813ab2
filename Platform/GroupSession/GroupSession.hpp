#pragma once
// Group sessions: our stand-in for the shared call in which two players play one match.
// - Instances that hold the same group key (VELLAMOOR_GROUP_KEY) find each other on the local
//   network. One activates an activity; every key holder, the activating one included, is offered a
//   session carrying that activity; each joins it and then exchanges messages with the others.
// - Without a key, or with a setting that cannot be used (a port, a network card), nothing is opened,
//   activation reports `activationDisabled` and `disabledReason` says which setting and why.
// - Only key holders can send or read: discovery datagrams and every stream record are sealed with
//   keys derived from the group key, with sequence numbers against replay; anything that fails
//   authentication is dropped before it is acted on (GroupWire.hpp has the byte forms).
// - Every joined participant receives every other participant's messages, each sender's in order,
//   never its own. Messages sent unreliably (datagrams, for state that the next message replaces) may
//   be lost, and a late one is dropped rather than delivered out of order.
// - A session activated with admission lets its host's application decide who joins (setJoinAdmission);
//   a participant it declines, or does not answer in time, sees the session end and may be offered it
//   again a few seconds later.
// - Threads: the service, its sessions and messengers belong to the main thread. The transport runs
//   its own thread; everything it reports is posted to the MainQueue, and every callback here runs
//   when the owner drains that queue.
// - Failure: when the transport stops working (its network thread failed), the service keeps the
//   reason (stopReason), every session it offered ends with it (endReason), and activation throws it.
// - Ownership: the service owns its transport; sessions are shared by whoever keeps them, and a
//   session that nobody keeps any more is left. Destroying the service stops the transport first.

#include "Platform/Core/MainQueue.hpp"
#include "Platform/Core/ChangeCallbacks.hpp"
#include "Platform/GroupSession/GroupTransport.hpp"
#include "Platform/GroupSession/GroupTypes.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plat {

class GroupServiceCore;

class GroupSession {
public:
    GroupSession(const GroupSession&) = delete;
    GroupSession& operator=(const GroupSession&) = delete;
    ~GroupSession();

    const GroupSessionId& id() const { return id_; }
    // The coded activity the session was offered with.
    const std::string& activity() const { return activity_; }
    bool isHostedHere() const { return hostedHere_; }
    // The participant hosting the session (this one when hosted here).
    const GroupParticipantId& host() const { return host_; }
    GroupSessionState state() const { return state_; }
    // Why the session ended when it did not end the ordinary way (its host or a member leaving): the
    // group's network stopped under it. Empty while it goes on and after an ordinary end.
    const std::optional<std::string>& endReason() const { return endReason_; }
    const std::vector<GroupParticipantId>& activeParticipants() const { return participants_; }
    GroupParticipantId localParticipant() const { return local_; }

    // Each observer first receives the current value, then every change; always later, from the
    // main queue.
    [[nodiscard]] ObserverToken observeActiveParticipants(
        std::function<void(const std::vector<GroupParticipantId>&)> observer);
    [[nodiscard]] ObserverToken observeState(std::function<void(GroupSessionState)> observer);

    void join();
    void leave();
    // Leaves a session hosted elsewhere so that it may be offered again after a pause.
    void leaveForNow();

    // Hosted sessions activated with admission: asked on the main thread about each participant that
    // wants to join; true admits it. Without a decider every such participant is declined.
    void setJoinAdmission(std::function<bool(const GroupParticipantId&)> decide) { admission_ = std::move(decide); }

private:
    friend class GroupServiceCore;
    friend class GroupSessionMessenger;
    friend class GroupSessionService;
    GroupSession(std::weak_ptr<GroupServiceCore> core, GroupSessionId id, std::string activity, bool hostedHere,
                 GroupParticipantId host, GroupParticipantId local, MainQueue& queue);

    void setState(GroupSessionState state);
    void setParticipants(std::vector<GroupParticipantId> participants);
    void end(std::string reason);

    std::weak_ptr<GroupServiceCore> core_;
    GroupSessionId id_;
    std::string activity_;
    bool hostedHere_;
    GroupParticipantId host_;
    GroupParticipantId local_;
    std::function<bool(const GroupParticipantId&)> admission_;
    MainQueue& queue_;
    GroupSessionState state_ = GroupSessionState::waiting;
    std::optional<std::string> endReason_;
    std::vector<GroupParticipantId> participants_;
    std::shared_ptr<ChangeCallbacks<GroupSessionState>> stateChanged_ = std::make_shared<ChangeCallbacks<GroupSessionState>>();
    std::shared_ptr<ChangeCallbacks<std::vector<GroupParticipantId>>> participantsChanged_ =
        std::make_shared<ChangeCallbacks<std::vector<GroupParticipantId>>>();
    ChangeCallbacks<std::vector<uint8_t>, GroupParticipantId> messageReceived_;
};

class GroupSessionMessenger {
public:
    explicit GroupSessionMessenger(std::shared_ptr<GroupSession> session);

    // Queues the payload for every other participant. False when the session is not joined, has
    // ended, or the payload is over the size limit; delivery failures later are not reported.
    [[nodiscard]] bool send(std::span<const uint8_t> payload);
    // As send, as a datagram that may be lost (at most groupwire::kMaxDatagramPayload bytes).
    [[nodiscard]] bool sendUnreliable(std::span<const uint8_t> payload);
    // Every message from another participant, in order, while the session is joined.
    [[nodiscard]] ObserverToken observeMessages(
        std::function<void(const std::vector<uint8_t>& payload, const GroupParticipantId& sender)> observer);

    const std::shared_ptr<GroupSession>& session() const { return session_; }

private:
    std::shared_ptr<GroupSession> session_;
};

class GroupSessionService {
public:
    // The environment read by fromEnvironment(): the group key (at least 16 characters), and
    // optionally the discovery port and the network card to use (its name or one of its IPv4 addresses).
    static constexpr const char* kGroupKeyVariable = "VELLAMOOR_GROUP_KEY";
    static constexpr const char* kPortVariable = "VELLAMOOR_GROUP_PORT";
    static constexpr const char* kInterfaceVariable = "VELLAMOOR_GROUP_INTERFACE";

    GroupSessionService(std::unique_ptr<GroupTransport> transport, std::string activityIdentifier,
                        MainQueue& queue = MainQueue::shared());
    ~GroupSessionService();
    GroupSessionService(const GroupSessionService&) = delete;
    GroupSessionService& operator=(const GroupSessionService&) = delete;

    // The network service configured from the environment (disabled when no usable key is set).
    static std::unique_ptr<GroupSessionService> fromEnvironment(std::string activityIdentifier,
                                                                MainQueue& queue = MainQueue::shared());

    GroupActivationResult prepareForActivation() const;
    // Why activation is disabled (no key, or which setting cannot be used); nothing when it is not.
    std::optional<GroupDisabledReason> disabledReason() const;
    // Offers the coded activity to the group: a new session is hosted here and offered to every key
    // holder, this instance included; with `admission`, joining it takes the host's yes
    // (GroupSession::setJoinAdmission). Throws DomainError when it cannot.
    void activate(std::string activity, bool admission = false);
    // Every session offered from now on, delivered from the main queue.
    [[nodiscard]] ObserverToken observeSessions(std::function<void(std::shared_ptr<GroupSession>)> observer);

    GroupParticipantId localParticipant() const;
    // Why the transport stopped working, once it has (told from the main queue); activation then
    // throws it and every session it had offered has ended with it as its reason.
    const std::optional<std::string>& stopReason() const;

private:
    std::shared_ptr<GroupServiceCore> core_;
    std::unique_ptr<GroupTransport> transport_;
};

}  // namespace plat
