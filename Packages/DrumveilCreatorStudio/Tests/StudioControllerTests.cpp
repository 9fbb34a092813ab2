// The creator studio controller on fake sources (camera, microphone, timer, clips folder, file manager), a
// real screen recorder and the game's sound from a mixer with no sound device: its published state, the
// facecam's status texts, the measured microphone meter, what a recording carries and what its status says
// of it, recordings into the clips folder (or, when it cannot be written, the fallback folder), and REC
// presses while a start or stop is in flight.
#include "DrumveilCreatorStudio/Capture/KivCreatorStudioControllerV1045.hpp"

#include "Platform/Audio/Audio.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Uuid.hpp"
#include "Platform/Video/Testing/FragmentedRecording.hpp"
#include "Platform/Video/Testing/MovieDecode.hpp"
#include "Platform/Video/VideoProbe.hpp"
#include "Platform/Video/RecordingLeftovers.hpp"
#include "Platform/Video/VideoWriter.hpp"
#include "Tests/Support/FailedFileSteps.hpp"
#include "Tests/Support/ScriptedMicrophone.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace studiocontrollertests {
namespace {

using Controller = KivCreatorStudioControllerV1045;
using namespace std::chrono_literals;

using testsupport::ScriptedMicrophone;

class FakeTimer final : public KivStudioRepeatingTimerV1045 {
public:
    explicit FakeTimer(int& alive) : alive_(alive) { ++alive_; }
    ~FakeTimer() override { --alive_; }

private:
    int& alive_;
};

class Camera final : public plat::CameraDevice {
public:
    bool read(plat::CameraFrame& frame) override {
        std::this_thread::sleep_for(2ms);
        frame = {4, 2, std::vector<uint8_t>(4 * 2 * 3, 90)};
        return true;
    }
};

struct Rig {
    plat::MainQueue queue;
    // The game's sound as the shared output gives it on a machine without a sound device.
    plat::NullAudioOutput sound{plat::NullAudioOutput::Clock::realTime};
    plat::ScreenRecorder recorder;
    // One folder per test: CTest runs the tests side by side.
    std::filesystem::path clips = std::filesystem::path(::testing::TempDir()) /
                                  (std::string("studio-clips-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::optional<std::filesystem::path> fallback;
    ScriptedMicrophone* microphone = nullptr;
    int microphoneRate = 16000;
    bool microphoneStarts = true;
    bool cameraOpens = true;
    int timersAlive = 0;
    std::vector<std::filesystem::path> revealed;
    std::chrono::system_clock::time_point now{std::chrono::seconds(1'700'000'000)};

    Rig() {
        std::filesystem::remove_all(clips);
        std::filesystem::create_directories(clips);
    }
    ~Rig() { std::filesystem::remove_all(clips); }

    KivCreatorStudioSourcesV1045 sources() {
        KivCreatorStudioSourcesV1045 s;
        s.camera.authorizationStatus = [] { return KivCameraAuthorizationV1045::authorized; };
        s.camera.openCamera = [this](std::string* whyNot) -> std::unique_ptr<plat::CameraDevice> {
            if (!cameraOpens && whyNot) *whyNot = "/dev/video0: Device or resource busy";
            return cameraOpens ? std::make_unique<Camera>() : nullptr;
        };
        s.camera.segmentPerson = [](const plat::CameraFrame&) { return std::optional<KivFacecamMaskV1045>(); };
        s.microphone = [this] {
            auto mic = std::make_unique<ScriptedMicrophone>(microphoneRate, microphoneRate > 0 && microphoneStarts);
            microphone = mic.get();
            return mic;
        };
        s.recorder = &recorder;
        s.gameSound = [this] { return &sound.mixer(); };
        s.clipsFolder = [this] { return clips; };
        s.fallbackFolder = [this] { return fallback; };
        s.reveal = [this](const std::filesystem::path& file) { revealed.push_back(file); };
        s.makeTimer = [this](double seconds, std::function<void()>) {
            EXPECT_EQ(seconds, 0.25);
            return std::make_unique<FakeTimer>(timersAlive);
        };
        s.now = [this] { return now; };
        s.mainQueue = &queue;
        return s;
    }

    // Runs main-queue work until `done` holds.
    template <class Done>
    bool drainUntil(Done&& done, std::chrono::seconds limit = 30s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < until) {
            queue.waitForTask(5ms);
            queue.runPending();
        }
        return done();
    }
};

TEST(StudioController, StartsWithTheStudioDefaults) {
    Rig rig;
    Controller studio(rig.sources());
    EXPECT_FALSE(studio.isCameraEnabled());
    EXPECT_EQ(studio.backgroundMode(), KivFacecamBackgroundModeV1045::cutoutNoBackground);
    EXPECT_EQ(studio.frameShape(), KivFacecamShapeV1045::freeCutout);
    EXPECT_TRUE(studio.isMirrored());
    EXPECT_TRUE(studio.isMicIncluded());
    EXPECT_FALSE(studio.isRecording());
    EXPECT_EQ(studio.micActivityLevel(), 0.25);
    EXPECT_EQ(studio.statusMessage(), "Creator Cam Ready");
    EXPECT_EQ(studio.offset(), (plat::draw2d::Size{-16, -96}));
    EXPECT_EQ(studio.scale(), 1.0);
    EXPECT_FALSE(studio.hasTimer());
}

TEST(StudioController, RecordingTimeAndFileNames) {
    struct TimeCase {
        int64_t ticks;
        const char* text;
    };
    for (const auto& [ticks, text] : {TimeCase{0, "00:00"}, TimeCase{239, "00:59"}, TimeCase{240, "01:00"},
                                      TimeCase{4 * 3599, "59:59"}}) {
        EXPECT_EQ(Controller::formatRecordingTime(ticks), text) << ticks;
    }
    Rig rig;
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'123'900));
    EXPECT_EQ(Controller::recordingFileName("Vellamoor Live", at), "Vellamoor_Live_CreatorRec_1700000123.mp4");
    // A title that would climb out of the clips folder stays one plain name inside it.
    const auto name = Controller::recordingFileName("../../etc/cron.d/evil title", at);
    EXPECT_EQ(name, ".._.._etc_cron.d_evil_title_CreatorRec_1700000123.mp4");
    EXPECT_TRUE(plat::isPathInside(rig.clips, rig.clips / name));
}

TEST(StudioController, FacecamStatusComesFromTheFeedAndTheTimerFollowsCameraAndRecording) {
    struct Case {
        bool cameraOpens;
        bool live;
        std::string_view status;
        std::string_view reason;
    };
    for (const Case& c : {Case{true, true, KivCreatorCameraFeedV1045::kLiveCameraActive, ""},
                          Case{false, false, KivCreatorCameraFeedV1045::kNoFrontCamera, "/dev/video0: Device or resource busy"}}) {
        Rig rig;
        rig.cameraOpens = c.cameraOpens;
        Controller studio(rig.sources());
        studio.toggleCamera();
        EXPECT_TRUE(studio.isCameraEnabled());
        EXPECT_TRUE(studio.hasTimer());
        ASSERT_TRUE(rig.drainUntil([&] { return studio.statusMessage() != Controller::kReady; }));
        EXPECT_EQ(studio.statusMessage(), c.status);
        EXPECT_EQ(studio.statusReason(), c.reason);
        EXPECT_EQ(studio.isUsingLiveHardwareCamera(), c.live);
        if (c.live) {
            ASSERT_TRUE(rig.drainUntil([&] { return studio.latestCameraFrame() != nullptr; }));
        }
        const auto frame = studio.latestCameraFrame();
        studio.toggleCamera();
        EXPECT_FALSE(studio.isUsingLiveHardwareCamera());
        EXPECT_FALSE(studio.hasTimer());
        EXPECT_EQ(rig.timersAlive, 0);
        rig.queue.runPending();
        EXPECT_EQ(studio.latestCameraFrame() == nullptr, !c.live);  // the last image stays
    }
}

TEST(StudioController, TheMeterReadsTheMicrophonesLastBufferAndZeroWithoutOne) {
    std::vector<int16_t> tone(1024);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(16384 * std::sin(2 * 3.14159265358979 * double(i) / 32));
    const double toneRms = 16384 / std::sqrt(2.0) / 32768;  // 0.354
    struct Case {
        const char* name;
        int microphoneRate;
        bool included;
        double level;
    };
    for (const Case& c : {Case{"microphone", 16000, true, toneRms}, Case{"excluded", 16000, false, 0.0},
                          Case{"no microphone", 0, true, 0.0}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.microphoneRate = c.microphoneRate;
        rig.cameraOpens = false;
        Controller studio(rig.sources());
        studio.setMicIncluded(c.included);
        studio.toggleCamera();
        if (rig.microphone) rig.microphone->push(tone);
        studio.timerTick();
        EXPECT_NEAR(studio.micActivityLevel(), c.level, 0.002);
        // Silence reads as silence on the next tick: the level is measured, not a pulse.
        if (rig.microphone) rig.microphone->push(std::vector<int16_t>(1024, 0));
        studio.timerTick();
        EXPECT_EQ(studio.micActivityLevel(), 0.0);
    }
}

// The frames a present step would hand in while the recorder captures: 24 frames at 25 per second.
void presentFrames(Rig& rig) {
    const auto start = std::chrono::steady_clock::now() + 5ms;
    std::vector<int16_t> buffer(640, 1000);
    for (int i = 0; i < 24; ++i) {
        plat::Image frame(64, 36, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
        std::fill(frame.pixels.begin(), frame.pixels.end(), uint8_t(i * 10));
        rig.recorder.appendFrame(std::move(frame), start + i * 40ms);
        if (rig.microphone) rig.microphone->push(buffer);
        std::this_thread::sleep_for(2ms);
    }
}

// The status of a running recording names what it carries: the game's sound always, the microphone only
// when one is open (else why not), the camera only when the facecam shows the live camera.
TEST(StudioController, TheRecordingStatusSaysWhatTheRecordingCarries) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    struct Case {
        const char* name;
        bool included;
        int microphoneRate;
        bool microphoneStarts;
        bool liveCamera;
        std::string_view status;
        std::string_view reason;
    };
    for (const Case& c : {Case{"microphone excluded", false, 16000, true, false, "REC (Game Audio)", ""},
                          Case{"microphone excluded, live camera", false, 16000, true, true, "REC (Game Audio)", ""},
                          Case{"microphone", true, 16000, true, false, "REC (Game + Mic)", ""},
                          Case{"microphone and live camera", true, 16000, true, true, "REC (Game + Mic + Cam)", ""},
                          Case{"no microphone", true, 0, true, false, "REC (Game Audio) · no microphone", "no microphone was found"},
                          Case{"no microphone, live camera", true, 0, true, true, "REC (Game Audio) · no microphone",
                               "no microphone was found"},
                          Case{"microphone that will not start", true, 16000, false, false, "REC (Game Audio) · no microphone",
                               "the microphone did not start"}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.microphoneRate = c.microphoneRate;
        rig.microphoneStarts = c.microphoneStarts;
        Controller studio(rig.sources());
        studio.setMicIncluded(c.included);
        if (c.liveCamera) {
            studio.toggleCamera();
            ASSERT_TRUE(rig.drainUntil([&] { return studio.isUsingLiveHardwareCamera(); }));
        }
        studio.toggleRecording("Status");
        ASSERT_TRUE(rig.drainUntil([&] { return studio.isRecording(); }));
        EXPECT_EQ(studio.statusMessage(), c.status);
        EXPECT_EQ(studio.statusReason(), c.reason);
    }
}

// As on a machine with neither a sound device nor a microphone (CI): the game's tone is in the movie.
TEST(StudioController, ARecordingWithoutSoundDeviceOrMicrophoneCarriesTheGamesSound) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    Rig rig;
    rig.microphoneRate = 0;
    const plat::AudioFormat format = rig.sound.mixer().outputFormat();
    auto tone = plat::PcmBuffer::make(format, static_cast<uint32_t>(format.sampleRate));
    for (uint32_t i = 0; i < tone->frameCapacity(); ++i) {
        const float v = 0.3f * static_cast<float>(std::sin(2 * 3.14159265358979 * 523.0 * i / format.sampleRate));
        for (uint32_t ch = 0; ch < format.channelCount; ++ch) tone->channelData(ch)[i] = v;
    }
    tone->setFrameLength(tone->frameCapacity());
    auto node = rig.sound.mixer().makePlayerNode(format);
    ASSERT_TRUE(node->scheduleBuffer(tone, true));
    node->play();

    Controller studio(rig.sources());
    studio.toggleRecording("Sound");
    ASSERT_TRUE(rig.drainUntil([&] { return studio.isRecording(); }));
    // A second of frames as the present step hands them in, at the pace they are shown.
    for (int i = 0; i < 25; ++i) {
        rig.recorder.appendFrame(plat::Image(64, 36, plat::PixelOrder::bgra, plat::AlphaMode::opaque), std::chrono::steady_clock::now());
        std::this_thread::sleep_for(40ms);
    }
    studio.toggleRecording("Sound");
    ASSERT_TRUE(rig.drainUntil([&] { return !studio.isRecording(); }));
    const auto saved = rig.clips / "Sound_CreatorRec_1700000000.mp4";
    ASSERT_EQ(studio.statusMessage(), "Saved " + saved.filename().string());

    const auto sound = plat::testing::decodedSound(saved);
    ASSERT_TRUE(sound) << "the recording has no audio track";
    const size_t from = size_t(sound->sampleRate) / 10, count = size_t(sound->sampleRate) / 2;
    ASSERT_GE(sound->mono.size(), from + count);
    EXPECT_NEAR(sound->toneAmplitude(523.0, from, count), 0.3, 0.05);
}

TEST(StudioController, RecordsIntoTheClipsFolderAndRevealsTheFile) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    Rig rig;
    Controller studio(rig.sources());
    studio.toggleRecording("Vellamoor Live");
    ASSERT_TRUE(rig.drainUntil([&] { return studio.isRecording(); }));
    EXPECT_EQ(studio.statusMessage(), Controller::kRecordingGameAndMic);  // the facecam is off: no "Cam"
    EXPECT_TRUE(studio.hasTimer());
    EXPECT_TRUE(studio.isMicrophoneOpen());
    for (int i = 0; i < 5; ++i) studio.timerTick();
    EXPECT_EQ(studio.recordingElapsedSeconds(), 5);
    // The facecam switched on and off during the recording leaves the timer counting.
    studio.toggleCamera();
    studio.toggleCamera();
    EXPECT_TRUE(studio.hasTimer());
    studio.timerTick();
    EXPECT_EQ(studio.recordingElapsedSeconds(), 6);
    EXPECT_EQ(studio.formattedRecordingTime(), "00:01");
    presentFrames(rig);

    studio.toggleRecording("Vellamoor Live");
    ASSERT_TRUE(rig.drainUntil([&] { return !studio.isRecording(); }));
    const std::string name = "Vellamoor_Live_CreatorRec_1700000000.mp4";
    EXPECT_EQ(studio.statusMessage(), "Saved " + name);
    ASSERT_EQ(rig.revealed.size(), 1u);
    EXPECT_EQ(rig.revealed[0], rig.clips / name);
    EXPECT_FALSE(studio.hasTimer());  // the facecam is off
    EXPECT_FALSE(studio.isMicrophoneOpen());

    const auto file = plat::probeVideoFile(rig.clips / name);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->firstAudioTrack);
    EXPECT_EQ(file->firstAudioTrack->codec, "aac");
    ASSERT_TRUE(file->firstVideoTrack);
    EXPECT_EQ(file->firstVideoTrack->frameCount, rig.recorder.framesOffered() - rig.recorder.framesDropped());
    EXPECT_EQ(rig.recorder.framesOffered(), 24);
}

TEST(StudioController, QuittingWhileRecordingSavesTheRecording) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    Rig rig;
    {
        Controller studio(rig.sources());
        studio.toggleRecording("Quit");
        ASSERT_TRUE(rig.drainUntil([&] { return studio.isRecording(); }));
        presentFrames(rig);
    }  // the game quits with the recording running
    const auto file = plat::probeVideoFile(rig.clips / "Quit_CreatorRec_1700000000.mp4");
    ASSERT_TRUE(file) << "the recording is saved under its name";
    ASSERT_TRUE(file->firstVideoTrack);
    EXPECT_EQ(file->firstVideoTrack->frameCount, rig.recorder.framesOffered() - rig.recorder.framesDropped());
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(rig.clips)) ++entries;
    EXPECT_EQ(entries, 1) << "nothing else is left in the folder";
}

