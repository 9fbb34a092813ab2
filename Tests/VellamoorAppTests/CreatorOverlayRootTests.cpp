// The creator overlay inside the root view: first claim on presses over its bubble and pill, the rest
// falling through to the stage; Ctrl + wheel pinching the bubble instead of zooming; the HUD image left
// alone while only the overlay changes; hidden under the sheet; a preview over a board frame; and the
// highlight clip made over the game's frame and HUD without the overlay itself.
#include "RootViewRig.hpp"

#include "Platform/Core/Image.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Uuid.hpp"
#include "Platform/Draw2D/Canvas.hpp"
#include "Platform/Video/RecordingLeftovers.hpp"
#include "Platform/Video/ScreenRecorder.hpp"
#include "Platform/Video/Testing/FragmentedRecording.hpp"
#include "Platform/Video/VideoWriter.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Polls `done` without running the main queue (what the recorder's worker posts there stays unread).
bool waitWithoutTheQueue(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return done();
}
using Overlay = KivCreatorStudioOverlayModifierV1045;

class FakeTimer final : public KivStudioRepeatingTimerV1045 {};

// A camera that delivers a flat skin-toned frame every few milliseconds.
class Camera final : public plat::CameraDevice {
public:
    bool read(plat::CameraFrame& frame) override {
        std::this_thread::sleep_for(5ms);
        frame = {64, 48, std::vector<uint8_t>(64 * 48 * 3, 0)};
        for (size_t i = 0; i < frame.bgr.size(); i += 3) frame.bgr[i] = 120, frame.bgr[i + 1] = 150, frame.bgr[i + 2] = 205;
        return true;
    }
};

struct CreatorRig {
    plat::MainQueue queue;
    sessiontest::SessionRig sessionRig;
    // The studio's recorder and where recordings and clips go.
    plat::ScreenRecorder recorder;
    std::filesystem::path clips = ::testing::TempDir();
    VellamoorRootView view;

    // The size and first pixel of the gameplay image the last clip was given (0 × 0 for none), and the
    // image itself.
    std::atomic<uint32_t> sourceWidth{0}, sourceHeight{0}, sourceBlue{0};
    std::mutex sourceMutex;
    std::optional<plat::Image> source;

    CreatorRig()
        : view(std::move(sessionRig.session),
               std::make_unique<Overlay>(std::make_unique<KivCreatorStudioControllerV1045>(sources()), queue,
                                         [this](const std::string&, const std::string&, const std::string&, const plat::Image* source,
                                                const std::filesystem::path&) {
                                             sourceWidth = source ? source->width : 0;
                                             sourceHeight = source ? source->height : 0;
                                             sourceBlue = source && !source->pixels.empty() ? source->pixels[0] : 0;
                                             std::lock_guard lock(sourceMutex);
                                             this->source = source ? std::optional(*source) : std::nullopt;
                                             return std::optional(KivViralClipReceiptV1030{});
                                         })) {
        view.setViewSize(roottest::RootViewRig::kWidth, roottest::RootViewRig::kHeight, 1.0);
    }

    KivCreatorStudioSourcesV1045 sources() {
        KivCreatorStudioSourcesV1045 s;
        s.camera.authorizationStatus = [] { return KivCameraAuthorizationV1045::authorized; };
        s.camera.openCamera = [](std::string*) -> std::unique_ptr<plat::CameraDevice> { return std::make_unique<Camera>(); };
        s.camera.segmentPerson = [](const plat::CameraFrame&) { return std::optional<KivFacecamMaskV1045>(); };
        s.microphone = [] { return std::unique_ptr<plat::AudioInput>(); };
        s.recorder = &recorder;
        s.clipsFolder = [this] { return clips; };
        s.reveal = [](const std::filesystem::path&) {};
        s.makeTimer = [](double, std::function<void()>) { return std::make_unique<FakeTimer>(); };
        s.now = [] { return std::chrono::system_clock::time_point{}; };
        s.mainQueue = &queue;
        return s;
    }
    KivCreatorStudioControllerV1045& studio() { return view.creatorOverlay().studio(); }
    // Runs the overlay's queue (and `each`, once a pass) until a clip's toast shows; false after 30 s.
    bool waitForClipToast(const std::function<void()>& each = [] {}) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!view.creatorOverlay().clipToast() && std::chrono::steady_clock::now() < until) {
            each();
            queue.waitForTask(5ms);
            queue.runPending();
        }
        return view.creatorOverlay().clipToast().has_value();
    }
    plat::draw2d::Rect bubble() { return view.creatorOverlay().bubbleFrame(view.creatorHost().size()); }
    // Turns the camera on and waits for its first frame.
    bool cameraWithFrame() {
        studio().toggleCamera();
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!studio().latestCameraFrame() && std::chrono::steady_clock::now() < until) {
            queue.waitForTask(5ms);
            queue.runPending();
        }
        return studio().latestCameraFrame() != nullptr;
    }
};

