#pragma once
// A session built on recording stand-ins: sounds, speech and music play into manual null outputs, haptics
// into a recording device, telemetry into a muted recorder, scores into a leaderboard in a temporary
// folder; its own main queue; no microphone, no camera; SharePlay on an in-process hub.

#include "Vellamoor/Session/ProceduralSounds.hpp"
#include "Vellamoor/Session/VellamoorSessionController.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"

#include "Platform/Audio/AudioOutput.hpp"
#include "Platform/GroupSession/InProcessGroupTransport.hpp"
#include "Platform/Services/GameCenter.hpp"
#include "Platform/Speech/AudioInput.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

namespace sessiontest {

// No microphone: the voice controller ends every start in "not listening".
class SilentMicrophone final : public plat::AudioInput {
public:
    int inputSampleRate() override { return 0; }
    void installTap(std::size_t, Tap) override {}
    void removeTap() override {}
    bool start() override { return false; }
    void stop() override {}
    bool isRunning() const override { return false; }
};

class QuietTransport final : public TelemetryTransport {
public:
    void post(std::string, std::string) override { ++posts; }
    bool waitUntilIdle(std::chrono::milliseconds) override { return true; }
    int posts = 0;
};

struct RigOptions {
    // SharePlay peers share a hub and a key; without a hub the coordinator has no group to find.
    std::shared_ptr<plat::InProcessGroupHub> hub;
    std::string groupKey;
    uint64_t wallClockSeconds = 1'700'000'000;
    // A score server, as the game has one when it is configured: its local store is opened (to send what
    // was left unsent) before the session starts.
    std::optional<std::string> recordServer;
    // Runs on the rig's folder (which holds the local score store) before the leaderboard opens it.
    std::function<void(const std::filesystem::path&)> prepareFolder;
    // The folder the renderer's vault reads the board's meshes from (the program's own when not given).
    std::optional<std::filesystem::path> boardMeshFolder;
};

class SessionRig {
public:
    // With a GPU device the world and a renderer are made on it; without one the session is headless.
    explicit SessionRig(RigOptions options = {}, std::shared_ptr<plat::gpu::Device> gpuDevice = nullptr)
        : music(musicOutput.mixer()),
          haptics(std::make_unique<plat::RecordingHapticDevice>()),
          folder(makeFolder(options.prepareFolder)),
          ownedGameCenter(makeGameCenter(folder, options.recordServer)),
          gameCenter(*ownedGameCenter) {
        // What the leaderboard finds on opening its stores is told before anyone listens.
        if (options.recordServer) gameCenter.waitUntilIdle(std::chrono::seconds(30));
        hapticDevice = new plat::RecordingHapticDevice();
        haptics.replaceEngine(std::unique_ptr<plat::HapticDevice>(hapticDevice));

        DrumveilTelemetry::Dependencies deps;
        deps.environment = [](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "KVTM_TEST_MODE") return "1";
            return std::nullopt;
        };
        deps.transport = transport;
        deps.postToMain = [this](std::function<void()> task) { queue.post(std::move(task)); };
        deps.lifecycle = &lifecycle;
        telemetry = std::make_unique<DrumveilTelemetry>(std::move(deps));