// Even root cannot make a folder under a plain file, so these folders cannot be written by anyone.
TEST(StudioController, ARecordingTheClipsFolderCannotTakeIsKeptInTheFallbackAndTheStatusSaysWhere) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    const std::string name = "Kept_CreatorRec_1700000000.mp4";
    struct Case {
        const char* name;
        bool clipsWritable;
        bool fallbackWritable;
    };
    for (const Case& c : {Case{"clips folder", true, true}, Case{"fallback", false, true}, Case{"nowhere", false, false}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.microphoneRate = 0;
        const auto blocker = rig.clips / "a-file";
        { std::ofstream(blocker) << "x"; }
        const auto clips = c.clipsWritable ? rig.clips : blocker / "Movies" / "DrumveilClips";
        const auto fallback = c.fallbackWritable ? rig.clips / "private" : blocker / "tmp";
        rig.fallback = fallback;
        KivCreatorStudioSourcesV1045 sources = rig.sources();
        sources.clipsFolder = [clips] { return clips; };
        Controller studio(std::move(sources));
        studio.toggleRecording("Kept");
        ASSERT_TRUE(rig.drainUntil([&] { return studio.isRecording(); }));
        EXPECT_EQ(studio.recordingFolder(), c.clipsWritable || !c.fallbackWritable ? clips : fallback);
        presentFrames(rig);
        studio.toggleRecording("Kept");
        ASSERT_TRUE(rig.drainUntil([&] { return !studio.isRecording(); }));
        if (!c.fallbackWritable) {
            EXPECT_TRUE(studio.statusMessage().starts_with("Save note: ")) << studio.statusMessage();
            EXPECT_TRUE(rig.revealed.empty());
            continue;
        }
        const auto saved = (c.clipsWritable ? clips : fallback) / name;
        EXPECT_TRUE(std::filesystem::is_regular_file(saved));
        EXPECT_EQ(studio.statusMessage(), c.clipsWritable ? "Saved " + name
                                                          : "Saved " + name + " in " + fallback.string() + " (clips folder not writable)");
        ASSERT_EQ(rig.revealed.size(), 1u);
        EXPECT_EQ(rig.revealed[0], saved);
    }
}

