#pragma once
// Devices for group-session tests: each has its own main queue, as separate processes would, and
// the test pumps all queues until a condition holds (bounded, so a broken network fails instead of
// hanging).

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
        for (auto* d : devices) d->queue.runPending();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (auto* d : devices) d->queue.runPending();
    return done();
}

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
    for (int i = 0; i < 24; ++i) key.push_back(static_cast<char>('a' + rd() % 26));
    return key;
}

inline uint16_t randomPort() {
    std::random_device rd;
    return static_cast<uint16_t>(20000 + rd() % 40000);
}

// Loopback-only configuration with fast announcements and cheap key stretching.
inline plat::NetworkGroupConfig loopbackConfig(const std::string& key, uint16_t port) {
    plat::NetworkGroupConfig config;
    config.groupKey = key;
    config.discoveryPort = port;
    config.interfaceAddress = "127.0.0.1";
    config.announceInterval = std::chrono::milliseconds(100);
    config.handshakeTimeout = std::chrono::milliseconds(3000);
    config.keyStretchRounds = 1000;
    return config;
}

}  // namespace grouptest
