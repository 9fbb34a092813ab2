// The creator overlay and the kill callout toast, laid out in a view host over fake studio sources: what
// takes the pointer and what falls through, the bubble's size and place under drags and pinches, the
// buttons' effects, the Clip export on its worker (over the next presented frame) with the toast and its
// clear, the controller's status toast, and the toast looks.
#include "DrumveilCreatorStudio/Capture/KivCreatorStudioOverlayV1045.hpp"
#include "DrumveilCreatorStudio/GameFeel/KivStreamerViralKillToastV1250.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/MemoryRoom.hpp"
#include "Platform/Draw2D/Draw2D.hpp"
#include "Platform/Draw2D/ViewHost.hpp"
#include "Platform/Video/Testing/FragmentedRecording.hpp"
#include "Platform/Video/VideoProbe.hpp"
#include "Tests/Support/AddressSpaceLimit.hpp"
#include "Tests/Support/FailedFileSteps.hpp"
#include "Tests/Support/FileSizeLimit.hpp"
#include "Tests/Support/LabelContrast.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace creatoroverlaytests {
namespace {

using namespace plat::draw2d;
using namespace std::chrono_literals;
using Overlay = KivCreatorStudioOverlayModifierV1045;
using Mode = KivFacecamBackgroundModeV1045;
using FrameShape = KivFacecamShapeV1045;

class FakeTimer final : public KivStudioRepeatingTimerV1045 {};

// A camera that never opens: the overlay shows its placeholder while the camera is on.
struct Rig {
    plat::MainQueue queue;
    int exports = 0;
    bool exportFails = false;
    std::optional<std::filesystem::path> clipPath;
    // The folder the last export was told to write in.
    std::filesystem::path exportFolder;
    // Where the studio sends clips, and where it sends them when that folder cannot be written.
    std::filesystem::path clipsFolder = ::testing::TempDir();
    std::optional<std::filesystem::path> fallbackFolder;
    // Thrown by the next exports instead of making a clip.
    std::exception_ptr exportError;
    // The real exporter writes its shortest clip into the folder it is told.
    bool writeIntoFolder = false;
    plat::ScreenRecorder* recorder = nullptr;
    // The gameplay image the last export was given (its first pixel's blue byte, or -1 for none).
    int lastSourceBlue = -2;

    explicit Rig(plat::ScreenRecorder* recorder = nullptr) : recorder(recorder) {}

    KivCreatorStudioSourcesV1045 sources() {
        KivCreatorStudioSourcesV1045 s;
        s.camera.authorizationStatus = [] { return KivCameraAuthorizationV1045::authorized; };
        s.camera.openCamera = [](std::string* whyNot) -> std::unique_ptr<plat::CameraDevice> {
            if (whyNot) *whyNot = "no camera found";
            return nullptr;
        };
        s.camera.segmentPerson = [](const plat::CameraFrame&) { return std::optional<KivFacecamMaskV1045>(); };
        s.microphone = [] { return std::unique_ptr<plat::AudioInput>(); };
        s.recorder = recorder;
        s.clipsFolder = [this] { return clipsFolder; };
        s.fallbackFolder = [this] { return fallbackFolder; };
        s.reveal = [](const std::filesystem::path&) {};
        s.makeTimer = [](double, std::function<void()>) { return std::make_unique<FakeTimer>(); };
        s.now = [] { return std::chrono::system_clock::time_point{}; };
        s.mainQueue = &queue;
        return s;
    }

    std::unique_ptr<Overlay> overlay() {
        return std::make_unique<Overlay>(
            std::make_unique<KivCreatorStudioControllerV1045>(sources()), queue,
            [this](const std::string& title, const std::string& headline, const std::string& badge, const plat::Image* source,
                   const std::filesystem::path& folder) -> std::optional<KivViralClipReceiptV1030> {
                exportFolder = folder;
                ++exports;
                lastSourceBlue = source && !source->pixels.empty() ? source->pixels[0] : -1;
                if (exportFails) throw std::runtime_error("encoder gone");
                if (exportError) std::rethrow_exception(exportError);
                if (writeIntoFolder) {
                    return KivViralAutoClipper9x16V1030::exportVerticalViralClipInto(folder, title, headline, badge, source, 1.0,
                                                                                    Overlay::kClipFps);
                }
                if (!clipPath) return KivViralClipReceiptV1030{};
                // The real exporter, kept to its shortest clip so the test stays quick.
                return KivViralAutoClipper9x16V1030::exportVerticalViralClip(title, headline, badge, source, clipPath, 1.0, Overlay::kClipFps);
            });
    }

    template <class Done>
    bool drainUntil(Done&& done, std::chrono::milliseconds limit = 60s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < until) {
            queue.waitForTask(5ms);
            queue.runPending();
        }
        return done();
    }
};

// The overlay alone, over nothing, in a host of the given size.
struct Stage {
    Rig rig;
    std::unique_ptr<Overlay> overlay = rig.overlay();
    ViewHost host;
    plat::ObserverToken token;

    explicit Stage(Size size = {1000.0, 600.0}, plat::ScreenRecorder* recorder = nullptr)
        : rig(recorder), host([this] { return overlay->body(emptyView()); }, size) {
        token = overlay->observe([this](std::string_view) { host.invalidate(); });
    }
    void tap(std::string_view key) {
        const auto c = host.control(key);
        ASSERT_TRUE(c) << key;
        host.pointerDown(c->frame.center());
        host.pointerUp(c->frame.center());
    }
    Rect bubble() { return overlay->bubbleFrame(host.size()); }
};

template <class T>
std::vector<const T*> viewsOf(ViewHost& host) {
    std::vector<const T*> out;
    const std::function<void(const View&)> walk = [&](const View& v) {
        if (const auto* t = dynamic_cast<const T*>(&v)) out.push_back(t);
        for (const auto& c : v.children()) walk(*c);
    };
    walk(*host.root());
    return out;
}

bool showsText(ViewHost& host, std::string_view s) {
    for (const TextView* t : viewsOf<TextView>(host)) {
        if (t->string() == s) return true;
    }
    return false;
}

