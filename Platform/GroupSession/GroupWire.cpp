// Writers and checked readers of every byte form the group transport sends: the sealed discovery
// datagram, the handshake records, sealed stream records and their frames, and sealed datagrams; one
// file so that each form's writer and reader sit side by side.
#include "Platform/GroupSession/GroupWire.hpp"

#include "Platform/Core/ByteIO.hpp"
#include "Platform/Core/DomainError.hpp"

#include <algorithm>
#include <cstring>

namespace plat::groupwire {
namespace {

// The fourth letter tells the three forms apart, so a reader drops another form's bytes before it
// tries a key.
constexpr std::array<uint8_t, 4> kAnnouncementMagic = {'V', 'G', 'S', 'A'};
constexpr std::array<uint8_t, 4> kHandshakeMagic = {'V', 'G', 'S', 'H'};
constexpr std::array<uint8_t, 4> kDatagramMagic = {'V', 'G', 'S', 'D'};
constexpr uint8_t kVersion = 1;
// Magic, version and nonce, 17 bytes sent in the clear. They are also the associated data of the
// seal, so changing any of them makes opening fail.
constexpr size_t kAnnouncementHeader = 4 + 1 + 12;

// The first byte of every frame on the wire. encodeFrame and decodeFrame both depend on these
// values, so changing one breaks peers that still use the old number.
enum FrameType : uint8_t { kJoin = 1, kParticipants = 2, kMessage = 3, kEndpoint = 4, kDeclined = 5 };

void writeId(ByteWriter& w, const GroupId& id) { w.writeBytes(id.bytes); }

std::optional<GroupId> readId(ByteReader& r) {
    auto bytes = r.bytes(16);
    if (!bytes) return std::nullopt;
    GroupId id;
    std::copy(bytes->begin(), bytes->end(), id.bytes.begin());
    return id;
}

// Fills the whole array or, when fewer than N bytes are left, returns false and leaves it as it
// was.
template <size_t N>
bool readArray(ByteReader& r, std::array<uint8_t, N>& out) {
    auto bytes = r.bytes(N);
    if (!bytes) return false;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return true;
}

}  // namespace

// The limits are checked first because the lengths are narrowed below: 128 fits the u8 and 1024
// the u16, so neither cast can cut a length short.
std::vector<uint8_t> sealAnnouncement(const GroupSecret& discoveryKey, const Announcement& a) {
    if (a.activityIdentifier.size() > kMaxActivityIdentifier || a.activity.size() > kMaxActivity) {
        throw DomainError("plat.groupsession", 2, "announcement field too long");
    }
    ByteWriter body;
    writeId(body, a.sender);
    body.write<uint64_t>(a.sequence);
    writeId(body, a.session);
    body.write<uint16_t>(a.port);
    body.write<uint8_t>(static_cast<uint8_t>(a.activityIdentifier.size()));
    body.writeText(a.activityIdentifier);
    body.write<uint16_t>(static_cast<uint16_t>(a.activity.size()));
    body.writeText(a.activity);

    // Every member of the group seals with the same discovery key and no shared counter exists, so
    // the nonce is drawn at random. AES-GCM must not see the same nonce twice under one key.
    GroupNonce nonce{};
    groupcrypto::randomBytes(nonce);
    ByteWriter out;
    out.writeBytes(kAnnouncementMagic);
    out.write<uint8_t>(kVersion);
    out.writeBytes(nonce);
    // Taken and used before the sealed bytes are appended, so the associated data is exactly the
    // 17 header bytes that openAnnouncement passes.
    const auto header = out.bytes();
    const auto sealed = groupcrypto::seal(discoveryKey, nonce, header, body.bytes());
    out.writeBytes(sealed);
    return std::move(out).take();
}

std::optional<Announcement> openAnnouncement(const GroupSecret& discoveryKey, std::span<const uint8_t> datagram) {
    // This check comes first because the fixed offsets below, up to byte 17, rely on it.
    if (datagram.size() < kAnnouncementHeader + kGroupTagSize || datagram.size() > kMaxDatagram) return std::nullopt;
    if (!std::equal(kAnnouncementMagic.begin(), kAnnouncementMagic.end(), datagram.begin())) return std::nullopt;
    if (datagram[4] != kVersion) return std::nullopt;
    GroupNonce nonce{};
    std::copy(datagram.begin() + 5, datagram.begin() + 17, nonce.begin());
    auto plain = groupcrypto::open(discoveryKey, nonce, datagram.first(kAnnouncementHeader),
                                   datagram.subspan(kAnnouncementHeader));
    if (!plain) return std::nullopt;

    // The body is authentic from here on, but its lengths are still checked: a holder of the key
    // could have written a malformed one.
    ByteReader r(*plain);
    Announcement a;
    auto sender = readId(r);
    auto sequence = r.read<uint64_t>();
    auto session = readId(r);
    auto port = r.read<uint16_t>();
    auto idLength = r.read<uint8_t>();
    if (!sender || !sequence || !session || !port || !idLength || *idLength > kMaxActivityIdentifier) {
        return std::nullopt;
    }
    auto id = r.bytes(*idLength);
    if (!id) return std::nullopt;
    auto activityLength = r.read<uint16_t>();
    if (!activityLength || *activityLength > kMaxActivity) return std::nullopt;
    auto activity = r.bytes(*activityLength);
    // The fields must fill the body exactly. With a 3-byte identifier and a 5-byte activity that
    // is 16 + 8 + 16 + 2 + 1 + 3 + 2 + 5 = 53 bytes; one more is refused. Port 0 is refused too,
    // as nobody can connect to it.
    if (!activity || !r.atEnd() || *port == 0) return std::nullopt;
    a.sender = *sender;
    a.sequence = *sequence;
    a.session = *session;
    a.port = *port;
    a.activityIdentifier.assign(id->begin(), id->end());
    a.activity.assign(activity->begin(), activity->end());
    return a;
}

// Always 4 + 1 + 16 + 16 + 32 = 69 bytes, which fits kMaxHandshakeRecord.
std::vector<uint8_t> encodeClientHello(const ClientHello& hello) {
    ByteWriter w;
    w.writeBytes(kHandshakeMagic);
    w.write<uint8_t>(kVersion);
    writeId(w, hello.session);
    writeId(w, hello.client);
    w.writeBytes(hello.clientNonce);
    return std::move(w).take();
}

std::optional<ClientHello> decodeClientHello(std::span<const uint8_t> body) {
    ByteReader r(body);
    std::array<uint8_t, 4> magic{};
    if (!readArray(r, magic) || magic != kHandshakeMagic) return std::nullopt;
    auto version = r.read<uint8_t>();
    if (!version || *version != kVersion) return std::nullopt;
    ClientHello hello;
    auto session = readId(r);
    auto client = readId(r);
    // The fields are read in wire order, and atEnd comes last so that trailing bytes are refused.
    if (!session || !client || !readArray(r, hello.clientNonce) || !r.atEnd()) return std::nullopt;
    hello.session = *session;
    hello.client = *client;
    return hello;
}

// Always 16 + 32 + 32 = 80 bytes. There is no magic or version here, since the client hello has
// already settled both.
std::vector<uint8_t> encodeHostHello(const HostHello& hello) {
    ByteWriter w;
    writeId(w, hello.host);
    w.writeBytes(hello.hostNonce);
    w.writeBytes(hello.hostMac);
    return std::move(w).take();
}

std::optional<HostHello> decodeHostHello(std::span<const uint8_t> body) {
    ByteReader r(body);
    HostHello hello;
    auto host = readId(r);
    if (!host || !readArray(r, hello.hostNonce) || !readArray(r, hello.hostMac) || !r.atEnd()) return std::nullopt;
    hello.host = *host;
    return hello;
}

// Both ends must build these bytes identically or their MACs differ. Every field has a fixed
// length, 117 bytes in all, so no separators are needed. The two nonces tie the MACs to this one
// handshake.
std::vector<uint8_t> handshakeTranscript(const ClientHello& client, const GroupParticipantId& host,
                                         const HandshakeNonce& hostNonce) {
    ByteWriter w;
    w.writeText("VGSH1");
    writeId(w, client.session);
    writeId(w, client.client);
    w.writeBytes(client.clientNonce);
    writeId(w, host);
    w.writeBytes(hostNonce);
    return std::move(w).take();
}

// The role makes the host's MAC differ from the client's over the same transcript, so neither can
// be sent back as the other. The zero byte marks where the role ends and the transcript begins.
HandshakeMac handshakeMac(const GroupSecret& handshakeKey, std::string_view role, std::span<const uint8_t> transcript) {
    ByteWriter w;
    w.writeText(role);
    w.write<uint8_t>(0);
    w.writeBytes(transcript);
    return groupcrypto::hmacSha256(handshakeKey, w.bytes());
}

std::vector<uint8_t> record(std::span<const uint8_t> body) {
    ByteWriter w;
    w.reserve(4 + body.size());
    // Little-endian, and not counting itself: a 69-byte hello is preceded by 45 00 00 00 in hex.
    w.write<uint32_t>(static_cast<uint32_t>(body.size()));
    w.writeBytes(body);
    return std::move(w).take();
}

// Takes at most one record per call, so a caller repeats it until needMore, as one append may
// bring several. needMore and tooLarge consume nothing.
RecordReader::Status RecordReader::next(size_t maxBody, std::vector<uint8_t>& body, std::array<uint8_t, 4>& lengthBytes) {
    if (buffered() < 4) return Status::needMore;
    ByteReader r(std::span<const uint8_t>(buffer_).subspan(consumed_));
    const uint32_t length = *r.read<uint32_t>();
    // Refused on the length alone, before the body arrives, so a peer cannot make the buffer fill
    // up by announcing a huge record.
    if (length > maxBody) return Status::tooLarge;
    auto bytes = r.bytes(length);
    if (!bytes) return Status::needMore;
    // The raw length bytes are handed out because openRecord needs them as associated data. Both
    // copies are made before the compaction below, which changes the buffer.
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_ + 4), lengthBytes.begin());
    body.assign(bytes->begin(), bytes->end());
    consumed_ += 4 + length;
    // Compact once the consumed prefix dominates, so the buffer does not grow without bound.
    if (consumed_ == buffer_.size()) {
        buffer_.clear();
        consumed_ = 0;
    } else if (consumed_ > 64 * 1024 && consumed_ * 2 > buffer_.size()) {
        // With 70000 of 100000 bytes consumed, the remaining 30000 move to the front. With 70000
        // of 200000 nothing moves yet, which keeps the cost of moving small against the bytes
        // already read.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
        consumed_ = 0;
    }
    return Status::record;
}

