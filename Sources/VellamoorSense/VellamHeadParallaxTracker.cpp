/*
 * Turns camera frames into head offsets on one worker thread and hands them to a callback. start()
 * and stop() only queue tasks; the worker runs those in order and, while capture is on and the
 * queue is empty, reads a frame per pass. The camera, detector and frame buffer are touched by the
 * worker alone and need no lock, while the queue and the callback each have their own mutex. One
 * condition variable wakes both the worker and waitUntilIdle().
 */
#include "VellamoorSense/VellamHeadParallaxTracker.hpp"

#include "Platform/Vision/SharedCamera.hpp"

#include <algorithm>

VellamHeadParallaxTracker::VellamHeadParallaxTracker()
    : VellamHeadParallaxTracker([] { return plat::SharedCamera::shared().open(); },
                                [] { return plat::FaceDetector::create(); }) {}

VellamHeadParallaxTracker::VellamHeadParallaxTracker(CameraOpener openCamera, DetectorFactory makeDetector)
    : openCamera_(std::move(openCamera)), makeDetector_(std::move(makeDetector)) {}

// Tasks not yet begun are dropped, but a task or frame in progress finishes before the join
// returns. The join must come before the members go, since the worker uses them.
VellamHeadParallaxTracker::~VellamHeadParallaxTracker() {
    {
        std::lock_guard lock(queueMutex_);
        quit_ = true;
        tasks_.clear();
    }
    queueChanged_.notify_all();
    if (worker_.joinable()) worker_.join();
}

// Expects coordinates as fractions of the frame. A face with x 0.5, width 0.2, y 0.1 and height
// 0.2 has its centre at 0.6 across and 0.8 up, which gives (-0.2, 0.6).
std::pair<float, float> VellamHeadParallaxTracker::headOffset(const plat::FaceRect& face) {
    const double mx = face.x + face.width / 2;
    // The detector's rows run top-down; the offset is measured with y growing upwards.
    const double my = 1.0 - (face.y + face.height / 2);
    const float x = std::clamp(static_cast<float>(mx - 0.5) * -2.0f, -1.0f, 1.0f);
    const float y = std::clamp(static_cast<float>(my - 0.5) * 2.0f, -1.0f, 1.0f);
    return {x, y};
}

void VellamHeadParallaxTracker::setOnHeadOffset(HeadOffsetHandler handler) {
    std::lock_guard lock(handlerMutex_);
    onHeadOffset_ = std::move(handler);
}

void VellamHeadParallaxTracker::start() {
    if (isRunning_.load()) return;
    // Linux asks no camera permission; a camera the user may not open simply fails to open.
    configureAndRun();
}

void VellamHeadParallaxTracker::configureAndRun() {
    enqueue([this] {
        // Checked again because two start() calls can both queue this task before the first has
        // run.
        if (isRunning_.load()) return;
        // The factory is called once per tracker. A null result is remembered too, so later starts
        // end below without opening the camera.
        if (!detectorTried_) {
            detectorTried_ = true;
            detector_ = makeDetector_ ? makeDetector_() : nullptr;
        }
        if (!detector_) return;
        camera_ = openCamera_ ? openCamera_() : nullptr;
        if (!camera_) return;
        isRunning_ = true;
    });
}

void VellamHeadParallaxTracker::stop() {
    enqueue([this] {
        if (!isRunning_.load()) return;
        // The camera is closed, not just paused, so its light goes off; a later start opens it again.
        camera_.reset();
        isRunning_ = false;
    });
}

void VellamHeadParallaxTracker::enqueue(std::function<void()> task) {
    {
        std::lock_guard lock(queueMutex_);
        if (quit_) return;
        tasks_.push_back(std::move(task));
        // The thread is made with the first task, and under the lock, so two callers cannot both
        // create it.
        if (!worker_.joinable()) worker_ = std::thread([this] { workerLoop(); });
    }
    queueChanged_.notify_all();
}

void VellamHeadParallaxTracker::workerLoop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(queueMutex_);
            // Each pass ends the previous piece of work here and wakes waitUntilIdle(), which also
            // lets it see changes a task or a failed read made to isRunning_.
            busy_ = false;
            queueChanged_.notify_all();
            // Running capture satisfies the wait even with an empty queue, so the loop goes
            // straight on to the next frame.
            queueChanged_.wait(lock, [this] { return quit_ || !tasks_.empty() || isRunning_.load(); });
            if (quit_) return;
            busy_ = true;
            if (!tasks_.empty()) {
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
        }
        if (task) {
            task();
            continue;  // queued work goes before the next frame
        }
        if (isRunning_.load() && camera_) {
            if (camera_->read(frame_)) {
                captureOutput(frame_);
            } else {
                // The camera stopped delivering (unplugged, stream ended): capture is over.
                camera_.reset();
                isRunning_ = false;
            }
        }
    }
}

void VellamHeadParallaxTracker::captureOutput(const plat::CameraFrame& frame) {
    const std::int64_t count = ++frameCounter_;
    // Frames 3, 6, 9 and so on reach the detector; the others are only counted.
    if (count % 3 != 0) return;
    if (frame.width <= 0 || frame.height <= 0 || !detector_) return;
    const auto faces = detector_->detectFaces(frame);
    if (faces.empty()) return;  // the last offset stays in effect
    const auto [x, y] = headOffset(faces.front());
    // The callback is copied under the lock and called outside it, so it may itself call
    // setOnHeadOffset() without deadlocking.
    HeadOffsetHandler handler;
    {
        std::lock_guard lock(handlerMutex_);
        handler = onHeadOffset_;
    }
    if (handler) handler(x, y);
}

bool VellamHeadParallaxTracker::waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(queueMutex_);
    return queueChanged_.wait_for(lock, timeout,
                                  [this] { return quit_ || (tasks_.empty() && !busy_ && !isRunning_.load()); });
}