TEST(StudioController, ASecondRecPressWhileAStartOrStopIsInFlightDoesNothing) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    Rig rig;
    rig.microphoneRate = 0;  // no microphone: the movie has the game's sound only
    Controller studio(rig.sources());
    studio.toggleRecording("Double");
    studio.toggleRecording("Double");  // the start has not reported yet
    EXPECT_TRUE(studio.isRecordingRequestPending());
    ASSERT_TRUE(rig.drainUntil([&] { return !studio.isRecordingRequestPending(); }));
    EXPECT_TRUE(studio.isRecording());
    EXPECT_EQ(studio.statusMessage(), Controller::kRecordingWithoutMic);  // no "Rec error" from a second start
    presentFrames(rig);

    studio.toggleRecording("Double");
    studio.toggleRecording("Double");  // the stop has not reported yet
    ASSERT_TRUE(rig.drainUntil([&] { return !studio.isRecordingRequestPending(); }));
    rig.queue.runPending();
    EXPECT_FALSE(studio.isRecording());
    EXPECT_EQ(studio.statusMessage(), "Saved Double_CreatorRec_1700000000.mp4");  // no "Save note" from a second stop
    EXPECT_EQ(rig.revealed.size(), 1u);
    const auto file = plat::probeVideoFile(rig.clips / "Double_CreatorRec_1700000000.mp4");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->audioTrackCount, 1);
}

