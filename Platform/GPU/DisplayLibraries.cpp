#include "Platform/GPU/DisplayLibraries.hpp"

#include "Platform/Core/FailureLog.hpp"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <dlfcn.h>
#include <wayland-client-core.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

namespace {

extern "C" void recordWaylandReport(const char* format, va_list arguments) {
    char line[512];
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    if (length < 0) return;
    std::string_view text(line);
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    plat::noteFailure("plat.display", text);
}

// Xlib calls its error handler on the thread that reads the error; SDL sets its own on top when its video
// opens and hands on to this one.
std::atomic<XErrorHandler> handlerBefore{nullptr};
// The game's own window, and whether the server has said it is gone.
std::atomic<XID> watchedWindow{0};
std::atomic<bool> watchedWindowGone{false};

int passLateWakeups(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow && error->request_code == X_SendEvent) {
        plat::noteFailure("plat.display", "a message to window " + std::to_string(error->resourceid) +
                                              " reached the display server after the window had closed");
        return 0;
    }
    const XID watched = watchedWindow.load();
    if (watched != 0 && error->resourceid == watched && (error->error_code == BadWindow || error->error_code == BadDrawable)) {
        // Destroyed by another client: the game ends as a close ends it, not here.
        if (!watchedWindowGone.exchange(true)) {
            plat::noteFailure("plat.display", "window " + std::to_string(watched) + " was destroyed by another client (request " +
                                                  std::to_string(error->request_code) + ")");
        }
        return 0;
    }
    const XErrorHandler before = handlerBefore.load();
    return before != nullptr ? before(display, error) : 0;
}

}  // namespace

namespace plat::gpu {

void keepDisplayLibrariesOffTheConsole() {
    static std::once_flag once;
    std::call_once(once, [] { wl_log_set_handler_client(recordWaylandReport); });
}

void letLateWakeupsToClosedWindowsPass() {
    // Loaded only where an X display is named, the one SDL then loads: linking it here would load it for
    // sessions without one too.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return;
    void* x11 = ::dlopen("libX11.so.6", RTLD_LAZY);
    if (x11 == nullptr) return;
    using SetErrorHandler = XErrorHandler (*)(XErrorHandler);
    const auto setErrorHandler = reinterpret_cast<SetErrorHandler>(::dlsym(x11, "XSetErrorHandler"));
    if (setErrorHandler == nullptr) return;
    const XErrorHandler before = setErrorHandler(&passLateWakeups);
    if (before != &passLateWakeups) handlerBefore.store(before);
}

void watchWindowForDestruction(unsigned long xWindowID) {
    watchedWindowGone.store(false);
    watchedWindow.store(static_cast<XID>(xWindowID));
}

bool windowDestroyedUnderUs() { return watchedWindowGone.load(); }

}  // namespace plat::gpu