// `said` is the whole text of a line drawn where it can be read: inside the host, never cut with an
// ellipsis, and tall enough for every line it wraps to. Empty when it is; otherwise what is wrong.
std::string readWhole(ViewHost& host, std::string_view said) {
    std::string found = "not drawn";
    const Rect bounds{0.0, 0.0, host.size().width, host.size().height};
    const std::function<void(const View&, const Affine&)> walk = [&](const View& v, const Affine& toHost) {
        if (const auto* t = dynamic_cast<const TextView*>(&v); t != nullptr && t->string() == said) {
            const Rect drawn = toHost.apply(t->frame());
            TextLayout wrapped(t->string(), t->font());
            wrapped.setWidth(t->frame().width, TextWrap::wordWrap);
            if (t->placedTruncated()) {
                found = "cut with an ellipsis";
            } else if (drawn.minX() < -0.5 || drawn.maxX() > bounds.maxX() + 0.5 || drawn.minY() < -0.5 || drawn.maxY() > bounds.maxY() + 0.5) {
                found = "drawn beyond the overlay, at x " + std::to_string(drawn.minX()) + "…" + std::to_string(drawn.maxX()) + " of " +
                        std::to_string(bounds.width);
            } else if (wrapped.size().height > t->frame().height + 0.5) {
                found = "its lines taller than its frame";
            } else {
                found.clear();
            }
            return;
        }
        const Affine toParent = v.childTransform().then(toHost);
        for (const auto& c : v.children()) walk(*c, toParent);
    };
    walk(*host.root(), Affine{});
    return found;
}

TEST(KillCalloutToast, LooksFollowTheBookmark) {
    struct Case {
        std::optional<std::string> callout;
        bool bookmarked;
        bool shown;
        const char* icon;
        Color accent;
    };
    for (const auto& c : {Case{"TRIPLE SERPENT DODGE", false, true, "scope", Color::cyan()},
                          Case{"TRIPLE SERPENT DODGE", true, true, "flame.fill", Color::orange()},
                          Case{"", true, false, "", {}}, Case{std::nullopt, false, false, "", {}}}) {
        const KivStreamerViralKillToastV1250 toast(c.callout, c.bookmarked);
        ViewHost host([&] { return zstack(Alignment::center(), nodes(toast.body())); }, {400.0, 80.0});
        ASSERT_EQ(bool(toast.body()), c.shown) << c.callout.value_or("(none)");
        if (!c.shown) continue;
        const auto symbols = viewsOf<SymbolView>(host);
        ASSERT_EQ(symbols.size(), 1u);
        EXPECT_EQ(symbols[0]->name(), c.icon);
        EXPECT_EQ(toast.accent(), c.accent);
        EXPECT_TRUE(showsText(host, *c.callout));
        EXPECT_EQ(showsText(host, "CLIP READY"), c.bookmarked);
    }
    // The transition fades in from nothing and grows from 0.87.
    EXPECT_EQ(KivStreamerViralKillToastV1250::transitionOpacity(0.0), 0.0);
    EXPECT_DOUBLE_EQ(KivStreamerViralKillToastV1250::transitionScale(0.0), 0.87);
    EXPECT_DOUBLE_EQ(KivStreamerViralKillToastV1250::transitionScale(1.0), 1.0);
}

TEST(CreatorOverlay, OnlyTheBubbleThePillAndTheToastTakeThePointer) {
    Stage s;
    s.overlay->studio().toggleCamera();
    s.host.invalidate();
    const Rect bubble = s.bubble();
    const auto camera = s.host.control(Overlay::kCameraKey);
    const auto expand = s.host.control(Overlay::kExpandKey);
    ASSERT_TRUE(camera && expand);
    struct Case {
        const char* what;
        Point p;
        bool takes;
    };
    for (const auto& c : {Case{"bubble", bubble.center(), true}, Case{"camera button", camera->frame.center(), true},
                          Case{"expand button", expand->frame.center(), true},
                          Case{"left of the pill", {4.0, expand->frame.midY()}, false},
                          Case{"above the pill", {camera->frame.midX(), camera->frame.minY() - 20.0}, false},
                          Case{"empty board", {900.0, 560.0}, false}, Case{"just outside the bubble", {bubble.maxX() + 6.0, bubble.minY()}, false}}) {
        EXPECT_EQ(s.host.takesPointer(c.p), c.takes) << c.what;
    }
    // The pill sits at the leading edge, 14 pt in, vertically centred.
    EXPECT_NEAR(camera->frame.minX(), 14.0 + 10.0, 1.0);
    EXPECT_NEAR(expand->frame.midY(), 300.0, 1.0);
}

TEST(CreatorOverlay, BubbleSizeAndPlaceFollowScaleOffsetAndShape) {
    Stage s;
    KivCreatorStudioControllerV1045& studio = s.overlay->studio();
    studio.toggleCamera();
    // A new bubble: 16 pt left of and 96 pt above the centre, 176 × 132 in the free cut-out.
    EXPECT_EQ(s.bubble().center(), (Point{484.0, 204.0}));
    EXPECT_EQ(s.bubble().size(), (Size{176.0, 132.0}));
    s.tap(Overlay::kShapeKey);
    EXPECT_EQ(studio.frameShape(), FrameShape::circle);
    EXPECT_EQ(s.bubble().size(), (Size{148.0, 148.0}));
    // A pinch that ends at 3 stops at the largest scale; minus from 0.6 stops at the smallest.
    EXPECT_TRUE(s.host.magnify(s.bubble().center(), 3.0, true));
    EXPECT_DOUBLE_EQ(s.bubble().width, 2.2 * 148.0);
    studio.setScale(0.6);
    s.tap(Overlay::kSmallerKey);
    EXPECT_DOUBLE_EQ(studio.scale(), 0.55);
    s.tap(Overlay::kLargerKey);
    EXPECT_DOUBLE_EQ(studio.scale(), 0.55 + 0.18);
    // A pinch in progress scales the bubble and leaves the resting scale alone; a tiny one is ignored.
    studio.setScale(1.0);
    s.host.magnify(s.bubble().center(), 1.5, false);
    EXPECT_DOUBLE_EQ(s.overlay->pinchScale(), 1.5);
    EXPECT_DOUBLE_EQ(s.bubble().width, 1.5 * 148.0);
    EXPECT_EQ(studio.scale(), 1.0);
    s.host.magnify(s.bubble().center(), 1.005, true);
    EXPECT_EQ(studio.scale(), 1.0);
    // Nothing to pinch on the empty board.
    EXPECT_FALSE(s.host.magnify({900.0, 560.0}, 2.0, true));
}

