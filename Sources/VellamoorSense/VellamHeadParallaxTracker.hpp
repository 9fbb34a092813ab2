#pragma once
// Head parallax from the camera: the centre of the first face in every third frame, as an offset in
// −1…1 on each axis. Configuration, start, stop and the per-frame work run one at a time on the
// tracker's own worker (its serial queue); onHeadOffset is called there, so the session's callback must
// hop to the main thread. No camera or no face cascade leaves the tracker not running, silently.

#include "Platform/Vision/Camera.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

class VellamHeadParallaxTracker {
public:
    using CameraOpener = std::function<std::unique_ptr<plat::CameraDevice>()>;
    using DetectorFactory = std::function<std::unique_ptr<plat::FaceDetector>()>;
    using HeadOffsetHandler = std::function<void(float x, float y)>;

    // A user of the process's shared camera (the facecam may hold another) and Debian's frontal-face cascade.
    VellamHeadParallaxTracker();
    VellamHeadParallaxTracker(CameraOpener openCamera, DetectorFactory makeDetector);
    ~VellamHeadParallaxTracker();
    VellamHeadParallaxTracker(const VellamHeadParallaxTracker&) = delete;
    VellamHeadParallaxTracker& operator=(const VellamHeadParallaxTracker&) = delete;

    // Main thread. start() returns at once when capture already runs and otherwise queues configureAndRun().
    void start();
    void stop();
    // Queued on the worker: opens the camera and starts capture unless it already runs.
    void configureAndRun();

    // Receives (x, y) on the tracker's worker. May be set at any time.
    void setOnHeadOffset(HeadOffsetHandler handler);

    // Capture has been started by this tracker (a hint outside the worker).
    bool isRunning() const { return isRunning_.load(); }
    // Frames received since the tracker was made; keeps counting across stops and starts.
    std::int64_t frameCounter() const { return frameCounter_.load(); }

    // The offset for a face given with rows top-down: a face right of centre gives a negative x, a face
    // above centre a positive y.
    static std::pair<float, float> headOffset(const plat::FaceRect& face);

    // Blocks until no work is queued and capture is not running, or the timeout passes; true when idle.
    bool waitUntilIdle(std::chrono::milliseconds timeout);

private:
    void enqueue(std::function<void()> task);
    void workerLoop();
    void captureOutput(const plat::CameraFrame& frame);

    CameraOpener openCamera_;
    DetectorFactory makeDetector_;

    // Worker only.
    std::unique_ptr<plat::CameraDevice> camera_;
    std::unique_ptr<plat::FaceDetector> detector_;
    bool detectorTried_ = false;
    plat::CameraFrame frame_;

    std::atomic<bool> isRunning_{false};
    std::atomic<std::int64_t> frameCounter_{0};

    std::mutex handlerMutex_;
    HeadOffsetHandler onHeadOffset_;

    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<std::function<void()>> tasks_;
    bool busy_ = false;
    bool quit_ = false;
    std::thread worker_;
};