TEST(StudioController, AStopWithoutFramesIsASaveNoteAndLeavesNoFile) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    Rig rig;
    Controller studio(rig.sources());
    studio.setMicIncluded(false);
    studio.toggleRecording("Empty");
    ASSERT_TRUE(rig.drainUntil([&] { return studio.isRecording(); }));
    EXPECT_EQ(studio.statusMessage(), Controller::kRecordingGameAudio);
    studio.timerTick();
    EXPECT_EQ(studio.micActivityLevel(), 0.0);
    studio.toggleRecording("Empty");
    ASSERT_TRUE(rig.drainUntil([&] { return !studio.isRecording(); }));
    EXPECT_EQ(studio.statusMessage(), "Save note: no frame was recorded");
    EXPECT_TRUE(rig.revealed.empty());
    EXPECT_TRUE(std::filesystem::is_empty(rig.clips));
}

// What a recording killed at `lastWritten` (by default a minute before the rig's clock), after `seconds`
// of frames and sound, left under its writer's hidden name in `folder`: its fragments up to the kill, the
// last one cut short. Nothing before its first fragment was whole for `seconds` 0.
std::filesystem::path leaveCutShortRecording(const std::filesystem::path& folder, int seconds,
                                             std::chrono::system_clock::time_point lastWritten = std::chrono::system_clock::time_point(
                                                 std::chrono::seconds(1'700'000'000 - 60))) {
    auto bytes = plat::testing::fragmentedRecordingBytes(folder, std::max(seconds, 1) * 30 + 15);
    bytes.resize(seconds == 0 ? 600 : bytes.size() - 2000);
    const auto left = folder / (".recording-" + plat::Uuid::random().text() + ".mp4.tmp-Kx81Qa");
    plat::writeFileInPlace(left, bytes);
    const auto since = lastWritten.time_since_epoch();
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
    const timespec times[2] = {{whole.count(), long(std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole).count())},
                               {whole.count(), long(std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole).count())}};
    ::utimensat(AT_FDCWD, left.c_str(), times, 0);
    return left;
}