TEST(CreatorOverlay, DragsStayInsideTheBoundsWhileRunningAndAfter) {
    Stage s;
    KivCreatorStudioControllerV1045& studio = s.overlay->studio();
    studio.toggleCamera();
    const Point start = s.bubble().center();
    s.host.pointerDown(start);
    s.host.pointerMoved({start.x + 6.0, start.y});  // under the minimum distance: no drag yet
    EXPECT_EQ(s.overlay->dragDelta(), (Size{}));
    s.host.pointerMoved({start.x + 2000.0, start.y + 2000.0});
    EXPECT_EQ(s.overlay->dragDelta(), (Size{2000.0, 2000.0}));
    EXPECT_EQ(s.bubble().center(), (Point{500.0 + 440.0, 300.0 + 252.0}));
    EXPECT_EQ(studio.offset(), (Size{-16.0, -96.0}));  // written only at the end
    s.host.pointerUp({start.x + 2000.0, start.y + 2000.0});
    EXPECT_EQ(s.overlay->dragDelta(), (Size{}));
    EXPECT_EQ(studio.offset(), (Size{440.0, 252.0}));

    // An offset left outside by a shrunken window is drawn clamped and kept until the next drag.
    studio.setOffset({900.0, -900.0});
    s.host.setSize({80.0, 600.0});
    EXPECT_EQ(s.bubble().center(), (Point{40.0 + 40.0, 300.0 - 252.0}));
    EXPECT_EQ(studio.offset(), (Size{900.0, -900.0}));

    // A cancelled drag writes nothing back.
    s.host.setSize({1000.0, 600.0});
    studio.setOffset({});
    s.host.pointerDown(s.bubble().center());
    s.host.pointerMoved({s.bubble().center().x + 50.0, s.bubble().center().y});
    s.host.pointerCancelled();
    EXPECT_EQ(s.overlay->dragDelta(), (Size{}));
    EXPECT_EQ(studio.offset(), (Size{}));
}

TEST(CreatorOverlay, ButtonsDriveTheController) {
    Stage s;
    KivCreatorStudioControllerV1045& studio = s.overlay->studio();
    // Collapsed and idle: only expand/collapse; it opens the group.
    EXPECT_FALSE(s.host.control(Overlay::kCameraKey));
    s.tap(Overlay::kExpandKey);
    EXPECT_TRUE(studio.isToolbarExpanded());
    ASSERT_TRUE(s.host.control(Overlay::kCameraKey));
    EXPECT_FALSE(s.host.control(Overlay::kCutoutKey));  // only while the camera is on
    s.tap(Overlay::kCameraKey);
    EXPECT_TRUE(studio.isCameraEnabled());
    EXPECT_TRUE(showsText(s.host, "Cam ON"));
    EXPECT_TRUE(showsText(s.host, "BG OCCLUDED"));  // no frame yet: the placeholder
    // The group stays while the camera is on, though collapse still flips the flag.
    s.tap(Overlay::kExpandKey);
    EXPECT_FALSE(studio.isToolbarExpanded());
    EXPECT_TRUE(s.host.control(Overlay::kCameraKey));

    struct Case {
        Mode from;
        std::string_view key;
        Mode to;
    };
    for (const auto& c : {Case{Mode::cutoutNoBackground, Overlay::kCutoutKey, Mode::fullCamera},
                          Case{Mode::studioBlur, Overlay::kCutoutKey, Mode::cutoutNoBackground},
                          Case{Mode::fullCamera, Overlay::kCutoutKey, Mode::cutoutNoBackground},
                          Case{Mode::cutoutNoBackground, Overlay::kBackgroundKey, Mode::studioBlur},
                          Case{Mode::studioBlur, Overlay::kBackgroundKey, Mode::fullCamera},
                          Case{Mode::fullCamera, Overlay::kBackgroundKey, Mode::cutoutNoBackground}}) {
        studio.setBackgroundMode(c.from);
        s.tap(c.key);
        EXPECT_EQ(studio.backgroundMode(), c.to) << c.key << " from " << kFacecamBackgroundModeTextV1045.text(c.from);
    }
    studio.setBackgroundMode(Mode::studioBlur);
    EXPECT_TRUE(showsText(s.host, "LIVE CAM"));
    s.tap(Overlay::kMicKey);
    EXPECT_FALSE(studio.isMicIncluded());
    EXPECT_TRUE(showsText(s.host, "REC"));
}

TEST(CreatorOverlay, ClipToastShowsTheResultAndClearsThreeSecondsLater) {
    Stage s;
    s.overlay->studio().setToolbarExpanded(true);
    const auto t0 = Overlay::Clock::now();
    s.tap(Overlay::kClipKey);
    ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->clipToast().has_value(); }));
    EXPECT_EQ(*s.overlay->clipToast(), "Saved 9:16 Viral Clip!");
    EXPECT_TRUE(showsText(s.host, "Saved 9:16 Viral Clip!"));
    EXPECT_TRUE(s.host.takesPointer(s.host.control(Overlay::kClipKey)->frame.center()));
    s.overlay->advance(t0 + 2900ms);
    EXPECT_TRUE(s.overlay->clipToast());

    // A second export replaces the text; the first one's clear still removes it, before the second's is due.
    const auto firstDone = Overlay::Clock::now();
    std::this_thread::sleep_for(200ms);
    s.rig.exportFails = true;
    s.tap(Overlay::kClipKey);
    ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->exportsInFlight() == 0; }));
    EXPECT_EQ(*s.overlay->clipToast(), "Clip export failed");
    s.overlay->advance(firstDone + 3s + 100ms);
    EXPECT_FALSE(s.overlay->clipToast());
    EXPECT_FALSE(showsText(s.host, "Clip export failed"));
    EXPECT_EQ(s.rig.exports, 2);
}

TEST(CreatorOverlay, AFailedExportNotesItsReason) {
    Stage s;
    s.rig.exportFails = true;
    const uint64_t before = plat::failureCount("kiv.creatorOverlay");
    s.overlay->pressClip();
    ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->clipToast().has_value(); }));
    EXPECT_EQ(*s.overlay->clipToast(), "Clip export failed");
    EXPECT_EQ(plat::failureCount("kiv.creatorOverlay"), before + 1);
    EXPECT_EQ(plat::recentFailures().back().reason, "the clip was not exported: encoder gone");
}

TEST(CreatorOverlay, ClipPressWritesAClipOnAWorker) {
    Stage s;
    const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "overlay-clip-press.mp4";
    std::filesystem::remove(file);
    s.rig.clipPath = file;
    s.overlay->setTexts("Vellamoor", "LADDER RUSH", "STEP 42/100 · LIVING BOARD");
    s.overlay->pressClip();
    // The press returns before the clip is made: nothing has reached the toast yet, which says it is working.
    EXPECT_FALSE(s.overlay->clipToast());
    EXPECT_TRUE(showsText(s.host, Overlay::kClipExporting));
    ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->clipToast().has_value(); }, 120s));
    EXPECT_EQ(*s.overlay->clipToast(), "Saved 9:16 Viral Clip!");
    EXPECT_FALSE(showsText(s.host, Overlay::kClipExporting));
    // The toast says where the clip went.
    EXPECT_EQ(s.overlay->clipToastPath(), file.string());
    EXPECT_TRUE(showsText(s.host, file.string()));
    EXPECT_GT(std::filesystem::file_size(file), 0u);
    std::filesystem::remove(file);
}

