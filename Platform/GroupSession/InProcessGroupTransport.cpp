/*
 * Carries group sessions between transports of one process through a shared hub, with direct sink
 * calls in place of a network. A transport registers its endpoint in start(), and sessions are
 * offered to endpoints with the same key and activity identifier. After that join, answerJoin,
 * send and leave look the session up in the hub, change its lists and tell the sinks concerned.
 * The hub's mutex guards this shared state and is held during every sink call except
 * transportStopped, so a sink should only post the event and return.
 */
#include "Platform/GroupSession/InProcessGroupTransport.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/GroupSession/GroupWire.hpp"

#include <algorithm>

namespace plat {

// Called with the hub's mutex held. Null means either an unknown endpoint or a sink that is
// already gone, so callers test the result.
std::shared_ptr<GroupTransportSink> InProcessGroupHub::sinkOf(const GroupParticipantId& id) const {
    const auto it = endpoints_.find(id);
    return it == endpoints_.end() ? nullptr : it->second.sink.lock();
}

void InProcessGroupHub::offerTo(const Endpoint& endpoint, const GroupSessionId& id, const Session& session,
                                bool hostedHere) {
    if (auto sink = endpoint.sink.lock()) sink->sessionOffered({id, session.activity, hostedHere, session.host});
}

// Tells joined members only, each with the full list; those merely offered the session hear
// nothing.
void InProcessGroupHub::announceParticipants(const GroupSessionId& id, const Session& session) {
    for (const auto& member : session.joined) {
        if (auto sink = sinkOf(member)) sink->participantsChanged(id, session.joined);
    }
}

InProcessGroupTransport::InProcessGroupTransport(std::shared_ptr<InProcessGroupHub> hub, std::string groupKey)
    : hub_(std::move(hub)), key_(std::move(groupKey)), self_(GroupId::random()) {}

InProcessGroupTransport::~InProcessGroupTransport() { withdraw(); }

void InProcessGroupTransport::withdraw() {
    std::vector<GroupSessionId> mine;
    {
        std::lock_guard lock(hub_->mutex_);
        // The endpoint goes first, so the hub no longer finds this sink while the sessions are
        // being left.
        hub_->endpoints_.erase(self_);
        for (const auto& [id, session] : hub_->sessions_) {
            if (std::find(session.offeredTo.begin(), session.offeredTo.end(), self_) != session.offeredTo.end()) {
                mine.push_back(id);
            }
        }
    }
    // leave() takes the mutex itself and may erase from sessions_, so the ids are collected under
    // the lock and left after its release.
    for (const auto& id : mine) leave(id);
}

void InProcessGroupTransport::stop(std::string reason) {
    // The exchange lets a single caller through, so the stop is reported once.
    if (stopped_.exchange(true)) return;
    std::shared_ptr<GroupTransportSink> sink;
    {
        std::lock_guard lock(hub_->mutex_);
        // Fetched before withdraw(), which removes the endpoint that sinkOf looks up.
        sink = hub_->sinkOf(self_);
    }
    withdraw();
    if (sink) sink->transportStopped(std::move(reason));
}

void InProcessGroupTransport::start(std::string activityIdentifier, std::shared_ptr<GroupTransportSink> sink) {
    if (!isEnabled() || stopped_) return;
    activityIdentifier_ = std::move(activityIdentifier);
    std::lock_guard lock(hub_->mutex_);
    auto& endpoint = hub_->endpoints_[self_];
    endpoint = {self_, key_, activityIdentifier_, sink};
    // A transport that starts late still finds the sessions already running.
    for (auto& [id, session] : hub_->sessions_) {
        if (session.key == key_ && session.activityIdentifier == activityIdentifier_) {
            // join() accepts only sessions recorded here, and the host's leave() uses the same
            // list to decide who is told of the end.
            session.offeredTo.push_back(self_);
            hub_->offerTo(endpoint, id, session, false);
        }
    }
}

GroupSessionId InProcessGroupTransport::host(std::string activity, bool admission) {
    if (!isEnabled()) throw DomainError("plat.groupsession", 10, "no group key");
    if (activity.size() > groupwire::kMaxActivity) throw DomainError("plat.groupsession", 11, "activity too large");
    if (stopped_) throw DomainError("plat.groupsession", 21, "stopped");
    const GroupSessionId id = GroupId::random();
    std::lock_guard lock(hub_->mutex_);
    auto& session = hub_->sessions_[id];
    // The joined list starts empty: the host is offered its own session like the others and must
    // call join() to take part.
    session = {self_, key_, activityIdentifier_, std::move(activity), {}, {}, admission, {}};
    for (const auto& [pid, endpoint] : hub_->endpoints_) {
        if (endpoint.key == key_ && endpoint.activityIdentifier == activityIdentifier_) {
            session.offeredTo.push_back(pid);
            hub_->offerTo(endpoint, id, session, pid == self_);
        }
    }
    return id;
}

void InProcessGroupTransport::join(const GroupSessionId& id) {
    std::lock_guard lock(hub_->mutex_);
    const auto it = hub_->sessions_.find(id);
    if (it == hub_->sessions_.end()) return;
    auto& session = it->second;
    if (std::find(session.offeredTo.begin(), session.offeredTo.end(), self_) == session.offeredTo.end()) return;
    if (std::find(session.joined.begin(), session.joined.end(), self_) != session.joined.end()) return;
    // The host enters its own session without asking. Anyone else waits in the asking list, where
    // a repeated join() does not ask the host again.
    if (session.admission && session.host != self_) {
        if (std::find(session.asking.begin(), session.asking.end(), self_) != session.asking.end()) return;
        session.asking.push_back(self_);
        if (auto sink = hub_->sinkOf(session.host)) sink->joinRequested(id, self_);
        return;
    }
    session.joined.push_back(self_);
    hub_->announceParticipants(id, session);
}

void InProcessGroupTransport::answerJoin(const GroupSessionId& id, const GroupParticipantId& participant, bool admit) {
    std::lock_guard lock(hub_->mutex_);
    const auto it = hub_->sessions_.find(id);
    if (it == hub_->sessions_.end() || it->second.host != self_) return;
    auto& session = it->second;
    const auto asking = std::find(session.asking.begin(), session.asking.end(), participant);
    // A participant that left while waiting is no longer in the list, so a late answer admits
    // nobody.
    if (asking == session.asking.end()) return;
    session.asking.erase(asking);
    if (admit) {
        session.joined.push_back(participant);
        hub_->announceParticipants(id, session);
        return;
    }
    // Declined: the session ends for the participant, and it may be offered the session again.
    std::erase(session.offeredTo, participant);
    if (auto sink = hub_->sinkOf(participant)) sink->sessionEnded(id);
}

void InProcessGroupTransport::leave(const GroupSessionId& id) {
    std::lock_guard lock(hub_->mutex_);
    const auto it = hub_->sessions_.find(id);
    if (it == hub_->sessions_.end()) return;
    auto& session = it->second;
    // Removed before the copy below, so the one who leaves gets no sessionEnded for its own leave.
    std::erase(session.offeredTo, self_);
    std::erase(session.joined, self_);
    std::erase(session.asking, self_);
    if (session.host == self_) {
        // The host's leaving ends the session for everyone it was offered to.
        const auto others = session.offeredTo;
        hub_->sessions_.erase(it);
        for (const auto& other : others) {
            if (auto sink = hub_->sinkOf(other)) sink->sessionEnded(id);
        }
        return;
    }
    hub_->announceParticipants(id, session);
}

bool InProcessGroupTransport::send(const GroupSessionId& id, std::vector<uint8_t> payload) {
    if (payload.size() > groupwire::kMaxMessagePayload) return false;
    // Held over the whole delivery, so messages reach every member in the order of the send()
    // calls. The result is true even when no other participant is there to receive it.
    std::lock_guard lock(hub_->mutex_);
    const auto it = hub_->sessions_.find(id);
    if (it == hub_->sessions_.end()) return false;
    const auto& joined = it->second.joined;
    if (std::find(joined.begin(), joined.end(), self_) == joined.end()) return false;
    for (const auto& member : joined) {
        if (member == self_) continue;
        if (auto sink = hub_->sinkOf(member)) sink->messageReceived(id, self_, payload);
    }
    return true;
}

bool InProcessGroupTransport::sendUnreliable(const GroupSessionId& id, std::vector<uint8_t> payload) {
    // Only the size limit differs from send(): 1201 bytes are refused here but not there. Delivery
    // then takes the same path, so this transport neither loses nor reorders these messages.
    if (payload.size() > groupwire::kMaxDatagramPayload) return false;
    return send(id, std::move(payload));
}

}  // namespace plat
