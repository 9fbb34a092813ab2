#include "Vellamoor/Main/VellamoorApp.hpp"

#include "Vellamoor/App/VellamoorRootView.hpp"
#include "Vellamoor/Main/VellamoorEventRouter.hpp"
#include "Vellamoor/Main/VellamoorMetalStageView.hpp"

#include "Platform/Core/AppLifecycle.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/MainQueue.hpp"
#include "Platform/Core/UnicodeText.hpp"
#include "Platform/GPU/Device.hpp"
#include "Platform/GPU/DisplayLibraries.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"

#include <SDL_syswm.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// How much of a failure's reason the terminal line carries.
constexpr size_t kShortReasonBytes = 160;

// Each SIGINT and SIGTERM the process receives, counted as it comes: two that come within one frame (a
// Ctrl-C pressed twice) are two asks to close, where SDL's own handler would make them one quit event.
std::atomic<int> quitSignals{0};
static_assert(std::atomic<int>::is_always_lock_free, "counted inside a signal handler");

extern "C" void countQuitSignal(int) { quitSignals.fetch_add(1, std::memory_order_relaxed); }

void countQuitSignals() {
    struct sigaction action {};
    action.sa_handler = countQuitSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

VellamoorLaunchOptions VellamoorLaunchOptions::parse(int argc, const char* const* argv) {
    VellamoorLaunchOptions options;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && std::string_view(argv[i]) == "--live-device-qa") options.liveDeviceQA = true;
    }
    return options;
}

VellamoorApp::VellamoorApp(VellamoorLaunchOptions options) : options_(options) {}

VellamoorApp::~VellamoorApp() {
    if (stage_) stage_->detach();
    router_.reset();
    rootView_.reset();
    stage_.reset();
    if (window_) SDL_DestroyWindow(window_);
}

bool VellamoorApp::showsNothing(const char* videoDriver) {
    if (videoDriver == nullptr) return true;
    const std::string_view name(videoDriver);
    return name == "offscreen" || name == "dummy";
}

namespace {

bool isSet(const char* value) { return value != nullptr && *value != '\0'; }

std::string shownValue(const char* value) {
    return plat::shortenedToBytes(plat::shownText(value), kShortReasonBytes / 2, "…");
}

// "DISPLAY=:1", "WAYLAND_DISPLAY=wayland-1" or both, as the environment names them; empty when neither.
// A Wayland socket named without its folder is looked for in XDG_RUNTIME_DIR, which must be a full path.
std::string namedDisplays(const char* display, const char* waylandDisplay, const char* runtimeDir) {
    std::string named;
    if (isSet(display)) named = "DISPLAY=" + shownValue(display);
    if (isSet(waylandDisplay)) {
        if (!named.empty()) named += " or ";
        named += "WAYLAND_DISPLAY=" + shownValue(waylandDisplay);
        if (*waylandDisplay != '/' && (runtimeDir == nullptr || *runtimeDir != '/')) {
            named += " (no XDG_RUNTIME_DIR folder for its socket)";
        }
    }
    return named;
}

// The video drivers SDL_VIDEODRIVER names (a comma-separated list), each "known" when SDL has it.
struct ChosenDrivers {
    bool anyKnown = false;
    bool x11 = false;
    bool wayland = false;
};

ChosenDrivers chosenDrivers(std::string_view list) {
    ChosenDrivers chosen;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string name(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
            const char* known = SDL_GetVideoDriver(i);
            if (known == nullptr || SDL_strcasecmp(known, name.c_str()) != 0) continue;
            chosen.anyKnown = true;
            chosen.x11 = chosen.x11 || SDL_strcasecmp(known, "x11") == 0;
            chosen.wayland = chosen.wayland || SDL_strcasecmp(known, "wayland") == 0;
        }
    }
    return chosen;
}

}  // namespace