        VellamoorSessionServices s;
        s.mainQueue = &queue;
        s.systemDefaultDevice = [gpuDevice] { return gpuDevice; };
        s.makeRenderer = [meshes = options.boardMeshFolder](const std::shared_ptr<plat::gpu::Device>& device, VellamoorWorld& world) {
            if (!device) return std::unique_ptr<VellamoorMetalRenderer>();
            return VellamoorMetalRenderer::create(device, world, meshes ? std::make_shared<VellamoorMeshVault>(device, *meshes) : nullptr);
        };
        s.makeVoice = [this] {
            return std::make_unique<VellamVoiceCommandController>(VellamVoiceCommandController::Sources{
                .audioEngine = std::make_unique<SilentMicrophone>(),
                .makeRecognizer = [this]() -> std::shared_ptr<plat::SpeechRecognizer> {
                    ++recognizerRequests;
                    return nullptr;
                },
                .now = {},
                .mainQueue = &queue});
        };
        s.makeSharePlay = [this, options] {
            auto hub = options.hub ? options.hub : plat::InProcessGroupHub::make();
            return std::make_unique<VellamoorSharePlayCoordinator>(std::make_unique<plat::GroupSessionService>(
                std::make_unique<plat::InProcessGroupTransport>(hub, options.groupKey),
                std::string(VellamoorSharePlayActivity::activityIdentifier), queue));
        };
        s.makeCountSpeaker = [this] { return std::make_unique<VellamCountAloudSpeaker>(speechOutput.mixer()); };
        s.makeHeadTracker = [] {
            return std::make_unique<VellamHeadParallaxTracker>([] { return std::unique_ptr<plat::CameraDevice>(); },
                                                               [] { return std::unique_ptr<plat::FaceDetector>(); });
        };
        s.drumSynthEngine = &soundOutput.mixer();
        s.haptics = &haptics;
        s.music = &music;
        s.telemetry = telemetry.get();
        s.gameCenter = &gameCenter;
        s.wallClockSeconds = [options] { return options.wallClockSeconds; };
        s.preferredLanguage = [] { return VellamLanguage::english; };
        session = std::make_unique<VellamoorSessionController>(std::move(s));
    }

    ~SessionRig() {
        session.reset();
        queue.runPending();
        // A score still being written when its folder goes would end in a write error.
        gameCenter.waitUntilIdle(std::chrono::seconds(30));
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    VellamoorSessionController& operator*() { return *session; }
    VellamoorSessionController* operator->() { return session.get(); }
    VellamoorWorld& world() { return session->world(); }

    // ---- Recorded feedback -----------------------------------------------------------------------------

    // The procedural sounds queued since the last call, in playing order: "drum", "drum!" (intense),
    // "kalimba1" … "kalimba6" (by note), "rise", "fall". Rendered through the mixer and recognised by
    // their exact samples.
    std::vector<std::string> takeSounds() {
        const auto* node = session->drumPlayerNode();
        if (!node) return {};
        size_t guard = 0;
        while (node->pendingBufferCount() > 0 && guard++ < 1000) soundOutput.renderFrames(4096);
        const std::vector<float> mix = soundOutput.recording();
        soundOutput.clearRecording();
        std::vector<std::string> names;
        size_t frame = 0;
        const size_t frames = mix.size() / 2;
        while (frame < frames) {
            const std::string* found = nullptr;
            for (const auto& [name, samples] : catalogue()) {
                if (frame + samples.size() <= frames && matches(mix, frame, samples)) {
                    found = &name;
                    frame += samples.size();
                    break;
                }
            }
            if (!found) break;  // the silence after the last sound
            names.push_back(*found);
        }
        for (size_t i = frame; i < frames; ++i) {
            if (mix[2 * i] != 0.0f) {
                ADD_FAILURE() << "unrecognised sound at frame " << i;
                break;
            }
        }
        return names;
    }

    // The haptic signatures played since the last call, by number.
    std::vector<int> takeHaptics() {
        std::vector<int> out;
        for (const auto& pattern : hapticDevice->patterns) {
            for (int n = 0; n < 6; ++n) {
                const auto signature = static_cast<KivWeaponHapticSignatureV1250>(n);
                if (pattern.size() == 1 && pattern[0] == KivWeaponCoreHapticsV1250::hapticEvent(signature)) {
                    out.push_back(n);
                    break;
                }
            }
        }
        hapticDevice->patterns.clear();
        return out;
    }

    // Texts of the pop-ups raised since the last call.
    std::vector<std::string> takePopups() {
        std::vector<std::string> out;
        for (const auto& p : session->juice().popups()) {
            if (seenPopups_.insert(p.id.text()).second) out.push_back(p.text);
        }
        return out;
    }

    std::vector<std::string> coreActions() const {
        std::vector<std::string> out;
        for (const auto& e : telemetry->events()) {
            if (e.kind == DrumveilTelemetryEvent::Kind::coreAction) out.push_back(e.text);
        }
        return out;
    }

    void clearFeedback() {
        takeSounds();
        takeHaptics();
        takePopups();
    }

    // Steps frames of dt until `done` or the limit; true when done.
    template <typename Done>
    bool stepUntil(Done done, float dt = 1.0f / 60.0f, int limit = 20000) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            session->stepFrame(dt);
        }
        return done();
    }

    // Every test gets its own folder for the leaderboard.
    static std::filesystem::path makeFolder(const std::function<void(const std::filesystem::path&)>& prepare) {
        std::random_device rd;
        auto path = std::filesystem::temp_directory_path() / ("vellamoor-session-test-" + std::to_string(rd()));
        std::filesystem::create_directories(path);
        if (prepare) prepare(path);
        return path;
    }
    static std::unique_ptr<plat::GameCenter> makeGameCenter(const std::filesystem::path& folder,
                                                            const std::optional<std::string>& server) {
        const plat::LocalPlayer player{"tester", "Tester", true};
        if (!server) return std::make_unique<plat::GameCenter>(folder / "records.sqlite", player);
        return std::make_unique<plat::GameCenter>([folder] { return plat::openSQLiteRecordStore(folder / "records.sqlite"); },
                                                  [connection = *server] { return plat::openPostgresRecordStore(connection); },
                                                  player, [] { return std::chrono::system_clock::now(); });
    }

    plat::MainQueue queue;
    plat::NullAudioOutput soundOutput{plat::NullAudioOutput::Clock::manual, {}, 44100u * 600u};
    plat::NullAudioOutput speechOutput{plat::NullAudioOutput::Clock::manual, {}, 1};
    plat::NullAudioOutput musicOutput{plat::NullAudioOutput::Clock::manual, {}, 1};
    KivSoundKiv4AdaptiveMusicEngineV950 music;
    KivWeaponCoreHapticsV1250 haptics;
    plat::RecordingHapticDevice* hapticDevice = nullptr;
    std::shared_ptr<QuietTransport> transport = std::make_shared<QuietTransport>();
    plat::AppLifecycle lifecycle;
    std::unique_ptr<DrumveilTelemetry> telemetry;
    std::filesystem::path folder;
    std::unique_ptr<plat::GameCenter> ownedGameCenter;
    plat::GameCenter& gameCenter;
    std::atomic<int> recognizerRequests{0};
    std::unique_ptr<VellamoorSessionController> session;

