/*
 * Connects a group transport, which reports from its own thread, to session objects used on the
 * main thread. Each sink call is posted to the main queue as a task that finds the session by id
 * in the core's map and changes its state, participants or messages. Calls the other way, such as
 * join, leave and send, go from the session or messenger through the core to the transport. The
 * core holds sessions weakly and sessions hold the core weakly, so either side may go first.
 */
#include "Platform/GroupSession/GroupSession.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/GroupSession/NetworkGroupTransport.hpp"

#include <map>
#include <optional>
#include <utility>

namespace plat {

// The service's state shared with its sessions. Sink calls arrive on the transport's thread and
// only post; everything else runs on the main thread.
class GroupServiceCore final : public GroupTransportSink, public std::enable_shared_from_this<GroupServiceCore> {
public:
    GroupServiceCore(MainQueue& queue, GroupParticipantId local) : queue(queue), local(local) {}

    void sessionOffered(GroupSessionOffer offer) override {
        post([offer = std::move(offer)](GroupServiceCore& core) { core.onOffered(offer); });
    }
    void participantsChanged(GroupSessionId id, std::vector<GroupParticipantId> participants) override {
        post([id, participants = std::move(participants)](GroupServiceCore& core) mutable {
            if (auto session = core.find(id)) {
                if (session->state() != GroupSessionState::invalidated) session->setParticipants(std::move(participants));
            }
        });
    }
    void sessionEnded(GroupSessionId id) override {
        post([id](GroupServiceCore& core) {
            // The session has to be looked up before its entry is erased, and once invalidated its
            // destructor will not tell the transport to leave.
            if (auto session = core.find(id)) session->setState(GroupSessionState::invalidated);
            core.sessions.erase(id);
        });
    }
    void transportStopped(std::string reason) override {
        post([reason = std::move(reason)](GroupServiceCore& core) {
            core.stopReason = reason;
            // The map is emptied before any session ends, so later tasks in the queue no longer
            // find these ids.
            const auto ended = std::exchange(core.sessions, {});
            for (const auto& [id, weak] : ended) {
                if (auto session = weak.lock()) session->end(reason);
            }
        });
    }
    void joinRequested(GroupSessionId id, GroupParticipantId participant) override {
        post([id, participant](GroupServiceCore& core) {
            // Every request gets an answer while the transport exists, a refusal included: an
            // unknown session, one hosted elsewhere, an ended one or one without a decider all
            // give false. The decider is called last, only when the other conditions hold.
            auto session = core.find(id);
            const bool admit = session && session->isHostedHere() && session->admission_ &&
                               session->state() != GroupSessionState::invalidated && session->admission_(participant);
            if (core.transport) core.transport->answerJoin(id, participant, admit);
        });
    }
    void messageReceived(GroupSessionId id, GroupParticipantId sender, std::vector<uint8_t> payload) override {
        post([id, sender, payload = std::move(payload)](GroupServiceCore& core) {
            // The state is checked when the task runs, not when the message arrived, so a message
            // still queued when the session is left is dropped.
            if (auto session = core.find(id); session && session->state() == GroupSessionState::joined) {
                session->messageReceived_.emit(payload, sender);
            }
        });
    }

    std::shared_ptr<GroupSession> find(const GroupSessionId& id) const {
        const auto it = sessions.find(id);
        return it == sessions.end() ? nullptr : it->second.lock();
    }

    void onOffered(const GroupSessionOffer& offer) {
        // An id already in the map is ignored, so a repeated offer does not create a second
        // session object for it.
        if (!transport || sessions.count(offer.session) != 0) return;
        std::shared_ptr<GroupSession> session(
            new GroupSession(weak_from_this(), offer.session, offer.activity, offer.hostedHere,
                             offer.hostedHere ? local : offer.host, local, queue));
        sessions[offer.session] = session;
        offered.emit(session);
        // A session no observer kept is left when `session` goes out of scope here.
    }

