// The local-network group transport: multicast discovery, the TCP handshake, sealed record streams and
// datagrams, all run by one I/O thread over the state in Impl; the public methods check their
// arguments and hand the work to that thread.
#include "Platform/GroupSession/NetworkGroupTransport.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/UnicodeText.hpp"
#include "Platform/Core/Files/UniqueFd.hpp"
#include "Platform/GroupSession/GroupWire.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxMembersPerSession = 16;  // accepted connections per hosted session, joined or not
constexpr size_t kMaxRemoteSessions = 8;      // sessions this instance is connecting to or connected to
// Limits the unsent bytes of one connection to 8 MiB (8 << 20 = 8388608); queueBytes marks the
// connection closing when a record would go beyond it.
constexpr size_t kMaxOutBuffer = size_t(8) << 20;
// Bounds two maps that network input can fill: the sessions not to connect to for now, and the
// last announcement number of each sender.
constexpr size_t kMaxRemembered = 256;
// The pause before a session is connected to again after a failed attempt, a declined or
// unanswered join, or leaveForNow.
constexpr auto kRetryCooldown = std::chrono::seconds(3);
constexpr auto kLingerTime = std::chrono::seconds(2);
// Together with the read limit below, this keeps one busy socket from holding up the rest of the
// loop. What stays unread makes the next poll return at once, so nothing is forgotten.
constexpr int kMaxDatagramsPerWake = 64;
constexpr int kMaxReadsPerWake = 16;

bool parseIPv4(const std::string& text, in_addr& out) { return inet_pton(AF_INET, text.c_str(), &out) == 1; }

// A network card as the sockets use it: its IPv4 address and its index.
struct NetworkCard {
    in_addr address{};
    unsigned index = 0;
};

// The card `text` names, by its name or by one of its IPv4 addresses, or why there is none.
std::optional<NetworkCard> findNetworkCard(const std::string& text, std::string& whyNot) {
    // Prepared for the two messages at the end. The text comes from the user's settings, so it is
    // made showable and cut to 40 bytes before it goes into an error.
    const std::string shown = "VELLAMOOR_GROUP_INTERFACE=" + shortenedToBytes(shownText(text), 40, "…");
    in_addr wanted{};
    // Text that parses as an IPv4 address is compared with addresses only, and other text with
    // card names only.
    const bool isAddress = parseIPv4(text, wanted);
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        whyNot = "the network cards cannot be listed (" + std::generic_category().message(errno) + ")";
        return std::nullopt;
    }
    std::optional<NetworkCard> found;
    // The list has one entry per address, not per card, and an entry may have no address at all.
    // The first match wins, so a card named by name that has two IPv4 addresses is used with the
    // one listed first.
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
        const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        if (isAddress ? address.s_addr == wanted.s_addr : text == entry->ifa_name) {
            // The index is taken as well as the address because the multicast join prefers it: an
            // address alone may fit more than one card.
            found = NetworkCard{address, ::if_nametoindex(entry->ifa_name)};
        }
    }
    ::freeifaddrs(list);
    if (found) return found;
    // A card that exists without an IPv4 address (down, or not configured) cannot carry the group.
    whyNot = !isAddress && ::if_nametoindex(text.c_str()) != 0 ? shown + " has no IPv4 address"
                                                               : shown + " is neither a network card nor an address of this machine";
    return std::nullopt;
}

// The card to use (the system's choice when none is named) or why there is none.
std::optional<NetworkCard> chosenNetworkCard(const std::optional<std::string>& text, std::string& whyNot) {
    // The any-address with index 0 leaves the choice of card to the system. It differs from an
    // empty text, which is a setting that was made but names nothing and is refused below.
    if (!text) return NetworkCard{in_addr{htonl(INADDR_ANY)}, 0};
    if (text->empty()) {
        whyNot = "VELLAMOOR_GROUP_INTERFACE is empty: it names a network card or an address of this machine";
        return std::nullopt;
    }
    return findNetworkCard(*text, whyNot);
}

// Tuning that is only best effort (address reuse, keep-alive, no delay): a refusal is noted, not fatal.
void setOption(int fd, int level, int name, int value) {
    if (::setsockopt(fd, level, name, &value, sizeof(value)) != 0) {
        noteFailure("plat.groupsession.net", "socket option " + std::to_string(level) + "/" + std::to_string(name) +
                                                 " refused (" + std::generic_category().message(errno) + ")");
    }
}

// Throws for the system call that has just failed, so it must be called before anything else can
// change errno. The value is copied first because building the message may overwrite it.
[[noreturn]] void failSocket(const char* what) {
    const int error = errno;
    throw DomainError("plat.groupsession.net", error,
                      std::string(what) + " failed (" + std::generic_category().message(error) + ")");
}

}  // namespace

// Reads the settings without judging them: a variable that is not set leaves the default in place,
// and what is unusable is reported later by problem().
NetworkGroupConfig NetworkGroupConfig::fromEnvironment() {
    NetworkGroupConfig config;
    if (const char* key = std::getenv("VELLAMOOR_GROUP_KEY")) config.groupKey = key;
    if (const char* port = std::getenv("VELLAMOOR_GROUP_PORT")) {
        unsigned value = 0;
        const std::string_view text(port);
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be a number in range. "5000x" stops before the end, "70000" is above
        // 65535 and an empty text has no digits: each gives 0, which problem() turns into a
        // reason, so a mistyped port does not quietly become the default one.
        config.discoveryPort = (ec == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535)
                                   ? static_cast<uint16_t>(value)
                                   : 0;  // unusable
    }
    if (const char* iface = std::getenv("VELLAMOOR_GROUP_INTERFACE")) config.networkInterface = iface;
    return config;
}

// Checks the settings in order and gives the first reason against them, or nothing when the
// transport can run. A missing key is the one case that sets the first field to true; the other
// reasons are settings that were made but cannot be used.
std::optional<GroupDisabledReason> NetworkGroupConfig::problem() const {
    const auto because = [](std::string text) { return GroupDisabledReason{false, std::move(text)}; };
    if (groupKey.empty()) return GroupDisabledReason{true, "no group key is set (VELLAMOOR_GROUP_KEY)"};
    if (groupKey.size() < GroupKeyring::kMinimumKeyLength) {
        return because("VELLAMOOR_GROUP_KEY is too short: it takes at least " + std::to_string(GroupKeyring::kMinimumKeyLength) +
                       " characters");
    }
    if (discoveryPort == 0) return because("VELLAMOOR_GROUP_PORT is not a port number from 1 to 65535");
    in_addr addr{};
    // inet_pton stores the address in network order, while IN_MULTICAST tests the host-order
    // number, hence the ntohl.
    if (!parseIPv4(multicastGroup, addr) || !IN_MULTICAST(ntohl(addr.s_addr))) {
        return because("the discovery group " + shownText(multicastGroup) + " is not an IPv4 multicast address");
    }
    // With an interval of zero or less a hosted session would be due for announcement on every
    // turn of the loop, and handshakes and joins would expire as soon as they began.
    if (announceInterval.count() <= 0 || handshakeTimeout.count() <= 0 || joinTimeout.count() <= 0) {
        return because("the announcement, handshake and join times must be positive");
    }
    std::string whyNot;
    if (!chosenNetworkCard(networkInterface, whyNot)) return because(whyNot);
    return std::nullopt;
}