// The clip shows the frame the holder presents next; without one (no source, or none within the wait) it
// gets no image and the exporter draws its own scene.
TEST(CreatorOverlay, ClipTakesTheNextPresentedFrame) {
    enum class Source { presents, silent, none };
    struct Case {
        const char* name;
        Source source;
        int blue;
    };
    for (const Case& c : {Case{"frame presented", Source::presents, 77}, Case{"no frame comes", Source::silent, -1},
                          Case{"no frame source", Source::none, -1}}) {
        SCOPED_TRACE(c.name);
        Stage s;
        std::vector<Overlay::FrameDelivery> waiting;
        if (c.source != Source::none) {
            s.overlay->setFrameSource([&waiting](Overlay::FrameDelivery deliver) { waiting.push_back(std::move(deliver)); });
        }
        const auto pressed = std::chrono::steady_clock::now();
        s.overlay->pressClip();
        EXPECT_EQ(waiting.size(), c.source == Source::none ? 0u : 1u);
        if (c.source == Source::presents) {
            auto frame = std::make_shared<plat::Image>(plat::Image(8, 6, plat::PixelOrder::bgra, plat::AlphaMode::opaque));
            std::fill(frame->pixels.begin(), frame->pixels.end(), uint8_t(77));
            waiting[0](frame);
            waiting[0](nullptr);  // a second delivery is ignored
        }
        ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->clipToast().has_value(); }));
        EXPECT_EQ(s.rig.lastSourceBlue, c.blue);
        if (c.source == Source::silent) {
            EXPECT_GE(std::chrono::steady_clock::now() - pressed, Overlay::kFrameWait);
        }
    }
}

// The toasts hang beneath the pill: whichever show, every button of the pill keeps its place, so a press
// aimed while a toast comes or goes lands where it was aimed.
TEST(CreatorOverlay, TheToastsNeverMoveThePillsButtons) {
    Stage s;
    s.overlay->studio().setToolbarExpanded(true);
    const std::string_view keys[] = {Overlay::kCameraKey, Overlay::kMicKey, Overlay::kRecordKey, Overlay::kClipKey, Overlay::kExpandKey};
    const auto frames = [&] {
        std::vector<Rect> out;
        for (std::string_view key : keys) {
            const auto c = s.host.control(key);
            out.push_back(c ? c->frame : Rect{});
        }
        return out;
    };
    const std::vector<Rect> bare = frames();
    ASSERT_NE(bare.back(), Rect{});
    EXPECT_FALSE(s.host.takesPointer({bare[0].minX() + 4.0, bare[0].maxY() + 22.0}));

    std::vector<Overlay::FrameDelivery> waiting;  // keeps the export waiting, so its toast stays
    s.overlay->setFrameSource([&waiting](Overlay::FrameDelivery deliver) { waiting.push_back(std::move(deliver)); });
    s.overlay->pressClip();
    EXPECT_TRUE(showsText(s.host, Overlay::kClipExporting));
    EXPECT_EQ(frames(), bare) << "exporting";
    waiting[0](nullptr);
    ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->clipToast().has_value(); }));
    EXPECT_EQ(frames(), bare) << "saved";
    // The controller's status toast joins the clip's.
    s.overlay->studio().toggleCamera();
    ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->statusToast().has_value(); }));
    s.overlay->studio().toggleCamera();  // the camera's own buttons aside
    ASSERT_TRUE(s.rig.drainUntil([&] { return !s.overlay->studio().isCameraEnabled(); }));
    EXPECT_TRUE(s.overlay->statusToast());
    EXPECT_EQ(frames(), bare) << "both toasts";
    // The toast, beneath the pill, still takes its presses.
    const Point underThePill{bare[0].minX() + 4.0, bare[0].maxY() + 22.0};
    EXPECT_TRUE(s.host.takesPointer(underThePill));
    s.overlay->advance(Overlay::Clock::now() + 10s);
    EXPECT_FALSE(s.overlay->clipToast());
    EXPECT_FALSE(s.overlay->statusToast());
    EXPECT_EQ(frames(), bare) << "cleared";
}

// A failed export says why in one short line beneath "Clip export failed".
TEST(CreatorOverlay, AFailedExportSaysWhyInOneLine) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string reason;
    };
    const std::string longText(Overlay::kMaxReasonBytes + 200, 'x');
    const Case cases[] = {
        {"disk full", std::make_exception_ptr(plat::DomainError("plat.file", ENOSPC, "cannot write /v/clip.mp4: No space left on device")),
         "No space left on device"},
        {"read-only disk", std::make_exception_ptr(plat::DomainError("plat.file", EROFS, "cannot create /v/.clip: Read-only file system")),
         "Read-only file system"},
        {"encoder", std::make_exception_ptr(plat::DomainError("plat.video", 5, "cannot write video: Input/output error")),
         "cannot write video: Input/output error"},
        {"clipper", std::make_exception_ptr(plat::DomainError("DrumveilClipper", 5, "no frame of the clip could be drawn")),
         "no frame of the clip could be drawn"},
        {"memory running out", std::make_exception_ptr(std::bad_alloc()), "out of memory" + plat::memoryLimitNote()},
        {"a worker that cannot start",
         std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread")),
         "out of memory or threads" + plat::memoryLimitNote()},
        {"line breaks", std::make_exception_ptr(std::runtime_error("first\nsecond\x1b[2J")), "first\\x0Asecond\\x1B[2J"},
        {"long", std::make_exception_ptr(std::runtime_error(longText)), std::string(Overlay::kMaxReasonBytes, 'x') + "…"},
        {"cut between the bytes of a character",
         std::make_exception_ptr(std::runtime_error(std::string(Overlay::kMaxReasonBytes - 1, 'y') + "é and more")),
         std::string(Overlay::kMaxReasonBytes - 1, 'y') + "…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            EXPECT_EQ(Overlay::clipFailureReason(e), c.reason);
        }
    }
    // Through the overlay: the reason is the toast's second line, and it clears with the toast.
    Stage s;
    s.overlay->studio().setToolbarExpanded(true);
    s.rig.exportError = cases[0].error;
    s.overlay->pressClip();
    ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->clipToast().has_value(); }));
    EXPECT_EQ(*s.overlay->clipToast(), Overlay::kClipFailed);
    EXPECT_EQ(s.overlay->clipToastDetail(), "No space left on device");
    EXPECT_FALSE(s.overlay->clipToastPath());
    EXPECT_TRUE(showsText(s.host, "No space left on device"));
    s.overlay->advance(Overlay::Clock::now() + 4s);
    EXPECT_FALSE(s.overlay->clipToastDetail());
}