    MainQueue& queue;
    GroupParticipantId local;
    GroupTransport* transport = nullptr;  // main thread; cleared before the transport is destroyed
    // Weak, so that the map does not keep a session alive. Leaving, ending and destruction remove
    // the entry, after which the same id can be offered again.
    std::map<GroupSessionId, std::weak_ptr<GroupSession>> sessions;
    ChangeCallbacks<std::shared_ptr<GroupSession>> offered;
    std::optional<std::string> stopReason;

private:
    template <typename F>
    void post(F task) {
        // Runs on the transport's thread, so it touches only the queue and a weak pointer. A task
        // that is drained after the core has gone does nothing.
        queue.post([weak = weak_from_this(), task = std::move(task)]() mutable {
            if (auto core = weak.lock()) task(*core);
        });
    }
};

namespace {

// Connects the observer for later changes at once and posts the value current at this moment as a
// separate task. Both paths share one callback object.
template <typename T>
ObserverToken observeWithCurrent(MainQueue& queue, const std::shared_ptr<ChangeCallbacks<T>>& callbacks, T current,
                                std::function<void(const T&)> observer) {
    auto callback = std::make_shared<std::function<void(const T&)>>(std::move(observer));
    auto inner = std::make_shared<ObserverToken>(callbacks->connect([callback](const T& value) { (*callback)(value); }));
    auto alive = std::make_shared<bool>(true);
    queue.post([weakAlive = std::weak_ptr<bool>(alive), callback, current = std::move(current)] {
        if (auto a = weakAlive.lock(); a && *a) (*callback)(current);
    });
    // Resetting must also stop the first delivery if it is still queued, which disconnecting alone
    // would not do; the flag covers that case.
    return ObserverToken([inner, alive] {
        *alive = false;
        inner->reset();
    });
}

}  // namespace

GroupSession::GroupSession(std::weak_ptr<GroupServiceCore> core, GroupSessionId id, std::string activity,
                           bool hostedHere, GroupParticipantId host, GroupParticipantId local, MainQueue& queue)
    : core_(std::move(core)), id_(id), activity_(std::move(activity)), hostedHere_(hostedHere), host_(host),
      local_(local), queue_(queue) {}

GroupSession::~GroupSession() {
    // An ended session has already been removed from the map. Erasing again could drop the entry
    // of a newer session offered under the same id.
    if (state_ == GroupSessionState::invalidated) return;
    if (auto core = core_.lock()) {
        core->sessions.erase(id_);
        if (core->transport) core->transport->leave(id_);
    }
}

ObserverToken GroupSession::observeActiveParticipants(std::function<void(const std::vector<GroupParticipantId>&)> observer) {
    return observeWithCurrent(queue_, participantsChanged_, participants_, std::move(observer));
}

ObserverToken GroupSession::observeState(std::function<void(GroupSessionState)> observer) {
    // The type is given explicitly because it cannot be deduced from a lambda passed as a
    // std::function.
    return observeWithCurrent<GroupSessionState>(
        queue_, stateChanged_, state_, [observer = std::move(observer)](const GroupSessionState& s) { observer(s); });
}

void GroupSession::join() {
    // Only a waiting session can join. Without a transport it stays waiting, so no observer sees a
    // join that was never requested.
    if (state_ != GroupSessionState::waiting) return;
    auto core = core_.lock();
    if (!core || !core->transport) return;
    core->transport->join(id_);
    setState(GroupSessionState::joined);
}

void GroupSession::leave() {
    if (state_ == GroupSessionState::invalidated) return;
    if (auto core = core_.lock()) {
        core->sessions.erase(id_);
        if (core->transport) core->transport->leave(id_);
    }
    setState(GroupSessionState::invalidated);
}

// Differs from leave only in the transport call. This object is finished either way; a later offer
// of the same id arrives as a new session.
void GroupSession::leaveForNow() {
    if (state_ == GroupSessionState::invalidated) return;
    if (auto core = core_.lock()) {
        core->sessions.erase(id_);
        if (core->transport) core->transport->leaveForNow(id_);
    }
    setState(GroupSessionState::invalidated);
}

// The transport has stopped by now, so it is not called. The reason is stored first, so it is
// readable as soon as the state says invalidated.
void GroupSession::end(std::string reason) {
    if (state_ == GroupSessionState::invalidated) return;
    endReason_ = std::move(reason);
    setState(GroupSessionState::invalidated);
}

// The state changes at once and observers hear of it from the queue. Each task carries its own
// value: join followed by leave before a drain still delivers joined, then invalidated. The weak
// pointer drops the news if the session has been destroyed.
void GroupSession::setState(GroupSessionState state) {
    if (state_ == state) return;
    state_ = state;
    queue_.post([weak = std::weak_ptr(stateChanged_), state] {
        if (auto callbacks = weak.lock()) callbacks->emit(state);
    });
}

// Unlike setState, this does not compare with the old value, so an unchanged list is reported
// again.
void GroupSession::setParticipants(std::vector<GroupParticipantId> participants) {
    participants_ = std::move(participants);
    queue_.post([weak = std::weak_ptr(participantsChanged_), value = participants_] {
        if (auto callbacks = weak.lock()) callbacks->emit(value);
    });
}

GroupSessionMessenger::GroupSessionMessenger(std::shared_ptr<GroupSession> session) : session_(std::move(session)) {}

bool GroupSessionMessenger::send(std::span<const uint8_t> payload) {
    if (!session_ || session_->state() != GroupSessionState::joined) return false;
    auto core = session_->core_.lock();
    if (!core || !core->transport) return false;
    // The bytes are copied, so the caller's buffer need only last for this call; the result is the
    // transport's own answer.
    return core->transport->send(session_->id(), std::vector<uint8_t>(payload.begin(), payload.end()));
}

bool GroupSessionMessenger::sendUnreliable(std::span<const uint8_t> payload) {
    if (!session_ || session_->state() != GroupSessionState::joined) return false;
    auto core = session_->core_.lock();
    if (!core || !core->transport) return false;
    return core->transport->sendUnreliable(session_->id(), std::vector<uint8_t>(payload.begin(), payload.end()));
}

ObserverToken GroupSessionMessenger::observeMessages(
    std::function<void(const std::vector<uint8_t>&, const GroupParticipantId&)> observer) {
    if (!session_) return {};
    // Nothing is replayed on connecting: messages emitted earlier are not seen.
    return session_->messageReceived_.connect(std::move(observer));
}

GroupSessionService::GroupSessionService(std::unique_ptr<GroupTransport> transport, std::string activityIdentifier,
                                         MainQueue& queue)
    : core_(std::make_shared<GroupServiceCore>(queue, transport->localParticipant())), transport_(std::move(transport)) {
    // Set before start, so that the core can already reach the transport when the first reports
    // are drained.
    core_->transport = transport_.get();
    transport_->start(std::move(activityIdentifier), core_);
}

GroupSessionService::~GroupSessionService() {
    // Cleared first, so that a session released from here on does not call into a transport that
    // is being destroyed.
    core_->transport = nullptr;
    transport_.reset();
    // Sessions still held elsewhere are over; nobody is told, as their owners go with the service.
    for (auto& [id, weak] : core_->sessions) {
        // Written directly instead of through setState, which would post to observers. It also
        // makes the session's destructor return early, so it cannot erase from the map during this
        // loop.
        if (auto session = weak.lock()) session->state_ = GroupSessionState::invalidated;
    }
}

std::unique_ptr<GroupSessionService> GroupSessionService::fromEnvironment(std::string activityIdentifier,
                                                                          MainQueue& queue) {
    return std::make_unique<GroupSessionService>(
        std::make_unique<NetworkGroupTransport>(NetworkGroupConfig::fromEnvironment()), std::move(activityIdentifier),
        queue);
}

std::optional<GroupDisabledReason> GroupSessionService::disabledReason() const { return transport_->disabledReason(); }

GroupActivationResult GroupSessionService::prepareForActivation() const {
    return transport_->isEnabled() ? GroupActivationResult::activationPreferred
                                   : GroupActivationResult::activationDisabled;
}

// A disabled transport is reported first with code 10, a stopped one with code 12. The stop reason
// is set by a queued task, so a stop counts here only once that task has run.
void GroupSessionService::activate(std::string activity, bool admission) {
    if (const auto disabled = transport_->disabledReason()) throw DomainError("plat.groupsession", 10, disabled->text);
    if (core_->stopReason) throw DomainError("plat.groupsession", 12, *core_->stopReason);
    transport_->host(std::move(activity), admission);
}

ObserverToken GroupSessionService::observeSessions(std::function<void(std::shared_ptr<GroupSession>)> observer) {
    return core_->offered.connect(std::move(observer));
}

GroupParticipantId GroupSessionService::localParticipant() const { return core_->local; }

const std::optional<std::string>& GroupSessionService::stopReason() const { return core_->stopReason; }

}  // namespace plat