std::string VellamoorApp::noDisplayLine(const char* videoDriver, const char* display, const char* waylandDisplay,
                                        const char* runtimeDir) {
    if (isSet(videoDriver) && showsNothing(videoDriver)) {
        return "Vellamoor: no display to show the board on (SDL_VIDEODRIVER=" + shownValue(videoDriver) + " shows none)";
    }
    const std::string named = namedDisplays(display, waylandDisplay, runtimeDir);
    if (named.empty()) return "Vellamoor: no display to show the board on (set DISPLAY, or start it with scripts/run)";
    return "Vellamoor: no display to show the board on (cannot open " + named + "; start it with scripts/run)";
}

std::string VellamoorApp::cannotOpenDisplayLine(const char* videoDriver, const char* display, const char* waylandDisplay,
                                                const char* runtimeDir, std::string_view why) {
    const std::string reason = plat::shortenedToBytes(plat::shownText(why), kShortReasonBytes, "…");
    if (!isSet(videoDriver)) {
        const std::string named = namedDisplays(display, waylandDisplay, runtimeDir);
        return "Vellamoor: cannot open the display" + (named.empty() ? "" : " " + named) + ": " + reason;
    }
    const std::string driver = "SDL_VIDEODRIVER=" + shownValue(videoDriver);
    const ChosenDrivers chosen = chosenDrivers(videoDriver);
    if (!chosen.anyKnown) return "Vellamoor: cannot use the video driver " + driver + ": " + reason;
    // Only the displays the chosen drivers open are to blame.
    const std::string named = namedDisplays(chosen.x11 ? display : nullptr, chosen.wayland ? waylandDisplay : nullptr, runtimeDir);
    return "Vellamoor: cannot open the display" + (named.empty() ? "" : " " + named) + " with the video driver " + driver +
           ": " + reason;
}