private:
    using Catalogue = std::vector<std::pair<std::string, std::vector<float>>>;

    static std::vector<float> samplesOf(const std::shared_ptr<plat::PcmBuffer>& buffer) {
        return std::vector<float>(buffer->channelData(0), buffer->channelData(0) + buffer->frameLength());
    }

    // Longest first, so an intense drum is not taken for a plain one followed by something else.
    static const Catalogue& catalogue() {
        static const Catalogue sounds = [] {
            Catalogue c;
            c.emplace_back("drum!", samplesOf(VellamProceduralSounds::drum(true)));
            c.emplace_back("rise", samplesOf(VellamProceduralSounds::sweep(true)));
            c.emplace_back("fall", samplesOf(VellamProceduralSounds::sweep(false)));
            c.emplace_back("drum", samplesOf(VellamProceduralSounds::drum(false)));
            for (int n = 1; n <= 6; ++n) {
                c.emplace_back("kalimba" + std::to_string(n), samplesOf(VellamProceduralSounds::kalimba(n)));
            }
            return c;
        }();
        return sounds;
    }

    static bool matches(const std::vector<float>& mix, size_t frame, const std::vector<float>& samples) {
        for (size_t i = 0; i < samples.size(); ++i) {
            const float l = mix[2 * (frame + i)];
            const float r = mix[2 * (frame + i) + 1];
            if (std::fabs(l - samples[i]) > 1e-6f || std::fabs(r - samples[i]) > 1e-6f) return false;
        }
        return true;
    }

    std::set<std::string> seenPopups_;
};

}  // namespace sessiontest