// Holds the state of both threads. The public methods post closures to the command queue, and the
// I/O thread runs them between socket events, so sessions and connections need no lock. Handlers
// mark a connection closing instead of erasing it; sweep() alone erases, which keeps references to
// a Conn valid while a handler runs.
struct NetworkGroupTransport::Impl {
    // A member goes connecting, awaitHostHello, established; a host goes awaitClientHello,
    // awaitClientProof, established. The member is established as soon as it has sent its proof,
    // the host when that proof has been checked. The phase also decides which record size is
    // accepted and whether frames may be sent.
    enum class Phase { connecting, awaitHostHello, awaitClientHello, awaitClientProof, established };

    // One TCP connection between a host and a member, used for both roles; hostSide tells which.
    // Members have no connections among themselves: the host passes their messages on.
    struct Conn {
        UniqueFd fd;
        bool hostSide = false;
        GroupSessionId session;
        Phase phase = Phase::connecting;
        groupwire::RecordReader reader;
        std::vector<uint8_t> out;
        // Bytes of out before this offset are already sent. The two are equal when nothing waits,
        // and then the loop does not ask for POLLOUT.
        size_t outOffset = 0;
        groupwire::ClientHello hello;
        // Member side: the sender of the announcement that led here. The host's hello must carry
        // the same id, or the connection is dropped.
        GroupParticipantId expectedHost;
        std::unique_ptr<groupwire::RecordCipher> sendCipher;
        std::unique_ptr<groupwire::RecordCipher> recvCipher;
        GroupParticipantId peer;
        // Host side: this member counts as a participant and gets messages. It is set at once on a
        // join, or by answerJoin when the session asks for admission.
        bool peerJoined = false;
        bool joinAsked = false;  // host side: waiting for the application's admission
        // Marked for removal at the next sweep(). From here on nothing more is queued or read.
        bool closing = false;
        // Leaving: no new frames go out and what arrives is thrown away, but bytes already queued
        // may still be sent until the deadline.
        bool lingering = false;
        // Counts during the handshake and while lingering; an established connection that is not
        // leaving has no time limit.
        Clock::time_point deadline;
        // Datagrams: the channel the peer sends to here, and where this side sends to the peer.
        uint64_t localChannel = 0;
        uint64_t remoteChannel = 0;
        // Stays 0 until the peer's EndpointFrame arrives, and while it is 0 sendDatagram sends
        // nothing.
        uint16_t remotePort = 0;
        in_addr peerAddress{};
        std::unique_ptr<groupwire::DatagramCipher> datagramSend;
        std::unique_ptr<groupwire::DatagramCipher> datagramRecv;
    };
    struct Hosted {
        UniqueFd listen;
        uint16_t port = 0;
        std::string activity;
        // Whether the hosting application has joined its own session. Until then it gets no
        // messages, yet the host still passes messages between its members.
        bool joined = false;
        bool admission = false;
        Clock::time_point nextAnnounce;
        // The list last told to the members, so that publishParticipants can skip a list that has
        // not changed.
        std::vector<GroupParticipantId> lastParticipants;
    };
    // A session hosted elsewhere, made when its announcement starts a connection. It is offered
    // after the handshake, joined when the application asks for it, and admitted when the host's
    // participant list names this instance.
    struct Remote {
        uint64_t conn = 0;
        // Tells sweep() whether the application knows of the session: the end of one that was not
        // yet offered is not reported.
        bool offered = false;
        bool joined = false;
        std::string activity;
        bool admitted = false;
        bool retry = false;  // declined or unanswered: it may be connected to again after a pause
        Clock::time_point joinDeadline;
    };

    // The members are initialised in the order of their declaration: config, then disabled from
    // it, then enabled from that. Declaring them in another order would read values that are not
    // yet there.
    explicit Impl(NetworkGroupConfig c)
        : config(std::move(c)), disabled(config.problem()), enabled(!disabled), self(GroupId::random()) {
        parseIPv4(config.multicastGroup, group);
        iface.s_addr = htonl(INADDR_ANY);
        std::string whyNot;
        if (const auto card = enabled ? chosenNetworkCard(config.networkInterface, whyNot) : std::nullopt) {
            iface = card->address;
            ifaceIndex = card->index;
        }
    }

    // Clears the key here as well because run(), which wipes it after use, does not run for a
    // transport that was disabled or not started.
    ~Impl() {
        groupcrypto::wipe(std::span<uint8_t>(reinterpret_cast<uint8_t*>(config.groupKey.data()), config.groupKey.size()));
    }

    // ---- main thread -------------------------------------------------------------------------

    void startDiscovery() {
        wake = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!wake) failSocket("eventfd");

