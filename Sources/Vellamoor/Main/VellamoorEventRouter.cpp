/*
 * Sorts one SDL event at a time into a call on the root view, a lifecycle notice or an Outcome
 * that the caller must act on. Input goes straight to the root view and yields `none`; the other
 * outcomes come from quit, window and window-system events. Two pieces of state span calls: a left
 * press opens a drag that motion and release depend on, and two-finger gestures build up a
 * magnification that a lifted finger delivers as final and resets. Events must therefore arrive in
 * SDL's order.
 */
#include "Vellamoor/Main/VellamoorEventRouter.hpp"

#include "Vellamoor/App/VellamoorRootView.hpp"

#include "Platform/Core/AppLifecycle.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

// Last: Xlib's macros (None, Bool) would otherwise rename names in the headers above.
#include <SDL_syswm.h>

namespace {

// SDL stamps events in milliseconds, so 1500 becomes 1.5.
double seconds(Uint32 sdlTimestampMs) { return static_cast<double>(sdlTimestampMs) / 1000.0; }

}  // namespace

// Both references are kept, not copied, so the root view and the lifecycle must outlive the
// router.
VellamoorEventRouter::VellamoorEventRouter(VellamoorRootView& rootView, Uint32 windowID, plat::AppLifecycle& lifecycle,
                                           unsigned long xWindowID)
    : rootView_(rootView), windowID_(windowID), xWindowID_(xWindowID), lifecycle_(lifecycle) {}

VellamoorEventRouter::Outcome VellamoorEventRouter::route(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT: return Outcome::quit;
        case SDL_SYSWMEVENT: {
            // SDL itself does nothing when the window is destroyed by another client.
            const SDL_SysWMmsg* message = event.syswm.msg;
            // The subsystem is checked before the X11 member of the message's union is read, since
            // under another window system those bytes mean something else.
            if (message == nullptr || message->subsystem != SDL_SYSWM_X11 || xWindowID_ == 0) return Outcome::none;
            const XEvent& x = message->msg.x11.event;
            return x.type == DestroyNotify && x.xdestroywindow.window == xWindowID_ ? Outcome::windowGone : Outcome::none;
        }
        case SDL_WINDOWEVENT:
            if (event.window.windowID != windowID_) return Outcome::none;
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE: return Outcome::quit;
                case SDL_WINDOWEVENT_SIZE_CHANGED: return Outcome::resized;
                case SDL_WINDOWEVENT_EXPOSED: return Outcome::exposed;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    lifecycle_.post(plat::AppLifecycleEvent::didResignActive);
                    return Outcome::none;
                default: return Outcome::none;
            }
        case SDL_MOUSEBUTTONDOWN:
            // SDL also synthesises mouse events from touches, marked SDL_TOUCH_MOUSEID; dropping
            // them keeps a finger from pressing as a left button.
            if (event.button.windowID != windowID_ || event.button.button != SDL_BUTTON_LEFT ||
                event.button.which == SDL_TOUCH_MOUSEID) {
                return Outcome::none;
            }
            pointerHeld_ = true;
            rootView_.pointerDown(event.button.x, event.button.y, seconds(event.button.timestamp));
            return Outcome::none;
        case SDL_MOUSEMOTION:
            // The held press stands in for a window check here: motion without an accepted press
            // goes no further.
            if (!pointerHeld_ || event.motion.which == SDL_TOUCH_MOUSEID) return Outcome::none;
            rootView_.pointerMoved(event.motion.x, event.motion.y, seconds(event.motion.timestamp));
            return Outcome::none;
        case SDL_MOUSEBUTTONUP:
            if (!pointerHeld_ || event.button.button != SDL_BUTTON_LEFT || event.button.which == SDL_TOUCH_MOUSEID) {
                return Outcome::none;
            }
            pointerHeld_ = false;
            rootView_.pointerUp(event.button.x, event.button.y, seconds(event.button.timestamp));
            return Outcome::none;
        case SDL_MOUSEWHEEL: {
            if (event.wheel.windowID != windowID_ || event.wheel.which == SDL_TOUCH_MOUSEID) return Outcome::none;
            // Positive when the wheel turns away from the user; "flipped" devices report the opposite
            // and say so.
            double notches = event.wheel.preciseY;
            // A flipped device reporting -1.5 gives 1.5 notches, which reach the root view as 15
            // points.
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
            // Ctrl + wheel pinches the facecam bubble when it lies under the pointer.
            const bool pinch = (SDL_GetModState() & KMOD_CTRL) != 0;
            if (notches != 0.0) rootView_.scrollWheel(event.wheel.mouseX, event.wheel.mouseY, notches * kWheelPointsPerNotch, pinch);
            return Outcome::none;
        }
        case SDL_MULTIGESTURE: {
            if (event.mgesture.numFingers != 2) return Outcome::none;
            pinchActive_ = true;
            // Each distance change multiplies the running value: two changes of 0.05 give 1.2,
            // then 1.44. The clamp also catches a factor below zero: from 1.0, a change of -0.3
            // gives -0.2, held at 0.1.
            pinchMagnification_ = std::clamp(pinchMagnification_ * (1.0 + event.mgesture.dDist * kPinchPerDistance), 0.1, 10.0);
            // Touchpad fingers carry no window position: the pinch acts where the pointer is.
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            rootView_.pinch(x, y, pinchMagnification_, false);
            return Outcome::none;
        }
        case SDL_FINGERUP:
            // The first finger lifted ends the pinch; the second finds none active and sends
            // nothing. Resetting to 1.0 lets the next pinch start unscaled.
            if (pinchActive_) {
                int x = 0, y = 0;
                SDL_GetMouseState(&x, &y);
                rootView_.pinch(x, y, pinchMagnification_, true);
                pinchActive_ = false;
                pinchMagnification_ = 1.0;
            }
            return Outcome::none;
        case SDL_KEYDOWN:
            if (event.key.windowID != windowID_) return Outcome::none;
            rootView_.keyDown(VellamKeyDownEvent::fromSDL(event.key));
            return Outcome::none;
        case SDL_TEXTINPUT:
            if (event.text.windowID != windowID_) return Outcome::none;
            // SDL ends the text with a NUL within its fixed buffer.
            rootView_.textInput(std::string_view(event.text.text, strnlen(event.text.text, sizeof(event.text.text))));
            return Outcome::none;
        default: return Outcome::none;
    }
}