TEST(CreatorOverlayInRootView, BubbleTakesItsDragsAndTheRestReachesTheStage) {
    CreatorRig r;
    ASSERT_TRUE(r.cameraWithFrame());
    const plat::draw2d::Rect b = r.bubble();
    r.view.overlayImage(1160, 740);
    // The session's texts reach the overlay for its recordings and clips.
    EXPECT_EQ(r.view.creatorOverlay().gameTitle(), "Vellamoor");
    EXPECT_EQ(r.view.creatorOverlay().statBadge(), "STEP 1/100 · LIVING BOARD");
    const uint64_t hudRenders = r.view.hudRenderCount(), renders = r.view.overlayRenderCount();
    const float yaw = r.view.session().world().orbitYaw;

    r.view.pointerDown(b.midX(), b.midY(), 1.0);
    r.view.pointerMoved(b.midX() + 60.0, b.midY() + 30.0, 1.1);
    EXPECT_FALSE(r.view.lastDragLocation());  // not the stage's drag
    r.view.overlayImage(1160, 740);
    r.view.pointerUp(b.midX() + 60.0, b.midY() + 30.0, 1.2);
    EXPECT_EQ(r.studio().offset(), (plat::draw2d::Size{-16.0 + 60.0, -96.0 + 30.0}));
    EXPECT_EQ(r.view.session().world().orbitYaw, yaw);
    // New facecam frames and the drag redraw the overlay, never the HUD.
    r.queue.runPending();
    r.view.overlayImage(1160, 740);
    EXPECT_EQ(r.view.hudRenderCount(), hudRenders);
    EXPECT_GT(r.view.overlayRenderCount(), renders);

    // Ctrl + wheel over the bubble pinches it and leaves the camera distance; elsewhere the wheel zooms.
    const float distance = r.view.session().world().orbitDistance;
    const plat::draw2d::Rect moved = r.bubble();
    r.view.scrollWheel(moved.midX(), moved.midY(), 30.0, true);
    EXPECT_NEAR(r.studio().scale(), std::exp(0.3), 1e-9);
    EXPECT_EQ(r.view.session().world().orbitDistance, distance);
    r.view.scrollWheel(moved.midX(), moved.midY(), 30.0, false);
    EXPECT_NE(r.view.session().world().orbitDistance, distance);

    // A press beside the pill and away from the HUD is the stage's.
    r.view.pointerDown(700.0, 420.0, 2.0);
    r.view.pointerMoved(760.0, 420.0, 2.1);
    EXPECT_TRUE(r.view.lastDragLocation());
    r.view.pointerUp(760.0, 420.0, 2.2);

    // Under the modal sheet the overlay takes nothing.
    r.view.session().setShowPartySheet(true);
    const auto expand = r.view.creatorHost().control(Overlay::kExpandKey);
    ASSERT_TRUE(expand);
    r.view.pointerDown(expand->frame.midX(), expand->frame.midY(), 3.0);
    r.view.pointerUp(expand->frame.midX(), expand->frame.midY(), 3.1);
    EXPECT_FALSE(r.studio().isToolbarExpanded());
}

bool showsText(plat::draw2d::ViewHost& host, std::string_view said) {
    bool found = false;
    const std::function<void(const plat::draw2d::View&)> walk = [&](const plat::draw2d::View& v) {
        if (const auto* t = dynamic_cast<const plat::draw2d::TextView*>(&v); t && t->string() == said) found = true;
        for (const auto& c : v.children()) walk(*c);
    };
    walk(*host.root());
    return found;
}

