#pragma once
// The beat the game session advances by: a frame source calls `onFrameStep` once per frame with the
// time since its previous frame clamped to 0.001…0.05 s. The renderer is one, calling it before it
// encodes each drawn frame; without a renderer the application ticks a VellamHeadlessFrameClock from
// its event loop, so the game still runs.
// - Main thread only. The owner of the game session sets `onFrameStep`; the source never reads it back
//   for anything else.

#include <functional>

class VellamFrameStepSource {
public:
    static constexpr float kMinFrameSeconds = 0.001f;
    static constexpr float kMaxFrameSeconds = 0.05f;

    virtual ~VellamFrameStepSource() = default;

    // Called with the clamped frame time, once per frame.
    std::function<void(float dt)> onFrameStep;

    // The frame time passed on: 0.001 below 0.001 or for not-a-number, else at most 0.05.
    static float clampFrameSeconds(double seconds);
    // Seconds on the steady clock, the time frame sources measure by unless told otherwise.
    static double steadyClockSeconds();

protected:
    // `startSeconds`: the time the first frame is measured from.
    explicit VellamFrameStepSource(double startSeconds);

    // One frame at `nowSeconds`: passes on the clamped time since the previous frame (since the start
    // for the first).
    void beginFrame(double nowSeconds);

private:
    double lastFrameTimestamp_;
};

// A frame source for running without a renderer: each tick stands for one drawn frame.
class VellamHeadlessFrameClock final : public VellamFrameStepSource {
public:
    // Seconds on a clock that never goes backwards.
    using Clock = std::function<double()>;

    VellamHeadlessFrameClock();  // the steady clock
    explicit VellamHeadlessFrameClock(Clock now);

    // Measures the time since the previous tick (since creation for the first) and passes it on.
    void tick();

private:
    Clock now_;
};