// Four zero bytes, then the sequence number in big-endian order, unlike the integers on the wire:
// number 258 gives 1 in byte 10 and 2 in byte 11. The nonce is never sent; each end derives it
// from its own count.
GroupNonce RecordCipher::nextNonce() const {
    GroupNonce nonce{};
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(sequence_ >> (56 - 8 * i));
    return nonce;
}

std::vector<uint8_t> RecordCipher::sealRecord(std::span<const uint8_t> plaintext) {
    // The length covers the tag as well, because RecordReader must know how many bytes follow on
    // the wire.
    const uint32_t length = static_cast<uint32_t>(plaintext.size() + kGroupTagSize);
    ByteWriter w;
    w.write<uint32_t>(length);
    const auto lengthBytes = w.bytes();
    const auto sealed = groupcrypto::seal(key_, nextNonce(), lengthBytes, plaintext);
    // Each number is used for one record only. Sealing twice under the same number would repeat a
    // nonce under the same key.
    ++sequence_;
    w.writeBytes(sealed);
    return std::move(w).take();
}

std::optional<std::vector<uint8_t>> RecordCipher::openRecord(const std::array<uint8_t, 4>& lengthBytes,
                                                             std::span<const uint8_t> body) {
    auto plain = groupcrypto::open(key_, nextNonce(), lengthBytes, body);
    // The count moves only on success, so both ends stay in step. If record 3 went missing, record
    // 4 would be tried with nonce 3 and fail, and so would every later one; the stream cannot
    // recover from a failure.
    if (plain) ++sequence_;
    return plain;
}