TEST(StudioController, WhatARecordingCutShortLeftIsKeptAtTheStartOrTheNextRecordingAndSaid) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    // Named by when it was last written, a minute before the rig's clock.
    const std::string kept = "Vellamoor_Live_CreatorRec_1699999940.mp4";
    {
        SCOPED_TRACE("at the start");
        Rig rig;
        Controller studio(rig.sources());
        const auto left = leaveCutShortRecording(rig.clips, 2);
        studio.keepRecordingsCutShort("Vellamoor Live");
        ASSERT_TRUE(rig.drainUntil([&] { return studio.statusMessage() != Controller::kReady; }));
        EXPECT_EQ(studio.statusMessage(), "A recording cut short earlier was saved as " + kept);
        EXPECT_FALSE(std::filesystem::exists(left));
        const auto probe = plat::probeVideoFile(rig.clips / kept);
        ASSERT_TRUE(probe && probe->firstVideoTrack);
        EXPECT_GE(probe->firstVideoTrack->frameCount, 30);
    }
    {
        SCOPED_TRACE("nothing playable, at the start");
        Rig rig;
        Controller studio(rig.sources());
        leaveCutShortRecording(rig.clips, 0);
        studio.keepRecordingsCutShort("Vellamoor Live");
        ASSERT_TRUE(rig.drainUntil([&] { return studio.statusMessage() != Controller::kReady; }));
        EXPECT_EQ(studio.statusMessage(), "A recording cut short earlier had nothing playable in it and was removed");
        EXPECT_TRUE(std::filesystem::is_empty(rig.clips));
    }
    struct RecCase {
        const char* name;
        int microphoneRate;
        std::string_view status;
        std::string reason;
    };
    // Beneath the start's own status, each on a line of its own, the name whole.
    for (const RecCase& c : {RecCase{"at the next recording, beneath its status", 16000, Controller::kRecordingGameAudio,
                                     "a recording cut short earlier was saved as " + kept},
                             RecCase{"at the next recording, beneath a missing microphone", 0, Controller::kRecordingWithoutMic,
                                     "no microphone was found\na recording cut short earlier was saved as " + kept}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.microphoneRate = c.microphoneRate;
        Controller studio(rig.sources());
        studio.setMicIncluded(c.microphoneRate == 0);
        const auto left = leaveCutShortRecording(rig.clips, 2);
        studio.toggleRecording("Vellamoor Live");
        ASSERT_TRUE(rig.drainUntil([&] { return studio.isRecording() && studio.leftoverLooksRunning() == 0 && rig.queue.pendingCount() == 0; }));
        rig.queue.runPending();
        EXPECT_EQ(studio.statusMessage(), c.status);
        EXPECT_EQ(studio.statusReason(), c.reason);
        EXPECT_FALSE(std::filesystem::exists(left));
        EXPECT_TRUE(std::filesystem::exists(rig.clips / kept));
        studio.toggleRecording("Vellamoor Live");
        ASSERT_TRUE(rig.drainUntil([&] { return !studio.isRecording(); }));
    }
}