        UniqueFd recv(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!recv) failSocket("socket");
        // Lets several instances on this machine bind the same discovery port, so that each of
        // them hears the announcements.
        setOption(recv.get(), SOL_SOCKET, SO_REUSEADDR, 1);
        sockaddr_in bindAddr{};
        bindAddr.sin_family = AF_INET;
        bindAddr.sin_port = htons(config.discoveryPort);
        bindAddr.sin_addr = group;  // only datagrams sent to the group reach this socket
        if (::bind(recv.get(), reinterpret_cast<sockaddr*>(&bindAddr), sizeof(bindAddr)) != 0) failSocket("bind");
        // By the card's index where one is named: two cards may share an address.
        ip_mreqn mreq{};
        mreq.imr_multiaddr = group;
        mreq.imr_address = iface;
        mreq.imr_ifindex = static_cast<int>(ifaceIndex);
        if (::setsockopt(recv.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0) failSocket("multicast join");

        UniqueFd send(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!send) failSocket("socket");
        // Without a named card the system picks the way out. With one, announcements must leave by
        // the card on which they are received, so the same request as for the membership is used.
        if (iface.s_addr != htonl(INADDR_ANY) &&
            ::setsockopt(send.get(), IPPROTO_IP, IP_MULTICAST_IF, &mreq, sizeof(mreq)) != 0) {
            failSocket("multicast interface");
        }
        const unsigned char loop = 1;
        const unsigned char ttl = 1;
        // Peers on this machine must hear the announcements, and they must not leave the local link.
        if (::setsockopt(send.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) != 0) failSocket("multicast loop");
        if (::setsockopt(send.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0) failSocket("multicast TTL");

        UniqueFd datagrams(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!datagrams) failSocket("socket");
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // The port is left at 0, so the system picks a free one. getsockname reads it back, and
        // startDatagrams tells it to each peer.
        local.sin_addr = iface;
        if (::bind(datagrams.get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) failSocket("bind");
        socklen_t localLen = sizeof(local);
        if (::getsockname(datagrams.get(), reinterpret_cast<sockaddr*>(&local), &localLen) != 0) failSocket("getsockname");

        discoveryRecv = std::move(recv);
        discoverySend = std::move(send);
        datagramSocket = std::move(datagrams);
        datagramPort = ntohs(local.sin_port);
    }

    // Hands work to the I/O thread, which runs the commands in the order they were posted: a join
    // posted after the host call for the same session finds it hosted. The wake-up comes after the
    // command is in the queue, so the thread does not wake to an empty one.
    void post(std::function<void()> command) {
        if (failed.load()) return;  // nobody would run it
        {
            std::lock_guard lock(commandMutex);
            commands.push_back(std::move(command));
        }
        signalWake();
    }

    void signalWake() {
        const uint64_t one = 1;
        // The result does not matter: an eventfd refuses a write only when its counter is full,
        // and then the thread is due to wake anyway.
        if (wake) [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof(one));
    }

    // ---- I/O thread --------------------------------------------------------------------------

    void run() {
        std::string reason;
        try {
            // Stretching the key can take time, so it is done here and not in start(). Once the
            // keys are derived the text of the group key is no longer needed and is wiped.
            keyring = GroupKeyring::fromGroupKey(config.groupKey, config.keyStretchRounds);
            groupcrypto::wipe(std::span<uint8_t>(reinterpret_cast<uint8_t*>(config.groupKey.data()),
                                                  config.groupKey.size()));
            if (!keyring) {
                reason = "the group key could not be prepared";
            } else {
                loop();
            }
        } catch (const std::bad_alloc&) {
            reason = "out of memory";
        } catch (const DomainError& error) {
            reason = error.message();
        } catch (const std::exception& error) {
            reason = error.what();
        } catch (...) {
            reason = "an unknown failure";
        }
        if (!reason.empty()) stopWith("local network failure: " + reason);
    }

    // Keeps the reason for host() to report and tells the application once. Sessions cannot change
    // any more, so they are over.
    void stopWith(std::string reason) {
        {
            std::lock_guard lock(failureMutex);
            failure = reason;
        }
        // Set after the reason is stored: whoever sees the flag can already read why.
        failed = true;
        try {
            sink->transportStopped(std::move(reason));
        } catch (const std::exception&) {
            // Telling failed as well (no memory to post with); host() still reports the kept reason.
        }
    }

    std::optional<std::string> failureReason() {
        std::lock_guard lock(failureMutex);
        return failure;
    }

    // Each turn builds the poll list anew from the current sessions and connections, waits until a
    // socket is ready or something is due, handles the events, then runs commands, timeouts and
    // announcements. The destructor sets stopping and wakes the poll to end it.
    void loop() {
        std::vector<pollfd> fds;
        enum class Kind { wake, discovery, datagram, listen, conn };
        // Runs parallel to fds and tells what each entry is. The number is a connection id for
        // connections and an index into listenIds for hosted sessions, whose ids do not fit in 64
        // bits.
        std::vector<std::pair<Kind, uint64_t>> kinds;
        std::vector<GroupSessionId> listenIds;
        while (!stopping.load()) {
            fds.clear();
            kinds.clear();
            listenIds.clear();
            fds.push_back({wake.get(), POLLIN, 0});
            kinds.emplace_back(Kind::wake, 0);
            fds.push_back({discoveryRecv.get(), POLLIN, 0});
            kinds.emplace_back(Kind::discovery, 0);
            fds.push_back({datagramSocket.get(), POLLIN, 0});
            kinds.emplace_back(Kind::datagram, 0);
            for (const auto& [id, h] : hosted) {
                fds.push_back({h.listen.get(), POLLIN, 0});
                kinds.emplace_back(Kind::listen, listenIds.size());
                listenIds.push_back(id);
            }
            for (const auto& [id, c] : conns) {
                short events = POLLIN;
                // POLLOUT is asked for only while a connect is under way or bytes wait. An idle
                // socket is nearly always writable and would make every poll return at once.
                if (c.phase == Phase::connecting || c.outOffset < c.out.size()) events |= POLLOUT;
                fds.push_back({c.fd.get(), events, 0});
                kinds.emplace_back(Kind::conn, id);
            }

            const auto now = Clock::now();
            auto wakeAt = now + std::chrono::milliseconds(500);
            for (const auto& [id, h] : hosted) wakeAt = std::min(wakeAt, h.nextAnnounce);
            for (const auto& [id, c] : conns) {
                if (c.phase != Phase::established || c.lingering) wakeAt = std::min(wakeAt, c.deadline);
            }
            for (const auto& [id, r] : remotes) {
                if (r.joined && !r.admitted) wakeAt = std::min(wakeAt, r.joinDeadline);
            }
            const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count();
            // duration_cast cuts off fractions, so 1 is added to keep poll from waking just before
            // the deadline and spinning. With 1.7 ms left the count is 1 and the wait 2 ms; a
            // deadline 5 ms ago gives -4, clamped to 0.
            const int timeout = static_cast<int>(std::clamp<int64_t>(waitMs + 1, 0, 500));
            // After an interrupted poll the revents are still the zeros set above, so the turn
            // goes on without handling a socket.
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) failSocket("poll");

            // An earlier event in this pass may have ended a session or connection that is still
            // in the list. The handlers therefore look their target up again by id and do nothing
            // when it is gone, rather than trust the file descriptor, whose number may already
            // belong to a new socket.
            for (size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                switch (kinds[i].first) {
                    case Kind::wake: {
                        // The counter is read before the commands are taken: a command posted
                        // afterwards raises it again and wakes the next poll.
                        uint64_t count = 0;
                        [[maybe_unused]] auto n = ::read(wake.get(), &count, sizeof(count));
                        runCommands();
                        break;
                    }
                    case Kind::discovery:
                        readDiscovery();
                        break;
                    case Kind::datagram:
                        readDatagrams();
                        break;
                    case Kind::listen:
                        acceptMembers(listenIds[kinds[i].second]);
                        break;
                    case Kind::conn:
                        serviceConn(kinds[i].second, fds[i].revents);
                        break;
                }
                sweep();
            }
            runCommands();
            expireAndAnnounce();
            sweep();
        }
    }

    void runCommands() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(commandMutex);
            // Taking the whole queue at once lets the commands run without the lock, so other
            // threads can go on posting meanwhile. What they add waits for the next call.
            batch.swap(commands);
        }
        for (auto& command : batch) {
            command();
            sweep();
        }
    }

    // Does what depends on time. Expired connections are only marked here, and the sweep() that
    // follows in loop() removes them and tells the application.
    void expireAndAnnounce() {
        const auto now = Clock::now();
        for (auto& [id, c] : conns) {
            if ((c.phase != Phase::established || c.lingering) && now >= c.deadline) c.closing = true;
        }
        for (auto& [id, r] : remotes) {
            if (!r.joined || r.admitted || now < r.joinDeadline) continue;
            // The host has not answered the join in time. With this mark sweep() bars the session
            // for the cooldown only, so a later announcement can offer it again.
            r.retry = true;
            if (auto c = conns.find(r.conn); c != conns.end()) c->second.closing = true;
        }
        for (auto& [id, h] : hosted) {
            if (now < h.nextAnnounce) continue;
            h.nextAnnounce = now + config.announceInterval;
            // One counter serves all sessions hosted here, since receivers keep one last number
            // per sender. With two sessions the first round carries 1 and 2 and the next 3 and 4;
            // separate counters would make the second session look like a repeat of the first.
            groupwire::Announcement a{self, ++announceSequence, id, h.port, activityIdentifier, h.activity};
            const auto datagram = groupwire::sealAnnouncement(keyring->discoveryKey(), a);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(config.discoveryPort);
            to.sin_addr = group;
            ::sendto(discoverySend.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof(to));
        }
    }

    // Bars connecting to a session until the given time; time_point::max() bars it for as long as
    // the entry is kept. At 256 entries a new id pushes out the first one in id order, while an id
    // already present is just updated.
    void remember(const GroupSessionId& id, Clock::time_point until) {
        if (remembered.size() >= kMaxRemembered && remembered.count(id) == 0) remembered.erase(remembered.begin());
        remembered[id] = until;
    }

    void readDiscovery() {
        // One byte larger than the limit: recvfrom cuts off what does not fit, so a full buffer
        // shows that the datagram was too large. With exactly the limit it would look like a valid
        // one.
        std::array<uint8_t, groupwire::kMaxDatagram + 1> buffer{};
        for (int i = 0; i < kMaxDatagramsPerWake; ++i) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof(from);
            const ssize_t n = ::recvfrom(discoveryRecv.get(), buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
            // Usually the socket is simply empty; either way the next poll tells when there is
            // more.
            if (n < 0) return;
            if (static_cast<size_t>(n) > groupwire::kMaxDatagram || from.sin_family != AF_INET) continue;
            auto a = groupwire::openAnnouncement(keyring->discoveryKey(),
                                                 std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
            if (a) onAnnouncement(*a, from.sin_addr);
        }
    }

    // Turns an announcement into a connection attempt unless it is our own, for another activity,
    // a repeat, or for a session already known or barred. The application hears nothing yet: the
    // offer comes after the host has proved that it holds the group key.
    void onAnnouncement(const groupwire::Announcement& a, in_addr source) {
        if (a.activityIdentifier != activityIdentifier || a.sender == self) return;
        // Sequence numbers only grow per sender: a replayed datagram is dropped here.
        const auto last = lastSequence.find(a.sender);
        if (last != lastSequence.end() && a.sequence <= last->second) return;
        if (last == lastSequence.end() && lastSequence.size() >= kMaxRemembered) lastSequence.erase(lastSequence.begin());
        // Noted even if the session is then passed over, so the same datagram is not considered
        // twice.
        lastSequence[a.sender] = a.sequence;

        if (hosted.count(a.session) || remotes.count(a.session) || remotes.size() >= kMaxRemoteSessions) return;
        const auto now = Clock::now();
        if (const auto r = remembered.find(a.session); r != remembered.end() && now < r->second) return;

        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd) return;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(a.port);
        // The host's address comes from the datagram's source, and only the port is taken from the
        // announcement.
        to.sin_addr = source;
        // EINPROGRESS is the normal result on a non-blocking socket; serviceConn learns the
        // outcome when the socket becomes writable. Any other error starts the cooldown, or each
        // further announcement would bring another attempt.
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 && errno != EINPROGRESS) {
            remember(a.session, now + kRetryCooldown);
            return;
        }
        const uint64_t id = nextConnId++;
        Conn& c = conns[id];
        c.fd = std::move(fd);
        c.session = a.session;
        c.phase = Phase::connecting;
        c.hello.session = a.session;
        c.hello.client = self;
        groupcrypto::randomBytes(c.hello.clientNonce);
        c.expectedHost = a.sender;
        c.deadline = now + config.handshakeTimeout;
        // Entered before the connection is up, so that repeated announcements do not open a second
        // one and the attempt counts against the limit of remote sessions.
        remotes[a.session] = Remote{id, false, false, a.activity, false, false, {}};
    }

    void acceptMembers(const GroupSessionId& session) {
        auto h = hosted.find(session);
        if (h == hosted.end()) return;
        for (int i = 0; i < kMaxReadsPerWake; ++i) {
            UniqueFd fd(::accept4(h->second.listen.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd) return;
            // Counted again for each new connection because the loop itself adds to conns.
            // Unfinished handshakes count too, while leaving connections do not and so free their
            // place at once.
            const size_t count = static_cast<size_t>(std::count_if(conns.begin(), conns.end(), [&](const auto& kv) {
                return kv.second.hostSide && kv.second.session == session && !kv.second.lingering;
            }));
            if (count >= kMaxMembersPerSession) continue;  // closed by UniqueFd
            Conn& c = conns[nextConnId++];
            c.fd = std::move(fd);
            c.hostSide = true;
            c.session = session;
            c.phase = Phase::awaitClientHello;
            c.deadline = Clock::now() + config.handshakeTimeout;
        }
    }

    // Joins and small messages should not wait to be batched. A peer that vanishes without closing
    // is noticed after about 10 + 3 * 5 = 25 seconds of silence, and the connection then fails
    // like any other.
    void tuneEstablished(const Conn& c) {
        setOption(c.fd.get(), IPPROTO_TCP, TCP_NODELAY, 1);
        setOption(c.fd.get(), SOL_SOCKET, SO_KEEPALIVE, 1);
        setOption(c.fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, 10);
        setOption(c.fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, 5);
        setOption(c.fd.get(), IPPROTO_TCP, TCP_KEEPCNT, 3);
    }

    // Adds bytes behind those still waiting and tries to send at once. It may mark the connection
    // closing but does not erase it, so callers can loop over conns while sending.
    void queueBytes(Conn& c, std::vector<uint8_t> bytes) {
        if (c.closing) return;
        // Only the unsent part counts. With 5 MiB in out of which 1 MiB is sent, 4 MiB wait, and 5
        // MiB more would make 9 and end the connection.
        if (c.out.size() - c.outOffset + bytes.size() > kMaxOutBuffer) {
            c.closing = true;  // a peer that does not read is dropped rather than buffered without bound
            return;
        }
        if (c.outOffset == c.out.size()) {
            c.out = std::move(bytes);
            c.outOffset = 0;
        } else {
            c.out.insert(c.out.end(), bytes.begin(), bytes.end());
        }
        flush(c);
    }

    // Sends nothing before the handshake is complete or once the connection is leaving. A last
    // frame must therefore be sent before linger() is called.
    void sendFrame(Conn& c, const groupwire::Frame& frame) {
        if (c.phase != Phase::established || c.lingering || !c.sendCipher) return;
        queueBytes(c, c.sendCipher->sealRecord(groupwire::encodeFrame(frame)));
    }

    // Sends what the socket takes now. If it is full the rest stays in out, and the POLLOUT that
    // loop() then asks for brings control back here.
    void flush(Conn& c) {
        while (c.outOffset < c.out.size() && c.phase != Phase::connecting) {
            const ssize_t n = ::send(c.fd.get(), c.out.data() + c.outOffset, c.out.size() - c.outOffset, MSG_NOSIGNAL);
            if (n > 0) {
                c.outOffset += static_cast<size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                return;
            } else {
                c.closing = true;
                return;
            }
        }
        if (c.outOffset == c.out.size()) {
            c.out.clear();
            c.outOffset = 0;
            // The last queued bytes of a leaving connection are with the system now, so it need
            // not wait for its deadline.
            if (c.lingering) c.closing = true;
        }
    }

    void serviceConn(uint64_t id, short revents) {
        auto it = conns.find(id);
        if (it == conns.end()) return;
        Conn& c = it->second;
        if (c.closing) return;
        if (c.phase == Phase::connecting) {
            if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
            int error = 0;
            socklen_t len = sizeof(error);
            // Becoming writable only means that the connect has ended, well or badly; SO_ERROR
            // tells which. On success the member speaks first with its hello.
            if (::getsockopt(c.fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
                c.closing = true;
                return;
            }
            c.phase = Phase::awaitHostHello;
            queueBytes(c, groupwire::record(groupwire::encodeClientHello(c.hello)));
            return;
        }
        if (revents & POLLOUT) flush(c);
        if (c.closing) return;
        // Hang-ups and errors also go through a read: data that arrived before the close is still
        // handled, and recv then reports the end.
        if (revents & (POLLIN | POLLHUP | POLLERR)) readConn(id);
    }

    // Reads at most 16 times 64 KiB, that is 1 MiB, per wake, and handles complete records after
    // each read so that the reader does not pile them up.
    void readConn(uint64_t id) {
        std::array<uint8_t, 64 * 1024> buffer{};
        for (int i = 0; i < kMaxReadsPerWake; ++i) {
            auto it = conns.find(id);
            if (it == conns.end() || it->second.closing) return;
            Conn& c = it->second;
            const ssize_t n = ::recv(c.fd.get(), buffer.data(), buffer.size(), 0);
            if (n == 0) {
                c.closing = true;
                return;
            }
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.closing = true;
                return;
            }
            if (c.lingering) continue;  // leaving: read only to notice the peer's close
            c.reader.append(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
            if (!drainRecords(id)) return;
        }
    }

    // Handles every complete record; false when the connection is closing.
    bool drainRecords(uint64_t id) {
        std::vector<uint8_t> body;
        std::array<uint8_t, 4> lengthBytes{};
        while (true) {
            auto it = conns.find(id);
            if (it == conns.end() || it->second.closing) return false;
            Conn& c = it->second;
            // Chosen anew for each record, because handling one may complete the handshake. Until
            // then the peer has proved nothing and gets the smaller handshake limit.
            const size_t maxBody =
                c.phase == Phase::established ? groupwire::kMaxRecordBody : groupwire::kMaxHandshakeRecord;
            const auto status = c.reader.next(maxBody, body, lengthBytes);
            if (status == groupwire::RecordReader::Status::needMore) return true;
            if (status == groupwire::RecordReader::Status::tooLarge || !handleRecord(id, c, lengthBytes, body)) {
                c.closing = true;
                return false;
            }
        }
    }

    // Handles one record according to the phase. False means the peer broke the protocol or the
    // connection is over, and the caller marks it closing; true also covers frames that are
    // ignored on purpose, such as those that arrive after a session was left.
    bool handleRecord(uint64_t id, Conn& c, const std::array<uint8_t, 4>& lengthBytes, const std::vector<uint8_t>& body) {
        const GroupSecret& handshakeKey = keyring->handshakeKey();
        switch (c.phase) {
            case Phase::connecting:
                return false;
            case Phase::awaitHostHello: {
                const auto hostHello = groupwire::decodeHostHello(body);
                if (!hostHello || hostHello->host != c.expectedHost) return false;
                const auto transcript = groupwire::handshakeTranscript(c.hello, hostHello->host, hostHello->hostNonce);
                const auto expected = groupwire::handshakeMac(handshakeKey, "host", transcript);
                // The host proves itself first: its MAC covers a transcript with the member's
                // fresh nonce, so an answer recorded earlier does not fit. Only then does the
                // member send its own proof.
                if (!groupcrypto::equalConstantTime(expected, hostHello->hostMac)) return false;
                const auto proof = groupwire::handshakeMac(handshakeKey, "client", transcript);
                // The proof goes out unsealed and ahead of everything else. Later frames are
                // sealed, and the host can open them because the stream delivers the proof first.
                queueBytes(c, groupwire::record(proof));
                c.sendCipher = std::make_unique<groupwire::RecordCipher>(keyring->trafficKey(transcript, "client-to-host"));
                c.recvCipher = std::make_unique<groupwire::RecordCipher>(keyring->trafficKey(transcript, "host-to-client"));
                c.peer = hostHello->host;
                // Must come after the ciphers are made and before startDatagrams, whose
                // EndpointFrame sendFrame would otherwise drop.
                c.phase = Phase::established;
                tuneEstablished(c);
                startDatagrams(id, c, transcript);
                auto remote = remotes.find(c.session);
                if (remote == remotes.end() || remote->second.conn != id) return false;
                remote->second.offered = true;
                sink->sessionOffered({c.session, remote->second.activity, false, c.peer});
                return true;
            }
            case Phase::awaitClientHello: {
                const auto hello = groupwire::decodeClientHello(body);
                // A hello that names another session, no client id or this instance's own id ends
                // the connection.
                if (!hello || hello->session != c.session || hello->client == self || hello->client.isZero()) return false;
                // Only established connections count as duplicates: an unproven one carries just a
                // claimed id and must not keep the real member out.
                const bool duplicate = std::any_of(conns.begin(), conns.end(), [&](const auto& kv) {
                    return kv.first != id && kv.second.hostSide && kv.second.session == c.session &&
                           kv.second.phase == Phase::established && kv.second.peer == hello->client;
                });
                if (duplicate) return false;
                c.hello = *hello;
                groupwire::HostHello reply;
                reply.host = self;
                groupcrypto::randomBytes(reply.hostNonce);
                const auto transcript = groupwire::handshakeTranscript(c.hello, self, reply.hostNonce);
                reply.hostMac = groupwire::handshakeMac(handshakeKey, "host", transcript);
                // The labels mirror those on the member's side: what one seals as host-to-client
                // the other opens as host-to-client. The ciphers stay unused until the phase
                // becomes established.
                c.sendCipher = std::make_unique<groupwire::RecordCipher>(keyring->trafficKey(transcript, "host-to-client"));
                c.recvCipher = std::make_unique<groupwire::RecordCipher>(keyring->trafficKey(transcript, "client-to-host"));
                // Kept until the proof arrives: the expected client proof over the same transcript.
                pendingProofs[id] = groupwire::handshakeMac(handshakeKey, "client", transcript);
                pendingTranscripts[id] = transcript;
                queueBytes(c, groupwire::record(groupwire::encodeHostHello(reply)));
                c.phase = Phase::awaitClientProof;
                return true;
            }
            case Phase::awaitClientProof: {
                const auto expected = pendingProofs.find(id);
                if (expected == pendingProofs.end()) return false;
                const bool ok = groupcrypto::equalConstantTime(expected->second, body);
                // Taken out before the result is looked at, so one handshake allows one try at the
                // proof.
                pendingProofs.erase(expected);
                const auto transcript = pendingTranscripts.extract(id);
                if (!ok || transcript.empty()) return false;
                c.peer = c.hello.client;
                c.phase = Phase::established;
                tuneEstablished(c);
                startDatagrams(id, c, transcript.mapped());
                return true;
            }
            case Phase::established:
                break;
        }

        const auto plain = c.recvCipher->openRecord(lengthBytes, body);
        if (!plain) return false;
        auto frame = groupwire::decodeFrame(*plain);
        if (!frame) return false;
        // Either side may send this frame, so it is handled before the roles part.
        if (const auto* endpoint = std::get_if<groupwire::EndpointFrame>(&*frame)) {
            // Told once per connection; a port of 0 cannot be sent to.
            if (c.remotePort != 0 || endpoint->udpPort == 0) return false;
            c.remotePort = endpoint->udpPort;
            c.remoteChannel = endpoint->channel;
            return true;
        }

        if (c.hostSide) {
            if (std::holds_alternative<groupwire::JoinFrame>(*frame)) {
                // A repeated join changes nothing, and the application is not asked twice.
                if (c.peerJoined || c.joinAsked) return true;
                const auto h = hosted.find(c.session);
                if (h != hosted.end() && h->second.admission) {
                    c.joinAsked = true;
                    sink->joinRequested(c.session, c.peer);
                    return true;
                }
                c.peerJoined = true;
                publishParticipants(c.session);
                return true;
            }
            auto* message = std::get_if<groupwire::MessageFrame>(&*frame);
            // A member may send right after asking to join, before it knows the answer. That is no
            // fault, so the message is dropped; one from a member that has not asked to join ends
            // the connection below.
            if (message && c.joinAsked && !c.peerJoined) return true;  // not admitted (yet): dropped
            // The sender must be the peer that proved itself on this connection, so a member
            // cannot speak in another's name.
            if (!message || !c.peerJoined || message->sender != c.peer) return false;
            const auto h = hosted.find(c.session);
            if (h == hosted.end()) return true;
            // Passed on to the other members first, since the payload is moved away when it is
            // given to the local application.
            for (auto& [otherId, other] : conns) {
                if (otherId != id && other.hostSide && other.session == c.session && other.peerJoined) {
                    sendFrame(other, *message);
                }
            }
            if (h->second.joined) sink->messageReceived(c.session, message->sender, std::move(message->payload));
            return true;
        }

        const auto remote = remotes.find(c.session);
        if (remote == remotes.end() || remote->second.conn != id) return true;
        if (std::holds_alternative<groupwire::DeclinedFrame>(*frame)) {
            // Marked before the connection is dropped: sweep() then reports the session as ended
            // but lets it be offered again after the cooldown.
            remote->second.retry = true;
            return false;
        }
        if (auto* list = std::get_if<groupwire::ParticipantsFrame>(&*frame)) {
            if (!remote->second.joined) return true;
            // The host sends the list to joined members only, so finding ourselves in it is the
            // sign of admission. It stops the join deadline and allows datagrams.
            if (std::find(list->participants.begin(), list->participants.end(), self) != list->participants.end()) {
                remote->second.admitted = true;
            }
            sink->participantsChanged(c.session, std::move(list->participants));
            return true;
        }
        if (auto* message = std::get_if<groupwire::MessageFrame>(&*frame)) {
            if (remote->second.joined && message->sender != self) {
                sink->messageReceived(c.session, message->sender, std::move(message->payload));
            }
            return true;
        }
        return false;  // a member never receives a join
    }

    // Works out who takes part, the host first if it has joined and then the members in order of
    // connection, and tells members and application if that differs from the last time. Since it
    // compares, it can be called after any change; a session that is no longer hosted is ignored.
    void publishParticipants(const GroupSessionId& session) {
        const auto h = hosted.find(session);
        if (h == hosted.end()) return;
        std::vector<GroupParticipantId> list;
        if (h->second.joined) list.push_back(self);
        for (const auto& [id, c] : conns) {
            if (c.hostSide && c.session == session && c.peerJoined && !c.closing && !c.lingering) list.push_back(c.peer);
        }
        if (list == h->second.lastParticipants) return;
        h->second.lastParticipants = list;
        // Sending may mark a connection closing when its peer has gone or does not read. The loop
        // stays valid because nothing is erased here.
        for (auto& [id, c] : conns) {
            if (c.hostSide && c.session == session && c.peerJoined) sendFrame(c, groupwire::ParticipantsFrame{list});
        }
        sink->participantsChanged(session, std::move(list));
    }

    // Closes every connection marked closing, telling the application what it has lost.
    void sweep() {
        bool again = true;
        while (again) {
            again = false;
            for (auto it = conns.begin(); it != conns.end();) {
                if (!it->second.closing) {
                    ++it;
                    continue;
                }
                const uint64_t id = it->first;
                const bool hostSide = it->second.hostSide;
                const bool wasJoined = it->second.peerJoined;
                const GroupSessionId session = it->second.session;
                pendingProofs.erase(id);
                pendingTranscripts.erase(id);
                // A connection without datagrams has channel 0, which startDatagrams does not hand
                // out, so this then erases nothing.
                channels.erase(it->second.localChannel);
                it = conns.erase(it);
                if (hostSide) {
                    if (wasJoined) {
                        publishParticipants(session);
                        // Telling the others about the loss may have marked more connections
                        // closing, even ones this pass has already gone by, so another pass is
                        // needed.
                        again = true;
                    }
                    continue;
                }
                const auto remote = remotes.find(session);
                // No entry means that the application left the session itself and need not be told
                // that it ended.
                if (remote == remotes.end() || remote->second.conn != id) continue;
                const bool offered = remote->second.offered;
                const bool retry = remote->second.retry;
                remotes.erase(remote);
                if (offered) {
                    // A session that was offered and then ended is normally over and stays barred.
                    // After a declined or unanswered join, or below where the handshake did not
                    // succeed, the bar lasts three seconds.
                    remember(session, retry ? Clock::now() + kRetryCooldown : Clock::time_point::max());
                    sink->sessionEnded(session);
                } else {
                    remember(session, Clock::now() + kRetryCooldown);
                }
            }
        }
    }

    // Lets a leaving connection send what is queued, for at most two seconds; with nothing queued
    // it is closed by the next sweep().
    void linger(Conn& c) {
        c.lingering = true;
        c.deadline = Clock::now() + kLingerTime;
        if (c.outOffset == c.out.size()) c.closing = true;
    }

    // Commands (run on the I/O thread).
    void hostSession(GroupSessionId id, UniqueFd listen, uint16_t port, std::string activity, bool admission) {
        Hosted& h = hosted[id];
        h.listen = std::move(listen);
        h.port = port;
        h.activity = activity;
        h.admission = admission;
        // Due at once: expireAndAnnounce follows in the same turn of the loop, so others need not
        // wait for a full interval.
        h.nextAnnounce = Clock::now();
        sink->sessionOffered({id, std::move(activity), true, self});
    }

    // Looks for a member that has asked and is still waiting. If it has gone, or was already
    // answered, nothing happens, so a late or repeated answer does no harm.
    void answerJoin(const GroupSessionId& session, const GroupParticipantId& participant, bool admit) {
        for (auto& [id, c] : conns) {
            if (!c.hostSide || c.session != session || c.peer != participant || !c.joinAsked || c.peerJoined ||
                c.closing || c.lingering) {
                continue;
            }
            if (admit) {
                c.peerJoined = true;
                publishParticipants(session);
            } else {
                // Queued before linger(), after which sendFrame would refuse it. The member needs
                // this frame to know that it may try again.
                sendFrame(c, groupwire::DeclinedFrame{});
                linger(c);
            }
            return;
        }
    }

    // Joining a session hosted here takes effect at once. For a remote one it only asks: the
    // participant list that names this instance is the answer, and without it the attempt ends at
    // the deadline.
    void joinSession(const GroupSessionId& id) {
        if (auto h = hosted.find(id); h != hosted.end()) {
            h->second.joined = true;
            publishParticipants(id);
            return;
        }
        auto r = remotes.find(id);
        if (r == remotes.end() || r->second.joined) return;
        r->second.joined = true;
        r->second.joinDeadline = Clock::now() + config.joinTimeout;
        if (auto c = conns.find(r->second.conn); c != conns.end()) sendFrame(c->second, groupwire::JoinFrame{});
    }

    // Bars the session first, so that an announcement already on its way does not offer it again:
    // for three seconds when leaving for now, otherwise for as long as the entry is kept. As the
    // session is erased before its connections close, sweep() does not report it as ended.
    void leaveSession(const GroupSessionId& id, bool forNow = false) {
        remember(id, forNow ? Clock::now() + kRetryCooldown : Clock::time_point::max());
        // Erasing the session closes its listening socket and ends its announcements; the members
        // notice the end when their connections close.
        if (hosted.erase(id) != 0) {
            for (auto& [connId, c] : conns) {
                if (c.hostSide && c.session == id) linger(c);
            }
            return;
        }
        auto r = remotes.find(id);
        if (r == remotes.end()) return;
        const uint64_t connId = r->second.conn;
        remotes.erase(r);
        if (auto c = conns.find(connId); c != conns.end()) linger(c->second);
    }

    // A host sends to each joined member, a member to the host alone, which passes the message on.
    // The sender does not get its own message back.
    void sendMessage(const GroupSessionId& id, const std::vector<uint8_t>& payload) {
        const groupwire::MessageFrame message{self, payload};
        if (auto h = hosted.find(id); h != hosted.end()) {
            if (!h->second.joined) return;
            for (auto& [connId, c] : conns) {
                if (c.hostSide && c.session == id && c.peerJoined) sendFrame(c, message);
            }
            return;
        }
        auto r = remotes.find(id);
        // Unlike datagrams, stream messages are sent before admission too; the host drops them
        // until it has admitted the member.
        if (r == remotes.end() || !r->second.joined) return;
        if (auto c = conns.find(r->second.conn); c != conns.end()) sendFrame(c->second, message);
    }

    // Both sides, once a connection is established: datagram keys from the same handshake, and this
    // side's port and channel told to the peer inside the sealed stream.
    void startDatagrams(uint64_t id, Conn& c, const std::vector<uint8_t>& transcript) {
        c.datagramSend = std::make_unique<groupwire::DatagramCipher>(
            keyring->trafficKey(transcript, c.hostSide ? "datagram-host-to-client" : "datagram-client-to-host"));
        c.datagramRecv = std::make_unique<groupwire::DatagramCipher>(
            keyring->trafficKey(transcript, c.hostSide ? "datagram-client-to-host" : "datagram-host-to-client"));
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        if (::getpeername(c.fd.get(), reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) {
            return;  // no datagrams on this connection; the stream still works
        }
        // Taken from the TCP connection and used twice: as the target of outgoing datagrams and as
        // the address incoming ones must come from.
        c.peerAddress = peer.sin_addr;
        do {
            groupcrypto::randomBytes(std::span(reinterpret_cast<uint8_t*>(&c.localChannel), sizeof(c.localChannel)));
        } while (c.localChannel == 0 || channels.count(c.localChannel) != 0);
        channels[c.localChannel] = id;
        sendFrame(c, groupwire::EndpointFrame{datagramPort, c.localChannel});
    }

    void sendDatagram(Conn& c, const groupwire::MessageFrame& message) {
        if (c.phase != Phase::established || c.lingering || c.closing || !c.datagramSend || c.remotePort == 0) return;
        // Sealed for this one connection with its own key and the channel its peer chose, so a
        // message to several members is sealed once for each.
        const auto datagram = c.datagramSend->seal(c.remoteChannel, groupwire::encodeFrame(message));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(c.remotePort);
        to.sin_addr = c.peerAddress;
        // A datagram that the system cannot take now is lost, as it may be on the way.
        ::sendto(datagramSocket.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof(to));
    }

    void sendUnreliableMessage(const GroupSessionId& id, const std::vector<uint8_t>& payload) {
        const groupwire::MessageFrame message{self, payload};
        if (auto h = hosted.find(id); h != hosted.end()) {
            if (!h->second.joined) return;
            for (auto& [connId, c] : conns) {
                if (c.hostSide && c.session == id && c.peerJoined) sendDatagram(c, message);
            }
            return;
        }
        auto r = remotes.find(id);
        // The host drops datagrams from a member it has not admitted, so none are sent before the
        // list has named this instance.
        if (r == remotes.end() || !r->second.joined || !r->second.admitted) return;
        if (auto c = conns.find(r->second.conn); c != conns.end()) sendDatagram(c->second, message);
    }

    // One socket serves all connections. The channel in each datagram leads to its connection, and
    // the lookups and the address check come before the costlier decryption. Whatever does not fit
    // is skipped without touching the connection, because anyone can send to this port.
    void readDatagrams() {
        std::array<uint8_t, groupwire::kMaxSealedDatagram + 1> buffer{};
        for (int i = 0; i < kMaxDatagramsPerWake; ++i) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof(from);
            const ssize_t n = ::recvfrom(datagramSocket.get(), buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0) return;
            const std::span<const uint8_t> datagram(buffer.data(), static_cast<size_t>(n));
            const auto channel = groupwire::datagramChannel(datagram);
            if (!channel || from.sin_family != AF_INET) continue;
            const auto route = channels.find(*channel);
            if (route == channels.end()) continue;
            const auto it = conns.find(route->second);
            if (it == conns.end() || it->second.closing || it->second.lingering) continue;
            Conn& c = it->second;
            if (from.sin_addr.s_addr != c.peerAddress.s_addr || !c.datagramRecv) continue;
            const auto plain = c.datagramRecv->open(datagram);
            if (!plain) continue;
            auto frame = groupwire::decodeFrame(*plain);
            auto* message = frame ? std::get_if<groupwire::MessageFrame>(&*frame) : nullptr;
            if (message) deliverDatagram(route->second, c, *message);
        }
    }

    void deliverDatagram(uint64_t id, Conn& c, groupwire::MessageFrame& message) {
        if (c.hostSide) {
            // A wrong sender or a member that has not joined costs just this datagram, whereas on
            // the stream it ends the connection.
            if (!c.peerJoined || message.sender != c.peer) return;
            const auto h = hosted.find(c.session);
            if (h == hosted.end()) return;
            for (auto& [otherId, other] : conns) {
                if (otherId != id && other.hostSide && other.session == c.session && other.peerJoined) {
                    // Passed on as a datagram again, so each of the two hops may lose it. A member
                    // that has not yet told its port is left out.
                    sendDatagram(other, message);
                }
            }
            if (h->second.joined) sink->messageReceived(c.session, message.sender, std::move(message.payload));
            return;
        }
        const auto remote = remotes.find(c.session);
        if (remote == remotes.end() || remote->second.conn != id || !remote->second.admitted) return;
        if (message.sender != self) sink->messageReceived(c.session, message.sender, std::move(message.payload));
    }

    NetworkGroupConfig config;
    const std::optional<GroupDisabledReason> disabled;
    const bool enabled;
    // Random for each instance. A restarted program is a new sender to the others, so its
    // announcement numbers may start from 1 again.
    const GroupParticipantId self;
    in_addr group{};
    in_addr iface{};
    unsigned ifaceIndex = 0;  // 0: the system's choice

    std::string activityIdentifier;
    // Set together with the identifier above before the I/O thread starts and not changed while it
    // runs, so both are read without a lock.
    std::shared_ptr<GroupTransportSink> sink;
    UniqueFd wake;
    std::string discoveryFailure;  // why discovery could not start (main thread)
    UniqueFd discoveryRecv;
    UniqueFd discoverySend;
    UniqueFd datagramSocket;
    uint16_t datagramPort = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::mutex commandMutex;
    // Guarded by commandMutex; the one way by which the public methods reach the state of the I/O
    // thread.
    std::deque<std::function<void()>> commands;
    // Set once by the I/O thread when it stops on a failure; read by host().
    std::mutex failureMutex;
    std::optional<std::string> failure;
    // Lets post() and the send methods see a failure without taking the lock that guards its
    // reason.
    std::atomic<bool> failed{false};

    // I/O thread only.
    std::optional<GroupKeyring> keyring;
    std::map<uint64_t, Conn> conns;
    // Ids are not reused, so one kept in the poll list, in channels or in a Remote finds nothing
    // after its connection is gone, rather than another connection.
    uint64_t nextConnId = 1;
    std::map<uint64_t, groupwire::HandshakeMac> pendingProofs;
    std::map<uint64_t, std::vector<uint8_t>> pendingTranscripts;
    std::map<uint64_t, uint64_t> channels;  // datagram channel -> connection
    std::map<GroupSessionId, Hosted> hosted;
    std::map<GroupSessionId, Remote> remotes;
    // Sessions not to be connected to before the given time, whatever their announcements say.
    std::map<GroupSessionId, Clock::time_point> remembered;
    std::map<GroupParticipantId, uint64_t> lastSequence;
    uint64_t announceSequence = 0;
};

NetworkGroupTransport::NetworkGroupTransport(NetworkGroupConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

// Waits for the I/O thread, which uses the state through a plain pointer, before that state is
// destroyed. Commands still in the queue may be dropped unrun; the peers then see their
// connections close.
NetworkGroupTransport::~NetworkGroupTransport() {
    if (impl_->thread.joinable()) {
        impl_->stopping = true;
        impl_->signalWake();
        impl_->thread.join();
    }
}

bool NetworkGroupTransport::isEnabled() const { return impl_->enabled; }

std::optional<GroupDisabledReason> NetworkGroupTransport::disabledReason() const { return impl_->disabled; }

GroupParticipantId NetworkGroupTransport::localParticipant() const { return impl_->self; }

void NetworkGroupTransport::start(std::string activityIdentifier, std::shared_ptr<GroupTransportSink> sink) {
    // Without a usable key nothing is opened: no socket listens for anyone.
    if (!impl_->enabled || impl_->thread.joinable()) return;
    impl_->activityIdentifier = std::move(activityIdentifier);
    impl_->sink = std::move(sink);
    try {
        impl_->startDiscovery();
    } catch (const DomainError& error) {
        // Kept for host(), which can throw it to a caller who wants to know; start() itself does
        // not report it. As no thread was made, the other calls do nothing and sending returns
        // false.
        impl_->discoveryFailure = error.message();
        impl_->discoveryRecv.reset();
        impl_->discoverySend.reset();
        impl_->datagramSocket.reset();
        return;  // hosting will report the failure; nothing can be found meanwhile
    }
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

// Opens the listening socket on the caller's thread, so that a failure is thrown here, and leaves
// the rest to the I/O thread. The id is valid on return, though the sink hears of the session only
// when the command has run.
GroupSessionId NetworkGroupTransport::host(std::string activity, bool admission) {
    if (!impl_->enabled) throw DomainError("plat.groupsession", 10, impl_->disabled->text);
    if (!impl_->thread.joinable() || !impl_->discoveryRecv) {
        throw DomainError("plat.groupsession.net", 20,
                          "the local network cannot be reached" +
                              (impl_->discoveryFailure.empty() ? std::string() : " (" + impl_->discoveryFailure + ")"));
    }
    // A thread that stopped on a failure is still joinable, so the check above does not catch this
    // case.
    if (auto failure = impl_->failureReason()) throw DomainError("plat.groupsession.net", 21, *failure);
    if (activity.size() > groupwire::kMaxActivity) throw DomainError("plat.groupsession", 11, "activity too large");

    UniqueFd listen(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listen) failSocket("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr = impl_->iface;
    // The system picks a free port, so several sessions can be hosted at once. getsockname reads
    // it back, and the announcements carry it.
    addr.sin_port = 0;
    if (::bind(listen.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) failSocket("bind");
    if (::listen(listen.get(), 16) != 0) failSocket("listen");
    socklen_t len = sizeof(addr);
    if (::getsockname(listen.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) failSocket("getsockname");

    const GroupSessionId id = GroupId::random();
    // std::function needs a callable that can be copied and a UniqueFd is handed over by moving,
    // so it travels in a shared_ptr. If the command is not run, the socket closes along with it.
    auto shared = std::make_shared<UniqueFd>(std::move(listen));
    impl_->post([impl = impl_.get(), id, shared, port = ntohs(addr.sin_port), activity = std::move(activity),
                 admission]() mutable { impl->hostSession(id, std::move(*shared), port, std::move(activity), admission); });
    return id;
}

void NetworkGroupTransport::answerJoin(const GroupSessionId& session, const GroupParticipantId& participant,
                                       bool admit) {
    if (impl_->thread.joinable()) {
        impl_->post([impl = impl_.get(), session, participant, admit] { impl->answerJoin(session, participant, admit); });
    }
}

void NetworkGroupTransport::join(const GroupSessionId& session) {
    if (impl_->thread.joinable()) impl_->post([impl = impl_.get(), session] { impl->joinSession(session); });
}

void NetworkGroupTransport::leave(const GroupSessionId& session) {
    if (impl_->thread.joinable()) impl_->post([impl = impl_.get(), session] { impl->leaveSession(session); });
}

void NetworkGroupTransport::leaveForNow(const GroupSessionId& session) {
    if (impl_->thread.joinable()) impl_->post([impl = impl_.get(), session] { impl->leaveSession(session, true); });
}

// True means that the message was handed to the I/O thread, not that it arrived. If the session
// turns out to be unknown or not joined, sendMessage drops it.
bool NetworkGroupTransport::send(const GroupSessionId& session, std::vector<uint8_t> payload) {
    if (!impl_->thread.joinable() || impl_->failed.load() || payload.size() > groupwire::kMaxMessagePayload) {
        return false;
    }
    impl_->post([impl = impl_.get(), session, payload = std::move(payload)] { impl->sendMessage(session, payload); });
    return true;
}

bool NetworkGroupTransport::sendUnreliable(const GroupSessionId& session, std::vector<uint8_t> payload) {
    // The limit is lower than for send() because the message has to fit in a single datagram;
    // nothing here splits it.
    if (!impl_->thread.joinable() || impl_->failed.load() || payload.size() > groupwire::kMaxDatagramPayload) {
        return false;
    }
    impl_->post([impl = impl_.get(), session, payload = std::move(payload)] {
        impl->sendUnreliableMessage(session, payload);
    });
    return true;
}

}  // namespace plat
