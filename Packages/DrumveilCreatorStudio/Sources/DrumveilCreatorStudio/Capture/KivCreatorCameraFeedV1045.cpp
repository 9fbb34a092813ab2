/*
 * Turns camera frames into finished facecam images on one worker thread. A start checks access on
 * the caller's thread, then queues the opening of the camera; the worker proves the camera with a
 * first read and from then on alternates between queued tasks and frames. Each frame is converted
 * to BGRA, segmented if the mode needs it, composed and given to the handler. The camera and frame
 * buffers belong to the worker alone, while settings, handler and queue each have their own lock.
 * Destruction stops and joins the worker before the camera is released.
 */
#include "DrumveilCreatorStudio/Capture/KivCreatorCameraFeedV1045.hpp"

#include "Platform/Vision/SharedCamera.hpp"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

// BGR camera pixels as an opaque BGRA image, reusing `out`'s pixels when the size is unchanged.
void toImage(const plat::CameraFrame& frame, plat::Image& out) {
    const int w = frame.width, h = frame.height;
    if (out.width != w || out.height != h || !out.isWellFormed()) out = plat::Image(w, h, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    out.order = plat::PixelOrder::bgra;
    out.alpha = plat::AlphaMode::opaque;
    const uint8_t* in = frame.bgr.data();
    uint8_t* px = out.pixels.data();
    // Reads width × height × 3 bytes without a bounds check, so the caller must have passed the
    // frame through wellFormed. A 640 × 480 frame reads 921,600 bytes and writes 1,228,800.
    for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i, in += 3, px += 4) {
        px[0] = in[0];
        px[1] = in[1];
        px[2] = in[2];
        px[3] = 255;
    }
}

bool wellFormed(const plat::CameraFrame& frame) {
    // The sign tests come first because a negative size cast to size_t would become huge.
    return frame.width > 0 && frame.height > 0 && frame.bgr.size() == size_t(frame.width) * size_t(frame.height) * 3;
}

}  // namespace

// ---- Sources ---------------------------------------------------------------------------------------

KivCameraAuthorizationV1045 KivCreatorCameraSourcesV1045::deviceAuthorization(const std::filesystem::path& devFolder) {
    bool anyNode = false;
    // Looks at video0 to video7 and stops at the first usable node: a locked video0 beside an open
    // video1 still gives authorized.
    for (int index = 0; index < 8; ++index) {
        const auto node = devFolder / ("video" + std::to_string(index));
        std::error_code ec;
        // With an error code, exists does not throw; a node that cannot be examined counts as
        // absent.
        if (!std::filesystem::exists(node, ec)) continue;
        anyNode = true;
        if (::access(node.c_str(), R_OK | W_OK) == 0) return KivCameraAuthorizationV1045::authorized;
    }
    // No node: access is not the question; configuration reports that there is no camera.
    return anyNode ? KivCameraAuthorizationV1045::denied : KivCameraAuthorizationV1045::authorized;
}

KivCreatorCameraSourcesV1045 KivCreatorCameraSourcesV1045::system() {
    KivCreatorCameraSourcesV1045 sources;
    sources.authorizationStatus = [] { return deviceAuthorization(); };
    // Never asked on Linux (device permissions decide); granted should a status ever say "not determined".
    sources.requestAccess = [](std::function<void(bool)> answer) { answer(true); };
    sources.openCamera = [](std::string* whyNot) { return plat::SharedCamera::shared().open(whyNot); };
    // Made on the feed's worker on first use, and used there only.
    auto segmenter = std::make_shared<std::optional<std::unique_ptr<plat::PersonSegmenter>>>();
    sources.segmentPerson = [segmenter](const plat::CameraFrame& frame) -> std::optional<KivFacecamMaskV1045> {
        // The outer optional tells "not tried yet" from "tried and got null", so a failed creation
        // is not repeated on every frame.
        if (!*segmenter) *segmenter = plat::PersonSegmenter::create();
        if (!**segmenter) return std::nullopt;
        auto mask = (**segmenter)->segment(frame);
        if (!mask) return std::nullopt;
        return KivFacecamMaskV1045{uint32_t(mask->width), uint32_t(mask->height), std::move(mask->coverage)};
    };
    return sources;
}