std::vector<uint8_t> encodeFrame(const Frame& frame) {
    ByteWriter w;
    if (std::holds_alternative<JoinFrame>(frame)) {
        w.write<uint8_t>(kJoin);
    } else if (const auto* p = std::get_if<ParticipantsFrame>(&frame)) {
        // A list longer than 64 is cut to its first 64 entries without an error, since decodeFrame
        // refuses a larger count.
        const size_t count = std::min(p->participants.size(), kMaxParticipants);
        w.write<uint8_t>(kParticipants);
        w.write<uint8_t>(static_cast<uint8_t>(count));
        for (size_t i = 0; i < count; ++i) writeId(w, p->participants[i]);
    } else if (const auto* e = std::get_if<EndpointFrame>(&frame)) {
        w.write<uint8_t>(kEndpoint);
        w.write<uint16_t>(e->udpPort);
        w.write<uint64_t>(e->channel);
    } else if (std::holds_alternative<DeclinedFrame>(frame)) {
        w.write<uint8_t>(kDeclined);
    } else {
        const auto& m = std::get<MessageFrame>(frame);
        // At the limit the frame is 1 + 16 + 61440 bytes, which with the tag is exactly
        // kMaxRecordBody.
        if (m.payload.size() > kMaxMessagePayload) throw DomainError("plat.groupsession", 3, "message too large");
        w.write<uint8_t>(kMessage);
        writeId(w, m.sender);
        w.writeBytes(m.payload);
    }
    return std::move(w).take();
}

