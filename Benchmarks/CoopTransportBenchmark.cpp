// Co-op state over the group-session layer on loopback: two instances in one process (each with its own
// main queue, as two machines would have) in one session, sending 48-byte state packets as sealed
// datagrams. Measured: packets per second one peer sends and the other receives and decodes, and the
// time one packet takes from send to decode (half a round trip), which is what the layer adds to a
// state update. The room needs 20 packets per second per player.
#include "DrumveilCreatorStudio/Coop/KivLiveCoopAndProximityVoiceTransportV1170.hpp"

#include "Platform/GroupSession/Tests/GroupTestSupport.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace {

using Packet = KivCoopPlayerStatePacketV1170;
using Clock = std::chrono::steady_clock;

struct Pair {
    grouptest::Device host;
    grouptest::Device member;
    std::unique_ptr<plat::GroupSessionMessenger> hostMessenger;
    std::unique_ptr<plat::GroupSessionMessenger> memberMessenger;
    plat::ObserverToken hostInbox;
    plat::ObserverToken memberInbox;
    int64_t hostReceived = 0;
    int64_t memberReceived = 0;
    uint32_t lastSeq = 0;

    Pair() {
        const auto config = grouptest::loopbackConfig(grouptest::randomKey(), grouptest::randomPort());
        host.attach(std::make_unique<plat::NetworkGroupTransport>(config));
        member.attach(std::make_unique<plat::NetworkGroupTransport>(config));
        host.service->activate("bench");
        if (!grouptest::pumpUntil({&host, &member}, [&] { return !host.offered.empty() && !member.offered.empty(); })) {
            throw std::runtime_error("no session");
        }
        host.offered[0]->join();
        member.offered[0]->join();
        if (!grouptest::pumpUntil({&host, &member}, [&] {
                return member.offered[0]->activeParticipants().size() == 2 &&
                       host.offered[0]->activeParticipants().size() == 2;
            })) {
            throw std::runtime_error("no join");
        }
        hostMessenger = std::make_unique<plat::GroupSessionMessenger>(host.offered[0]);
        memberMessenger = std::make_unique<plat::GroupSessionMessenger>(member.offered[0]);
        hostInbox = hostMessenger->observeMessages([this](const std::vector<uint8_t>& bytes, const plat::GroupParticipantId&) {
            if (const auto p = Packet::decodeBinary(bytes)) {
                ++hostReceived;
                lastSeq = p->seq;
            }
        });
        memberInbox = memberMessenger->observeMessages(
            [this](const std::vector<uint8_t>& bytes, const plat::GroupParticipantId&) {
                if (Packet::decodeBinary(bytes)) ++memberReceived;
            });
        // Datagram endpoints are told over the stream just after joining: wait until one gets through.
        if (!grouptest::pumpUntil({&host, &member}, [&] {
                (void)memberMessenger->sendUnreliable(packet(0));
                return hostReceived > 0;
            })) {
            throw std::runtime_error("no datagrams");
        }
        grouptest::pumpFor({&host, &member}, std::chrono::milliseconds(200));  // the probes still on their way
        hostReceived = 0;
        memberReceived = 0;
    }

    static std::vector<uint8_t> packet(uint32_t seq) {
        return Packet(seq, {3.5f, 0.0f, -20.0f}, 0.5f, 0.35f, false, true, 1, "KORIN-M6").encodeBinary();
    }
};

// Bursts of 32 packets, each burst waited for before the next: packets per second through the layer.
void BM_CoopStatePacketsPerSecond(benchmark::State& state) {
    Pair pair;
    constexpr int kBurst = 32;
    uint32_t seq = 1;
    int64_t lost = 0;
    for (auto _ : state) {
        const int64_t before = pair.hostReceived;
        for (int i = 0; i < kBurst; ++i) (void)pair.memberMessenger->sendUnreliable(Pair::packet(seq++));
        const auto give_up = Clock::now() + std::chrono::milliseconds(200);
        while (pair.hostReceived - before < kBurst && Clock::now() < give_up) {
            pair.member.queue.runPending();
            pair.host.queue.waitForTask(std::chrono::milliseconds(1));
            pair.host.queue.runPending();
        }
        lost += kBurst - (pair.hostReceived - before);
    }
    state.SetItemsProcessed(state.iterations() * kBurst - lost);
    state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_CoopStatePacketsPerSecond)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One packet there and one back, one at a time; the reported one-way time is half the round trip.
void BM_CoopStatePacketLatency(benchmark::State& state) {
    Pair pair;
    uint32_t seq = 1;
    double worst = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const int64_t hostBefore = pair.hostReceived;
        const int64_t memberBefore = pair.memberReceived;
        (void)pair.memberMessenger->sendUnreliable(Pair::packet(seq++));
        while (pair.hostReceived == hostBefore) {
            pair.host.queue.waitForTask(std::chrono::milliseconds(50));
            pair.host.queue.runPending();
            if (Clock::now() - start > std::chrono::milliseconds(100)) break;  // lost: counted slow
        }
        (void)pair.hostMessenger->sendUnreliable(Pair::packet(seq++));
        while (pair.memberReceived == memberBefore) {
            pair.member.queue.waitForTask(std::chrono::milliseconds(50));
            pair.member.queue.runPending();
            if (Clock::now() - start > std::chrono::milliseconds(200)) break;
        }
        const double oneWay = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 2;
        worst = std::max(worst, oneWay);
        total += oneWay;
    }
    state.counters["mean_one_way_ms"] = state.iterations() == 0 ? 0.0 : total / static_cast<double>(state.iterations());
    state.counters["worst_one_way_ms"] = worst;
}
BENCHMARK(BM_CoopStatePacketLatency)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
