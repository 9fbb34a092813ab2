#pragma once
// The byte forms of the network group transport. Every reader checks lengths before it reads and
// gives nothing on anything malformed, truncated, oversized or failing authentication.
//
// Discovery datagram (UDP multicast), sealed with the group's discovery key:
//   "VGSA" | version 1 | nonce[12] | AES-GCM( sender[16] | sequence u64 | session[16] | port u16 |
//                                             idLength u8 | activityIdentifier | activityLength u16 | activity )
// Stream (TCP), every record is  length u32 | body.  The handshake records are plain:
//   client hello  "VGSH" | version 1 | session[16] | client[16] | clientNonce[32]
//   host hello    host[16] | hostNonce[32] | HMAC(handshakeKey, "host" | transcript)
//   client proof  HMAC(handshakeKey, "client" | transcript)
// after which every body is AES-GCM with a per-direction traffic key, the nonce being the record's
// sequence number (so a replayed, dropped or reordered record fails to open) and the length as AAD:
//   join 1 | participants 2, count u8, ids | message 3, sender[16], payload |
//   endpoint 4, udpPort u16, channel u64 (where and under which number to send datagrams) | declined 5
// Datagram (UDP, beside an established stream, for messages that may be lost), sealed with the
// connection's per-direction datagram key; its sequence number is the nonce and only grows, so a
// replayed or late datagram is dropped:
//   "VGSD" | version 1 | channel u64 | sequence u64 | AES-GCM( message frame )
// All integers are little-endian.

#include "Platform/GroupSession/GroupCrypto.hpp"
#include "Platform/GroupSession/GroupTypes.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace plat::groupwire {

inline constexpr size_t kMaxActivityIdentifier = 128;
inline constexpr size_t kMaxActivity = 1024;
inline constexpr size_t kMaxMessagePayload = 60 * 1024;
inline constexpr size_t kMaxParticipants = 64;
inline constexpr size_t kMaxHandshakeRecord = 128;
inline constexpr size_t kMaxRecordBody = 1 + 16 + kMaxMessagePayload + kGroupTagSize;
// A datagram's message stays within one Ethernet frame.
inline constexpr size_t kMaxDatagramPayload = 1200;
inline constexpr size_t kDatagramHeader = 4 + 1 + 8 + 8;
inline constexpr size_t kMaxSealedDatagram = kDatagramHeader + 1 + 16 + kMaxDatagramPayload + kGroupTagSize;
inline constexpr size_t kMaxDatagram = 4 + 1 + 12 + 16 + 8 + 16 + 2 + 1 + kMaxActivityIdentifier + 2 + kMaxActivity +
                                       kGroupTagSize;

struct Announcement {
    GroupParticipantId sender;
    uint64_t sequence = 0;
    GroupSessionId session;
    uint16_t port = 0;
    std::string activityIdentifier;
    std::string activity;
    bool operator==(const Announcement&) const = default;
};

// Throws DomainError when a field is over its limit (a programming error of the caller).
std::vector<uint8_t> sealAnnouncement(const GroupSecret& discoveryKey, const Announcement& announcement);
std::optional<Announcement> openAnnouncement(const GroupSecret& discoveryKey, std::span<const uint8_t> datagram);

using HandshakeNonce = std::array<uint8_t, 32>;
using HandshakeMac = std::array<uint8_t, 32>;

struct ClientHello {
    GroupSessionId session;
    GroupParticipantId client;
    HandshakeNonce clientNonce{};
};
struct HostHello {
    GroupParticipantId host;
    HandshakeNonce hostNonce{};
    HandshakeMac hostMac{};
};

std::vector<uint8_t> encodeClientHello(const ClientHello& hello);
std::optional<ClientHello> decodeClientHello(std::span<const uint8_t> body);
std::vector<uint8_t> encodeHostHello(const HostHello& hello);
std::optional<HostHello> decodeHostHello(std::span<const uint8_t> body);

std::vector<uint8_t> handshakeTranscript(const ClientHello& client, const GroupParticipantId& host,
                                         const HandshakeNonce& hostNonce);
HandshakeMac handshakeMac(const GroupSecret& handshakeKey, std::string_view role,
                          std::span<const uint8_t> transcript);

// Prefixes a body with its u32 length.
std::vector<uint8_t> record(std::span<const uint8_t> body);

// Splits a byte stream into records; a record announcing more than `maxBody` bytes is an error.
class RecordReader {
public:
    void append(std::span<const uint8_t> bytes) { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }
    enum class Status { record, needMore, tooLarge };
    // On `record`, `body` holds the record's body and `lengthBytes` its 4 length bytes.
    Status next(size_t maxBody, std::vector<uint8_t>& body, std::array<uint8_t, 4>& lengthBytes);
    size_t buffered() const { return buffer_.size() - consumed_; }

private:
    std::vector<uint8_t> buffer_;
    size_t consumed_ = 0;
};

// Seals or opens the records of one direction of a connection, numbering them from 0.
class RecordCipher {
public:
    explicit RecordCipher(const GroupSecret& key) : key_(key) {}
    ~RecordCipher() { groupcrypto::wipe(key_); }
    RecordCipher(const RecordCipher&) = delete;
    RecordCipher& operator=(const RecordCipher&) = delete;

    std::vector<uint8_t> sealRecord(std::span<const uint8_t> plaintext);
    std::optional<std::vector<uint8_t>> openRecord(const std::array<uint8_t, 4>& lengthBytes,
                                                   std::span<const uint8_t> body);

private:
    GroupNonce nextNonce() const;
    GroupSecret key_;
    uint64_t sequence_ = 0;
};

struct JoinFrame {};
struct ParticipantsFrame {
    std::vector<GroupParticipantId> participants;
};
struct MessageFrame {
    GroupParticipantId sender;
    std::vector<uint8_t> payload;
};
struct EndpointFrame {
    uint16_t udpPort = 0;
    uint64_t channel = 0;
};
struct DeclinedFrame {};
using Frame = std::variant<JoinFrame, ParticipantsFrame, MessageFrame, EndpointFrame, DeclinedFrame>;

std::vector<uint8_t> encodeFrame(const Frame& frame);
std::optional<Frame> decodeFrame(std::span<const uint8_t> plaintext);

// The channel a datagram names, read before any key is chosen; nothing when it cannot be a datagram.
std::optional<uint64_t> datagramChannel(std::span<const uint8_t> datagram);

// Seals or opens the datagrams of one direction of a connection. The sender numbers them from 1; the
// opener accepts only numbers above the highest it has opened.
class DatagramCipher {
public:
    explicit DatagramCipher(const GroupSecret& key) : key_(key) {}
    ~DatagramCipher() { groupcrypto::wipe(key_); }
    DatagramCipher(const DatagramCipher&) = delete;
    DatagramCipher& operator=(const DatagramCipher&) = delete;

    std::vector<uint8_t> seal(uint64_t channel, std::span<const uint8_t> plaintext);
    std::optional<std::vector<uint8_t>> open(std::span<const uint8_t> datagram);

private:
    GroupSecret key_;
    uint64_t sent_ = 0;
    uint64_t highestOpened_ = 0;
};

}  // namespace plat::groupwire
