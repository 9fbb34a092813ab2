#pragma once
// The beat the game session advances by when there is no renderer: a frame source calls `onFrameStep`
// once per frame with the time since its previous frame clamped to 0.001…0.05 s, as the renderer does
// before it encodes each drawn frame. Without a renderer the application ticks a
// VellamHeadlessFrameClock from its event loop, so the game still runs.
// - Main thread only. The owner of the game session sets `onFrameStep`; the source never reads it back
//   for anything else.

#include <functional>

class VellamFrameStepSource {
public:
    static constexpr float kMinFrameSeconds = 0.001f;
    static constexpr float kMaxFrameSeconds = 0.05f;

    virtual ~VellamFrameStepSource() = default;

    // Called with the clamped frame time, once per drawn frame.
    std::function<void(float dt)> onFrameStep;

    // The frame time passed on: 0.001 below 0.001 or for not-a-number, else at most 0.05.
    static float clampFrameSeconds(double seconds);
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
    double lastFrameTimestamp_;
};