// Under a user's address-space limit, a clip that cannot be made (no room for its worker's thread, or for
// the encoder and the text it draws) fails with a toast that says so and names the limit, and the game
// goes on: it neither aborts nor ends.
TEST(CreatorOverlayDeathTest, AClipUnderATightAddressSpaceLimitFailsAndTheGameGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        uint64_t headroom;
    };
    const Case cases[] = {
        {"no room for the worker's thread", uint64_t(4) << 20},
        {"room for the worker, not for the clip", uint64_t(40) << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                Stage s;
                s.rig.writeIntoFolder = true;
                s.overlay->setTexts("Vellamoor", "LADDER RUSH", "STEP 42/100 · LIVING BOARD");
                vellamtest::limitAddressSpace(c.headroom);
                s.overlay->pressClip();
                const bool ended = s.rig.drainUntil([&] { return s.overlay->clipToast().has_value(); }, 120s);
                std::fprintf(stderr, "toast: %s | %s\n", ended ? s.overlay->clipToast()->c_str() : "none",
                             s.overlay->clipToastDetail().value_or("no detail").c_str());
                std::fflush(nullptr);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "toast: Clip export failed \\| .* \\(under an address-space limit of [0-9]+ MB\\)");
    }
}

// Under a user's file size limit (the game ignores SIGXFSZ, as this process does while the limit holds), a
// clip or a recording that reaches the limit fails with its toast and the reason; a recording stops by
// itself as it fails (no STOP pressed), and says what it kept (its whole fragments, a file that reads
// and fits the limit) or that nothing of it could be kept.
TEST(CreatorOverlay, AClipOrRecordingPastAFileSizeLimitFailsWithItsToastAndReason) {
    plat::ScreenRecorder recorder;
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "overlay-file-size-limit";
    struct Case {
        const char* name;
        bool recording;
    };
    for (const Case& c : {Case{"clip", false}, Case{"recording", true}}) {
        SCOPED_TRACE(c.name);
        if (c.recording && !recorder.isAvailable()) continue;
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        Stage s({1000.0, 600.0}, &recorder);
        s.rig.writeIntoFolder = true;
        s.rig.clipsFolder = folder;
        s.overlay->studio().setToolbarExpanded(true);
        s.overlay->setTexts("Vellamoor", "LADDER RUSH", "STEP 42/100 · LIVING BOARD");
        const vellamtest::FileSizeLimit limit(16 * 1024);
        std::optional<std::string> toast, detail;
        if (c.recording) {
            s.tap(Overlay::kRecordKey);
            ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->studio().isRecording(); }));
            // Noise, which no encoder fits in the limit, at 25 frames a second until REC stops by itself:
            // within a second and a frame of the first frame, when the first fragment is cut.
            uint32_t state = 1;
            bool stoppedByItself = false;
            for (int i = 0; i < 75 && !stoppedByItself; ++i) {
                plat::Image frame(320, 240, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
                for (uint8_t& b : frame.pixels) b = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
                recorder.appendFrame(std::move(frame), std::chrono::steady_clock::now());
                stoppedByItself = s.rig.drainUntil([&] { return !s.overlay->studio().isRecording(); }, 40ms);
            }
            ASSERT_TRUE(stoppedByItself) << "REC still runs three seconds into a recording that cannot be written";
            ASSERT_TRUE(s.rig.drainUntil([&] { return !s.overlay->studio().isRecordingRequestPending(); }));
            toast = s.overlay->statusToast();
            detail = s.overlay->statusToastDetail();
            const std::string kept(KivCreatorStudioControllerV1045::kKeptUpToFailure);
            if (detail.value_or("").starts_with(kept)) {
                const auto file = folder / detail->substr(kept.size());
                ASSERT_TRUE(std::filesystem::exists(file)) << *detail;
                EXPECT_LE(std::filesystem::file_size(file), 16u * 1024);
                const auto probe = plat::probeVideoFile(file);
                EXPECT_TRUE(probe && probe->firstVideoTrack && probe->firstVideoTrack->frameCount > 0);
                std::filesystem::remove(file);
            } else {
                EXPECT_EQ(detail, std::string(KivCreatorStudioControllerV1045::kNothingKept));
            }
        } else {
            s.overlay->pressClip();
            ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->clipToast().has_value(); }, 120s));
            toast = s.overlay->clipToast();
            detail = s.overlay->clipToastDetail();
            EXPECT_EQ(toast, std::string(Overlay::kClipFailed));
        }
        const std::string said = toast.value_or("") + " | " + detail.value_or("");
        EXPECT_NE(said.find("File too large"), std::string::npos) << said;
        EXPECT_TRUE(showsText(s.host, c.recording ? *toast : *detail)) << said;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) ADD_FAILURE() << "left " << entry.path();
    }
    std::filesystem::remove_all(folder);
}

// A clips folder that cannot be written sends the clip where a recording goes then, and the toast says
// where; with nowhere to keep it, the failure says why.
TEST(CreatorOverlay, AClipTheClipsFolderCannotTakeIsKeptInTheFallbackFolder) {
    const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "overlay-clip-fallback";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "kept");
    {
        // A file where the clips folder should be: no user, root included, can make the folder there.
        std::ofstream blocker(root / "Videos");
        blocker << "not a folder";
    }
    struct Case {
        const char* name;
        bool withFallback;
    };
    for (const Case& c : {Case{"fallback folder", true}, Case{"no fallback", false}}) {
        SCOPED_TRACE(c.name);
        Stage s;
        s.rig.writeIntoFolder = true;
        s.rig.clipsFolder = root / "Videos" / "DrumveilClips";
        if (c.withFallback) s.rig.fallbackFolder = root / "kept";
        s.overlay->setTexts("Vellamoor", "LADDER RUSH", "STEP 42/100 · LIVING BOARD");
        s.overlay->pressClip();
        ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->clipToast().has_value(); }, 120s));
        if (c.withFallback) {
            EXPECT_EQ(*s.overlay->clipToast(), Overlay::kClipSaved);
            ASSERT_TRUE(s.overlay->clipToastPath());
            const std::filesystem::path saved = *s.overlay->clipToastPath();
            EXPECT_EQ(saved.parent_path(), root / "kept");
            EXPECT_GT(std::filesystem::file_size(saved), 0u);
            EXPECT_EQ(s.overlay->clipToastDetail(), saved.string() + std::string(KivCreatorStudioControllerV1045::kFallbackNote));
            EXPECT_TRUE(showsText(s.host, *s.overlay->clipToastDetail()));
        } else {
            EXPECT_EQ(*s.overlay->clipToast(), Overlay::kClipFailed);
            EXPECT_EQ(s.overlay->clipToastDetail(), std::generic_category().message(ENOTDIR));
        }
    }
    std::filesystem::remove_all(root);
}

