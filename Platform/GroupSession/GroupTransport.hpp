#pragma once
// The seam under the group-session service: a transport finds sessions, carries join and leave, and
// delivers messages. The network transport (UDP discovery, authenticated and encrypted TCP) serves
// the application; the in-process hub serves unit tests with the same contract.
//
// Contract every transport keeps:
// - Sink calls may come from any thread; the sink only posts them to the main queue.
// - A session it hosts is offered to its own sink by host(); a remote session is offered only after
//   the remote host has proved it holds the group key. Each session is offered at most once.
// - Participant lists include the local participant once it has joined.
// - A joined participant receives every other participant's messages, each sender's in the order
//   sent, and never its own.
// - After leave(id) no further event for that session reaches the sink; otherwise sessionEnded
//   tells once that an offered session is over.
// - A transport that can no longer work (its network thread failed) says so once through
//   transportStopped, with a reason for people; every session it offered is then over without a
//   sessionEnded of its own, and it hosts nothing more.
// - A session hosted with admission asks the sink about each participant that wants to join
//   (joinRequested) and admits it only when answerJoin says so; a declined participant's session
//   ends for it. A join that the host neither admits nor declines within the join time-out ends too.
//   Both may offer the same session again later, so the participant can ask once more.
// - sendUnreliable carries a message as a datagram: it may be lost, and one that arrives after a
//   later one from the same sender is dropped; it reaches the sink as messageReceived does.
// - No sink call happens after the destructor has returned.

#include "Platform/GroupSession/GroupTypes.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {

struct GroupSessionOffer {
    GroupSessionId session;
    std::string activity;
    bool hostedHere = false;
    GroupParticipantId host;  // proven by the key handshake for a remote session
};

class GroupTransportSink {
public:
    virtual ~GroupTransportSink() = default;
    virtual void sessionOffered(GroupSessionOffer offer) = 0;
    virtual void participantsChanged(GroupSessionId session, std::vector<GroupParticipantId> participants) = 0;
    virtual void sessionEnded(GroupSessionId session) = 0;
    virtual void messageReceived(GroupSessionId session, GroupParticipantId sender, std::vector<uint8_t> payload) = 0;
    virtual void transportStopped(std::string reason) = 0;
    virtual void joinRequested(GroupSessionId session, GroupParticipantId participant) = 0;
};

class GroupTransport {
public:
    virtual ~GroupTransport() = default;

    // False when the transport has no usable group key or setting: it then opens nothing and hosts nothing.
    virtual bool isEnabled() const = 0;
    // Why isEnabled() is false; nothing while it is true. Transports whose only setting is the key
    // need not say more than that it is missing.
    virtual std::optional<GroupDisabledReason> disabledReason() const {
        if (isEnabled()) return std::nullopt;
        return GroupDisabledReason{true, "no group key is set"};
    }
    virtual GroupParticipantId localParticipant() const = 0;

    // Begins finding sessions of this activity; called once, before anything else.
    virtual void start(std::string activityIdentifier, std::shared_ptr<GroupTransportSink> sink) = 0;
    // Hosts a new session carrying the coded activity; with `admission`, joins wait for answerJoin.
    // Throws DomainError when it cannot.
    virtual GroupSessionId host(std::string activity, bool admission = false) = 0;
    virtual void answerJoin(const GroupSessionId& session, const GroupParticipantId& participant, bool admit) = 0;
    virtual void join(const GroupSessionId& session) = 0;
    virtual void leave(const GroupSessionId& session) = 0;
    // As leave, except that a remote session may be offered again after a pause (a participant that
    // moved to another session can come back). Without that ability, the same as leave.
    virtual void leaveForNow(const GroupSessionId& session) { leave(session); }
    // Queues a message for every other joined participant; false when the session is not joined
    // here or the payload is too large.
    virtual bool send(const GroupSessionId& session, std::vector<uint8_t> payload) = 0;
    // As send, as a datagram that may be lost; false also when the payload is over the datagram limit.
    virtual bool sendUnreliable(const GroupSessionId& session, std::vector<uint8_t> payload) = 0;
};

}  // namespace plat
