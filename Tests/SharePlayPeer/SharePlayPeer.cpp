// One device of a two-device match, for the two-process test: it joins the group named by the
// environment (VELLAMOOR_GROUP_KEY, VELLAMOOR_GROUP_PORT, VELLAMOOR_GROUP_INTERFACE), plays its own
// seat, replays the peer's rolls, steps its world with its own frame times and prints one line with
// the digest of the finished match and of the odds it showed before each throw:
//   OUTCOME digest=<hex> winner=<seat> throws=<local throws> replayed=<peer throws> odds=<hex>
// With --stay S it then stays up to S seconds for the peer to go and prints whether the shared match
// is still shown as live:
//   AFTER active=<0|1>
// Usage: SharePlayPeer --role host|guest --seed N --frames dt,dt,... [--deadline seconds] [--stay seconds]
// Exit status 0 when the match was played to a winner; otherwise a reason on stderr.

#include "VellamoorCore/SharePlay/SharePlayCoordinator.hpp"
#include "Platform/Core/Fnv1a.hpp"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Message = VellamSharePlaySyncMessage;

int fail(const char* why) {
    std::fprintf(stderr, "SharePlayPeer: %s\n", why);
    return 2;
}

std::vector<float> parseFrames(const std::string& text) {
    std::vector<float> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find(',', start);
        out.push_back(std::strtof(text.substr(start, end - start).c_str(), nullptr));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string role;
    uint64_t seed = 1;
    std::vector<float> frames = {1.0f / 60.0f};
    double deadlineSeconds = 90;
    double staySeconds = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--role") role = value;
        if (flag == "--seed") seed = std::strtoull(value.c_str(), nullptr, 10);
        if (flag == "--frames") frames = parseFrames(value);
        if (flag == "--deadline") deadlineSeconds = std::strtod(value.c_str(), nullptr);
        if (flag == "--stay") staySeconds = std::strtod(value.c_str(), nullptr);
    }
    if ((role != "host" && role != "guest") || frames.empty()) return fail("bad arguments");
    const bool host = role == "host";
    const int64_t mySeat = host ? 0 : 1;

    // Each device starts from its own local match; the shared reset must make them one.
    VellamoorWorld world(host ? 0x1111 : 0x2222);
    VellamoorSharePlayCoordinator coordinator;

    // FNV-1a over the odds each device shows before every throw, its own and the replayed ones alike.
    plat::Fnv1a64 oddsDigest;
    const auto oddsNow = [&] {
        std::vector<int64_t> odds = {world.nextRollSnakeRiskPct, world.nextRollLadderChancePct};
        for (const auto& seat : world.players) odds.push_back(seat.winProbabilityPct);
        return odds;
    };
    const auto noteOdds = [&](const std::vector<int64_t>& odds) {
        for (const int64_t v : odds) {
            oddsDigest.littleEndian(static_cast<uint64_t>(v));
        }
    };
    // Replays a peer roll; true when the world took it, its odds before the throw noted.
    const auto replay = [&](const Message& m) {
        const auto before = oddsNow();
        if (!VellamoorSharePlayCoordinator::applySyncMessage(m, world)) return false;
        noteOdds(before);
        return true;
    };

    bool resetApplied = false;
    bool desynchronised = false;
    // Rolls that arrived while this device was still finishing earlier turns (after a six the same
    // seat throws again), replayed in order as the world becomes ready, as a patient player would.
    std::deque<Message> held;
    int replayed = 0;
    coordinator.onRemoteMessageReceived = [&](const Message& m) {
        if (m.as<Message::MatchReset>()) {
            resetApplied = VellamoorSharePlayCoordinator::applySyncMessage(m, world);
            return;
        }
        if (held.empty() && replay(m)) {
            ++replayed;
        } else if (held.size() >= 16) {
            desynchronised = true;
        } else {
            held.push_back(m);
        }
    };

    if (host) {
        coordinator.startSharePlayMatch(seed, VellamRulesetMode::elementalVellam);
        if (coordinator.statusBanner() != VellamoorSharePlayCoordinator::kReadyText) {
            // The banner says why: no key, a setting the group layer cannot use, or the network.
            return fail(("activation failed: " + coordinator.statusBanner().value_or("no reason given")).c_str());
        }
    }

    static constexpr VellamTacticalDieKind kKinds[] = {
        VellamTacticalDieKind::ivoryClassic, VellamTacticalDieKind::precisionObsidian,
        VellamTacticalDieKind::emberHighRoller, VellamTacticalDieKind::twinRoyalSurge};
    static const std::optional<plat::float2> kFlicks[] = {
        std::nullopt, plat::float2(0.3f, -1.2f), plat::float2(12.0f, -9.5f), plat::float2(-0.7f, 0.5f)};

    const auto deadline = Clock::now() + std::chrono::duration<double>(deadlineSeconds);
    bool started = false;
    int localThrows = 0;
    int64_t turnCounter = 0;
    size_t frame = 0;
    while (true) {
        if (Clock::now() > deadline) return fail(started ? "the match did not finish in time" : "no session formed");
        plat::MainQueue::shared().runPending();
        if (desynchronised) return fail("too many peer rolls waiting");
        if (!started) {
            if (!resetApplied || coordinator.participantCount() < 2) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            started = true;
        }
        if (world.turnPhase.is<VellamTurnPhase::MatchVictory>()) break;

        bool waiting = false;
        if (world.turnPhase.is<VellamTurnPhase::AwaitingRoll>()) {
            if (!held.empty()) {
                if (!replay(held.front())) {
                    return fail("a held peer roll did not fit this world");
                }
                held.pop_front();
                ++replayed;
            } else if (world.activePlayerIndex == mySeat) {
                noteOdds(oddsNow());
                const uint64_t rng = world.rngState;
                const auto flick = kFlicks[localThrows % 4];
                if (!world.throw3DDice(flick, kKinds[(localThrows / 2) % 4])) return fail("own throw refused");
                coordinator.sendTurnRoll(++turnCounter, mySeat, rng, flick, world.selectedDieKind);
                ++localThrows;
            } else {
                waiting = true;
            }
        }
        world.step(frames[frame++ % frames.size()]);
        if (waiting) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }

    const auto* victory = world.turnPhase.as<VellamTurnPhase::MatchVictory>();
    std::printf("OUTCOME digest=%016" PRIx64 " winner=%" PRId64 " throws=%d replayed=%d odds=%016" PRIx64 "\n",
                world.matchOutcomeHash(), victory->winnerIndex, localThrows, replayed, oddsDigest.value());
    std::fflush(stdout);

    // Stay a moment so the peer is not cut off before it has read everything.
    const auto lingerEnd = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < lingerEnd && coordinator.isSharePlayActive() && coordinator.participantCount() > 1) {
        plat::MainQueue::shared().runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (staySeconds >= 0) {
        const auto stayEnd = Clock::now() + std::chrono::duration<double>(staySeconds);
        while (Clock::now() < stayEnd && coordinator.isSharePlayActive()) {
            plat::MainQueue::shared().runPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::printf("AFTER active=%d\n", coordinator.isSharePlayActive() ? 1 : 0);
        std::fflush(stdout);
    }
    return 0;
}
