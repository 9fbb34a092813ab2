// The creator overlay inside the root view: first claim on presses over its bubble and pill, the rest
// falling through to the stage; Ctrl + wheel pinching the bubble instead of zooming; the HUD image left
// alone while only the overlay changes; hidden under the sheet; a preview over a board frame; and the
// highlight clip made over the window's next presented frame.
#include "RootViewRig.hpp"

#include "Platform/Core/Image.hpp"
#include "Platform/Draw2D/Canvas.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;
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
    VellamoorRootView view;

    // The size and first pixel of the gameplay image the last clip was given (0 × 0 for none).
    std::atomic<uint32_t> sourceWidth{0}, sourceHeight{0}, sourceBlue{0};

    CreatorRig()
        : view(std::move(sessionRig.session),
               std::make_unique<Overlay>(std::make_unique<KivCreatorStudioControllerV1045>(sources()), queue,
                                         [this](const std::string&, const std::string&, const std::string&, const plat::Image* source) {
                                             sourceWidth = source ? source->width : 0;
                                             sourceHeight = source ? source->height : 0;
                                             sourceBlue = source && !source->pixels.empty() ? source->pixels[0] : 0;
                                             return std::optional(KivViralClipReceiptV1030{});
                                         })) {
        view.setViewSize(roottest::RootViewRig::kWidth, roottest::RootViewRig::kHeight, 1.0);
    }

    KivCreatorStudioSourcesV1045 sources() {
        KivCreatorStudioSourcesV1045 s;
        s.camera.authorizationStatus = [] { return KivCameraAuthorizationV1045::authorized; };
        s.camera.openCamera = []() -> std::unique_ptr<plat::CameraDevice> { return std::make_unique<Camera>(); };
        s.camera.segmentPerson = [](const plat::CameraFrame&) { return std::optional<KivFacecamMaskV1045>(); };
        s.microphone = [] { return std::unique_ptr<plat::AudioInput>(); };
        s.clipsFolder = [] { return std::filesystem::path(::testing::TempDir()); };
        s.reveal = [](const std::filesystem::path&) {};
        s.makeTimer = [](double, std::function<void()>) { return std::make_unique<FakeTimer>(); };
        s.now = [] { return std::chrono::system_clock::time_point{}; };
        s.mainQueue = &queue;
        return s;
    }
    KivCreatorStudioControllerV1045& studio() { return view.creatorOverlay().studio(); }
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

TEST(CreatorOverlayInRootView, PreviewOverABoardFrame) {
    CreatorRig r;
    ASSERT_TRUE(r.cameraWithFrame());
    r.view.creatorOverlay().toggleToolbar();
    r.view.creatorOverlay().pressClip();
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!r.view.creatorOverlay().clipToast() && std::chrono::steady_clock::now() < until) {
        r.queue.waitForTask(5ms);
        r.queue.runPending();
    }
    ASSERT_TRUE(r.view.creatorOverlay().clipToast());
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

// Clip asks the present step for the window's next frame, HUD included, and makes the clip over it;
// the frame is wanted only until one has come (no recording runs).
TEST(CreatorOverlayInRootView, ClipIsMadeOverTheNextPresentedFrame) {
    CreatorRig r;
    EXPECT_FALSE(r.view.wantsPresentedFrames());
    r.view.creatorOverlay().pressClip();
    EXPECT_TRUE(r.view.wantsPresentedFrames());
    plat::Image frame(1160, 740, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    std::fill(frame.pixels.begin(), frame.pixels.end(), uint8_t(90));
    r.view.presentedFrame(std::move(frame), std::chrono::steady_clock::now());
    EXPECT_FALSE(r.view.wantsPresentedFrames());
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!r.view.creatorOverlay().clipToast() && std::chrono::steady_clock::now() < until) {
        r.queue.waitForTask(5ms);
        r.queue.runPending();
    }
    ASSERT_TRUE(r.view.creatorOverlay().clipToast());
    EXPECT_EQ(r.sourceWidth.load(), 1160u);
    EXPECT_EQ(r.sourceHeight.load(), 740u);
    EXPECT_EQ(r.sourceBlue.load(), 90u);
}

}  // namespace
