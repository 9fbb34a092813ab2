// SDL wakes a thread waiting for events by sending a message to a window over a second connection, and
// the X server may take it only after the game has closed that window: the game goes on, where Xlib's
// own handler would end it with "BadWindow". Any other X error still ends it as before.
#include "ShellTestSupport.hpp"

#include "Platform/GPU/DisplayLibraries.hpp"
#include "Vellamoor/Main/VellamoorApp.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

enum ChildExit { wentOn = 0, noVideo = 20, noWindow = 21, noConnection = 22 };

// A second connection, as SDL's wakeups use, sends to a window that has gone (`asAWakeup`) or makes some
// other request on it, and waits for the server's answer.
void requestOnAGoneWindowOverASecondConnection(bool asAWakeup) {
    Display* second = XOpenDisplay(nullptr);
    if (second == nullptr) ::_exit(noConnection);
    const Window gone = XCreateSimpleWindow(second, DefaultRootWindow(second), 0, 0, 8, 8, 0, 0, 0);
    XDestroyWindow(second, gone);
    if (asAWakeup) {
        XEvent wakeup{};
        wakeup.xclient.type = ClientMessage;
        wakeup.xclient.window = gone;
        wakeup.xclient.message_type = XInternAtom(second, "_SDL_WAKEUP", False);
        wakeup.xclient.format = 8;
        XSendEvent(second, gone, False, NoEventMask, &wakeup);
    } else {
        XMapWindow(second, gone);
    }
    XSync(second, False);
}

// In a child with the game's window open: a request on a gone window over a second connection.
[[noreturn]] void requestOnAGoneWindow(bool asAWakeup) {
    if (VellamoorApp::openVideo() != 0) ::_exit(noVideo);
    std::string error;
    SDL_Window* window = VellamoorApp::createMainWindow(false, &error);
    if (window == nullptr) ::_exit(noWindow);
    requestOnAGoneWindowOverASecondConnection(asAWakeup);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    ::_exit(wentOn);
}

// In a child started as the game starts, whose window has closed and SDL's video with it: an answer to a
// wakeup read then meets the handler SDL put back as its video closed, as one still on its way when SDL
// closes its connections does.
[[noreturn]] void wakeupAnsweredAsTheVideoCloses() {
    if (VellamoorApp::openVideo() != 0) ::_exit(noVideo);
    std::string error;
    SDL_Window* window = VellamoorApp::createMainWindow(false, &error);
    if (window == nullptr) ::_exit(noWindow);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    requestOnAGoneWindowOverASecondConnection(true);
    ::_exit(wentOn);
}

TEST(WindowWakeup, AWakeupAnsweredAsTheVideoClosesIsLetPass) {
    shelltest::PrivateDisplay display;
    if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) wakeupAnsweredAsTheVideoCloses();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), wentOn) << "1 is Xlib's own end on an X error";
}

TEST(WindowWakeup, OnlyAMessageToAWindowAlreadyGoneIsLetPass) {
    shelltest::PrivateDisplay display;
    if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed";
    const struct {
        bool asAWakeup;
        bool goesOn;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& c : cases) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) requestOnAGoneWindow(c.asAWakeup);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        const char* request = c.asAWakeup ? "a wakeup" : "a window mapped";
        if (c.goesOn) {
            EXPECT_EQ(WEXITSTATUS(status), wentOn) << request << ": 1 is Xlib's own end on an X error";
        } else {
            EXPECT_NE(WEXITSTATUS(status), wentOn) << request;
        }
    }
}

}  // namespace