// 47 leftovers of recordings cut short, found at the game's start (45 saved, 2 with nothing playable,
// removed), in the game's smallest window and in a larger one: the status toast stays inside the window and
// off every button of the HUD, no line of it cut, and says each leftover or counts it, naming the folder
// where those it counts are.
TEST(CreatorOverlayInRootView, AToastOfManyLeftoversKeepsToTheWindowAndOffTheHUDAndSaysOrCountsEach) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 or AAC encoder";
    using namespace plat::draw2d;
    const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "root-many-leftovers";
    const std::filesystem::path folder = root / "home" / "alexandra" / "Videos" / "DrumveilClips";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(folder);
    auto bytes = plat::testing::fragmentedRecordingBytes(root, 45);
    bytes.resize(bytes.size() - 2000);
    constexpr int kSaved = 45, kRemoved = 2;
    for (const Size window : {Size{1160.0, 740.0}, Size{1600.0, 1100.0}}) {
        SCOPED_TRACE(std::to_string(int(window.width)) + " × " + std::to_string(int(window.height)));
        for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove(entry.path());
        for (int i = 0; i < kSaved + kRemoved; ++i) {
            const auto left = folder / (".recording-" + plat::Uuid::random().text() + ".mp4.keep-Kx81Qa");
            plat::writeFileInPlace(left, i < kSaved ? bytes : std::vector<uint8_t>(bytes.begin(), bytes.begin() + 600));
            const timespec lastWritten[2] = {{1'700'000'000 + i * 60, 0}, {1'700'000'000 + i * 60, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), lastWritten, 0), 0);
        }
        CreatorRig r;
        r.clips = folder;
        r.view.setViewSize(window.width, window.height, 1.0);
        r.view.creatorOverlay().toggleToolbar();
        const int w = int(window.width), h = int(window.height);
        // The game's start: the look runs on its own thread and reports through the queue.
        r.view.overlayImage(w, h);
        const auto until = std::chrono::steady_clock::now() + 60s;
        while ((r.studio().leftoverLooksRunning() > 0 || r.queue.pendingCount() > 0 || !r.view.creatorOverlay().statusToast()) &&
               std::chrono::steady_clock::now() < until) {
            r.queue.waitForTask(5ms);
            r.queue.runPending();
        }
        ASSERT_TRUE(r.view.creatorOverlay().statusToast());
        ASSERT_TRUE(r.view.overlayImage(w, h));
        const auto expand = r.view.creatorHost().control(Overlay::kExpandKey);
        ASSERT_TRUE(expand);
        std::vector<Rect> buttons;
        for (const ControlInfo& control : r.view.host().controls()) buttons.push_back(control.frame);
        ASSERT_FALSE(buttons.empty());

        // Every line beneath the pill, as drawn: where, and whole.
        int said = 0, counted = 0, lines = 0;
        bool namesTheFolder = false;
        const std::function<void(const View&, const Affine&)> walk = [&](const View& v, const Affine& toHost) {
            if (const auto* t = dynamic_cast<const TextView*>(&v)) {
                const Rect drawn = toHost.apply(t->frame());
                if (drawn.minY() < expand->frame.maxY()) return;
                ++lines;
                const std::string& line = t->string();
                SCOPED_TRACE(line);
                EXPECT_FALSE(t->placedTruncated());
                EXPECT_GE(drawn.minX(), 0.0);
                EXPECT_LE(drawn.maxX(), window.width + 0.5);
                EXPECT_LE(drawn.maxY(), window.height + 0.5) << "below the window";
                // With the toast's own padding around it.
                const Rect toast{drawn.minX() - 10.0, drawn.minY() - 5.0, drawn.width + 20.0, drawn.height + 10.0};
                for (const Rect& button : buttons) {
                    const bool overlaps = toast.minX() < button.maxX() && button.minX() < toast.maxX() && toast.minY() < button.maxY() &&
                                          button.minY() < toast.maxY();
                    EXPECT_FALSE(overlaps) << "over a button of the HUD at " << button.minX() << ", " << button.minY();
                }
                if (line.find("cut short earlier was saved as Vellamoor_CreatorRec_") != std::string::npos) ++said;
                if (line == "2 recordings cut short earlier had nothing playable in them and were removed") said += kRemoved;
                int more = 0;
                if (std::sscanf(line.c_str(), "and %d more in ", &more) == 1) {
                    counted += more;
                    namesTheFolder = line.starts_with("and " + std::to_string(more) + " more in " + folder.string() + ": ");
                }
                return;
            }
            const Affine toParent = v.childTransform().then(toHost);
            for (const auto& c : v.children()) walk(*c, toParent);
        };
        walk(*r.view.creatorHost().root(), Affine{});
        EXPECT_EQ(said + counted, kSaved + kRemoved) << said << " said, " << counted << " counted";
        EXPECT_GT(said, 5) << "as many said as fit";
        if (counted > 0) {
            EXPECT_TRUE(namesTheFolder);
        }
        EXPECT_GT(lines, 0);
    }
    std::filesystem::remove_all(root);
}

