#pragma once
// An in-process stand-in for the network: transports made on one hub with the same group key see
// each other's sessions; other keys see nothing. Used by unit tests; keeps the GroupTransport
// contract, delivering synchronously to the sinks (which post to their main queue).

#include "Platform/GroupSession/GroupTransport.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

class InProcessGroupHub {
public:
    static std::shared_ptr<InProcessGroupHub> make() { return std::shared_ptr<InProcessGroupHub>(new InProcessGroupHub()); }

private:
    InProcessGroupHub() = default;
    friend class InProcessGroupTransport;

    struct Endpoint {
        GroupParticipantId id;
        std::string key;
        std::string activityIdentifier;
        std::weak_ptr<GroupTransportSink> sink;
    };
    struct Session {
        GroupParticipantId host;
        std::string key;
        std::string activityIdentifier;
        std::string activity;
        std::vector<GroupParticipantId> offeredTo;
        std::vector<GroupParticipantId> joined;
        bool admission = false;
        std::vector<GroupParticipantId> asking;
    };

    void offerTo(const Endpoint& endpoint, const GroupSessionId& id, const Session& session, bool hostedHere);
    void announceParticipants(const GroupSessionId& id, const Session& session);
    std::shared_ptr<GroupTransportSink> sinkOf(const GroupParticipantId& id) const;

    mutable std::mutex mutex_;
    std::map<GroupParticipantId, Endpoint> endpoints_;
    std::map<GroupSessionId, Session> sessions_;
};

class InProcessGroupTransport final : public GroupTransport {
public:
    // An empty key gives a disabled transport, as the network one without a key.
    InProcessGroupTransport(std::shared_ptr<InProcessGroupHub> hub, std::string groupKey);
    ~InProcessGroupTransport() override;

    bool isEnabled() const override { return !key_.empty(); }
    GroupParticipantId localParticipant() const override { return self_; }
    void start(std::string activityIdentifier, std::shared_ptr<GroupTransportSink> sink) override;
    GroupSessionId host(std::string activity, bool admission = false) override;
    void answerJoin(const GroupSessionId& session, const GroupParticipantId& participant, bool admit) override;
    void join(const GroupSessionId& session) override;
    void leave(const GroupSessionId& session) override;
    bool send(const GroupSessionId& session, std::vector<uint8_t> payload) override;
    // Nothing is lost in process: the same as send, within the datagram limit.
    bool sendUnreliable(const GroupSessionId& session, std::vector<uint8_t> payload) override;

    // Behaves as a network transport whose thread failed: leaves every session (the others see it
    // leave), tells its sink transportStopped once, and hosts, joins and sends nothing afterwards.
    void stop(std::string reason);

private:
    // Takes this endpoint off the hub and leaves every session it was offered.
    void withdraw();

    std::shared_ptr<InProcessGroupHub> hub_;
    std::string key_;
    GroupParticipantId self_;
    std::string activityIdentifier_;
    std::atomic<bool> stopped_{false};
};

}  // namespace plat