// A leftover whose headers are damaged is saved whole and said to be maybe damaged; a clip kept when its
// move failed is saved under the name it was to have and said as a clip.
TEST(StudioController, ADamagedLeftoverIsSavedAndSaidMaybeDamagedAndAKeptClipIsSavedAndSaid) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    Rig rig;
    Controller studio(rig.sources());
    const auto left = leaveCutShortRecording(rig.clips, 2);
    auto bytes = *plat::readFileBytes(left);
    const std::string_view mdhd = "mdhd";
    const size_t at = size_t(std::search(bytes.begin(), bytes.end(), mdhd.begin(), mdhd.end()) - bytes.begin());
    ASSERT_LT(at, bytes.size());
    bytes[at + 2] ^= 0x40;  // the picture track's media header's type garbled
    std::filesystem::remove(left);
    const auto damaged = rig.clips / (".recording-" + plat::Uuid::random().text() + ".mp4.keep-Kx81Qa");
    plat::writeFileInPlace(damaged, bytes);
    // A clip written whole, kept under its writer's name.
    const auto clip = rig.clips / "Vellamoor_Highlight_1699999000.mp4.keep-Zy72Pb";
    {
        plat::VideoWriterSettings settings;
        settings.width = 64;
        settings.height = 48;
        plat::VideoWriter writer(rig.clips / "made.mp4", settings);
        plat::Image frame(64, 48, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
        for (int i = 0; i < 10; ++i) writer.appendFrame(frame, i);
        std::filesystem::rename(writer.finish(), clip);
    }
    const timespec longAgo[2] = {{1'699'999'000, 0}, {1'699'999'000, 0}};
    for (const auto& file : {damaged, clip}) ::utimensat(AT_FDCWD, file.c_str(), longAgo, 0);

    studio.keepRecordingsCutShort("Vellamoor Live");
    ASSERT_TRUE(rig.drainUntil([&] { return studio.statusMessage() != Controller::kReady; }));
    EXPECT_EQ(studio.statusMessage(), "A recording cut short earlier was saved as Vellamoor_Live_CreatorRec_1699999000.mp4; it may be damaged");
    EXPECT_EQ(studio.statusReason(), "a clip kept earlier was saved as Vellamoor_Highlight_1699999000.mp4");
    EXPECT_EQ(plat::readFileBytes(rig.clips / "Vellamoor_Live_CreatorRec_1699999000.mp4"), bytes) << "whole, uncut";
    EXPECT_TRUE(std::filesystem::exists(rig.clips / "Vellamoor_Highlight_1699999000.mp4"));
    EXPECT_FALSE(std::filesystem::exists(damaged));
    EXPECT_FALSE(std::filesystem::exists(clip));
}

