#pragma once
// VellamoorApp — the application: one SDL window holding the root view, and the event loop that feeds it.
// - Ownership: `run()` owns SDL's video, the window, the root view (and through it the session) and the
//   stage that draws them; it tears them down in that order's reverse and returns the exit code, but
//   for an end while a recording is saved, which leaves them to the process's end (endedWhileSaving).
// - Thread: the thread that calls `run()` is the main thread; the loop drains plat::MainQueue on every
//   pass and sleeps in SDL's event wait until the next event or frame, so an idle window costs no core.
// - Lifecycle: losing keyboard focus posts plat::AppLifecycle's `didResignActive`; closing the window (or
//   SIGINT/SIGTERM, each counted as a close, or another client destroying the window) first lets a
//   running recording be saved, the window drawing on and saying so (while it exists), then releases the
//   session, posts `willTerminate` and ends with exit code 0. A second close while the save runs (or
//   the save's wait running out) ends the game at once, leaving the save to its worker until the process
//   ends, and says on standard error where the recording stands on disk then.
// - Failure: without a GPU that can present, the window still opens with the HUD over a plain stage
//   that says why in one line (and one line on stderr). Only a display that cannot be opened, or none
//   at all (SDL's offscreen fallback) outside the live-device check, ends the process with exit code 1
//   (and one stderr line). Board meshes that could not be loaded are said the same way: a line on the
//   stage over the ground and sky it still draws, naming where they were looked for, and one on stderr.

#include <SDL.h>

#include <memory>
#include <string>
#include <string_view>

namespace plat {
class PendingFilesHeld;
}

class VellamoorRootView;
class VellamoorMetalStageView;
class VellamoorEventRouter;

// What the command line asks of the game; anything else on it is ignored.
struct VellamoorLaunchOptions {
    bool liveDeviceQA = false;  // "--live-device-qa"
    static VellamoorLaunchOptions parse(int argc, const char* const* argv);
};

class VellamoorApp {
public:
    static constexpr std::string_view kWindowTitle = "Vellamoor: Living Jungle Board";
    static constexpr int kMinimumWidth = 1160;
    static constexpr int kMinimumHeight = 740;

    explicit VellamoorApp(VellamoorLaunchOptions options = {});
    ~VellamoorApp();
    VellamoorApp(const VellamoorApp&) = delete;
    VellamoorApp& operator=(const VellamoorApp&) = delete;

    // The application window: titled, resizable, high-DPI aware, centred, at its minimum size, which it
    // cannot be made smaller than. `vulkan` makes it presentable by a Vulkan swapchain. Needs SDL's video.
    static SDL_Window* createMainWindow(bool vulkan, std::string* error = nullptr);

    // Opens SDL's video and events as the game does: the display libraries' handlers set first, so that
    // SDL keeps them as the ones it hands on to and puts back when its video closes. SDL's result.
    static int openVideo();

    // SDL's video driver `videoDriver` puts no window on any screen (its fallbacks without a display).
    static bool showsNothing(const char* videoDriver);
    // The line said when there is no display to show the board on: the driver chosen that shows nothing
    // (`videoDriver` = $SDL_VIDEODRIVER), else the displays named (`display` = $DISPLAY, `waylandDisplay` =
    // $WAYLAND_DISPLAY) that could not be opened, else that one must be set. Null or empty: unset. A
    // Wayland display named by its socket's name says so when `runtimeDir` ($XDG_RUNTIME_DIR, the
    // socket's folder) is no full path.
    static std::string noDisplayLine(const char* videoDriver, const char* display, const char* waylandDisplay,
                                     const char* runtimeDir);
    // The line said when SDL's video cannot start (`why`, SDL's error): a video driver named that SDL does
    // not have is blamed by name; with a driver it has, the displays that driver uses; with none chosen,
    // the displays named.
    static std::string cannotOpenDisplayLine(const char* videoDriver, const char* display, const char* waylandDisplay,
                                             const char* runtimeDir, std::string_view why);

    // Opens the window and runs the game until it is closed. Returns the process's exit code.
    int run();
    // run() ended while a recording was still being saved (a second close or Ctrl-C, or the save's wait
    // ran out), having said where it stands on disk: its writer still runs, no name of the recording's
    // file changes any more, and the process is to end now, without tearing anything down.
    bool endedWhileSaving() const { return endedWhileSaving_; }

private:
    // The stage stays empty (no renderer, or it cannot draw in the window): says why on the stage and
    // once on standard error. `boardError` is what failed, when something did.
    void explainEmptyStage(const std::string& boardError);
    // The stage is drawn but the board's meshes are missing: says so on the stage and once on standard
    // error. Nothing when they were all loaded.
    void explainMissingBoardMeshes();
    void handleEvent(const SDL_Event& event);
    void updateViewSize();
    void takeKeyboardFocus();
    // The window was destroyed under the game (by another client): the game ends as a close ends it.
    void windowDestroyed();
    // The window's close, SIGINT or SIGTERM: the first begins the quit (a recording saved first), one while
    // that save runs ends the game at once.
    void askedToQuit();
    // While a recording is being saved for the quit: says on standard error where it stands on disk and
    // ends the loop for the process to end at once. Nothing while no save runs.
    void endWhileTheRecordingSaves();

    SDL_Window* window_ = nullptr;
    std::unique_ptr<VellamoorRootView> rootView_;
    std::unique_ptr<VellamoorMetalStageView> stage_;
    std::unique_ptr<VellamoorEventRouter> router_;
    VellamoorLaunchOptions options_;
    bool running_ = false;
    bool focusTaken_ = false;
    bool windowGone_ = false;
    bool endedWhileSaving_ = false;
    std::unique_ptr<plat::PendingFilesHeld> heldFiles_;
};