// The clip's last step failing as a share without the no-replace rename or links, one that refuses every
// move, a disk whose sync fails, or a folder where every name the clip may take is taken: it is saved all
// the same where a plain rename works, and otherwise kept where it was written, the toast headed as kept,
// saying why in words and the path whole, for as long as the recording's kept notice (a status toast).
// Never is it removed.
TEST(CreatorOverlay, AClipWhoseLastStepFailsIsSavedOrKeptAndTheToastSaysWhere) {
    const std::filesystem::path clips = std::filesystem::path(::testing::TempDir()) / "overlay-clip-last-step";
    struct Case {
        const char* name;
        std::vector<testsupport::FileStepFailure> failures;
        bool saved;
        int err;
    };
    const Case cases[] = {
        {"a share without the no-replace rename or links", testsupport::shareWithoutNoReplaceRenameOrLinks(), true, 0},
        {"no move at all", testsupport::noMoveAtAll(), false, EACCES},
        {"a failed sync", testsupport::failedSync(), false, EIO},
        {"no free name", {{plat::filesteps::Step::renameWithoutReplacing, EEXIST}}, false, EEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(clips);
        std::filesystem::create_directories(clips);
        Stage s;
        s.rig.writeIntoFolder = true;
        s.rig.clipsFolder = clips;
        s.overlay->setTexts("Vellamoor", "LADDER RUSH", "STEP 42/100 · LIVING BOARD");
        {
            const testsupport::FailedFileSteps failing(c.failures);
            s.overlay->pressClip();
            ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->clipToast().has_value(); }, 120s));
        }
        std::vector<std::filesystem::path> left;
        for (const auto& entry : std::filesystem::directory_iterator(clips)) left.push_back(entry.path());
        ASSERT_EQ(left.size(), 1u) << "the clip is there, alone";
        EXPECT_GT(std::filesystem::file_size(left[0]), 0u);
        if (c.saved) {
            EXPECT_EQ(*s.overlay->clipToast(), Overlay::kClipSaved);
            EXPECT_EQ(s.overlay->clipToastPath(), left[0].string());
            continue;
        }
        const auto shown = Overlay::Clock::now();
        EXPECT_EQ(*s.overlay->clipToast(), Overlay::kClipKept);
        EXPECT_TRUE(showsText(s.host, Overlay::kClipKept));
        EXPECT_TRUE(left[0].filename().string().find(".mp4.keep-") != std::string::npos) << left[0];
        const std::string keptAs = std::string(Overlay::kClipKeptAs) + left[0].string();
        const std::string detail = s.overlay->clipToastDetail().value_or("");
        if (c.err == EEXIST) {
            // Not "File exists": why, in words, with the folder whole.
            EXPECT_TRUE(detail.starts_with("no free name for ")) << detail;
            EXPECT_NE(detail.find(" in " + clips.string() + ": every name up to "), std::string::npos) << detail;
            EXPECT_TRUE(detail.ends_with(" is taken" + keptAs)) << detail;
        } else {
            EXPECT_EQ(detail, std::generic_category().message(c.err) + keptAs);
        }
        EXPECT_EQ(readWhole(s.host, detail), "");
        // As long as the recording's kept notice: past the clip toasts' 3 seconds, gone at the status toast's.
        s.overlay->advance(shown + std::chrono::duration_cast<Overlay::Clock::duration>(std::chrono::duration<double>(Overlay::kToastSeconds)) + 100ms);
        EXPECT_EQ(s.overlay->clipToast(), std::string(Overlay::kClipKept));
        s.overlay->advance(shown + std::chrono::duration_cast<Overlay::Clock::duration>(std::chrono::duration<double>(Overlay::kStatusToastSeconds)));
        EXPECT_FALSE(s.overlay->clipToast());
    }
    std::filesystem::remove_all(clips);
}

// Whatever the controller reports (camera, recorder, saving) shows under the pill for a few seconds,
// with the reason beneath it when the feature is unavailable and the reason is known.
TEST(CreatorOverlay, TheControllersStatusShowsAsAToastAndClears) {
    plat::ScreenRecorder recorder;
    struct Case {
        const char* name;
        bool withRecorder;
        std::function<void(Stage&)> act;
        std::string status;
        std::optional<std::string> detail;
    };
    const Case cases[] = {
        {"no camera", false, [](Stage& s) { s.overlay->studio().toggleCamera(); },
         std::string(KivCreatorCameraFeedV1045::kNoFrontCamera), "no camera found"},
        {"no recorder", false, [](Stage& s) { s.tap(Overlay::kRecordKey); },
         std::string(KivCreatorStudioControllerV1045::kRecorderUnavailable), std::nullopt},
        {"recording stopped without frames", true,
         [](Stage& s) {
             s.tap(Overlay::kRecordKey);
             ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->studio().isRecording(); }));
             s.tap(Overlay::kRecordKey);
         },
         "Save note: no frame was recorded", std::nullopt},
        // The game's start, its title given: a recording killed before its first fragment left a file.
        {"a recording cut short earlier", false,
         [](Stage& s) {
             s.rig.clipsFolder = std::filesystem::path(::testing::TempDir()) / "overlay-cut-short";
             std::filesystem::remove_all(s.rig.clipsFolder);
             const auto left = s.rig.clipsFolder / ".recording-0f8fad5b-d9cb-469f-a165-70867728950e.mp4.tmp-Qw3Er5";
             plat::writeFileInPlace(left, std::vector<uint8_t>(600, 0));
             std::filesystem::last_write_time(left, std::filesystem::file_time_type::clock::now() - 1min);
             s.overlay->setTexts("Vellamoor", "LADDER RUSH", "STEP 42/100 · LIVING BOARD");
             // The look runs on a thread of its own.
             ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->statusToast().has_value(); }));
             EXPECT_TRUE(std::filesystem::is_empty(s.rig.clipsFolder));
             std::filesystem::remove_all(s.rig.clipsFolder);
         },
         "A recording cut short earlier had nothing playable in it and was removed", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withRecorder && !recorder.isAvailable()) continue;
        Stage s({1000.0, 600.0}, c.withRecorder ? &recorder : nullptr);
        s.overlay->studio().setToolbarExpanded(true);
        EXPECT_FALSE(s.overlay->statusToast());  // the initial status is no news
        c.act(s);
        ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->statusToast() == c.status; }));
        EXPECT_TRUE(showsText(s.host, c.status));
        EXPECT_EQ(s.overlay->statusToastDetail(), c.detail);
        if (c.detail) {
            EXPECT_TRUE(showsText(s.host, *c.detail));
        }
        s.overlay->advance(Overlay::Clock::now() + 1s);
        EXPECT_TRUE(s.overlay->statusToast());
        s.overlay->advance(Overlay::Clock::now() + std::chrono::duration_cast<Overlay::Clock::duration>(
                                                       std::chrono::duration<double>(Overlay::kStatusToastSeconds)));
        EXPECT_FALSE(s.overlay->statusToast());
        EXPECT_FALSE(showsText(s.host, c.status));
    }
}