// A leftover whose damage keeps it from opening at all (its second fragment header names a track the movie
// has not) is cut before the damage, to the whole fragment that plays, and said so.
TEST(StudioController, ALeftoverThatDoesNotOpenForItsDamageIsCutBeforeItAndSaid) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    Rig rig;
    Controller studio(rig.sources());
    const auto left = leaveCutShortRecording(rig.clips, 3);
    auto bytes = *plat::readFileBytes(left);
    std::filesystem::remove(left);
    const std::string_view moof = "moof", tfhd = "tfhd";
    const auto first = std::search(bytes.begin(), bytes.end(), moof.begin(), moof.end());
    const auto second = std::search(first + 1, bytes.end(), moof.begin(), moof.end());
    const auto header = std::search(second, bytes.end(), tfhd.begin(), tfhd.end());
    ASSERT_NE(header, bytes.end());
    const size_t secondStart = size_t(second - bytes.begin()) - 4;
    header[11] ^= 0x04;  // its track id (after the type, version and flags): 1 becomes 5
    const auto damaged = rig.clips / (".recording-" + plat::Uuid::random().text() + ".mp4.keep-Kx81Qa");
    plat::writeFileInPlace(damaged, bytes);
    const timespec longAgo[2] = {{1'699'999'000, 0}, {1'699'999'000, 0}};
    ::utimensat(AT_FDCWD, damaged.c_str(), longAgo, 0);
    ASSERT_FALSE(plat::testing::decodeMovie(damaged).opened) << "it does not open as it is";

    studio.keepRecordingsCutShort("Vellamoor Live");
    ASSERT_TRUE(rig.drainUntil([&] { return studio.statusMessage() != Controller::kReady; }));
    const auto kept = rig.clips / "Vellamoor_Live_CreatorRec_1699999000.mp4";
    EXPECT_EQ(studio.statusMessage(), "A recording cut short earlier was saved as " + kept.filename().string() +
                                          "; it was cut before a damaged part that kept it from playing");
    EXPECT_EQ(plat::readFileBytes(kept), std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(secondStart)));
    const auto decoded = plat::testing::decodeMovie(kept);
    EXPECT_GE(decoded.pictures, 30);
    EXPECT_EQ(decoded.errors, 0);
    EXPECT_FALSE(std::filesystem::exists(damaged));
}