int VellamoorApp::openVideo() {
    // The display libraries' own reports (Wayland's about XDG_RUNTIME_DIR as SDL looks for a compositor)
    // stay off the console: the caller's line says what failed.
    plat::gpu::keepDisplayLibrariesOffTheConsole();
    plat::gpu::letLateWakeupsToClosedWindowsPass();
    return SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

SDL_Window* VellamoorApp::createMainWindow(bool vulkan, std::string* error) {
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_SHOWN;
    if (vulkan) flags |= SDL_WINDOW_VULKAN;
    SDL_Window* window = SDL_CreateWindow(std::string(kWindowTitle).c_str(), SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, kMinimumWidth, kMinimumHeight, flags);
    if (window == nullptr) {
        if (error) *error = SDL_GetError();
        return nullptr;
    }
    SDL_SetWindowMinimumSize(window, kMinimumWidth, kMinimumHeight);
    return window;
}

int VellamoorApp::run() {
    // A click that brings the window forward also reaches the board and the HUD.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // One close is one quit: SDL would follow the last window's close with a quit of its own, which would
    // read as a second close. SIGINT and SIGTERM are counted here, each one a close, not made quit events
    // by SDL.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    countQuitSignals();
    SDL_SetHint(SDL_HINT_APP_NAME, "Vellamoor");
    if (openVideo() != 0) {
        std::fprintf(stderr, "%s\n",
                     cannotOpenDisplayLine(std::getenv("SDL_VIDEODRIVER"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                           std::getenv("XDG_RUNTIME_DIR"), SDL_GetError())
                         .c_str());
        return 1;
    }
    // Without a display SDL falls back to a driver that shows nothing: a game nobody can see is no game,
    // unless it runs for the live-device check, which draws offscreen.
    if (!options_.liveDeviceQA && showsNothing(SDL_GetCurrentVideoDriver())) {
        std::fprintf(stderr, "%s\n", noDisplayLine(std::getenv("SDL_VIDEODRIVER"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                                   std::getenv("XDG_RUNTIME_DIR"))
                                         .c_str());
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return 1;
    }
    // Only now that there is somewhere to show the board: the GPU driver loads meanwhile the session's
    // other services are made, and the session then takes the device.
    plat::gpu::Device::prepareSystemDefault();

    VellamoorSessionServices services;
    services.runsLiveDeviceQA = options_.liveDeviceQA;
    rootView_ = std::make_unique<VellamoorRootView>(std::make_unique<VellamoorSessionController>(std::move(services)));
    std::string error;
    std::string boardError;
    if (rootView_->session().renderer() != nullptr) {
        window_ = createMainWindow(true, &boardError);
        if (window_) stage_ = VellamoorMetalStageView::makeRendered(window_, *rootView_, &boardError);
        if (!stage_ && window_) {
            // A device that cannot present to this window: the HUD still goes on a plain window.
            SDL_DestroyWindow(window_);
            window_ = nullptr;
        }
    }
    if (!window_) {
        window_ = createMainWindow(false, &error);
        if (!window_) {
            std::fprintf(stderr, "Vellamoor: cannot open the window: %s\n", error.c_str());
            // The session is released as a closed window releases it, and what stays for the terminate
            // notice (telemetry's session summary) still hears it.
            rootView_.reset();
            plat::MainQueue::shared().runPending();
            plat::AppLifecycle::shared().post(plat::AppLifecycleEvent::willTerminate);
            SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
            return 1;
        }
        stage_ = VellamoorMetalStageView::makeSurface(window_, *rootView_);
        explainEmptyStage(boardError);
    } else {
        explainMissingBoardMeshes();
    }
    // Another client may destroy the window under the game: the server's refusals to draw into it, and
    // the window's destruction notice, end the game as a close does.
    unsigned long xWindowID = 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        xWindowID = static_cast<unsigned long>(info.info.x11.window);
        plat::gpu::watchWindowForDestruction(xWindowID);
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
    router_ = std::make_unique<VellamoorEventRouter>(*rootView_, SDL_GetWindowID(window_), plat::AppLifecycle::shared(), xWindowID);
    updateViewSize();
    takeKeyboardFocus();

    plat::MainQueue& mainQueue = plat::MainQueue::shared();
    running_ = true;
    while (running_) {
        SDL_Event event;
        while (running_ && SDL_PollEvent(&event)) handleEvent(event);
        for (int asked = quitSignals.exchange(0); asked > 0 && running_; --asked) askedToQuit();
        if (!running_) break;
        double wait = stage_->tick();
        mainQueue.runPending();
        if (!windowGone_ && (plat::gpu::windowDestroyedUnderUs() || stage_->surfaceLost())) windowDestroyed();
        // A close waits here for the recording's save, the window drawing on meanwhile.
        if (rootView_->mayQuit()) break;
        if (mainQueue.pendingCount() > 0) wait = 0.0;
        const int waitMs = static_cast<int>(std::ceil(wait * 1000.0));
        if (waitMs > 0 && SDL_WaitEventTimeout(&event, waitMs)) handleEvent(event);
    }
    // The quit's wait for the save ran out, or a second close came while it ran: nothing is waited for.
    if (!endedWhileSaving_) endWhileTheRecordingSaves();
    if (endedWhileSaving_) return 0;

    // Closing the window releases the session and everything it owns; what is process-wide (music,
    // haptics, telemetry) stays for the terminate notice.
    stage_->detach();
    router_.reset();
    rootView_.reset();
    stage_.reset();
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    mainQueue.runPending();
    plat::AppLifecycle::shared().post(plat::AppLifecycleEvent::willTerminate);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    return 0;
}

void VellamoorApp::askedToQuit() {
    if (rootView_->isQuitting()) {
        // Asked again while the recording is saved: the game ends now.
        endWhileTheRecordingSaves();
    } else {
        // A recording still running is saved before the window goes; the loop draws until it is, its first
        // frame from now on saying so.
        rootView_->beginQuit();
        stage_->showOnlyFramesDrawnFromNow();
    }
    if (rootView_->mayQuit()) running_ = false;
}

void VellamoorApp::endWhileTheRecordingSaves() {
    // From here on the recorder's worker, which goes on with the save until the process ends, gives its
    // file no other name: the line says where it stands when the game has ended too.
    auto held = std::make_unique<plat::PendingFilesHeld>();
    const std::string line = rootView_->endQuitWithoutSaving();
    if (line.empty()) return;  // no save runs: the game ends as any close ends it
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    heldFiles_ = std::move(held);
    endedWhileSaving_ = true;
    running_ = false;
}

void VellamoorApp::windowDestroyed() {
    // Ends as a close does, the recording saved first; nothing is drawn meanwhile, there being no window
    // to draw into (frames already on their way to the recording still complete).
    windowGone_ = true;
    stage_->detach();
    rootView_->beginQuit();
    if (rootView_->mayQuit()) running_ = false;
}

void VellamoorApp::explainEmptyStage(const std::string& boardError) {
    // The game goes on without the board; the player learns why on the stage, and whoever started it
    // from a terminal gets the reason once.
    if (plat::gpu::Device::systemDefault() == nullptr) {
        // The whole reason is in the failure record; the stage and the terminal get its start.
        std::string reason = plat::gpu::Device::systemDefaultFailure();
        rootView_->setStageNotice(VellamStageNotice::noVulkanDevice, reason);
        reason = plat::shortenedToBytes(reason, kShortReasonBytes, "...");
        if (!reason.empty()) reason = " (" + reason + ")";
        std::fprintf(stderr, "Vellamoor: no usable Vulkan device%s; the board is not drawn (the HUD and the match still run)\n",
                     reason.c_str());
        return;
    }
    const std::string reason = boardError.empty() ? std::string("the renderer could not start") : boardError;
    rootView_->setStageNotice(VellamStageNotice::undrawableWindow, reason);
    std::fprintf(stderr, "Vellamoor: the board cannot be drawn in the window: %s\n", reason.c_str());
}

void VellamoorApp::explainMissingBoardMeshes() {
    // The stage draws ground and sky without the board: the player learns why on it, and whoever started
    // the game from a terminal learns where the meshes were looked for and which are missing.
    const VellamoorMetalRenderer* renderer = rootView_->session().renderer();
    if (renderer == nullptr || renderer->vault()->missingBoardMeshes().empty()) return;
    const std::string& missing = renderer->vault()->missingBoardMeshes();
    rootView_->setStageNotice(VellamStageNotice::missingBoardMeshes, missing);
    std::fprintf(stderr, "Vellamoor: the board's meshes are missing (%s); the board is not drawn (the HUD and the match still run)\n",
                 missing.c_str());
}

void VellamoorApp::updateViewSize() {
    int widthPoints = 0, heightPoints = 0;
    SDL_GetWindowSize(window_, &widthPoints, &heightPoints);
    if (widthPoints <= 0 || heightPoints <= 0) return;
    const auto [pixelWidth, pixelHeight] = stage_->pixelSize();
    const double scale = pixelWidth > 0 ? static_cast<double>(pixelWidth) / widthPoints : 1.0;
    rootView_->setViewSize(widthPoints, heightPoints, scale);
}

void VellamoorApp::takeKeyboardFocus() {
    // Keys must reach the board from launch, without a click: ask the window manager to activate the
    // window, and without one (a bare X server) set the input focus directly once the window is mapped.
    SDL_RaiseWindow(window_);
    if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) != 0) SDL_SetWindowInputFocus(window_);
}

void VellamoorApp::handleEvent(const SDL_Event& event) {
    switch (router_->route(event)) {
        case VellamoorEventRouter::Outcome::quit: askedToQuit(); break;
        case VellamoorEventRouter::Outcome::windowGone:
            if (!windowGone_) windowDestroyed();
            break;
        case VellamoorEventRouter::Outcome::resized:
            updateViewSize();
            stage_->setNeedsDisplay();
            break;
        case VellamoorEventRouter::Outcome::exposed:
            stage_->setNeedsDisplay();
            if (!focusTaken_) {
                focusTaken_ = true;
                takeKeyboardFocus();
            }
            break;
        case VellamoorEventRouter::Outcome::none: break;
    }
}