// ---- Feed ------------------------------------------------------------------------------------------

struct KivCreatorCameraFeedV1045::Core {
    explicit Core(KivCreatorCameraSourcesV1045 s) : sources(std::move(s)) {}

    // Not changed after construction, so the caller's thread and the worker both read it without a
    // lock.
    KivCreatorCameraSourcesV1045 sources;

    std::mutex settingsLock;
    KivFacecamBackgroundModeV1045 bgMode = KivFacecamBackgroundModeV1045::cutoutNoBackground;
    bool mirrored = true;

    std::mutex handlerLock;
    FrameHandler onFrameReady;

    // Worker only (the atomics are read elsewhere as hints).
    std::unique_ptr<plat::CameraDevice> camera;
    // A stop clears only `running`; a failed read or a failed start clears both. Either one being
    // false makes the next start open the camera again.
    std::atomic<bool> configured{false};
    std::atomic<bool> running{false};
    plat::CameraFrame cameraFrame;
    plat::Image frameImage;

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::function<void()>> tasks;
    bool quit = false;
    std::thread worker;

    void enqueue(std::function<void()> task) {
        {
            std::lock_guard lock(queueLock);
            // `quit` is set under this same lock, so no thread can be started once shutDown has
            // passed it.
            if (quit) return;
            tasks.push_back(std::move(task));
            // The thread starts with the first task; creating it under the lock keeps two callers
            // from each starting one.
            if (!worker.joinable()) worker = std::thread([this] { workerLoop(); });
        }
        queueChanged.notify_all();
    }

    // Must run on a thread other than the worker, which cannot join itself. Start completions
    // still in the queue are dropped uncalled.
    void shutDown() {
        {
            std::lock_guard lock(queueLock);
            quit = true;
            tasks.clear();
        }
        queueChanged.notify_all();
        if (worker.joinable()) worker.join();
        // Only after the join, since until then the worker may be reading from the camera.
        camera.reset();
    }

    void workerLoop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(queueLock);
                // `running` changes only on this thread, so it needs no notify: the wait tests it
                // again on each pass and returns at once while frames are due.
                queueChanged.wait(lock, [this] { return quit || !tasks.empty() || running.load(); });
                if (quit) return;
                if (!tasks.empty()) {
                    task = std::move(tasks.front());
                    tasks.pop_front();
                }
            }
            if (task) {
                // Runs with queueLock released, so a completion may itself queue a start or stop.
                task();
                continue;  // queued work goes before the next frame
            }
            if (!camera) continue;
            if (camera->read(cameraFrame)) {
                captureOutput(cameraFrame);
            } else {
                // The device stopped delivering (unplugged): the next start configures from the beginning.
                camera.reset();
                // No callback reports this loss; the owner sees it only through isRunning.
                running = false;
                configured = false;
            }
        }
    }

    void sessionStart(const Completion& completion) {
        bool firstFrame = false;
        // A start while already running skips the opening and just reports success again.
        if (!configured.load() || !running.load()) {
            std::string whyNot;
            camera = sources.openCamera ? sources.openCamera(&whyNot) : nullptr;
            // A camera counts as added only once it delivers: one that opens but gives no frame would
            // otherwise report "live" and show nothing.
            if (!camera || !camera->read(cameraFrame)) {
                if (camera) whyNot = std::string(kNoPicture);
                camera.reset();
                configured = false;
                running = false;
                if (completion) completion(false, std::string(kNoFrontCamera), std::move(whyNot));
                return;
            }
            configured = true;
            running = true;
            firstFrame = true;
        }
        if (completion) completion(true, std::string(kLiveCameraActive), {});
        // The frame that proved the camera is shown too, but after the completion, so the owner
        // hears "live" before the first image arrives.
        if (firstFrame) captureOutput(cameraFrame);
    }

    void captureOutput(const plat::CameraFrame& frame) {
        if (!wellFormed(frame)) return;
        KivFacecamBackgroundModeV1045 mode;
        bool mirror;
        {
            // Both settings are copied under one lock, so a frame never mixes an old mode with a
            // new mirror flag.
            std::lock_guard lock(settingsLock);
            mode = bgMode;
            mirror = mirrored;
        }
        toImage(frame, frameImage);
        std::optional<KivFacecamMaskV1045> mask;
        if (mode != KivFacecamBackgroundModeV1045::fullCamera && sources.segmentPerson) mask = sources.segmentPerson(frame);
        // A new image for each frame, because the handler shares ownership and may keep it while
        // the next is composed; only `frameImage` is reused.
        auto finished = std::make_shared<plat::Image>();
        KivFacecamCompositorV1045::composeInto(*finished, frameImage, mask ? &*mask : nullptr, mode, mirror);
        if (finished->pixels.empty()) return;
        FrameHandler handler;
        {
            std::lock_guard lock(handlerLock);
            handler = onFrameReady;
        }
        // Called outside handlerLock, so the handler may replace itself without deadlock.
        if (handler) handler(std::move(finished));
    }
};