// The window closed while recording (here with the party sheet up, and a frame the present step promised
// still on the GPU, which the save waits for): the window may not close yet, and goes on being drawn with
// the creator overlay saying "Saving the recording…" until the save has reported; then it may close, the
// recording saved under its name. Without a recording it may close at once.
TEST(CreatorOverlayInRootView, AClosedWindowSavesTheRecordingFirstAndDrawsOnSayingSo) {
    {
        SCOPED_TRACE("no recording");
        CreatorRig r;
        r.view.beginQuit();
        EXPECT_TRUE(r.view.mayQuit());
    }
    CreatorRig r;
    if (!r.recorder.isAvailable()) GTEST_SKIP() << "no screen recorder on this machine";
    r.clips = std::filesystem::path(::testing::TempDir()) / "root-view-quit-save";
    std::filesystem::remove_all(r.clips);
    std::filesystem::create_directories(r.clips);
    ASSERT_NE(r.view.overlayImage(1160, 740), nullptr);  // the session's title reaches the overlay
    r.studio().toggleRecording(r.view.creatorOverlay().gameTitle());
    const auto drainUntil = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < until) {
            r.queue.waitForTask(5ms);
            r.queue.runPending();
        }
        return done();
    };
    ASSERT_TRUE(drainUntil([&] { return r.studio().isRecording(); }, 30s));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 12; ++i) r.recorder.appendFrame(plat::Image(64, 36, plat::PixelOrder::bgra, plat::AlphaMode::opaque), start + i * 40ms);
    ASSERT_TRUE(r.recorder.promiseFrame());
    r.view.session().setShowPartySheet(true);
    const uint64_t renders = r.view.overlayRenderCount();

    r.view.beginQuit();
    for (int pass = 0; pass < 5; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        drainUntil([] { return false; }, 20ms);
        EXPECT_FALSE(r.view.mayQuit());
        ASSERT_NE(r.view.overlayImage(1160, 740), nullptr);
        EXPECT_TRUE(r.view.showsCreatorOverlay());
        EXPECT_TRUE(showsText(r.view.creatorHost(), "Saving the recording…"));
    }
    EXPECT_GT(r.view.overlayRenderCount(), renders) << "the overlay saying so was drawn";

    r.recorder.appendFrame(plat::Image(64, 36, plat::PixelOrder::bgra, plat::AlphaMode::opaque), std::chrono::steady_clock::now());
    ASSERT_TRUE(drainUntil([&] { return r.view.mayQuit(); }, 30s));
    EXPECT_TRUE(std::filesystem::exists(r.clips / "Vellamoor_CreatorRec_0.mp4"));
    std::filesystem::remove_all(r.clips);
}

