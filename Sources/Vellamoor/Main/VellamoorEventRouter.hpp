#pragma once
// VellamoorEventRouter — one SDL event of the application window turned into what it means: pointer,
// wheel and key input for the root view, lifecycle notices, and what the window itself must do next
// (quit, follow a new size, repaint). Main thread only; it keeps nothing but the pressed pointer.

#include <SDL.h>

namespace plat {
class AppLifecycle;
}
class VellamoorRootView;

class VellamoorEventRouter {
public:
    // A wheel notch in view points: SDL counts wheel turns in notches (fractions on touchpads); the
    // root view scrolls and zooms by points.
    static constexpr double kWheelPointsPerNotch = 10.0;
    // A two-finger pinch: magnification gained per unit of SDL's normalised finger-distance change.
    static constexpr double kPinchPerDistance = 4.0;

    // `quit`: the window's close was asked for (its close button, a window manager; SIGINT and SIGTERM the
    // application counts itself);
    // `windowGone`: another client destroyed the window (no close was asked for, and nothing can be
    // drawn on it any more).
    enum class Outcome { none, quit, windowGone, resized, exposed };

    // `xWindowID`: the window's X id, whose destruction (seen in SDL's window-system events, which the
    // caller enables) is `windowGone`; 0 where the window is no X window.
    VellamoorEventRouter(VellamoorRootView& rootView, Uint32 windowID, plat::AppLifecycle& lifecycle,
                         unsigned long xWindowID = 0);

    Outcome route(const SDL_Event& event);

private:
    VellamoorRootView& rootView_;
    Uint32 windowID_;
    unsigned long xWindowID_;
    plat::AppLifecycle& lifecycle_;
    // Motion is a drag only between a press and its release.
    bool pointerHeld_ = false;
    // The two-finger pinch in progress (SDL reports distance changes; a finger lifted ends it).
    bool pinchActive_ = false;
    double pinchMagnification_ = 1.0;
};
