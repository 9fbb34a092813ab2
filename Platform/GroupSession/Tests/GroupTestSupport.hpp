/*
 * Gives the group-session tests their devices, queue pumps, random keys and ports, a failing
 * transport and a loopback configuration. A test attaches a transport to a device, acts through
 * the device's service and then pumps, which runs the waiting queue work on the test's own thread.
 * Sessions reported by the service collect in the device's list, so a check on that list belongs
 * after a pump.
 */
#pragma once
// Devices for group-session tests: each has its own main queue, as separate processes would, and
// the test pumps all queues until a condition holds (bounded, so a broken network fails instead of
// hanging).

#include "Platform/Core/DomainError.hpp"
#include "Platform/GroupSession/GroupSession.hpp"
#include "Platform/GroupSession/InProcessGroupTransport.hpp"
#include "Platform/GroupSession/NetworkGroupTransport.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace grouptest {

inline constexpr const char* kActivity = "com.example.group-test";

// Members are destroyed in reverse order: the observer token goes first, then the sessions and the
// service, and last the queue the service was given. The observer captures this, so a Device must
// stay at one address once attached.
struct Device {
    plat::MainQueue queue;
    std::unique_ptr<plat::GroupSessionService> service;
    std::vector<std::shared_ptr<plat::GroupSession>> offered;
    plat::ObserverToken sessions;

    void attach(std::unique_ptr<plat::GroupTransport> transport) {
        service = std::make_unique<plat::GroupSessionService>(std::move(transport), kActivity, queue);
        sessions = service->observeSessions([this](std::shared_ptr<plat::GroupSession> s) { offered.push_back(s); });
    }
};

inline bool pumpUntil(const std::vector<Device*>& devices, const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // Every queue runs before the condition is checked, so done sees the effects of the whole
        // pass.
        for (auto* d : devices) d->queue.runPending();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last pass after the deadline, so work that arrived during the final sleep still counts.
    for (auto* d : devices) d->queue.runPending();
    return done();
}

// Has no condition to end it early, which suits checks that something did not happen.
inline void pumpFor(const std::vector<Device*>& devices, std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        for (auto* d : devices) d->queue.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

inline std::string randomKey() {
    std::random_device rd;
    std::string key = "test-key-";
    // With the 9 characters of the prefix this gives 33, above the 16 that the environment test
    // names as the minimum.
    for (int i = 0; i < 24; ++i) key.push_back(static_cast<char>('a' + rd() % 26));
    return key;
}

inline uint16_t randomPort() {
    std::random_device rd;
    // The remainder is 0 to 39999, so the port lies from 20000 to 59999 and fits in 16 bits.
    return static_cast<uint16_t>(20000 + rd() % 40000);
}

// A transport with a key whose hosting fails with `why`, as an unreachable network's does.
class RefusingTransport final : public plat::GroupTransport {
public:
    explicit RefusingTransport(std::string why = "unreachable") : why_(std::move(why)) {}
    bool isEnabled() const override { return true; }
    plat::GroupParticipantId localParticipant() const override { return self_; }
    // Drops the sink, so no event ever comes from this transport; the exception from host is its
    // only signal.
    void start(std::string, std::shared_ptr<plat::GroupTransportSink>) override {}
    plat::GroupSessionId host(std::string, bool) override { throw plat::DomainError("plat.groupsession", 3, why_); }
    void answerJoin(const plat::GroupSessionId&, const plat::GroupParticipantId&, bool) override {}
    void join(const plat::GroupSessionId&) override {}
    void leave(const plat::GroupSessionId&) override {}
    bool send(const plat::GroupSessionId&, std::vector<uint8_t>) override { return false; }
    bool sendUnreliable(const plat::GroupSessionId&, std::vector<uint8_t>) override { return false; }

private:
    std::string why_;
    plat::GroupParticipantId self_ = plat::GroupId::random();
};

// Loopback-only configuration with fast announcements and cheap key stretching.
inline plat::NetworkGroupConfig loopbackConfig(const std::string& key, uint16_t port) {
    plat::NetworkGroupConfig config;
    config.groupKey = key;
    config.discoveryPort = port;
    config.networkInterface = "127.0.0.1";
    config.announceInterval = std::chrono::milliseconds(100);
    config.handshakeTimeout = std::chrono::milliseconds(3000);
    // Tests that derive keys by hand pass the same 1000 to fromGroupKey; with another count their
    // keys would not match the transport's.
    config.keyStretchRounds = 1000;
    return config;
}

}  // namespace grouptest
