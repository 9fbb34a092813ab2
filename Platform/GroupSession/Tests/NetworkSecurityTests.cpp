// What a party on the network can and cannot make a group-session instance do. Loopback only.
#include "GroupTestSupport.hpp"

#include "Platform/GroupSession/GroupWire.hpp"
#include "Tests/Support/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace {

using namespace grouptest;
using namespace plat::groupwire;

// Owns one descriptor and closes it on destruction. Copying is deleted because two owners would
// close the same number twice, the second time perhaps on an unrelated file. A negative descriptor
// from a failed call is held but not closed.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 µs. Zero means
// waiting without limit. On a listening socket the limit applies to accept as well.
void setTimeout(int fd, int millis) {
    timeval tv{millis / 1000, (millis % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

// Port 0 asks the system to choose a free port when the address is bound.
sockaddr_in loopback(uint16_t port, const char* address = "127.0.0.1") {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address, &addr.sin_addr);
    return addr;
}

void sendDatagram(uint16_t port, std::span<const uint8_t> bytes) {
    Socket s(::socket(AF_INET, SOCK_DGRAM, 0));
    // Multicast leaves by the interface named here. Without it the system would choose by its
    // routes, and an instance listening on loopback might not hear the datagram.
    in_addr iface{};
    inet_pton(AF_INET, "127.0.0.1", &iface);
    ::setsockopt(s.fd(), IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof(iface));
    // loopbackConfig leaves the multicast group at its default, so a default-built configuration
    // names the group the instances use.
    auto to = loopback(port, plat::NetworkGroupConfig{}.multicastGroup.c_str());
    ::sendto(s.fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// TCP may hand over fewer bytes than asked for, so this loops until n are in. It returns false on
// end of stream, error or timeout, and out may then be partly filled.
bool readExactly(int fd, uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

std::optional<std::vector<uint8_t>> readRecord(int fd) {
    uint8_t length[4];
    if (!readExactly(fd, length, 4)) return std::nullopt;
    // Little-endian: bytes 2c 01 00 00 give 0x2c + (0x01 << 8) = 300.
    const uint32_t n = length[0] | (length[1] << 8) | (length[2] << 16) | (uint32_t(length[3]) << 24);
    // Checked before the buffer is allocated, so a false length cannot demand a huge one.
    if (n > kMaxRecordBody) return std::nullopt;
    std::vector<uint8_t> body(n);
    if (!readExactly(fd, body.data(), n)) return std::nullopt;
    return body;
}

void writeAll(int fd, std::span<const uint8_t> bytes) {
    // MSG_NOSIGNAL turns writing to a closed connection into an error instead of a signal that
    // would end the test process. A failed assertion returns from this helper only; the calling
    // test goes on.
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

// True when the peer closes the connection (reads until end of stream or the time limit).
bool closedByPeer(int fd) {
    setTimeout(fd, 5000);
    uint8_t sink[512];
    while (true) {
        // Bytes still on their way, such as a handshake reply, are read and thrown away until the
        // stream ends. The 5 s limit applies to each read, not to the whole wait.
        const ssize_t r = ::recv(fd, sink, sizeof(sink), 0);
        if (r == 0) return true;
        // A reset counts as closing, since a peer that closes with unread input may send one. A
        // timeout has another errno and gives false.
        if (r < 0) return errno == ECONNRESET;
    }
}

// A TCP listener standing in for a host, recording the sessions clients ask for.
class FakeHost {
public:
    FakeHost() : listen_(::socket(AF_INET, SOCK_STREAM, 0)) {
        auto addr = loopback(0);
        ::bind(listen_.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::listen(listen_.fd(), 16);
        // The bind used port 0, so the port actually chosen has to be read back before it can be
        // announced.
        socklen_t len = sizeof(addr);
        ::getsockname(listen_.fd(), reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        setTimeout(listen_.fd(), 0);
    }
    uint16_t port() const { return port_; }

    // The session named by the next client, or nothing when none connects within the limit.
    std::optional<plat::GroupSessionId> nextClientSession(int millis) {
        // Clients may connect before this call; the listen backlog holds them, so a test can send
        // its datagrams first and collect the sessions afterwards.
        setTimeout(listen_.fd(), millis);
        const int fd = ::accept(listen_.fd(), nullptr, nullptr);
        if (fd < 0) return std::nullopt;
        // Closes the connection on return without ever answering, so a client never gets past its
        // hello.
        Socket conn(fd);
        setTimeout(fd, 5000);
        auto body = readRecord(fd);
        if (!body) return std::nullopt;
        auto hello = decodeClientHello(*body);
        if (!hello) return std::nullopt;
        return hello->session;
    }

private:
    Socket listen_;
    uint16_t port_ = 0;
};

// Hears the announcements of the group (the test holds the key) to learn where a host listens.
std::optional<Announcement> hearAnnouncement(uint16_t port, const std::string& key) {
    Socket s(::socket(AF_INET, SOCK_DGRAM, 0));
    // The instance under test already uses this port, so sharing the address must be allowed
    // before the bind.
    const int one = 1;
    ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    auto addr = loopback(port, plat::NetworkGroupConfig{}.multicastGroup.c_str());
    ::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ip_mreq mreq{};
    // Joins the group on the loopback interface, where loopbackConfig makes the host announce.
    mreq.imr_multiaddr = addr.sin_addr;
    inet_pton(AF_INET, "127.0.0.1", &mreq.imr_interface);
    ::setsockopt(s.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq));
    setTimeout(s.fd(), 5000);
    const auto ring = *plat::GroupKeyring::fromGroupKey(key, loopbackConfig(key, port).keyStretchRounds);
    std::vector<uint8_t> buffer(4096);
    // Skips datagrams that do not open with this key. The search ends after 50 datagrams, or
    // sooner when 5 s pass without one.
    for (int i = 0; i < 50; ++i) {
        const ssize_t n = ::recv(s.fd(), buffer.data(), buffer.size(), 0);
        if (n < 0) return std::nullopt;
        if (auto a = openAnnouncement(ring.discoveryKey(), std::span(buffer).first(size_t(n)))) return a;
    }
    return std::nullopt;
}

// A member speaking the protocol by hand, so tests can make it misbehave after the handshake.
struct RawMember {
    Socket socket{::socket(AF_INET, SOCK_STREAM, 0)};
    // Both ciphers are null until connect has succeeded, so seal must not be called before that.
    std::unique_ptr<RecordCipher> send;
    std::unique_ptr<RecordCipher> recv;
    plat::GroupParticipantId self = plat::GroupId::random();

    // Connects and runs the handshake; with a wrong key the host refuses at the proof.
    bool connect(const Announcement& a, const std::string& key) {
        // Order of the exchange: client hello, host hello, then the client's proof over a
        // transcript of both. True means the proof was sent, not that the host accepted it; a
        // refusal shows only when the host closes the connection.
        auto addr = loopback(a.port);
        setTimeout(socket.fd(), 5000);
        if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return false;
        const auto ring = *plat::GroupKeyring::fromGroupKey(key, 1000);
        ClientHello hello{a.session, self, {}};
        // A new nonce per connection changes the transcript, and with it the traffic keys.
        plat::groupcrypto::randomBytes(hello.clientNonce);
        writeAll(socket.fd(), record(encodeClientHello(hello)));
        auto body = readRecord(socket.fd());
        if (!body) return false;
        auto hostHello = decodeHostHello(*body);
        if (!hostHello) return false;
        const auto transcript = handshakeTranscript(hello, hostHello->host, hostHello->hostNonce);
        writeAll(socket.fd(), record(handshakeMac(ring.handshakeKey(), "client", transcript)));
        // Labels name the direction, not the owner: this side seals with the client-to-host key
        // and opens with the other.
        send = std::make_unique<RecordCipher>(ring.trafficKey(transcript, "client-to-host"));
        recv = std::make_unique<RecordCipher>(ring.trafficKey(transcript, "host-to-client"));
        return true;
    }
    // Each call takes the next place in the record order, so results must be written in the order
    // they were sealed. Writing one result twice is a replay.
    std::vector<uint8_t> seal(const Frame& frame) { return send->sealRecord(encodeFrame(frame)); }
};

class NetworkSecurity : public ::testing::Test {
protected:
    Device& device(const std::string& key) {
        // Held by pointer because attach captures the Device's address, and all() hands it out;
        // growing the vector must not move a Device.
        devices_.push_back(std::make_unique<Device>());
        devices_.back()->attach(std::make_unique<plat::NetworkGroupTransport>(loopbackConfig(key, port_)));
        return *devices_.back();
    }
    std::vector<Device*> all() {
        std::vector<Device*> out;
        for (auto& d : devices_) out.push_back(d.get());
        return out;
    }

    // The test framework builds a new fixture for each test, so every test has its own port and
    // key, shared by all devices it creates.
    uint16_t port_ = randomPort();
    std::string key_ = randomKey();
    std::vector<std::unique_ptr<Device>> devices_;
};

TEST_F(NetworkSecurity, OnlySealedFreshAnnouncementsMakeAnInstanceConnect) {
    Device& listener = device(key_);
    pumpFor(all(), std::chrono::milliseconds(100));  // key stretched, discovery running
    FakeHost fake;
    const auto ring = *plat::GroupKeyring::fromGroupKey(key_, 1000);
    const auto wrongRing = *plat::GroupKeyring::fromGroupKey(randomKey(), 1000);
    const plat::GroupId sender = plat::GroupId::random();
    // Each call draws a new session id under the same sender. The id the fake host reads from a
    // client therefore tells which datagram caused the connection.
    auto announce = [&](uint64_t sequence, const plat::GroupSecret& key) {
        Announcement a{sender, sequence, plat::GroupId::random(), fake.port(), kActivity, "activity"};
        return std::pair{a.session, sealAnnouncement(key, a)};
    };

    const std::vector<uint8_t> garbage(200, 0x5a);
    sendDatagram(port_, garbage);
    // Carries the highest sequence number, 9. If a datagram under the wrong key were counted, the
    // genuine 5 and 6 below would look old and never lead to a connection.
    sendDatagram(port_, announce(9, wrongRing.discoveryKey()).second);
    // Properly sealed, but for another activity, so it must not cause a connection either.
    Announcement otherActivity{sender, 4, plat::GroupId::random(), fake.port(), "com.example.other", "x"};
    sendDatagram(port_, sealAnnouncement(ring.discoveryKey(), otherActivity));
    const auto [fresh, freshBytes] = announce(5, ring.discoveryKey());
    sendDatagram(port_, freshBytes);
    sendDatagram(port_, freshBytes);                          // replayed
    sendDatagram(port_, announce(3, ring.discoveryKey()).second);  // older sequence
    const auto [later, laterBytes] = announce(6, ring.discoveryKey());
    sendDatagram(port_, laterBytes);

    // Only sequence 5 and then 6 may arrive; the copy of 5 and the later 3 must not. No queue is
    // pumped meanwhile, so the transport has to connect without the main queue's help.
    EXPECT_EQ(fake.nextClientSession(10000), fresh);
    EXPECT_EQ(fake.nextClientSession(10000), later);
    // Ends the count: a third client within 300 ms would mean one of the refused datagrams had
    // worked.
    EXPECT_EQ(fake.nextClientSession(300), std::nullopt);
    pumpFor(all(), std::chrono::milliseconds(50));
    EXPECT_TRUE(listener.offered.empty()) << "no session is offered before its host proves the key";
}

TEST_F(NetworkSecurity, AHostDropsClientsThatCannotProveTheKeyOrSendOversizedRecords) {
    Device& host = device(key_);
    host.service->activate("activity");
    ASSERT_TRUE(pumpUntil(all(), [&] { return !host.offered.empty(); }));
    // The host joins its own session, which makes it the single participant expected at the end.
    host.offered[0]->join();
    const auto heard = hearAnnouncement(port_, key_);
    ASSERT_TRUE(heard);

    RawMember outsider;
    // The announcement gives the outsider the right port and session, so the key is all it lacks.
    // connect still returns true, and the host's refusal shows as the close that follows.
    ASSERT_TRUE(outsider.connect(*heard, randomKey()));
    EXPECT_TRUE(closedByPeer(outsider.socket.fd()));

    RawMember flooder;
    auto addr = loopback(heard->port);
    ASSERT_EQ(::connect(flooder.socket.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // Little-endian 0x0fffffff, or 268435455 bytes, sent with no handshake and no body after it.
    // The host has to close on the prefix alone.
    const uint8_t huge[4] = {0xff, 0xff, 0xff, 0x0f};
    writeAll(flooder.socket.fd(), huge);
    EXPECT_TRUE(closedByPeer(flooder.socket.fd()));

    pumpFor(all(), std::chrono::milliseconds(100));
    // The one participant is the host itself; neither stranger was counted.
    EXPECT_EQ(host.offered[0]->activeParticipants().size(), 1u);
}

TEST_F(NetworkSecurity, AHostDropsAMemberThatForgesASenderOrReplaysARecord) {
    Device& host = device(key_);
    host.service->activate("activity");
    ASSERT_TRUE(pumpUntil(all(), [&] { return !host.offered.empty(); }));
    host.offered[0]->join();
    std::vector<std::vector<uint8_t>> received;
    plat::GroupSessionMessenger messenger(host.offered[0]);
    auto sub = messenger.observeMessages([&](const std::vector<uint8_t>& p, const plat::GroupParticipantId&) {
        received.push_back(p);
    });
    const auto heard = hearAnnouncement(port_, key_);
    ASSERT_TRUE(heard);

    RawMember forger;
    ASSERT_TRUE(forger.connect(*heard, key_));
    writeAll(forger.socket.fd(), forger.seal(JoinFrame{}));
    // The forger holds the right key and has joined, and the record is sealed correctly. Only the
    // sender id is false, so this tests the host's check of a member's claimed identity.
    writeAll(forger.socket.fd(), forger.seal(MessageFrame{plat::GroupId::random(), {6, 6, 6}}));
    EXPECT_TRUE(closedByPeer(forger.socket.fd()));

    RawMember replayer;
    ASSERT_TRUE(replayer.connect(*heard, key_));
    writeAll(replayer.socket.fd(), replayer.seal(JoinFrame{}));
    // Sealed once and written twice, so the second copy is byte for byte the same.
    const auto honest = replayer.seal(MessageFrame{replayer.self, {1, 2, 3}});
    writeAll(replayer.socket.fd(), honest);
    // Waiting for delivery shows that the first copy was accepted, so the close below can only
    // answer the second.
    ASSERT_TRUE(pumpUntil(all(), [&] { return !received.empty(); }));
    writeAll(replayer.socket.fd(), honest);
    EXPECT_TRUE(closedByPeer(replayer.socket.fd()));

    pumpFor(all(), std::chrono::milliseconds(100));
    // One payload in all: the forged 6, 6, 6 never arrived, and the replayed message arrived once.
    EXPECT_EQ(received, (std::vector<std::vector<uint8_t>>{{1, 2, 3}}));
}

// Each setting the layer cannot use is named with why; the key is blamed only when it is what is missing.
// The interface takes a card's name or one of this machine's addresses.
TEST(NetworkGroupConfig, TheEnvironmentNamesKeyPortAndInterface) {
    if (::if_nametoindex("lo") == 0) GTEST_SKIP() << "this machine has no loopback card named lo";
    // A null pointer stands for a variable that is not set, an empty string for one set to
    // nothing. For the interface the two differ: unset is usable, empty is refused. For the key
    // both count as missing.
    struct Case {
        const char* key;
        const char* port;
        const char* iface;
        bool usable;
        bool noGroupKey;
        std::string reason;
    };
    const std::string neither = " is neither a network card nor an address of this machine";
    const std::string badPort = "VELLAMOOR_GROUP_PORT is not a port number from 1 to 65535";
    const char* const key = "a-long-enough-group-key";
    // The second row has two faults and expects the key to be named first. 12ab shows that leading
    // digits do not make a port. The last row expects control characters as visible escapes, so a
    // setting cannot break up the text it is quoted in.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false, true, "no group key is set (VELLAMOOR_GROUP_KEY)"},
        {"", nullptr, "wlan9", false, true, "no group key is set (VELLAMOOR_GROUP_KEY)"},
        {"too-short", nullptr, nullptr, false, false, "VELLAMOOR_GROUP_KEY is too short: it takes at least 16 characters"},
        {key, nullptr, nullptr, true, false, ""},
        {key, "40000", "127.0.0.1", true, false, ""},
        {key, "40000", "lo", true, false, ""},
        {key, "0", nullptr, false, false, badPort},
        {key, "70000", nullptr, false, false, badPort},
        {key, "12ab", "lo", false, false, badPort},
        {key, nullptr, "wlan9", false, false, "VELLAMOOR_GROUP_INTERFACE=wlan9" + neither},
        {key, nullptr, "192.0.2.77", false, false, "VELLAMOOR_GROUP_INTERFACE=192.0.2.77" + neither},
        {key, nullptr, "", false, false, "VELLAMOOR_GROUP_INTERFACE is empty: it names a network card or an address of this machine"},
        {key, nullptr, "eth0\n\x1b[2J", false, false, "VELLAMOOR_GROUP_INTERFACE=eth0\\x0A\\x1B[2J" + neither},
    };
    for (const auto& c : cases) {
        testsupport::ScopedEnvironment environment;
        environment.set(plat::GroupSessionService::kGroupKeyVariable, c.key);
        environment.set(plat::GroupSessionService::kPortVariable, c.port);
        environment.set(plat::GroupSessionService::kInterfaceVariable, c.iface);
        const auto config = plat::NetworkGroupConfig::fromEnvironment();
        // Shows a dash for an unset variable, since a string must not be built from a null
        // pointer.
        const std::string name = std::string(c.key ? c.key : "-") + " " + (c.port ? c.port : "-") + " " + (c.iface ? c.iface : "-");
        EXPECT_EQ(config.isUsable(), c.usable) << name;
        const auto problem = config.problem();
        EXPECT_EQ(problem ? problem->text : "", c.reason) << name;
        EXPECT_EQ(problem && problem->noGroupKey, c.noGroupKey) << name;
        // The service reports the same, and activation throws it.
        plat::MainQueue queue;
        // The queue is declared before the service, so it outlives the service that was given it.
        auto service = plat::GroupSessionService::fromEnvironment(kActivity, queue);
        EXPECT_EQ(service->prepareForActivation() == plat::GroupActivationResult::activationPreferred, c.usable) << name;
        EXPECT_EQ(service->disabledReason(), problem) << name;
        // Only unusable settings go on to activate; the thrown message must match the reason
        // reported above.
        if (problem) {
            try {
                service->activate("x");
                ADD_FAILURE() << name << ": activation went ahead";
            } catch (const plat::DomainError& error) {
                EXPECT_EQ(error.message(), c.reason) << name;
            }
        }
    }
}

// Two instances set to the loopback card by its name find each other's sessions over it.
TEST(NetworkGroupConfig, TwoInstancesMeetOnACardNamedByItsName) {
    // if_nametoindex gives 0 for an unknown name, so other systems skip the test instead of
    // failing it.
    if (::if_nametoindex("lo") == 0) GTEST_SKIP() << "this machine has no loopback card named lo";
    auto config = loopbackConfig(randomKey(), randomPort());
    config.networkInterface = "lo";
    Device host, guest;
    // Both transports get the same configuration: a shared port lets them hear each other, and a
    // shared key lets them open what they hear.
    host.attach(std::make_unique<plat::NetworkGroupTransport>(config));
    guest.attach(std::make_unique<plat::NetworkGroupTransport>(config));
    host.service->activate("on the loopback card");
    // Only the host activates, so a session offered to the guest must have come over the network.
    // Both queues are pumped, as either side may have work waiting.
    ASSERT_TRUE(pumpUntil({&host, &guest}, [&] { return !guest.offered.empty(); }));
    EXPECT_EQ(guest.offered.front()->activity(), "on the loopback card");
}

}  // namespace
