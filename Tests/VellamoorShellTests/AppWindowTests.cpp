// The application window as SDL makes it on a real X server: its title, its minimum size as the
// window manager is told it and as SDL enforces it, and where it opens.
#include "ShellTestSupport.hpp"

#include "Vellamoor/Main/VellamoorApp.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

#include <gtest/gtest.h>

namespace {

class AppWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display_.ready()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        std::string error;
        window_ = VellamoorApp::createMainWindow(false, &error);
        ASSERT_NE(window_, nullptr) << error;
        pump();
    }
    void TearDown() override {
        if (window_) SDL_DestroyWindow(window_);
        if (display_.ready()) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    static void pump() {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
    }
    Window xWindow() const {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
        return info.info.x11.window;
    }

    shelltest::PrivateDisplay display_;
    SDL_Window* window_ = nullptr;
};

TEST_F(AppWindow, CarriesTheGameTitleForTheWindowManager) {
    EXPECT_STREQ(SDL_GetWindowTitle(window_), "Vellamoor: Living Jungle Board");
    shelltest::XConnection x(display_.name());
    ASSERT_NE(x.get(), nullptr);
    const Window window = xWindow();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(x.title(window), std::optional<std::string>("Vellamoor: Living Jungle Board"));
}

TEST_F(AppWindow, OpensCentredAtTheMinimumSizeAndCannotShrinkBelowIt) {
    const Uint32 flags = SDL_GetWindowFlags(window_);
    EXPECT_NE(flags & SDL_WINDOW_RESIZABLE, 0u);
    EXPECT_NE(flags & SDL_WINDOW_ALLOW_HIGHDPI, 0u);

    int w = 0, h = 0, x = 0, y = 0;
    SDL_GetWindowSize(window_, &w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(1160, 740));
    SDL_GetWindowPosition(window_, &x, &y);
    EXPECT_EQ(std::pair(x, y), std::pair((shelltest::PrivateDisplay::kScreenWidth - 1160) / 2,
                                         (shelltest::PrivateDisplay::kScreenHeight - 740) / 2));

    // What a window manager reads, so the user cannot drag the window smaller.
    shelltest::XConnection xc(display_.name());
    ASSERT_NE(xc.get(), nullptr);
    EXPECT_EQ(xc.minimumSize(xWindow()), (std::optional<std::pair<int, int>>(std::pair(1160, 740))));

    // Asking for less in either direction gives the minimum in that direction; more is granted.
    const struct {
        int askW, askH, wantW, wantH;
    } cases[] = {{800, 500, 1160, 740}, {1400, 500, 1400, 740}, {900, 900, 1160, 900}, {1300, 800, 1300, 800}};
    for (const auto& c : cases) {
        SDL_SetWindowSize(window_, c.askW, c.askH);
        pump();
        SDL_GetWindowSize(window_, &w, &h);
        EXPECT_EQ(std::pair(w, h), std::pair(c.wantW, c.wantH)) << "asked " << c.askW << " x " << c.askH;
    }
}

}  // namespace