// REC pressed with no microphone and a recording cut short earlier in the clips folder: beneath REC's
// status, why the microphone is missing and the saved recording's name, each on a line of its own, the
// name whole.
TEST(CreatorOverlay, ARecordingCutShortEarlierIsNamedWholeBeneathRec) {
    plat::ScreenRecorder recorder;
    if (!recorder.isAvailable()) GTEST_SKIP() << "no screen recorder on this machine";
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "overlay-cut-short-at-rec";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        Stage s({1000.0, 600.0}, &recorder);
        s.rig.clipsFolder = folder;
        s.overlay->studio().setToolbarExpanded(true);
        // The game's start, with its title, and its look at the folder, which finds nothing.
        s.overlay->setTexts("Vellamoor", "LADDER RUSH", "STEP 42/100 · LIVING BOARD");
        ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->studio().leftoverLooksRunning() == 0; }));
        auto bytes = plat::testing::fragmentedRecordingBytes(folder, 75);
        bytes.resize(bytes.size() - 2000);
        const auto left = folder / ".recording-0f8fad5b-d9cb-469f-a165-70867728950e.mp4.tmp-Qw3Er5";
        plat::writeFileInPlace(left, bytes);
        const timespec lastWritten[2] = {{1'797'400'000, 0}, {1'797'400'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), lastWritten, 0), 0);
        s.tap(Overlay::kRecordKey);
        const std::string saved = "a recording cut short earlier was saved as Vellamoor_CreatorRec_1797400000.mp4";
        ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->statusToastDetail().value_or("").ends_with(saved); }))
            << s.overlay->statusToastDetail().value_or("no detail") << " | " << s.overlay->statusToast().value_or("no status");
        EXPECT_EQ(s.overlay->statusToast(), std::string(KivCreatorStudioControllerV1045::kRecordingWithoutMic));
        EXPECT_EQ(s.overlay->statusToastDetail(), std::string(KivCreatorStudioControllerV1045::kNoMicrophoneFound) + "\n" + saved);
        EXPECT_TRUE(showsText(s.host, saved));
        EXPECT_TRUE(showsText(s.host, std::string(KivCreatorStudioControllerV1045::kNoMicrophoneFound)));
        s.tap(Overlay::kRecordKey);
        ASSERT_TRUE(s.rig.drainUntil([&] { return !s.overlay->studio().isRecordingRequestPending() && !s.overlay->studio().isRecording(); }));
    }
    std::filesystem::remove_all(folder);
}

// Frames as the present step hands them in, `count` of them 40 ms apart from now.
void presentFrames(plat::ScreenRecorder& recorder, int count) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        plat::Image frame(64, 36, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
        std::fill(frame.pixels.begin(), frame.pixels.end(), uint8_t(40 + i));
        recorder.appendFrame(std::move(frame), start + i * 40ms);
    }
}

// Every name and folder the overlay says is read whole, in a window of the game's smallest size: where a
// recording that could not be moved stays (its hidden name and folder, beneath the status) and where a
// clip that could not be moved is kept, in a usual home folder and in one deep enough that the line
// wraps.
TEST(CreatorOverlay, NamesAndFoldersAreReadWholeInTheToasts) {
    plat::ScreenRecorder recorder;
    const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "overlay-read-whole";
    const std::filesystem::path usual = root / "home" / "alexandra" / "Videos" / "DrumveilClips";
    const std::filesystem::path deep = root / "home" / "alexandra" / "Documents" / "Streaming" / "Season 2 of the Living Jungle Board" /
                                       "Vellamoor evenings with the whole family" / "Videos" / "DrumveilClips";
    struct Case {
        const char* name;
        std::filesystem::path folder;
        bool recording;
    };
    for (const Case& c : {Case{"a recording kept hidden, a usual home folder", usual, true},
                          Case{"a recording kept hidden, a deep folder", deep, true},
                          Case{"a clip kept, a usual home folder", usual, false}, Case{"a clip kept, a deep folder", deep, false}}) {
        SCOPED_TRACE(c.name);
        if (c.recording && !recorder.isAvailable()) continue;
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(c.folder);
        Stage s({1160.0, 740.0}, &recorder);
        s.rig.clipsFolder = c.folder;
        s.rig.writeIntoFolder = true;
        s.overlay->studio().setToolbarExpanded(true);
        s.overlay->setTexts("Vellamoor", "LADDER RUSH", "STEP 42/100 · LIVING BOARD");
        ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->studio().leftoverLooksRunning() == 0; }));
        if (c.recording) {
            s.tap(Overlay::kRecordKey);
            ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->studio().isRecording(); }));
            presentFrames(recorder, 12);
        }
        {
            const testsupport::FailedFileSteps failing(testsupport::noMoveAtAll());
            if (c.recording) {
                s.tap(Overlay::kRecordKey);
                ASSERT_TRUE(s.rig.drainUntil([&] { return !s.overlay->studio().isRecording() && !s.overlay->studio().isRecordingRequestPending(); }));
            } else {
                s.overlay->pressClip();
                ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->clipToast().has_value(); }, 120s));
            }
        }
        std::vector<std::filesystem::path> left;
        for (const auto& entry : std::filesystem::directory_iterator(c.folder)) left.push_back(entry.path());
        ASSERT_EQ(left.size(), 1u) << "the file is kept";
        const std::string said = c.recording ? "it stays, hidden, as " + left[0].filename().string() + " in " + c.folder.string()
                                             : std::generic_category().message(EACCES) + "; the clip is kept as " + left[0].string();
        EXPECT_EQ(readWhole(s.host, said), "") << said << "\n status: " << s.overlay->statusToast().value_or("none") << " | "
                                               << s.overlay->statusToastDetail().value_or("none")
                                               << "\n clip: " << s.overlay->clipToastDetail().value_or("none");
    }
    std::filesystem::remove_all(root);
}

