// The group-session wire records: every reader of a peer's bytes gets the input, and whatever one of
// them reads its writer writes back to the same bytes. The announcement reader gets the input twice:
// as a datagram (a forged one fails authentication) and sealed with the test key as the body a group
// member could send, which reaches the parser behind the authentication.

#include "FuzzTarget.hpp"

#include "Platform/GroupSession/GroupWire.hpp"

#include <algorithm>
#include <variant>

namespace {

using namespace plat::groupwire;

constexpr plat::GroupSecret kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr size_t kHeaderBytes = 4 + 1 + 12;

std::vector<uint8_t> sealedAsBody(std::span<const uint8_t> body) {
    std::vector<uint8_t> datagram = {'V', 'G', 'S', 'A', 1};
    const plat::GroupNonce nonce{};
    datagram.insert(datagram.end(), nonce.begin(), nonce.end());
    const auto sealed = plat::groupcrypto::seal(kKey, nonce, datagram, body);
    datagram.insert(datagram.end(), sealed.begin(), sealed.end());
    return datagram;
}

void checkAnnouncement(std::span<const uint8_t> datagram) {
    const auto announcement = openAnnouncement(kKey, datagram);
    if (!announcement) return;
    vellamfuzz::check(openAnnouncement(kKey, sealAnnouncement(kKey, *announcement)) == announcement,
                      "announcement does not survive its writer");
}

bool sameBytes(const std::vector<uint8_t>& written, std::span<const uint8_t> read) {
    return std::equal(written.begin(), written.end(), read.begin(), read.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vellamfuzz::check;
    const std::span<const uint8_t> input(data, size);

    checkAnnouncement(input);
    checkAnnouncement(sealedAsBody(input));

    if (const auto hello = decodeClientHello(input)) {
        check(sameBytes(encodeClientHello(*hello), input), "client hello does not survive its writer");
    }
    if (const auto hello = decodeHostHello(input)) {
        check(sameBytes(encodeHostHello(*hello), input), "host hello does not survive its writer");
    }
    if (const auto frame = decodeFrame(input)) {
        check(sameBytes(encodeFrame(*frame), input), "frame does not survive its writer");
    }

    // A datagram: its channel is read only from a whole header, one that opens never opens twice, and a
    // datagram the writer sealed over the input opens once, to the input.
    if (datagramChannel(input)) check(size >= kDatagramHeader + plat::kGroupTagSize, "channel read from a short datagram");
    DatagramCipher datagrams(kKey);
    if (datagrams.open(input)) check(!datagrams.open(input).has_value(), "a datagram opened twice");
    if (size <= kMaxDatagramPayload) {
        DatagramCipher sender(kKey);
        const auto sealed = sender.seal(7, input);
        check(datagramChannel(sealed) == 7u, "a sealed datagram names another channel");
        DatagramCipher receiver(kKey);
        check(receiver.open(sealed) == std::vector<uint8_t>(input.begin(), input.end()), "a sealed datagram does not open");
        check(!receiver.open(sealed).has_value(), "a datagram opened twice");
    }

    // The stream as it arrives, a few bytes at a time: records are cut at their lengths, and a record
    // over the limit stops the stream. Each record body then meets the opener, which cannot be fooled.
    RecordReader reader;
    RecordCipher opener(kKey);
    std::vector<uint8_t> body;
    std::array<uint8_t, 4> lengthBytes{};
    size_t consumed = 0;
    for (size_t at = 0; at < size; at += 7) {
        reader.append(input.subspan(at, std::min<size_t>(7, size - at)));
        RecordReader::Status status;
        while ((status = reader.next(kMaxRecordBody, body, lengthBytes)) == RecordReader::Status::record) {
            check(body.size() <= kMaxRecordBody, "record over the limit");
            consumed += 4 + body.size();
            check(!opener.openRecord(lengthBytes, body).has_value(), "a record opened without the key's seal");
        }
        if (status == RecordReader::Status::tooLarge) break;
        check(consumed + reader.buffered() == std::min(size, at + 7), "record reader lost or made bytes");
    }
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    plat::GroupId a, b;
    for (uint8_t i = 0; i < 16; ++i) {
        a.bytes[i] = i;
        b.bytes[i] = static_cast<uint8_t>(0xf0 | i);
    }
    std::vector<Input> out;
    // Announcement bodies, as the writer seals them.
    for (const Announcement& announcement : {Announcement{a, 1, b, 47931, "com.drumveil.vellamoor.tabletop2p",
                                                          "{\"initialSeed\":7,\"ruleset\":\"Classic\"}"},
                                             Announcement{b, UINT64_MAX, a, 1, "", ""}}) {
        const auto datagram = sealAnnouncement(kKey, announcement);
        out.push_back(datagram);
        plat::GroupNonce nonce{};
        std::copy(datagram.begin() + 5, datagram.begin() + kHeaderBytes, nonce.begin());
        const auto body = plat::groupcrypto::open(kKey, nonce, std::span(datagram).first(kHeaderBytes),
                                                  std::span(datagram).subspan(kHeaderBytes));
        if (body) out.push_back(*body);
    }
    ClientHello client{b, a, {}};
    client.clientNonce.fill(0x5a);
    HostHello host{a, {}, {}};
    host.hostNonce.fill(0x11);
    host.hostMac = handshakeMac(kKey, "host", handshakeTranscript(client, host.host, host.hostNonce));
    out.push_back(encodeClientHello(client));
    out.push_back(encodeHostHello(host));
    const Input join = encodeFrame(JoinFrame{});
    const Input members = encodeFrame(ParticipantsFrame{{a, b}});
    const Input message = encodeFrame(MessageFrame{a, bytesOf("{\"turnRoll\":{\"turnNumber\":1}}")});
    out.push_back(join);
    out.push_back(members);
    out.push_back(message);
    out.push_back(encodeFrame(EndpointFrame{47000, 0x0123456789abcdefULL}));
    out.push_back(encodeFrame(DeclinedFrame{}));
    DatagramCipher sealer(kKey);
    out.push_back(sealer.seal(42, encodeFrame(MessageFrame{a, bytesOf("PCVD state")})));
    Input stream;
    for (const Input* frame : {&join, &members, &message}) {
        const auto rec = record(*frame);
        stream.insert(stream.end(), rec.begin(), rec.end());
    }
    out.push_back(stream);
    return out;
}