// A second close (or Ctrl-C) while the quit's save runs: the window may close at once, and the one line
// for standard error says where the recording stands in its folder at that moment, as the folder shows it
// (never what the save was last heard to do): hidden, for the next start's look (the save waiting for a
// frame the present step promised and never hands in, as from a GPU that hangs); saved under its name
// (the save has moved it there and its report has not been read yet), under the numbered name where its
// own is taken; or nothing, for a recording whose start was still on its way. Said once; without a save
// running a second close says nothing.
TEST(CreatorOverlayInRootView, ASecondCloseWhileTheSaveRunsSaysWhereTheRecordingStandsOnDisk) {
    {
        SCOPED_TRACE("no recording");
        CreatorRig r;
        r.view.beginQuit();
        EXPECT_EQ(r.view.endQuitWithoutSaving(), "");
        EXPECT_TRUE(r.view.mayQuit());
    }
    enum class Saved { startInFlight, secondStartInFlight, waitingForAFrame, movedToItsName, movedToANumberedName };
    const struct {
        const char* name;
        Saved saved;
    } cases[] = {
        {"a start still on its way", Saved::startInFlight},
        {"a second recording's start still on its way, the first saved", Saved::secondStartInFlight},
        {"waiting for a promised frame", Saved::waitingForAFrame},
        {"moved to its name, not reported yet", Saved::movedToItsName},
        {"moved to a numbered name, its own taken", Saved::movedToANumberedName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CreatorRig r;
        if (!r.recorder.isAvailable()) GTEST_SKIP() << "no screen recorder on this machine";
        r.clips = std::filesystem::path(::testing::TempDir()) / "root-view-second-close";
        std::filesystem::remove_all(r.clips);
        std::filesystem::create_directories(r.clips);
        // The name the recording is saved under (the rig's clock stands at 0), taken by an earlier file.
        const std::string ownName = "Vellamoor_CreatorRec_0.mp4";
        if (c.saved == Saved::movedToANumberedName) std::ofstream(r.clips / ownName) << "an earlier recording";
        const auto names = [&] {
            std::vector<std::string> listed;
            for (const auto& entry : std::filesystem::directory_iterator(r.clips)) listed.push_back(entry.path().filename().string());
            std::sort(listed.begin(), listed.end());
            return listed;
        };
        const auto drainFor = [&](std::chrono::milliseconds limit, const std::function<bool()>& done) {
            const auto until = std::chrono::steady_clock::now() + limit;
            while (!done() && std::chrono::steady_clock::now() < until) {
                r.queue.waitForTask(5ms);
                r.queue.runPending();
            }
            return done();
        };
        ASSERT_NE(r.view.overlayImage(1160, 740), nullptr);
        const std::string title = r.view.creatorOverlay().gameTitle();
        if (c.saved == Saved::secondStartInFlight) {
            r.studio().toggleRecording(title);
            ASSERT_TRUE(drainFor(30s, [&] { return r.studio().isRecording(); }));
            r.recorder.appendFrame(plat::Image(64, 36, plat::PixelOrder::bgra, plat::AlphaMode::opaque), std::chrono::steady_clock::now());
            r.studio().toggleRecording(title);
            ASSERT_TRUE(drainFor(30s, [&] { return !r.studio().isRecording() && !r.studio().isSavingRecording(); }));
            ASSERT_EQ(names(), std::vector<std::string>{ownName});
        }
        r.studio().toggleRecording(title);
        std::string expected;
        if (c.saved == Saved::startInFlight || c.saved == Saved::secondStartInFlight) {
            r.view.beginQuit();
            expected = "Vellamoor: closed before the recording was saved: nothing of it is in " + r.clips.string();
        } else {
            ASSERT_TRUE(drainFor(30s, [&] { return r.studio().isRecording(); }));
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 12; ++i) r.recorder.appendFrame(plat::Image(64, 36, plat::PixelOrder::bgra, plat::AlphaMode::opaque), start + i * 40ms);
            ASSERT_TRUE(r.recorder.promiseFrame());
            r.view.beginQuit();
            drainFor(50ms, [] { return false; });
            ASSERT_FALSE(r.view.mayQuit()) << "the first close waits for the save";
            // The recording's file, written from its first frame.
            ASSERT_TRUE(drainFor(30s, [&] { return names().size() == (c.saved == Saved::movedToANumberedName ? 2u : 1u); }));
            if (c.saved == Saved::waitingForAFrame) {
                const std::string hidden = names()[0];
                ASSERT_TRUE(plat::isRecordingLeftoverName(hidden)) << hidden;
                expected = "Vellamoor: closed before the recording was saved: it stays, hidden, as " + hidden + " in " + r.clips.string() +
                           ", and the next start saves it";
            } else {
                // The promised frame comes and the save moves the file; its report waits in the queue, unread.
                r.recorder.appendFrame(plat::Image(64, 36, plat::PixelOrder::bgra, plat::AlphaMode::opaque), start + 12 * 40ms);
                const std::string saved = c.saved == Saved::movedToItsName ? ownName : "Vellamoor_CreatorRec_0_2.mp4";
                ASSERT_TRUE(waitWithoutTheQueue(30s, [&] { return std::filesystem::exists(r.clips / saved); }));
                expected = "Vellamoor: closed as the recording was saved: it is saved as " + saved + " in " + r.clips.string();
            }
        }
        EXPECT_TRUE(r.studio().isSavingRecording());
        EXPECT_EQ(r.view.endQuitWithoutSaving(), expected) << "in the folder: " << ::testing::PrintToString(names());
        EXPECT_TRUE(r.view.mayQuit());
        EXPECT_EQ(r.view.endQuitWithoutSaving(), "") << "said once";
    }
}

