// One player of a co-op room, for the multi-process tests and for trying a room by hand: it opens the
// room named on the command line in the group named by the environment (VELLAMOOR_GROUP_KEY,
// VELLAMOOR_GROUP_PORT, VELLAMOOR_GROUP_INTERFACE), waits until at least `--peers` other players are
// there (1 unless given), then for the given seconds sends its state every frame and speaks into a
// stand-in microphone while any number of players come and go, up to the room's size, and finally
// either leaves first or waits to see every other player leave. It prints one line:
//   COOP peer=<names> avatar=<n> voice=<frames of the peers' voice queued> left=<0|1> x=<xs>
// where names are the other players met, comma-separated in the order they came; n counts those whose
// avatar stood on the line the players of this program walk (y 0, z from −20 on), under that player's
// name; voice sums, over those players, the most of their voice queued at once in the window (a player
// who left before the window ended had its queue dropped, though its voice came); and xs are those
// avatars' x positions, in the same order. Players that send no state (the game itself sends none) are
// met but have no avatar.
// Usage: CoopPeer --name N --room R --x X --seconds S --leave first|second [--peers P]
// Exit status 0 when the players asked for were met; otherwise a reason on stderr.

#include "DrumveilCreatorStudio/Coop/KivLiveMultipeerCoopManagerV1170.hpp"

#include "Platform/Audio/AudioOutput.hpp"
#include "Tests/Support/ScriptedMicrophone.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Manager = KivLiveMultipeerCoopManagerV1170;

int fail(const char* why) {
    std::fprintf(stderr, "CoopPeer: %s\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name, room, leave;
    float x = 0;
    double seconds = 3;
    long wanted = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--name") name = value;
        if (flag == "--room") room = value;
        if (flag == "--x") x = std::strtof(value.c_str(), nullptr);
        if (flag == "--seconds") seconds = std::strtod(value.c_str(), nullptr);
        if (flag == "--leave") leave = value;
        if (flag == "--peers") wanted = std::strtol(value.c_str(), nullptr, 10);
    }
    const long mostOthers = static_cast<long>(Manager::kMaxPlayers) - 1;
    if (name.empty() || room.empty() || (leave != "first" && leave != "second") || wanted < 1 || wanted > mostOthers) {
        return fail("bad arguments");
    }

    plat::MainQueue& queue = plat::MainQueue::shared();
    plat::NullAudioOutput output;
    auto microphone = std::make_unique<testsupport::ScriptedMicrophone>();
    testsupport::ScriptedMicrophone* mic = microphone.get();
    Manager::Dependencies d;
    d.queue = &queue;
    d.makeService = [](plat::MainQueue& q) { return plat::GroupSessionService::fromEnvironment(Manager::serviceType, q); };
    d.voiceEngine = std::make_unique<KivLive3DProximityVoiceEngineV1170>(output.mixer(), std::move(microphone));
    d.computerName = name;
    Manager manager(std::move(d));

    manager.startCoopLobby(room);
    if (!manager.isSessionActive()) return fail(manager.statusText().c_str());
    manager.setVoiceMicEnabled(true);

    const auto pumpUntil = [&](Clock::time_point end, const auto& done) {
        while (Clock::now() < end) {
            queue.runPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    if (!pumpUntil(Clock::now() + std::chrono::seconds(30),
                   [&] { return manager.connectedPeerNames().size() >= static_cast<size_t>(wanted); })) {
        return fail("no peer came");
    }

    // Every player met, in the order they came, and what their avatars showed (by participant id).
    struct Met {
        std::string name;
        std::string avatarId;
        bool avatarRight = false;
        float avatarX = 0;
        size_t mostVoiceQueued = 0;
    };
    std::vector<Met> met;
    const auto noteConnected = [&] {
        for (const auto& peer : manager.connectedPeerNames()) {
            if (std::none_of(met.begin(), met.end(), [&](const Met& m) { return m.name == peer; })) met.push_back(Met{peer, {}, false, 0.0f, 0});
        }
    };

    // A game frame every 16 ms: the state at most every 50 ms, a voice buffer every 64 ms.
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    int frame = 0;
    while (Clock::now() < end) {
        queue.runPending();
        noteConnected();
        manager.broadcastLocalState({x, 0.0f, -20.0f - 0.01f * float(frame)}, 0.5f, false, false, -1);
        if (frame % 4 == 0) mic->speak();
        for (const auto& avatar : manager.remoteAvatars()) {
            const auto m = std::find_if(met.begin(), met.end(), [&](const Met& m) { return m.name == avatar.callsign; });
            if (m == met.end()) continue;
            m->avatarId = avatar.id;
            m->avatarRight = avatar.worldPos.y == 0.0f && avatar.worldPos.z <= -20.0f;
            m->avatarX = avatar.worldPos.x;
        }
        for (auto& m : met) {
            if (m.avatarId.empty()) continue;
            m.mostVoiceQueued = std::max(m.mostVoiceQueued, manager.voiceEngine().queuedFrames(m.avatarId));
        }
        ++frame;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    size_t voiceFrames = 0;
    int avatars = 0;
    std::string names, xs;
    for (const auto& m : met) {
        if (!names.empty()) names += ',';
        names += m.name;
        if (m.avatarId.empty()) continue;
        voiceFrames += m.mostVoiceQueued;
        if (!m.avatarRight) continue;
        ++avatars;
        char text[32];
        std::snprintf(text, sizeof text, "%g", double(m.avatarX));
        if (!xs.empty()) xs += ',';
        xs += text;
    }

    bool sawLeave = false;
    if (leave == "first") {
        manager.stopCoopLobby();
    } else {
        sawLeave = pumpUntil(Clock::now() + std::chrono::seconds(15),
                             [&] { return manager.connectedPeerNames().empty() && manager.remoteAvatars().empty(); });
        manager.stopCoopLobby();
    }
    std::printf("COOP peer=%s avatar=%d voice=%zu left=%d x=%s\n", names.c_str(), avatars, voiceFrames,
                sawLeave ? 1 : 0, xs.empty() ? "-" : xs.c_str());
    std::fflush(stdout);
    return 0;
}
