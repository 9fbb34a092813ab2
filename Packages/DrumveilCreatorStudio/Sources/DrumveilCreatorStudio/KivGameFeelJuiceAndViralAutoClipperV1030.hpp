#pragma once
// Impact feedback: trauma that drives screen shake, a hit-stop timer, a squash that springs back to 1 and
// floating text pop-ups that rise and fade.
// - The kernel is a plain value a simulation holds and copies with its own state; no threads, no allocation.
// - The controller is a main-thread observable object owned by its creator (the session); every property
//   write emits the property's name to the observers connected with `observe`.
// - Nothing decays by itself: only `step` advances time. Every operation accepts any input: out-of-range or
//   non-finite intensities and frame times are clamped, never propagated.

#include "Platform/Core/Signal.hpp"
#include "Platform/Core/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Impact feedback carried inside a simulation's state (no shake output, no pop-ups).
struct KivJuicePhysicsKernelV1030 {
    double trauma = 0;
    double hitStopRemaining = 0;
    double squashScaleX = 1;
    double squashScaleY = 1;
    int64_t totalImpactCount = 0;

    void triggerImpact(double intensity, double hitStopSeconds);
    // Returns true while the frame is frozen by hit-stop.
    bool step(double dt);

    bool operator==(const KivJuicePhysicsKernelV1030&) const = default;
};

// A short text that rises and fades over the stage. `id`, `text`, `colorHex` and `lifetime` are fixed at
// creation; position and age change as the controller steps.
struct KivJuiceFloatingPopupV1030 {
    plat::Uuid id;
    std::string text;
    uint32_t colorHex = 0;    // 0xRRGGBB
    double normalizedX = 0;   // fraction of the view width
    double normalizedY = 0;   // fraction of the view height, 0 at the top
    double age = 0;
    double lifetime = 0;

    KivJuiceFloatingPopupV1030(std::string text, uint32_t colorHex, double normalizedX, double normalizedY,
                               double lifetime);

    // 1 when new, falling to 0 at the end of its lifetime; no upper clamp.
    double opacity() const;

    bool operator==(const KivJuiceFloatingPopupV1030&) const = default;
};

// Impact feedback for the view layer: the kernel's rule plus shake output and pop-ups. Main thread only.
class KivGameFeelJuiceControllerV1030 {
public:
    struct Size {
        double width = 0;   // horizontal
        double height = 0;  // vertical
        bool operator==(const Size&) const = default;
    };
    struct Point {
        double x = 0;
        double y = 0;
    };

    static constexpr size_t kMaxPopups = 12;
    static constexpr double kPopupLifetime = 1.35;

    KivGameFeelJuiceControllerV1030() = default;
    KivGameFeelJuiceControllerV1030(const KivGameFeelJuiceControllerV1030&) = delete;
    KivGameFeelJuiceControllerV1030& operator=(const KivGameFeelJuiceControllerV1030&) = delete;

    // Observers receive the name of each published property written ("trauma", "shakeOffset", ...).
    [[nodiscard]] plat::ObserverToken observe(plat::ChangeSignal::Callback onChange) {
        return changed_.connect(std::move(onChange));
    }

    double trauma() const { return trauma_; }
    Size shakeOffset() const { return shakeOffset_; }
    double shakeAngleDeg() const { return shakeAngleDeg_; }
    double hitStopRemaining() const { return hitStopRemaining_; }
    double squashScaleX() const { return squashScaleX_; }
    double squashScaleY() const { return squashScaleY_; }
    // Live pop-ups, oldest first, at most twelve.
    const std::vector<KivJuiceFloatingPopupV1030>& popups() const { return popups_; }
    int64_t totalImpactCount() const { return totalImpactCount_; }
    const std::string& lastClipStatus() const { return lastClipStatus_; }
    void setLastClipStatus(std::string status);

    // A text (an empty one included) adds a pop-up at `normalizedPos`; no text adds none.
    void triggerImpact(double intensity, double hitStopSeconds, std::optional<std::string> popupText,
                       uint32_t popupHex, Point normalizedPos);
    // Returns true while the frame is frozen by hit-stop.
    bool step(double dt);

private:
    void published(std::string_view property) { changed_.emit(property); }

    double trauma_ = 0;
    Size shakeOffset_;
    double shakeAngleDeg_ = 0;
    double hitStopRemaining_ = 0;
    double squashScaleX_ = 1;
    double squashScaleY_ = 1;
    std::vector<KivJuiceFloatingPopupV1030> popups_;
    int64_t totalImpactCount_ = 0;
    std::string lastClipStatus_;
    double elapsed_ = 0;  // phase of the shake oscillators
    plat::ChangeSignal changed_;
};