// The line's words for what a folder may hold of the recording beyond what a save leaves in one step: both
// names of one file (a move by link that did not remove the hidden name), a folder that cannot be read, and
// names with control bytes, shown escaped on one line.
TEST(CreatorOverlayInRootView, TheSecondCloseLineForEachStandingOfTheRecording) {
    using OnDisk = plat::ScreenRecorder::RecordingOnDisk;
    const std::string hidden = ".recording-0b5c3a8e-9d61-4b5e-a1f0-7c2d4e6f8a90.mp4.keep-Ab12Cd";
    const struct {
        const char* name;
        OnDisk onDisk;
        std::string line;
    } cases[] = {
        {"both names", {"/clips", {"Vellamoor_CreatorRec_7.mp4", hidden}, {}},
         "Vellamoor: closed as the recording was saved: it is saved as Vellamoor_CreatorRec_7.mp4 in /clips, and is there, hidden, as " +
             hidden + " too"},
        {"removed", {"/clips", {}, {}}, "Vellamoor: closed before the recording was saved: nothing of it is in /clips"},
        {"a folder that cannot be read", {"/clips", {}, "Permission denied"},
         "Vellamoor: closed while the recording was being saved: where it stands in /clips cannot be read (Permission denied)"},
        {"control bytes", {"/cl\nips", {"Vellamoor\x1b[2J_CreatorRec_7.mp4"}, {}},
         "Vellamoor: closed as the recording was saved: it is saved as Vellamoor\\x1B[2J_CreatorRec_7.mp4 in /cl\\x0Aips"},
    };
    for (const auto& c : cases) EXPECT_EQ(VellamoorRootView::endedWhileSavingLine(c.onDisk), c.line) << c.name;
}

TEST(CreatorOverlayInRootView, PreviewOverABoardFrame) {
    CreatorRig r;
    ASSERT_TRUE(r.cameraWithFrame());
    r.view.creatorOverlay().toggleToolbar();
    r.view.creatorOverlay().pressClip();
    ASSERT_TRUE(r.waitForClipToast());
    r.view.setViewSize(1160.0, 740.0, 2.0);
    const plat::Image* layer = r.view.overlayImage(2320, 1480);
    ASSERT_NE(layer, nullptr);

    // A plain board-coloured frame beneath, as the renderer would composite it.
    plat::Image frame(2320, 1480);
    {
        plat::draw2d::Canvas canvas(frame);
        canvas.fill({0, 0, 2320, 1480}, plat::draw2d::Color::rgb(0.16, 0.34, 0.22));
        for (int i = 0; i < 10; ++i) {
            for (int j = 0; j < 10; ++j) {
                if ((i + j) % 2) canvas.fill({660.0 + i * 100.0, 240.0 + j * 100.0, 100.0, 100.0}, plat::draw2d::Color::rgb(0.55, 0.45, 0.28));
            }
        }
        canvas.drawImage(*layer, {0, 0, 2320, 1480});
    }
    const auto folder = std::filesystem::path(VELLAM_BINARY_DIR) / "creator-previews";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(writePNG(frame, folder / "overlay-over-board.png"));
    // The bubble shows the camera's colour (BGR 120,150,205) at its centre.
    const plat::draw2d::Rect b = r.bubble();
    const uint8_t* centre = frame.pixel(int(b.midX() * 2.0), int(b.midY() * 2.0 - 40.0));
    EXPECT_NEAR(centre[0], 120, 12);
    EXPECT_NEAR(centre[2], 205, 12);
}

