#pragma once
// A private X server per test (Xvfb, which picks its own display number), so the game's window never
// lands on a developer's desktop and key presses reach only it; and small Xlib helpers to find a
// window by its title and read what a window manager would read from it.

// GoogleTest goes first: Xlib's macros (None, Bool) would otherwise rename its types.
#include <gtest/gtest.h>

#include "Platform/GPU/Testing/VirtualDisplay.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace shelltest {

class PrivateDisplay : public plat::gpu::testing::VirtualDisplay {
public:
    static constexpr int kScreenWidth = 1600;
    static constexpr int kScreenHeight = 1000;

    PrivateDisplay() : VirtualDisplay(Use::always, kScreenWidth, kScreenHeight) {}
};

// The test's own connection; X errors about windows that went away meanwhile are expected.
class XConnection {
public:
    explicit XConnection(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XConnection() {
        if (display_) XCloseDisplay(display_);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    Display* get() const { return display_; }

    // The window's WM_NAME as its bytes (SDL stores it as UTF-8 or Latin-1 text, depending on the
    // locale, which XFetchName would refuse).
    std::optional<std::string> title(Window window) const {
        XTextProperty property{};
        if (XGetWMName(display_, window, &property) == 0 || property.value == nullptr) return std::nullopt;
        std::string result(reinterpret_cast<const char*>(property.value), property.nitems);
        XFree(property.value);
        return result;
    }

    // A mapped top-level window with this title, searched one level below the root (no window
    // manager reparents on a bare server).
    std::optional<Window> findTopLevel(const std::string& wanted) const {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return std::nullopt;
        std::optional<Window> found;
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display_, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
            if (title(children[i]) == wanted) found = children[i];
        }
        if (children) XFree(children);
        return found;
    }

    // The minimum size a window manager is asked to keep (WM_NORMAL_HINTS), when the window states one.
    std::optional<std::pair<int, int>> minimumSize(Window window) const {
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(display_, window, &hints, &supplied) == 0 || (hints.flags & PMinSize) == 0) return std::nullopt;
        return std::pair{hints.min_width, hints.min_height};
    }

private:
    Display* display_;
};

// Polls `ready` until it holds or `limit` passes.
template <typename Predicate>
bool waitFor(std::chrono::milliseconds limit, std::chrono::milliseconds interval, Predicate ready) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace shelltest