KivCreatorCameraFeedV1045::KivCreatorCameraFeedV1045() : KivCreatorCameraFeedV1045(KivCreatorCameraSourcesV1045::system()) {}

KivCreatorCameraFeedV1045::KivCreatorCameraFeedV1045(KivCreatorCameraSourcesV1045 sources)
    : core_(std::make_shared<Core>(std::move(sources))) {}

KivCreatorCameraFeedV1045::~KivCreatorCameraFeedV1045() { core_->shutDown(); }

void KivCreatorCameraFeedV1045::setOnFrameReady(FrameHandler handler) {
    std::lock_guard lock(core_->handlerLock);
    core_->onFrameReady = std::move(handler);
}

void KivCreatorCameraFeedV1045::updateSettings(KivFacecamBackgroundModeV1045 bgMode, bool mirrored) {
    std::lock_guard lock(core_->settingsLock);
    core_->bgMode = bgMode;
    core_->mirrored = mirrored;
}

void KivCreatorCameraFeedV1045::start(Completion completion) {
    const auto status = core_->sources.authorizationStatus ? core_->sources.authorizationStatus()
                                                           : KivCameraAuthorizationV1045::authorized;
    // The access answer may come after the feed is gone; a weak pointer lets it find that out
    // without keeping Core alive.
    std::weak_ptr<Core> weak = core_;
    const auto startSession = [weak](Completion done) {
        if (auto core = weak.lock()) {
            // A raw pointer is enough, as Core owns the queue and joins the worker before it goes;
            // a shared one would make Core own itself through its tasks.
            core->enqueue([raw = core.get(), done = std::move(done)] { raw->sessionStart(done); });
        }
    };
    switch (status) {
    case KivCameraAuthorizationV1045::authorized:
        startSession(std::move(completion));
        return;
    case KivCameraAuthorizationV1045::notDetermined:
        if (!core_->sources.requestAccess) {
            startSession(std::move(completion));
            return;
        }
        core_->sources.requestAccess([startSession, completion = std::move(completion)](bool granted) {
            if (granted) {
                startSession(completion);  // nothing is reported when the feed has gone meanwhile
            } else if (completion) {
                completion(false, std::string(kPermissionDenied), {});
            }
        });
        return;
    case KivCameraAuthorizationV1045::restricted:
    case KivCameraAuthorizationV1045::denied:
        if (completion) completion(false, std::string(kRestricted), {});
        return;
    }
}

void KivCreatorCameraFeedV1045::stop() {
    // The release is queued so that it falls between frames and after any start requested earlier.
    core_->enqueue([raw = core_.get()] {
        if (!raw->running.load()) return;
        raw->camera.reset();
        raw->running = false;
    });
}

bool KivCreatorCameraFeedV1045::isConfigured() const { return core_->configured.load(); }
bool KivCreatorCameraFeedV1045::isRunning() const { return core_->running.load(); }

bool KivCreatorCameraFeedV1045::waitForQueuedWork(std::chrono::milliseconds timeout) {
    // Shared with the task, which may still run and set the promise after this call has timed out.
    // Calling this from the worker would only wait for itself until the timeout.
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    core_->enqueue([done] { done->set_value(); });
    return ran.wait_for(timeout) == std::future_status::ready;
}