// A clip shows the game's frame with its pop-ups and HUD, never the creator overlay: not the pill that
// was pressed, nor its toasts. Only a recording asks the present step for frames.
TEST(CreatorOverlayInRootView, ClipShowsTheStageAndTheHUDWithoutTheCreatorOverlay) {
    CreatorRig r;
    constexpr int kW = 1160, kH = 740;
    constexpr uint8_t kStage = 90;
    r.view.setStageCapture([kStage](int w, int h) {
        plat::Image stage(w, h, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
        std::fill(stage.pixels.begin(), stage.pixels.end(), kStage);
        return std::optional(std::move(stage));
    });
    r.view.creatorOverlay().toggleToolbar();
    r.view.session().showNotice("Score kept here till the shared board answers");
    r.view.session().stepFrame(1.0f / 60.0f);  // the notice shows: the clip keeps what the HUD layer shows
    ASSERT_TRUE(r.view.session().playerNotice());
    r.view.overlayImage(kW, kH);
    EXPECT_FALSE(r.view.wantsPresentedFrames());
    r.view.creatorOverlay().pressClip();
    EXPECT_FALSE(r.view.wantsPresentedFrames());
    ASSERT_TRUE(r.waitForClipToast());
    std::lock_guard lock(r.sourceMutex);
    ASSERT_TRUE(r.source);
    const plat::Image& clip = *r.source;
    ASSERT_EQ(clip.width, kW);
    ASSERT_EQ(clip.height, kH);

    // What the clip should be: the stage with the 2-D layer below the creator overlay laid over it.
    plat::Image expected(kW, kH, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    std::fill(expected.pixels.begin(), expected.pixels.end(), kStage);
    {
        const plat::Image hud = r.view.host().render(kW, kH, 1.0);
        plat::draw2d::Canvas canvas(expected);
        canvas.drawImage(hud, {0, 0, double(kW), double(kH)});
    }
    // And the window's own picture, which has the pill and the toast.
    plat::Image window(kW, kH, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    std::fill(window.pixels.begin(), window.pixels.end(), kStage);
    {
        plat::draw2d::Canvas canvas(window);
        canvas.drawImage(*r.view.overlayImage(kW, kH), {0, 0, double(kW), double(kH)});
    }
    // Over the pill and the toast beneath it the clip has the HUD's pixels, where the window has the pill's.
    const auto expand = r.view.creatorHost().control(Overlay::kExpandKey);
    const auto clipButton = r.view.creatorHost().control(Overlay::kClipKey);
    ASSERT_TRUE(expand && clipButton);
    const int x0 = 0, x1 = int(expand->frame.maxX()) + 12;
    const int y0 = int(expand->frame.minY()) - 12, y1 = int(expand->frame.maxY()) + 60;
    int differsFromWindow = 0, differsFromExpected = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            for (int c = 0; c < 3; ++c) {
                differsFromExpected += std::abs(int(clip.pixel(x, y)[c]) - int(expected.pixel(x, y)[c])) > 2;
                differsFromWindow += clip.pixel(x, y)[c] != window.pixel(x, y)[c];
            }
        }
    }
    EXPECT_EQ(differsFromExpected, 0);
    EXPECT_GT(differsFromWindow, 1000);
    // The notice the HUD layer showed is in the clip too (gold on its veil, away from the pill).
    int noticePixels = 0;
    for (int x = kW / 2 - 100; x < kW / 2 + 100; ++x) {
        const uint8_t* p = clip.pixel(x, int(kH * 0.3));
        noticePixels += p[2] > 200 && p[1] > 150 && p[0] < 100;
    }
    EXPECT_GT(noticePixels, 0);
}

// A stage capture that throws fails that clip with its reason, and leaves nothing behind it: the window
// keeps its HUD and the next press makes its clip from the stage.
TEST(CreatorOverlayInRootView, AStageCaptureThatThrowsFailsOnlyItsOwnClip) {
    CreatorRig r;
    constexpr int kW = 1160, kH = 740;
    bool throws = true;
    r.view.setStageCapture([&throws](int w, int h) -> std::optional<plat::Image> {
        if (throws) throw std::runtime_error("the device was lost");
        plat::Image stage(w, h, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
        std::fill(stage.pixels.begin(), stage.pixels.end(), uint8_t(90));
        return stage;
    });
    ASSERT_NE(r.view.overlayImage(kW, kH), nullptr);
    const struct {
        bool throws;
        std::string_view toast;
        std::optional<std::string> detail;
        uint32_t sourceWidth;
    } presses[] = {
        {true, Overlay::kClipFailed, "the device was lost", 0},
        {false, Overlay::kClipSaved, std::nullopt, uint32_t(kW)},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.toast);
        throws = press.throws;
        r.sourceWidth = 0;
        r.view.creatorOverlay().advance(std::chrono::steady_clock::now() + 1h);  // the last toast cleared
        r.view.creatorOverlay().pressClip();
        ASSERT_TRUE(r.waitForClipToast());
        EXPECT_EQ(r.view.creatorOverlay().clipToast(), std::string(press.toast));
        if (press.detail) {
            EXPECT_EQ(r.view.creatorOverlay().clipToastDetail(), press.detail);
        }
        EXPECT_EQ(r.sourceWidth.load(), press.sourceWidth);
        EXPECT_EQ(r.view.creatorOverlay().exportsInFlight(), 0);
        // The window's own picture still has its HUD (a capture in progress would give none).
        EXPECT_NE(r.view.overlayImage(kW, kH), nullptr);
    }
}

// Without a stage picture (no renderer) the clip is given none and draws its own scene.
TEST(CreatorOverlayInRootView, WithoutAStagePictureTheClipDrawsItsOwnScene) {
    CreatorRig r;
    ASSERT_EQ(r.view.session().renderer(), nullptr);
    r.view.creatorOverlay().pressClip();
    ASSERT_TRUE(r.waitForClipToast());
    EXPECT_EQ(r.sourceWidth.load(), 0u);
}

// Two wins in a row on a damaged score book, with the pill expanded, a Clip pressed and Space struck
// between them: each win submits its score, both are stored, and the book's notice is told after the
// first Champion card, not with it.
TEST(CreatorOverlayInRootView, TwoWinsWithAClipBetweenBothStoreTheirScores) {
    CreatorRig r;
    {
        std::ofstream garbage(r.sessionRig.folder / "records.sqlite", std::ios::binary);
        garbage << std::string(2048, '\x7f');
    }
    VellamoorSessionController& session = r.view.session();
    VellamoorWorld& world = session.world();
    plat::GameCenter& board = r.sessionRig.gameCenter;
    const auto dayBest = [&] {
        const auto scores = board.dayScores(world.dailyChallenge.leaderboardID,
                                            KivDailySeededManhattanRaidV1250::utcDateText(std::chrono::system_clock::now()));
        return scores.empty() ? std::optional<int64_t>() : std::optional(scores[0].score);
    };
    // Explorers only, so the match plays itself; every frame also runs what the worker and the clip post.
    const auto playToAWin = [&] {
        for (auto& seat : world.players) seat.controllerKind = VellamPlayerControllerKind::amxRivalAI;
        session.syncPublishedHUD();
        for (int i = 0; i < 40000 && !world.turnPhase.is<VellamTurnPhase::MatchVictory>(); ++i) {
            session.stepFrame(1.0f / 20.0f);
            r.sessionRig.queue.runPending();
            r.queue.runPending();
        }
        return world.turnPhase.is<VellamTurnPhase::MatchVictory>();
    };

    r.view.creatorOverlay().toggleToolbar();
    session.toggleMute();
    session.startNewMatch(1, 3, VellamRulesetMode::elementalVellam);
    ASSERT_TRUE(playToAWin());
    const int64_t firstScore = world.totalHarmonyPrestige;
    ASSERT_TRUE(board.waitUntilIdle(30s));
    r.sessionRig.queue.runPending();
    EXPECT_EQ(board.submissionCount(), 1);
    EXPECT_EQ(dayBest(), firstScore);
    // The book's notice waits for the card to have been seen.
    EXPECT_FALSE(session.playerNotice());
    EXPECT_EQ(session.queuedNoticeCount(), 1u);

    r.view.creatorOverlay().pressClip();
    ASSERT_TRUE(r.waitForClipToast([&] { session.stepFrame(1.0f / 60.0f); }));
    r.view.keyDown(VellamKeyDownEvent{SDL_SCANCODE_SPACE});
    for (int i = 0; i < 60; ++i) session.stepFrame(1.0f / 20.0f);
    EXPECT_EQ(session.playerNotice(), std::string(plat::GameCenter::kStoreSetAsideNotice));

    // Rematch from the Champion card.
    const auto rematch = r.view.host().control(VellamTurnByTurnHUDView::kRematchKey);
    ASSERT_TRUE(rematch);
    r.view.pointerDown(rematch->frame.midX(), rematch->frame.midY(), 10.0);
    r.view.pointerUp(rematch->frame.midX(), rematch->frame.midY(), 10.1);
    ASSERT_FALSE(world.turnPhase.is<VellamTurnPhase::MatchVictory>());
    ASSERT_TRUE(playToAWin());
    ASSERT_TRUE(board.waitUntilIdle(30s));
    EXPECT_EQ(board.submissionCount(), 2);
    EXPECT_GT(world.totalHarmonyPrestige, firstScore);
    EXPECT_EQ(dayBest(), world.totalHarmonyPrestige);  // the second, better score reached the book
}

}  // namespace