// Each leftover a look finds is said with what became of it, or counted with those that became the same:
// two removed are said as two, recordings and clips apart, each saved or stuck one by its name.
TEST(StudioController, EachLeftoversFateIsSaidOrCounted) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    // A clip its writer kept, killed before any of it was written: nothing in it plays.
    const auto leaveEmptyClip = [](const std::filesystem::path& folder, const std::string& name) {
        plat::writeFileInPlace(folder / (name + ".keep-Zy72Pb"), {});
        const timespec longAgo[2] = {{1'699'999'000, 0}, {1'699'999'000, 0}};
        ::utimensat(AT_FDCWD, (folder / (name + ".keep-Zy72Pb")).c_str(), longAgo, 0);
    };
    const std::string saved = "a recording cut short earlier was saved as Vellamoor_Live_CreatorRec_1699999940.mp4";
    struct Case {
        const char* name;
        int saved, removedRecordings, removedClips;
        bool noMove;
        std::string status;
        std::vector<std::string> reason;  // the leftover left hidden is named where "{left}" stands
    };
    const std::vector<Case> cases = {
        {"two recordings with nothing playable", 0, 2, 0, false, "2 recordings cut short earlier had nothing playable in them and were removed", {}},
        {"one saved, two recordings and a clip with nothing playable", 1, 2, 1, false, "A" + saved.substr(1),
         {"2 recordings cut short earlier had nothing playable in them and were removed",
          "a clip kept earlier had nothing playable in it and was removed"}},
        {"three clips with nothing playable and one recording that cannot be moved", 1, 0, 3, true,
         "A recording cut short earlier could not be saved: " + std::generic_category().message(EACCES),
         {"it stays, hidden, as {left}", "3 clips kept earlier had nothing playable in them and were removed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Controller studio(rig.sources());
        std::string left;
        for (int i = 0; i < c.saved; ++i) left = leaveCutShortRecording(rig.clips, 2).filename().string();
        for (int i = 0; i < c.removedRecordings; ++i) leaveCutShortRecording(rig.clips, 0);
        for (int i = 0; i < c.removedClips; ++i) leaveEmptyClip(rig.clips, "Vellamoor_Highlight_169999900" + std::to_string(i) + ".mp4");
        std::optional<testsupport::FailedFileSteps> failing;
        if (c.noMove) failing.emplace(testsupport::noMoveAtAll());
        studio.keepRecordingsCutShort("Vellamoor Live");
        ASSERT_TRUE(rig.drainUntil([&] { return studio.statusMessage() != Controller::kReady; }));
        failing.reset();
        EXPECT_EQ(studio.statusMessage(), c.status);
        std::string reason;
        for (std::string line : c.reason) {
            if (const size_t at = line.find("{left}"); at != std::string::npos) line.replace(at, 6, left + " in " + rig.clips.string());
            reason += (reason.empty() ? "" : "\n") + line;
        }
        EXPECT_EQ(studio.statusReason(), reason);
    }
}

// A leftover found too soon after its game stopped writing it (a start within ten seconds of a crash) is
// saved and said once its ten seconds have passed, while the game runs, without a recording to find it;
// one that cannot be moved (a folder that takes no move, a folder where every name it may take is taken)
// is said with why, in words, and where it stays.
TEST(StudioController, ALeftoverTooRecentIsSavedOnceItMayBeAndOneThatCannotBeMovedIsSaid) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    {
        SCOPED_TRACE("too recent at the start");
        Rig rig;
        Controller studio(rig.sources());
        const auto lastWritten = std::chrono::system_clock::now() - 8s;
        const auto left = leaveCutShortRecording(rig.clips, 2, lastWritten);
        studio.keepRecordingsCutShort("Vellamoor Live");
        const std::string kept = Controller::recordingFileName("Vellamoor Live", lastWritten);
        ASSERT_TRUE(rig.drainUntil([&] { return studio.statusMessage() != Controller::kReady; }))
            << "never said while the game ran; the look is still waiting: " << studio.leftoverLooksRunning();
        EXPECT_EQ(studio.statusMessage(), "A recording cut short earlier was saved as " + kept);
        EXPECT_FALSE(std::filesystem::exists(left));
        EXPECT_TRUE(std::filesystem::exists(rig.clips / kept));
    }
    struct StuckCase {
        const char* name;
        std::vector<testsupport::FileStepFailure> failures;
        std::string why;
    };
    for (const StuckCase& c : {StuckCase{"a folder that takes no move", testsupport::noMoveAtAll(), std::generic_category().message(EACCES)},
                               StuckCase{"a folder with no free name", {{plat::filesteps::Step::renameWithoutReplacing, EEXIST}},
                                         "every name it could be saved as is taken in "}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Controller studio(rig.sources());
        const auto left = leaveCutShortRecording(rig.clips, 2);
        const testsupport::FailedFileSteps failing(c.failures);
        studio.keepRecordingsCutShort("Vellamoor Live");
        ASSERT_TRUE(rig.drainUntil([&] { return studio.statusMessage() != Controller::kReady; }));
        const std::string why = c.why.ends_with(" in ") ? c.why + rig.clips.string() : c.why;
        EXPECT_EQ(studio.statusMessage(), "A recording cut short earlier could not be saved: " + why);
        EXPECT_EQ(studio.statusReason(), "it stays, hidden, as " + left.filename().string() + " in " + rig.clips.string());
        EXPECT_TRUE(std::filesystem::exists(left));
    }
}

// A recording whose move to its name fails at the stop stays where it was written: the status says the
// failure and where it stays, and the look that follows saves it once its ten seconds have passed.
TEST(StudioController, ARecordingThatCannotBeMovedAtTheStopStaysAndIsSavedByTheNextLook) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    Rig rig;
    rig.microphoneRate = 0;
    Controller studio(rig.sources());
    studio.toggleRecording("Kept");
    ASSERT_TRUE(rig.drainUntil([&] { return studio.isRecording(); }));
    presentFrames(rig);
    std::filesystem::path hidden;
    {
        const testsupport::FailedFileSteps failing(testsupport::noMoveAtAll());
        studio.toggleRecording("Kept");
        ASSERT_TRUE(rig.drainUntil([&] { return !studio.isRecording() && !studio.isRecordingRequestPending(); }));
        std::vector<std::filesystem::path> left;
        for (const auto& entry : std::filesystem::directory_iterator(rig.clips)) left.push_back(entry.path());
        ASSERT_EQ(left.size(), 1u) << "the recording is there";
        hidden = left[0];
    }
    EXPECT_TRUE(plat::isRecordingLeftoverName(hidden.filename().string())) << hidden;
    EXPECT_TRUE(studio.statusMessage().starts_with("Save note: cannot move into place ")) << studio.statusMessage();
    EXPECT_EQ(studio.statusReason(), "it stays, hidden, as " + hidden.filename().string() + " in " + rig.clips.string());
    EXPECT_TRUE(rig.revealed.empty());
    ASSERT_TRUE(rig.drainUntil([&] { return studio.statusMessage().starts_with("A recording cut short earlier was saved as "); }));
    const std::string name = studio.statusMessage().substr(std::string_view("A recording cut short earlier was saved as ").size());
    const auto probe = plat::probeVideoFile(rig.clips / name);
    EXPECT_TRUE(probe && probe->firstVideoTrack && probe->firstVideoTrack->frameCount > 0) << name;
    EXPECT_FALSE(std::filesystem::exists(hidden));
}

}  // namespace
}  // namespace studiocontrollertests
