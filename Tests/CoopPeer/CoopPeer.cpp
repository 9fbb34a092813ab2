// One player of a co-op room, for the two-process test: it opens the room named on the command line
// in the group named by the environment (VELLAMOOR_GROUP_KEY, VELLAMOOR_GROUP_PORT,
// VELLAMOOR_GROUP_INTERFACE), waits for one other player, then for the given seconds sends its state
// every frame and speaks into a stand-in microphone, and finally either leaves first or waits to see
// the other player leave. It prints one line:
//   COOP peer=<name> avatar=<0|1> voice=<frames queued from the peer> left=<0|1>
// where avatar is 1 when the peer's avatar stood where the peer said it stood.
// Usage: CoopPeer --name N --room R --x X --seconds S --leave first|second
// Exit status 0 when a peer was met; otherwise a reason on stderr.

#include "DrumveilCreatorStudio/KivLiveMultipeerCoopManagerV1170.hpp"

#include "Platform/Audio/AudioOutput.hpp"
#include "Tests/Support/ScriptedMicrophone.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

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
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--name") name = value;
        if (flag == "--room") room = value;
        if (flag == "--x") x = std::strtof(value.c_str(), nullptr);
        if (flag == "--seconds") seconds = std::strtod(value.c_str(), nullptr);
        if (flag == "--leave") leave = value;
    }
    if (name.empty() || room.empty() || (leave != "first" && leave != "second")) return fail("bad arguments");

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
    if (!pumpUntil(Clock::now() + std::chrono::seconds(30), [&] { return manager.connectedPeerNames().size() == 1; })) {
        return fail("no peer came");
    }
    const std::string peerName = manager.connectedPeerNames().front();

    // A game frame every 16 ms: the state at most every 50 ms, a voice buffer every 64 ms.
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    int frame = 0;
    bool avatarRight = false;
    std::string peerId;
    while (Clock::now() < end) {
        queue.runPending();
        manager.broadcastLocalState({x, 0.0f, -20.0f - 0.01f * float(frame)}, 0.5f, false, false, -1);
        if (frame % 4 == 0) mic->speak();
        for (const auto& avatar : manager.remoteAvatars()) {
            peerId = avatar.id;
            avatarRight = avatar.worldPos.x == -x && avatar.callsign == peerName;
        }
        ++frame;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    const size_t voiceFrames = peerId.empty() ? 0 : manager.voiceEngine().queuedFrames(peerId);

    bool sawLeave = false;
    if (leave == "first") {
        manager.stopCoopLobby();
    } else {
        sawLeave = pumpUntil(Clock::now() + std::chrono::seconds(15),
                             [&] { return manager.connectedPeerNames().empty() && manager.remoteAvatars().empty(); });
        manager.stopCoopLobby();
    }
    std::printf("COOP peer=%s avatar=%d voice=%zu left=%d\n", peerName.c_str(), avatarRight ? 1 : 0, voiceFrames,
                sawLeave ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