// A STOP, or the game's quit, whose recording waits for its save (here for a frame the present step
// promised and has not handed in, as while the GPU completes it): "Saving the recording…" shows under
// the pill for as long as it waits, past the status toast's seconds, while the overlay goes on being
// drawn; it goes when the save reports, and a quit may then end. Meanwhile the REC capsule says SAVING…
// in place of a red STOP that looks pressable: the time recorded stands still, and a press on the
// capsule does nothing.
TEST(CreatorOverlay, AStopOrAQuitWaitingForItsSaveSaysSoWhileTheOverlayDrawsOn) {
    plat::ScreenRecorder recorder;
    if (!recorder.isAvailable()) GTEST_SKIP() << "no screen recorder on this machine";
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "overlay-saving";
    const std::string saving = "Saving the recording…";
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "the game quits" : "STOP pressed");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        Stage s({1160.0, 740.0}, &recorder);
        KivCreatorStudioControllerV1045& studio = s.overlay->studio();
        s.rig.clipsFolder = folder;
        studio.setToolbarExpanded(true);
        s.overlay->setTexts("Vellamoor", "LADDER RUSH", "STEP 42/100 · LIVING BOARD");
        ASSERT_TRUE(s.rig.drainUntil([&] { return studio.leftoverLooksRunning() == 0; }));
        s.tap(Overlay::kRecordKey);
        ASSERT_TRUE(s.rig.drainUntil([&] { return studio.isRecording(); }));
        EXPECT_FALSE(showsText(s.host, saving));
        presentFrames(recorder, 12);
        ASSERT_TRUE(recorder.promiseFrame());
        for (int tick = 0; tick < 8; ++tick) studio.timerTick();
        const int64_t recorded = studio.recordingElapsedSeconds();
        const std::string stopLabel = "STOP " + studio.formattedRecordingTime();
        EXPECT_TRUE(showsText(s.host, stopLabel));
        const auto capsule = s.host.control(Overlay::kRecordKey);
        ASSERT_TRUE(capsule);
        if (quit) {
            EXPECT_TRUE(studio.saveBeforeQuit());
        } else {
            s.tap(Overlay::kRecordKey);
        }
        EXPECT_EQ(readWhole(s.host, saving), "");
        // The save waits; the loop goes on: the queue runs, the clock moves past the status toast's
        // seconds, and each frame draws the overlay with it.
        const auto start = Overlay::Clock::now();
        for (int frame = 1; frame <= 4; ++frame) {
            s.rig.drainUntil([] { return false; }, 20ms);
            s.overlay->advance(start + frame * 2s);
            EXPECT_GT(s.host.render(1.0).width, 0);
            EXPECT_EQ(readWhole(s.host, saving), "") << "at " << frame * 2 << " s";
            EXPECT_TRUE(studio.isSavingRecording());
            if (quit) {
                EXPECT_FALSE(studio.quitMayEnd());
            }
            EXPECT_EQ(readWhole(s.host, KivCreatorStudioControllerV1045::kSavingCapsule), "") << "at " << frame * 2 << " s";
            EXPECT_FALSE(showsText(s.host, stopLabel));
            EXPECT_FALSE(s.host.control(Overlay::kRecordKey)) << "nothing to press while it saves";
            studio.timerTick();
            EXPECT_EQ(studio.recordingElapsedSeconds(), recorded) << "the time recorded ended at the stop";
            s.host.pointerDown(capsule->frame.center());
            s.host.pointerUp(capsule->frame.center());
            EXPECT_TRUE(studio.isSavingRecording());
        }
        // The promised frame comes: the save ends, and says so.
        presentFrames(recorder, 1);
        ASSERT_TRUE(s.rig.drainUntil([&] { return !studio.isSavingRecording() && !studio.isRecordingRequestPending(); }));
        EXPECT_FALSE(showsText(s.host, saving));
        EXPECT_EQ(studio.statusMessage(), "Saved Vellamoor_CreatorRec_0.mp4");
        EXPECT_TRUE(std::filesystem::exists(folder / "Vellamoor_CreatorRec_0.mp4"));
        if (quit) {
            EXPECT_TRUE(studio.quitMayEnd());
        }
    }
    std::filesystem::remove_all(folder);
}

TEST(CreatorOverlay, ExpandSpringSettles) {
    Stage s;
    auto t = Overlay::Clock::now();
    s.overlay->toggleToolbar(t);
    EXPECT_TRUE(s.overlay->isAnimating());
    double peak = 0.0;
    for (int i = 0; i < 120 && s.overlay->isAnimating(); ++i) {
        t += 16ms;
        s.overlay->advance(t);
        peak = std::max(peak, s.overlay->toolbarReveal());
    }
    EXPECT_FALSE(s.overlay->isAnimating());
    EXPECT_EQ(s.overlay->toolbarReveal(), 1.0);
    EXPECT_LT(peak, 1.05);  // damped at 0.8: barely overshoots
}

// REC, the one button of the pill on a fill of its own, reads at 4.5 : 1 or better idle and while
// recording, measured on the rendered pixels over a dark board and over the light squares of a board.
// Its fill is translucent, so it is taken as it shows there (the button's most common colour).
TEST(CreatorOverlay, RecordLabelReadsOnItsFill) {
    plat::ScreenRecorder recorder;
    if (!recorder.isAvailable()) GTEST_SKIP() << "no screen recorder on this machine";
    const struct {
        const char* name;
        bool recording;
    } cases[] = {{"idle", false}, {"recording", true}};
    const testsupport::Rgb8 boards[] = {{0, 0, 0}, {199, 168, 112}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stage s({1000.0, 600.0}, &recorder);
        s.overlay->studio().setToolbarExpanded(true);
        // The group unfolds with the spring: let it settle, as a player sees it.
        auto t = Overlay::Clock::now();
        for (int i = 0; i < 200 && s.overlay->isAnimating(); ++i) s.overlay->advance(t += 20ms);
        if (c.recording) {
            s.tap(Overlay::kRecordKey);
            ASSERT_TRUE(s.rig.drainUntil([&] { return s.overlay->studio().isRecording(); }));
        }
        const auto control = s.host.control(Overlay::kRecordKey);
        ASSERT_TRUE(control);
        constexpr double kScale = 2.0;
        for (const testsupport::Rgb8& board : boards) {
            SCOPED_TRACE("over " + testsupport::describe(board));
            plat::Image image(2000, 1200, plat::PixelOrder::bgra, plat::AlphaMode::premultiplied);
            for (size_t i = 0; i < image.pixels.size(); i += 4) {
                image.pixels[i] = board[2];
                image.pixels[i + 1] = board[1];
                image.pixels[i + 2] = board[0];
                image.pixels[i + 3] = 255;
            }
            ASSERT_TRUE(s.host.drawOver(image, kScale));
            const auto reading = testsupport::measureLabelOnFill(image, control->frame, kScale);
            ASSERT_TRUE(reading) << "no label on its fill";
            EXPECT_GE(reading->contrast, 4.5) << "ink " << testsupport::describe(reading->ink) << " on " << testsupport::describe(reading->fill);
        }
        if (c.recording) {
            s.tap(Overlay::kRecordKey);
            ASSERT_TRUE(s.rig.drainUntil([&] { return !s.overlay->studio().isRecording() && !s.overlay->studio().isRecordingRequestPending(); }));
        }
    }
}

}  // namespace
}  // namespace creatoroverlaytests