// The result stays empty unless a case accepts the whole body, so a break without emplace means
// the frame is refused.
std::optional<Frame> decodeFrame(std::span<const uint8_t> plaintext) {
    ByteReader r(plaintext);
    std::optional<Frame> out;
    auto type = r.read<uint8_t>();
    if (!type) return out;
    switch (*type) {
        case kJoin:
            if (r.atEnd()) out.emplace(std::in_place_type<JoinFrame>);
            break;
        case kParticipants: {
            auto count = r.read<uint8_t>();
            // The exact size check is what allows readId to be dereferenced unchecked in the loop:
            // a count of 3 needs 48 bytes left, no more and no fewer.
            if (!count || *count > kMaxParticipants || r.remaining() != size_t(*count) * 16) break;
            std::vector<GroupParticipantId> ids;
            for (uint8_t i = 0; i < *count; ++i) ids.push_back(*readId(r));
            out.emplace(std::in_place_type<ParticipantsFrame>, ParticipantsFrame{std::move(ids)});
            break;
        }
        case kMessage: {
            auto sender = readId(r);
            if (!sender || r.remaining() > kMaxMessagePayload) break;
            // The payload carries no length of its own; it is whatever follows the sender.
            auto rest = r.bytes(r.remaining());
            out.emplace(std::in_place_type<MessageFrame>,
                        MessageFrame{*sender, std::vector<uint8_t>(rest->begin(), rest->end())});
            break;
        }
        case kEndpoint: {
            auto port = r.read<uint16_t>();
            auto channel = r.read<uint64_t>();
            if (port && channel && r.atEnd()) out.emplace(std::in_place_type<EndpointFrame>, EndpointFrame{*port, *channel});
            break;
        }
        case kDeclined:
            if (r.atEnd()) out.emplace(std::in_place_type<DeclinedFrame>);
            break;
        default:
            break;
    }
    return out;
}

namespace {

// The same layout as RecordCipher::nextNonce, but the number comes from the datagram itself, since
// datagrams may be lost and a count kept by the receiver would drift.
GroupNonce datagramNonce(uint64_t sequence) {
    GroupNonce nonce{};
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(sequence >> (56 - 8 * i));
    return nonce;
}

}  // namespace

// Reads bytes 5 to 12 without a key, so the channel is unproven and serves only to pick a
// connection. DatagramCipher::open then authenticates it as part of the header.
std::optional<uint64_t> datagramChannel(std::span<const uint8_t> datagram) {
    if (datagram.size() < kDatagramHeader + kGroupTagSize || datagram.size() > kMaxSealedDatagram) return std::nullopt;
    if (!std::equal(kDatagramMagic.begin(), kDatagramMagic.end(), datagram.begin()) || datagram[4] != kVersion) {
        return std::nullopt;
    }
    ByteReader r(datagram.subspan(5, 8));
    return r.read<uint64_t>();
}

// The caller keeps the plaintext within 1 + 16 + 1200 bytes; the size is not checked here, and
// open refuses a longer datagram.
std::vector<uint8_t> DatagramCipher::seal(uint64_t channel, std::span<const uint8_t> plaintext) {
    ByteWriter w;
    w.reserve(kDatagramHeader + plaintext.size() + kGroupTagSize);
    w.writeBytes(kDatagramMagic);
    w.write<uint8_t>(kVersion);
    w.write<uint64_t>(channel);
    // Incremented before use, so the first datagram is number 1. The opener starts with 0 as its
    // highest and would refuse a 0.
    w.write<uint64_t>(++sent_);
    const auto header = w.bytes();
    const auto sealed = groupcrypto::seal(key_, datagramNonce(sent_), header, plaintext);
    w.writeBytes(sealed);
    return std::move(w).take();
}

std::optional<std::vector<uint8_t>> DatagramCipher::open(std::span<const uint8_t> datagram) {
    // Checks size, magic and version again, which also makes the fixed offsets and the dereference
    // below valid.
    if (!datagramChannel(datagram)) return std::nullopt;
    ByteReader r(datagram.subspan(13, 8));
    const uint64_t sequence = *r.read<uint64_t>();
    // After 7 has been opened, 5 and a second 7 are dropped and 9 is accepted; an 8 that arrives
    // after 9 is dropped as late.
    if (sequence <= highestOpened_) return std::nullopt;
    auto plain = groupcrypto::open(key_, datagramNonce(sequence), datagram.first(kDatagramHeader),
                                   datagram.subspan(kDatagramHeader));
    // Raised only once the tag has proved the number. Otherwise a damaged or forged datagram with
    // a huge number would shut out all the real ones after it.
    if (plain) highestOpened_ = sequence;
    return plain;
}

}  // namespace plat::groupwire
