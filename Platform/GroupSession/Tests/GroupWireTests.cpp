/*
 * Checks the group wire format and its cryptography in memory, with no sockets or threads. Each
 * test builds bytes with the sending half, then hands them whole, cut, altered, repeated or out of
 * order to the receiving half. Two error styles are kept apart: bad input from outside gives an
 * empty result, while a caller asking to encode something too large gets an exception. The record
 * and datagram ciphers carry state from call to call, so the order of calls inside those tests
 * matters.
 */
#include "Platform/GroupSession/GroupCrypto.hpp"
#include "Platform/GroupSession/GroupWire.hpp"

#include <gtest/gtest.h>

namespace {

using namespace plat;
using namespace plat::groupwire;

// Dereferences the result unchecked, so callers must pass a key long enough to be accepted. The
// low round count keeps the tests quick.
GroupKeyring keyring(const char* key) { return *GroupKeyring::fromGroupKey(key, 1000); }

// The ids are random on each call, so a test must keep the returned value to compare against it
// later.
Announcement sampleAnnouncement() {
    return {GroupId::random(), 7, GroupId::random(), 40123, "com.example.activity", R"({"initialSeed":1})"};
}

TEST(GroupKeyring, ShortKeysAreRefusedAndEachKeyGivesItsOwnSecrets) {
    EXPECT_FALSE(GroupKeyring::fromGroupKey("short-key", 1000));
    EXPECT_FALSE(GroupKeyring::fromGroupKey("", 1000));
    const auto a = keyring("correct horse battery staple");
    const auto a2 = keyring("correct horse battery staple");
    // Differs from the first key in its last character only, which must be enough to change the
    // derived secrets.
    const auto b = keyring("correct horse battery stapl3");
    EXPECT_EQ(a.discoveryKey(), a2.discoveryKey());
    EXPECT_NE(a.discoveryKey(), b.discoveryKey());
    // One group key yields separate secrets per purpose, so bytes made for discovery mean nothing
    // in a handshake.
    EXPECT_NE(a.discoveryKey(), a.handshakeKey());
    const std::vector<uint8_t> transcript = {1, 2, 3};
    // The label alone separates the two directions, so a record cannot be sent back to its own
    // sender and open there.
    EXPECT_NE(a.trafficKey(transcript, "client-to-host"), a.trafficKey(transcript, "host-to-client"));
}

TEST(GroupWire, AnnouncementsOpenOnlyIntactAndWithTheGroupKey) {
    const auto ring = keyring("group key number one!");
    const auto a = sampleAnnouncement();
    const auto datagram = sealAnnouncement(ring.discoveryKey(), a);
    EXPECT_EQ(openAnnouncement(ring.discoveryKey(), datagram), a);

    EXPECT_FALSE(openAnnouncement(keyring("group key number two!").discoveryKey(), datagram));
    // Flips the lowest bit of one byte at a time, so no position in the datagram may go
    // unauthenticated.
    for (size_t i = 0; i < datagram.size(); ++i) {
        auto tampered = datagram;
        tampered[i] ^= 0x01;
        EXPECT_FALSE(openAnnouncement(ring.discoveryKey(), tampered)) << "byte " << i;
    }
    // Cuts range from nothing at all to a single missing byte; the length has to be checked before
    // any field is read.
    for (size_t n : {size_t(0), size_t(4), size_t(17), datagram.size() - 1}) {
        EXPECT_FALSE(openAnnouncement(ring.discoveryKey(), std::span(datagram).first(n))) << n;
    }
    std::vector<uint8_t> longer = datagram;
    longer.push_back(0);
    EXPECT_FALSE(openAnnouncement(ring.discoveryKey(), longer));

    auto tooLong = a;
    // One character over the limit must fail at the sender, before a datagram exists.
    tooLong.activity.assign(kMaxActivity + 1, 'x');
    EXPECT_ANY_THROW(sealAnnouncement(ring.discoveryKey(), tooLong));
}

TEST(GroupWire, RecordsOpenOnlyOnceAndInOrder) {
    const GroupSecret key = keyring("stream key for records").handshakeKey();
    // The cipher advances with each record it seals, so these three only open in this order on a
    // receiver that starts fresh.
    RecordCipher sender(key);
    std::vector<std::vector<uint8_t>> records;
    for (uint8_t i = 0; i < 3; ++i) records.push_back(sender.sealRecord(std::vector<uint8_t>{i, i, i}));

    // Parts a record into its 4-byte length prefix and the sealed body, the two arguments
    // openRecord takes.
    auto split = [](const std::vector<uint8_t>& rec) {
        std::array<uint8_t, 4> length{};
        std::copy(rec.begin(), rec.begin() + 4, length.begin());
        return std::pair{length, std::vector<uint8_t>(rec.begin() + 4, rec.end())};
    };
    {
        // Each block builds its own receiver, because opening a record moves the receiver on to
        // the next one.
        RecordCipher receiver(key);
        for (uint8_t i = 0; i < 3; ++i) {
            auto [length, body] = split(records[i]);
            EXPECT_EQ(receiver.openRecord(length, body), (std::vector<uint8_t>{i, i, i}));
        }
        auto [length, body] = split(records[2]);
        EXPECT_FALSE(receiver.openRecord(length, body)) << "a replayed record must not open";
    }
    {
        // A fresh receiver expects record 0, so record 1 is refused even though it is intact;
        // records allow no gaps.
        RecordCipher receiver(key);
        auto [length, body] = split(records[1]);
        EXPECT_FALSE(receiver.openRecord(length, body)) << "a record out of order must not open";
    }
    {
        RecordCipher receiver(key);
        auto [length, body] = split(records[0]);
        // The body stays whole and only the prefix changes, so the refusal must come from the
        // prefix being covered too.
        length[0] ^= 1;
        EXPECT_FALSE(receiver.openRecord(length, body)) << "the length is authenticated";
    }
    {
        RecordCipher receiver(keyring("another stream key!!").handshakeKey());
        auto [length, body] = split(records[0]);
        EXPECT_FALSE(receiver.openRecord(length, body));
    }
}

TEST(GroupWire, HandshakeProofsAreBoundToRoleAndTranscript) {
    const auto ring = keyring("handshake proof key!!");
    ClientHello hello{GroupId::random(), GroupId::random(), {}};
    // A nonzero byte lets the decoding check below notice a nonce that was dropped and left at
    // zeros.
    hello.clientNonce[0] = 9;
    const GroupId host = GroupId::random();
    HandshakeNonce hostNonce{};
    hostNonce[31] = 4;
    const auto transcript = handshakeTranscript(hello, host, hostNonce);
    // Same key and transcript, different role: one side's proof cannot be echoed back as the
    // other's.
    EXPECT_NE(handshakeMac(ring.handshakeKey(), "host", transcript), handshakeMac(ring.handshakeKey(), "client", transcript));
    // The stored transcript still holds the nonce ending in 4, so the next check compares it with
    // one ending in 5.
    hostNonce[31] = 5;
    EXPECT_NE(handshakeMac(ring.handshakeKey(), "host", transcript),
              handshakeMac(ring.handshakeKey(), "host", handshakeTranscript(hello, host, hostNonce)));

    const auto encoded = encodeClientHello(hello);
    const auto decoded = decodeClientHello(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->session, hello.session);
    EXPECT_EQ(decoded->clientNonce, hello.clientNonce);
    EXPECT_FALSE(decodeClientHello(std::span(encoded).first(encoded.size() - 1)));
    auto badMagic = encoded;
    badMagic[0] = 'X';
    EXPECT_FALSE(decodeClientHello(badMagic));
}

TEST(GroupWire, RecordReaderReassemblesFragmentsAndRefusesOversizedLengths) {
    std::vector<uint8_t> stream;
    // The empty body in the middle is a valid record. With 4-byte prefixes the stream is 7 + 4 + 9
    // = 20 bytes.
    for (uint8_t n : {uint8_t(3), uint8_t(0), uint8_t(5)}) {
        const auto rec = record(std::vector<uint8_t>(n, n));
        stream.insert(stream.end(), rec.begin(), rec.end());
    }
    RecordReader reader;
    std::vector<uint8_t> body;
    std::array<uint8_t, 4> length{};
    std::vector<size_t> sizes;
    for (uint8_t byte : stream) {
        // Feeding single bytes puts a break at every possible place, inside prefixes as well as
        // bodies.
        reader.append(std::span(&byte, 1));
        while (reader.next(64, body, length) == RecordReader::Status::record) sizes.push_back(body.size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{3, 0, 5}));

    // A hostile peer's length prefix announcing 2 GiB, arriving a byte at a time as the stream above:
    // refused as soon as the four length bytes are in, without waiting for the body.
    RecordReader hostile;
    // The prefix is little-endian, so these bytes read as 0x7fffffff, or 2147483647. Before each
    // append fewer than four are in, hence needMore.
    for (uint8_t byte : {uint8_t(0xff), uint8_t(0xff), uint8_t(0xff), uint8_t(0x7f)}) {
        EXPECT_EQ(hostile.next(kMaxRecordBody, body, length), RecordReader::Status::needMore);
        hostile.append(std::span(&byte, 1));
    }
    EXPECT_EQ(hostile.next(kMaxRecordBody, body, length), RecordReader::Status::tooLarge);
}

TEST(GroupWire, FramesRoundTripAndMalformedOnesAreRefused) {
    const GroupId a = GroupId::random(), b = GroupId::random();
    const Frame frames[] = {JoinFrame{}, ParticipantsFrame{{a, b}}, MessageFrame{a, {1, 2, 3}},
                            EndpointFrame{47000, 0x0123456789abcdefULL}, DeclinedFrame{}};
    for (const auto& frame : frames) {
        const auto decoded = decodeFrame(encodeFrame(frame));
        ASSERT_TRUE(decoded);
        // Compares which kind of frame came back; the message payload is compared separately
        // below.
        EXPECT_EQ(decoded->index(), frame.index());
    }
    EXPECT_EQ(std::get<MessageFrame>(*decodeFrame(encodeFrame(frames[2]))).payload, (std::vector<uint8_t>{1, 2, 3}));

    const std::vector<std::vector<uint8_t>> bad = {
        {},                 // empty
        {9},                // unknown type
        {1, 0},             // join with trailing bytes
        {2, 2, 0},          // two participants announced, none present
        {3, 1, 2, 3},       // message without a whole sender id
        {4, 1, 2, 3},       // endpoint cut short
        {5, 0},             // declined with trailing bytes
    };
    for (const auto& bytes : bad) EXPECT_FALSE(decodeFrame(bytes)) << bytes.size();
    // One byte over the limit is refused when encoding.
    EXPECT_ANY_THROW(encodeFrame(MessageFrame{a, std::vector<uint8_t>(kMaxMessagePayload + 1)}));
}

TEST(GroupWire, DatagramsOpenOnceInRisingOrderAndOnlyIntact) {
    GroupSecret key{};
    key.fill(7);
    GroupSecret other{};
    other.fill(8);
    DatagramCipher sender(key);
    const std::vector<uint8_t> payload = {1, 2, 3, 4};
    // Identical channel and payload each time, so the three datagrams differ for the receiver by
    // their place in the sequence.
    const auto first = sender.seal(42, payload);
    const auto second = sender.seal(42, payload);
    const auto third = sender.seal(42, payload);
    // Takes no key, so a receiver can pick the channel's cipher before opening anything.
    EXPECT_EQ(datagramChannel(first), 42u);

    DatagramCipher receiver(key);
    // Opening the second first is allowed: unlike records, datagrams may be lost. The first is
    // then too old, although it was never opened.
    EXPECT_EQ(receiver.open(second), payload);
    EXPECT_FALSE(receiver.open(second)) << "a replayed datagram";
    EXPECT_FALSE(receiver.open(first)) << "a datagram older than one already opened";
    EXPECT_FALSE(DatagramCipher(other).open(third)) << "another key";
    // Must run before third is opened below; afterwards every copy would be refused as a replay
    // and the loop would prove nothing about tampering.
    for (const size_t at : {size_t(0), size_t(6), size_t(15), third.size() - 1}) {
        auto tampered = third;
        tampered[at] ^= 0x10;
        EXPECT_FALSE(receiver.open(tampered)) << "byte " << at;
    }
    EXPECT_EQ(receiver.open(third), payload) << "tampered copies do not spend the sequence number";
    // Anything shorter than header plus tag has no channel, and neither has anything above the
    // maximum size.
    EXPECT_FALSE(datagramChannel(std::span(third).first(kDatagramHeader + kGroupTagSize - 1)));
    EXPECT_FALSE(datagramChannel(std::vector<uint8_t>(kMaxSealedDatagram + 1)));
}

}  // namespace
