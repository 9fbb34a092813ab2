#pragma once
// The group transport over the local network.
// - Discovery: a host announces each session it hosts by UDP multicast (TTL 1, so it stays on the
//   local network), sealed with the group's discovery key and numbered per sender so replayed
//   datagrams are dropped.
// - Joining: a key holder that hears an announcement connects to the host over TCP; both sides
//   prove the key by a challenge-response over fresh nonces before anything else, and the session is
//   offered to the application only then. Every record after that is AES-GCM sealed with keys bound
//   to that handshake, its sequence number being the nonce.
// - The host relays: members send to the host, which delivers to its own application and forwards
//   to every other joined member, so each sender's messages arrive in order.
// - Datagrams: each side of an established connection tells the other, inside the sealed stream, the
//   UDP port and channel number to send datagrams to; datagrams are sealed with their own keys bound
//   to the same handshake and are accepted only from the connection's peer address. The host relays
//   them as it relays messages.
// - Admission: a session hosted with admission asks the application about each join; a declined or
//   unanswered joiner closes its connection and may connect again after a short pause.
// - Anything malformed, unauthenticated or oversized closes the connection or is dropped; nothing is
//   logged. One thread does all socket work; the public operations only queue commands for it.
// - A failure of that thread (a system call or an allocation) stops the transport with a reason:
//   the sink hears it through transportStopped, host() throws it, send() refuses.

#include "Platform/GroupSession/GroupCrypto.hpp"
#include "Platform/GroupSession/GroupTransport.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace plat {

struct NetworkGroupConfig {
    std::string groupKey;
    std::string multicastGroup = "239.255.86.77";
    uint16_t discoveryPort = 47931;
    // The network card to announce on, listen on and join the group on: its name ("eth0", "lo") or
    // one of this machine's IPv4 addresses. Nothing lets the system choose; "lo" or "127.0.0.1" keeps
    // everything on this machine.
    std::optional<std::string> networkInterface;
    std::chrono::milliseconds announceInterval{1000};
    std::chrono::milliseconds handshakeTimeout{5000};
    // How long a joiner waits for the host's admission before it gives up.
    std::chrono::milliseconds joinTimeout{10000};
    uint32_t keyStretchRounds = GroupKeyring::kDefaultStretchRounds;

    // VELLAMOOR_GROUP_KEY, VELLAMOOR_GROUP_PORT and VELLAMOOR_GROUP_INTERFACE as they are set. A port
    // that does not parse, or an interface that names no card, leaves the configuration unusable (the
    // transport is then disabled, and says why).
    static NetworkGroupConfig fromEnvironment();
    // Why the configuration cannot be used, naming the setting as the environment names it; nothing
    // when it can. The network card is looked up on this machine as it is now.
    std::optional<GroupDisabledReason> problem() const;
    bool isUsable() const { return !problem(); }
};

class NetworkGroupTransport final : public GroupTransport {
public:
    explicit NetworkGroupTransport(NetworkGroupConfig config);
    ~NetworkGroupTransport() override;

    bool isEnabled() const override;
    std::optional<GroupDisabledReason> disabledReason() const override;
    GroupParticipantId localParticipant() const override;
    void start(std::string activityIdentifier, std::shared_ptr<GroupTransportSink> sink) override;
    GroupSessionId host(std::string activity, bool admission = false) override;
    void answerJoin(const GroupSessionId& session, const GroupParticipantId& participant, bool admit) override;
    void join(const GroupSessionId& session) override;
    void leave(const GroupSessionId& session) override;
    void leaveForNow(const GroupSessionId& session) override;
    bool send(const GroupSessionId& session, std::vector<uint8_t> payload) override;
    bool sendUnreliable(const GroupSessionId& session, std::vector<uint8_t> payload) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat
