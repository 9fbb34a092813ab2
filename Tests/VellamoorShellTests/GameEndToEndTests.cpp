// The real game binary on a private X server: its window appears with the game's title and minimum
// size, a Space press (sent through XTest, without clicking the window first) throws the dice, and
// once the totem has moved the HUD read back from a screenshot shows the next player's turn; closing
// the window through the window-manager protocol ends the process with exit code 0. Without a display it
// exits at once with status 1; under a file size limit it goes on.
#include "ShellTestSupport.hpp"
#include "Support/ScratchFolder.hpp"
#include "Support/TextReading.hpp"
#include "Support/TreeSnapshot.hpp"
#include "Vellamoor/Main/VellamoorApp.hpp"

#include "DrumveilAssetIO/RealismQA/KivRealismQARecords.hpp"
#include "DrumveilCreatorStudio/Capture/KivCreatorStudioOverlayV1045.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Files/FileSizeSignal.hpp"
#include "Platform/Core/Image.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/MainQueue.hpp"
#include "Platform/Draw2D/ViewHost.hpp"
#include "Platform/Video/RecordingLeftovers.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

using testsupport::editsToFind;
using testsupport::normalisedForReading;

// One misread letter in eight is tolerated (a glyph beside an icon, a dot read as a letter).
bool reads(const std::string& recognised, const std::string& text) {
    const std::string wanted = normalisedForReading(text);
    return editsToFind(wanted, normalisedForReading(recognised)) <= wanted.size() / 8;
}

// Exactly, after normalising: for the player's number, where one misread glyph is the whole difference.
bool readsExactly(const std::string& recognised, const std::string& text) {
    return normalisedForReading(recognised).find(normalisedForReading(text)) != std::string::npos;
}

// The window's pixels as luma (the brightest channel), `width` × `height`.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> luma;
};

std::optional<Shot> screenshot(Display* display, Window window) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    Shot shot{attributes.width, attributes.height, {}};
    shot.luma.resize(static_cast<size_t>(shot.width) * shot.height);
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        if (mask == 0) return 0ul;
        int shift = 0;
        while (((mask >> shift) & 1ul) == 0) ++shift;
        return ((pixel & mask) >> shift) * 255ul / (mask >> shift);
    };
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            shot.luma[static_cast<size_t>(y) * shot.width + x] = static_cast<uint8_t>(
                std::max({channel(pixel, image->red_mask), channel(pixel, image->green_mask), channel(pixel, image->blue_mask)}));
        }
    }
    XDestroyImage(image);
    return shot;
}

// Recognised text of rows [top, bottom) of the shot, doubled in size (the window's text is small for
// the recogniser).
std::string recogniseBand(tesseract::TessBaseAPI& ocr, const Shot& shot, int top, int bottom) {
    return testsupport::recogniseLumaBand(ocr, shot.luma, shot.width, top, bottom, 2);
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The game process (the built game, or `program`); killed if a test leaves it running. What it prints goes
// to two files of its own.
class GameProcess {
public:
    explicit GameProcess(std::string program = VELLAM_GAME_BINARY) : program_(std::move(program)) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vellamoor-console-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    }

    // What the game wrote to standard output and standard error so far.
    std::string standardOutput() const { return fileText(folder_ / "stdout"); }
    std::string standardError() const { return fileText(folder_ / "stderr"); }

    // Starts the game with this process's environment, the given variables set on top and the `unset`
    // ones left out, and the given command-line arguments; SIGXFSZ at its default, as a shell starts it.
    // With `fileSizeLimitBlocks`, as a user starts it after `ulimit -f <blocks>` (512-byte blocks).
    bool start(const std::vector<std::pair<std::string, std::string>>& extraEnvironment,
               const std::vector<std::string>& arguments = {}, const std::vector<std::string>& unset = {},
               std::optional<int> fileSizeLimitBlocks = std::nullopt) {
        if (folder_.empty()) return false;
        std::vector<std::string> args{program_};
        if (fileSizeLimitBlocks) {
            // The shell's "$@" is the game and its arguments.
            args = {"/bin/sh", "-c", "ulimit -f " + std::to_string(*fileSizeLimitBlocks) + " && exec \"$@\"", "sh", program_};
        }
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const bool replaced = std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
                                              [&](const auto& kv) { return entry.starts_with(kv.first + "="); }) ||
                                  std::any_of(unset.begin(), unset.end(), [&](const std::string& name) { return entry.starts_with(name + "="); });
            if (!replaced) environment.push_back(entry);
        }
        for (const auto& [name, value] : extraEnvironment) environment.push_back(name + "=" + value);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const std::string out = folder_ / "stdout", err = folder_ / "stderr";
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        plat::startWithFileSizeSignalDefault(attributes);
        const bool started = posix_spawn(&pid_, argv[0], &files, &attributes, argv.data(), envp.data()) == 0;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&files);
        return started;
    }
    // The exit status once the process has ended within `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        std::optional<int> result;
        shelltest::waitFor(limit, 100ms, [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
            pid_ = 0;
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        });
        return result;
    }
    // Asks the game to end, as closing its window would (SDL turns SIGTERM into a quit).
    void terminate() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    // Ctrl-C in its terminal.
    void interrupt() {
        if (pid_ > 0) kill(pid_, SIGINT);
    }
    bool running() {
        int status = 0;
        return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
    }
    ~GameProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::string program_;
    pid_t pid_ = 0;
    std::filesystem::path folder_;
};

void press(Display* display, KeySym key) {
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

// A press and release of the first button at the window's point (x, y), as a user's click.
void click(Display* display, Window window, plat::draw2d::Point at) {
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), static_cast<int>(std::lround(at.x)),
                          static_cast<int>(std::lround(at.y)), &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(100ms);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(100ms);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

// The window's pixels in `area` (window points at scale 1), red, green and blue.
struct Patch {
    int width = 0, height = 0;
    std::vector<std::array<uint8_t, 3>> rgb;
    bool operator==(const Patch&) const = default;
    // The share of the pixels of its first `columns` columns that are the red of a running recording's
    // capsule.
    double redShare(int columns) const {
        int red = 0, all = 0;
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < std::min(columns, width); ++column, ++all) {
                const auto& p = rgb[size_t(row) * size_t(width) + size_t(column)];
                if (p[0] > 150 && p[1] < 120 && p[2] < 120) ++red;
            }
        }
        return all == 0 ? 0.0 : double(red) / double(all);
    }
};

std::optional<Patch> grab(Display* display, Window window, const plat::draw2d::Rect& area) {
    const int x = static_cast<int>(std::floor(area.x)), y = static_cast<int>(std::floor(area.y));
    const int width = static_cast<int>(std::ceil(area.maxX())) - x, height = static_cast<int>(std::ceil(area.maxY())) - y;
    XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    Patch patch{width, height, {}};
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        if (mask == 0) return uint8_t(0);
        int shift = 0;
        while (((mask >> shift) & 1ul) == 0) ++shift;
        return static_cast<uint8_t>(((pixel & mask) >> shift) * 255ul / (mask >> shift));
    };
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            patch.rgb.push_back({channel(pixel, image->red_mask), channel(pixel, image->green_mask), channel(pixel, image->blue_mask)});
        }
    }
    XDestroyImage(image);
    return patch;
}

// What the recogniser reads in the patch, magnified three times.
std::string recognisePatch(tesseract::TessBaseAPI& ocr, const Patch& patch) {
    std::vector<uint8_t> luma;
    for (const auto& p : patch.rgb) luma.push_back(std::max({p[0], p[1], p[2]}));
    return testsupport::recogniseLumaBand(ocr, luma, patch.width, 0, patch.height, 3);
}

// Where the creator overlay puts its pill's expand button and, expanded, its REC capsule in a window of
// this size (points at scale 1): laid out by the overlay itself, as the game lays it out.
struct PillControls {
    plat::draw2d::Rect expand, record;
};

PillControls pillControls(double width, double height) {
    using Overlay = KivCreatorStudioOverlayModifierV1045;
    plat::MainQueue queue;
    KivCreatorStudioSourcesV1045 sources;
    sources.microphone = [] { return std::unique_ptr<plat::AudioInput>(); };
    sources.mainQueue = &queue;
    Overlay overlay(std::make_unique<KivCreatorStudioControllerV1045>(sources), queue,
                    [](const std::string&, const std::string&, const std::string&, const plat::Image*, const std::filesystem::path&) {
                        return std::optional<KivViralClipReceiptV1030>();
                    });
    plat::draw2d::ViewHost host([&] { return overlay.body(plat::draw2d::emptyView()); }, {width, height});
    PillControls controls;
    if (const auto expand = host.control(Overlay::kExpandKey)) controls.expand = expand->frame;
    overlay.studio().setToolbarExpanded(true);
    host.invalidate();
    if (const auto record = host.control(Overlay::kRecordKey)) controls.record = record->frame;
    return controls;
}

void askToClose(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// The machines the game meets: one whose Vulkan device draws the board (lavapipe here), and one with
// no Vulkan driver at all, where the window shows the HUD over an empty stage and the match still runs.
// Neither has a sound card. The game's console carries only its own one-line reasons.
struct Machine {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string standardError;
};

void PrintTo(const Machine& machine, std::ostream* out) { *out << machine.name; }

class GameEndToEnd : public ::testing::TestWithParam<Machine> {};

TEST_P(GameEndToEnd, SpaceThrowsTheDiceAndTheHudPassesTheTurnThenTheWindowClosesCleanly) {
    shelltest::PrivateDisplay display;
    if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed";
    tesseract::TessBaseAPI ocr;
    if (ocr.Init(nullptr, "eng") != 0) GTEST_SKIP() << "Tesseract's English data is not installed";
    ocr.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    shelltest::XConnection x(display.name());
    ASSERT_NE(x.get(), nullptr);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(x.get(), &eventBase, &errorBase, &major, &minor)) << "the X server has no XTest";

    // Telemetry stays off the network. Sound goes nowhere: ALSA is asked for a card that does not exist
    // (and SDL held to ALSA, which a sound server would otherwise stand in for).
    auto environment = GetParam().environment;
    environment.emplace_back("KVTM_TEST_MODE", "1");
    environment.emplace_back("SDL_AUDIODRIVER", "alsa");
    environment.emplace_back("ALSA_CARD", "VellamoorNoSuchCard");
    // No session bus to autolaunch: libdbus would fork a helper from this sanitized, threaded process,
    // and the child can hang on the allocator's lock before it execs.
    environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vellamoor-test-bus");
    GameProcess game;
    ASSERT_TRUE(game.start(environment));

    const std::string title = "Vellamoor: Living Jungle Board";
    std::optional<Window> window;
    ASSERT_TRUE(shelltest::waitFor(300s, 250ms, [&] {
        window = x.findTopLevel(title);
        return window.has_value() || !game.running();
    }));
    ASSERT_TRUE(window.has_value()) << "the game ended before its window appeared";
    EXPECT_EQ(x.minimumSize(*window), (std::optional<std::pair<int, int>>(std::pair(1160, 740))));

    // The HUD's header band (banner) and dock band (roll button), in window points at scale 1.
    struct Reading {
        std::string banner, dock;
    };
    const auto read = [&]() -> std::optional<Reading> {
        const auto shot = screenshot(x.get(), *window);
        if (!shot) return std::nullopt;
        return Reading{recogniseBand(ocr, *shot, 0, 190), recogniseBand(ocr, *shot, shot->height - 130, shot->height)};
    };
    const auto transcript = [](const std::optional<Reading>& r) {
        return r ? "\nheader band:\n" + r->banner + "\ndock band:\n" + r->dock : std::string("\n(no screenshot)");
    };

    // The opening match: two players at the table, the first to throw.
    std::optional<Reading> before;
    const bool opened = shelltest::waitFor(300s, 1s, [&] {
        before = read();
        return (before && reads(before->banner, "PLAYER 1'S TURN · ROLL THE CARVED DIE") &&
                readsExactly(before->banner, "1'S TURN") && reads(before->dock, "PLAYER 1'S TURN · ROLL DIE") &&
                readsExactly(before->dock, "1'S TURN")) ||
               !game.running();
    });
    ASSERT_TRUE(opened && game.running()) << "the opening HUD was not read" << transcript(before);

    // The window holds the keyboard from launch: no click before the key.
    press(x.get(), XK_space);

    // The die settles, the totem walks, and the turn passes: the banner and the roll button name the
    // second player, and the opening banner is gone.
    std::optional<Reading> after;
    const bool passed = shelltest::waitFor(600s, 1s, [&] {
        after = read();
        return (after && reads(after->banner, "PLAYER 2'S TURN · ROLL DIE (STEP") &&
                readsExactly(after->banner, "2'S TURN") && reads(after->dock, "PLAYER 2'S TURN · ROLL DIE") &&
                readsExactly(after->dock, "2'S TURN")) ||
               !game.running();
    });
    ASSERT_TRUE(passed && game.running()) << "the turn did not pass to player 2" << transcript(after);
    EXPECT_FALSE(reads(after->banner, "ROLL THE CARVED DIE")) << transcript(after);
    EXPECT_FALSE(readsExactly(after->dock, "1'S TURN")) << transcript(after);

    askToClose(x.get(), *window);
    const auto exitCode = game.waitForExit(120s);
    ASSERT_TRUE(exitCode.has_value()) << "the game did not end after its window was closed";
    EXPECT_EQ(*exitCode, 0);
    EXPECT_EQ(game.standardOutput(), "");
    EXPECT_EQ(game.standardError(), GetParam().standardError);
    ocr.End();
}

// Another X client destroys the game's window while it draws (as `xdotool windowclose` does: no close is
// asked for, and the game's next draw meets a window that is gone): the game ends as a close ends it, with
// exit code 0, and no X error (Xlib's "BadDrawable" end with status 1) on its console.
TEST_P(GameEndToEnd, AWindowDestroyedByAnotherClientEndsTheGameAsACloseDoes) {
    shelltest::PrivateDisplay display;
    if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed";
    shelltest::XConnection x(display.name());
    ASSERT_NE(x.get(), nullptr);
    auto environment = GetParam().environment;
    environment.emplace_back("KVTM_TEST_MODE", "1");
    environment.emplace_back("SDL_AUDIODRIVER", "alsa");
    environment.emplace_back("ALSA_CARD", "VellamoorNoSuchCard");
    environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vellamoor-test-bus");
    GameProcess game;
    ASSERT_TRUE(game.start(environment));
    std::optional<Window> window;
    ASSERT_TRUE(shelltest::waitFor(300s, 250ms, [&] {
        window = x.findTopLevel("Vellamoor: Living Jungle Board");
        return window.has_value() || !game.running();
    }));
    ASSERT_TRUE(window.has_value()) << "the game ended before its window appeared\n" << game.standardError();
    // The game draws into it: the HUD is on the window (more than a plain backdrop).
    ASSERT_TRUE(shelltest::waitFor(300s, 250ms, [&] {
        const auto shot = screenshot(x.get(), *window);
        if (!shot) return !game.running();
        const auto [low, high] = std::minmax_element(shot->luma.begin(), shot->luma.end());
        return *high - *low > 100 || !game.running();
    }));
    ASSERT_TRUE(game.running()) << game.standardError();

    XDestroyWindow(x.get(), *window);
    XSync(x.get(), False);
    const auto exitCode = game.waitForExit(120s);
    ASSERT_TRUE(exitCode.has_value()) << "the game did not end after its window was destroyed";
    EXPECT_EQ(*exitCode, 0);
    EXPECT_EQ(game.standardOutput(), "");
    EXPECT_EQ(game.standardError(), GetParam().standardError);
}

// "--live-device-qa" on lavapipe: shortly after start the game renders its 24 full-size frames, audits
// the last one with the English HUD over it, writes the frame and the scorecard into the QA folder of
// the user's documents and prints one summary line, its only output. lavapipe's frame rate fails the
// gate; the check still completes.
TEST(GameLiveDeviceQA, PrintsOneSummaryLineAndWritesTheFrameAndTheScorecard) {
    shelltest::PrivateDisplay display;
    if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed";
    const vellamtest::ScratchFolder homeFolder("vellamoor-qa-home");
    ASSERT_FALSE(homeFolder.path().empty());
    const std::filesystem::path& home = homeFolder.path();

    GameProcess game;
    ASSERT_TRUE(game.start({{"HOME", home.string()},
                            {"XDG_CONFIG_HOME", (home / ".config").string()},
                            {"KVTM_TEST_MODE", "1"},
                            {"SDL_AUDIODRIVER", "alsa"},
                            {"ALSA_CARD", "VellamoorNoSuchCard"},
                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vellamoor-test-bus"}},
                           {"--live-device-qa"}));
    ASSERT_TRUE(shelltest::waitFor(900s, 500ms, [&] {
        return game.standardOutput().find('\n') != std::string::npos || !game.running();
    }));
    const std::string printed = game.standardOutput();
    game.terminate();
    const auto exitCode = game.waitForExit(120s);
    ASSERT_TRUE(exitCode.has_value()) << "the game did not end when asked";
    EXPECT_EQ(*exitCode, 0);
    EXPECT_EQ(game.standardError(), "");

    // One line (its number formats are the bridge's tests'), the same the scorecard keeps.
    ASSERT_TRUE(printed.starts_with("LIVE_DEVICE_QA_SUMMARY: [Vellamoor] ")) << printed;
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
    for (const char* part : {" FPS (", ") | Blowout=", "% | Detail=", " | OCR(overlaps=", ") | Anat=CLEAN -> "}) {
        EXPECT_NE(printed.find(part), std::string::npos) << part << " in " << printed;
    }

    const std::filesystem::path folder = home / "Documents" / "DrumveilRealismQA";
    const auto frame = plat::readPNG(folder / "kiv_live_device_realism_frame.png");
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, 2266);
    EXPECT_EQ(frame->height, 1488);
    const auto card = liveDeviceScorecardFromJSON(plat::parseJson(fileText(folder / "kiv_live_device_realism_report.json")));
    EXPECT_EQ("LIVE_DEVICE_QA_SUMMARY: " + card.summaryLine + "\n", printed);
    EXPECT_GT(card.telemetry.physicalFootprintMB, 0.0);
    EXPECT_FALSE(card.telemetry.deviceModel.empty());
    EXPECT_FALSE(card.telemetry.osVersion.empty());
    EXPECT_TRUE(card.photorealReport.passed) << card.summaryLine;
    EXPECT_TRUE(card.ocrReport.passed) << card.summaryLine;
}

// The game installed without its board's meshes (its share/vellamoor/JungleVault gone, or holding only an
// archive that does not read): the window opens over ground and sky, and the stage says in one line that
// the board's meshes are missing; standard error says where they were looked for. The match still runs,
// and a close ends it with status 0.
TEST(GameWithoutItsBoardMeshes, SaysSoOnTheStageAndOnStandardError) {
    shelltest::PrivateDisplay display;
    if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed";
    tesseract::TessBaseAPI ocr;
    if (ocr.Init(nullptr, "eng") != 0) GTEST_SKIP() << "Tesseract's English data is not installed";
    ocr.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    shelltest::XConnection x(display.name());
    ASSERT_NE(x.get(), nullptr);
    const vellamtest::ScratchFolder scratch("vellamoor-meshless");
    ASSERT_FALSE(scratch.path().empty());
    // An installation: the game in bin (the same file, linked), its landmarks in share/vellamoor.
    const std::filesystem::path prefix = scratch / "prefix", share = prefix / "share" / "vellamoor", jungle = share / "JungleVault";
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(share);
    std::filesystem::copy(std::filesystem::path(VELLAM_BINARY_DIR) / "Resources" / "GoldenVaultPack", share / "GoldenVaultPack",
                          std::filesystem::copy_options::recursive);
    const std::filesystem::path game = prefix / "bin" / "vellamoor";
    std::error_code linkError;
    std::filesystem::create_hard_link(VELLAM_GAME_BINARY, game, linkError);
    if (linkError) std::filesystem::copy_file(VELLAM_GAME_BINARY, game);

    const std::string lineEnd = "); the board is not drawn (the HUD and the match still run)\n";
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string standardError;
    } cases[] = {
        {"no mesh folder", [] {},
         "Vellamoor: the board's meshes are missing (cannot open the folder " + jungle.string() + ": No such file or directory" + lineEnd},
        {"an archive that does not read, and no mesh beside it",
         [&] { plat::writeFileAtomically(jungle / "JungleRelicVault.dvpak", std::string_view("not a pack archive")); },
         "Vellamoor: the board's meshes are missing (15 of the board's 15 meshes cannot be loaded from " + jungle.string() +
             ": Vellam_ZigguratTile_V1.dvmesh is missing; "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(jungle);
        c.arrange();
        const auto installedBefore = vellamtest::treeSnapshot(share);
        GameProcess process(game.string());
        ASSERT_TRUE(process.start({{"KVTM_TEST_MODE", "1"},
                                   {"SDL_AUDIODRIVER", "alsa"},
                                   {"ALSA_CARD", "VellamoorNoSuchCard"},
                                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vellamoor-test-bus"}}));
        std::optional<Window> window;
        ASSERT_TRUE(shelltest::waitFor(300s, 250ms, [&] {
            window = x.findTopLevel("Vellamoor: Living Jungle Board");
            return window.has_value() || !process.running();
        }));
        ASSERT_TRUE(window.has_value()) << "the game ended before its window appeared\n" << process.standardError();

        // The stage between the HUD's header and dock carries the line.
        std::string stage;
        const bool said = shelltest::waitFor(300s, 1s, [&] {
            const auto shot = screenshot(x.get(), *window);
            // Light letters on the notice's veil over the bright sand.
            stage = shot ? testsupport::recogniseLumaBand(ocr, shot->luma, shot->width, 190, shot->height - 130, 2, 30) : std::string();
            return reads(stage, "The board's meshes are missing: the board cannot be drawn") || !process.running();
        });
        EXPECT_TRUE(said && process.running()) << "the stage did not say so; it read:\n" << stage;

        askToClose(x.get(), *window);
        const auto exitCode = process.waitForExit(120s);
        ASSERT_TRUE(exitCode.has_value()) << "the game did not end after its window was closed";
        EXPECT_EQ(*exitCode, 0);
        EXPECT_EQ(process.standardOutput(), "");
        // One line, the game's own, naming the folder it looked in.
        const std::string printed = process.standardError();
        EXPECT_TRUE(printed.starts_with(c.standardError)) << printed;
        EXPECT_TRUE(printed.ends_with(lineEnd)) << printed;
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        // The installation is only read: no folder made, no archive packed or replaced.
        EXPECT_EQ(vellamtest::treeSnapshot(share), installedBefore);
    }
    ocr.End();
}

// Started under a user's file size limit far below what the libraries it starts with grow files to (the
// sound library's 64 MiB shared-memory pool, the GPU driver's 1.3 MB shader-cache index in a fresh cache,
// the game's own 285 kB mesh archive), the game opens its window and goes on: those writes fail, each is
// left undone, and the game ends with status 0 when asked. Sound is tried as on a desktop, through the
// sound server's library first (its server named where none listens), then ALSA, with no card either way.
TEST(GameUnderAFileSizeLimit, OpensItsWindowGoesOnAndEndsWithStatusZero) {
    shelltest::PrivateDisplay display;
    if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed";
    shelltest::XConnection x(display.name());
    ASSERT_NE(x.get(), nullptr);
    const vellamtest::ScratchFolder homeFolder("vellamoor-limit-home");
    ASSERT_FALSE(homeFolder.path().empty());
    const std::filesystem::path& home = homeFolder.path();

    constexpr int kBlocks = 100;  // 50 kB
    GameProcess game;
    ASSERT_TRUE(game.start({{"DISPLAY", display.name()},
                            {"HOME", home.string()},
                            {"XDG_CONFIG_HOME", (home / ".config").string()},
                            {"XDG_DATA_HOME", (home / ".local/share").string()},
                            {"XDG_CACHE_HOME", (home / ".cache").string()},
                            {"KVTM_TEST_MODE", "1"},
                            {"SDL_AUDIODRIVER", "pulseaudio,alsa"},
                            {"PULSE_SERVER", "unix:/nonexistent/vellamoor-test-pulse"},
                            {"ALSA_CARD", "VellamoorNoSuchCard"},
                            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vellamoor-test-bus"}},
                           {}, {}, kBlocks));
    std::optional<Window> window;
    ASSERT_TRUE(shelltest::waitFor(300s, 250ms, [&] {
        window = x.findTopLevel("Vellamoor: Living Jungle Board");
        return window.has_value() || !game.running();
    }));
    ASSERT_TRUE(window.has_value()) << "the game ended before its window appeared\n" << game.standardError();
    // A while of play: the board is drawn and its sound mixed all along.
    std::this_thread::sleep_for(5s);
    ASSERT_TRUE(game.running()) << game.standardError();

    askToClose(x.get(), *window);
    const auto exitCode = game.waitForExit(120s);
    ASSERT_TRUE(exitCode.has_value()) << "the game did not end after its window was closed";
    EXPECT_EQ(*exitCode, 0) << game.standardError();
    EXPECT_EQ(game.standardOutput(), "");
    // The game says nothing; the sound library says, once for each device it was asked to open, that its
    // shared memory could not be had.
    std::istringstream lines(game.standardError());
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line, "ftruncate() failed: File too large");
    // Nothing of a failed write is left in the user's folders.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// Without a display (none named, one named that no server holds, a video driver SDL does not have, or
// SDL's offscreen or dummy driver chosen) the game would run on with no window anyone can see: it says
// so in one line, naming what it tried, and exits with status 1 at once. That line is all its console
// shows: the display libraries' own reports (Wayland's about a missing XDG_RUNTIME_DIR, met where no
// user session runs) stay off it. Every run of several: an exit that waited on the GPU driver's
// start-up hung in some.
TEST(GameWithoutDisplay, SaysSoAndExitsWithStatusOne) {
    // A display that works, to show that a driver SDL lacks is blamed and not the display.
    shelltest::PrivateDisplay working;
    if (!working.ready()) GTEST_SKIP() << "Xvfb is not installed";
    // Each line names what was tried: the display named, or the driver chosen.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> environment;
        const char* named;
        std::vector<std::string> unset = {};
    } cases[] = {
        {"no display named", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, "(set DISPLAY"},
        {"no display and no user session", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, "(set DISPLAY", {"XDG_RUNTIME_DIR"}},
        {"a display no server holds", {{"DISPLAY", ":7391"}, {"WAYLAND_DISPLAY", ""}}, " DISPLAY=:7391"},
        {"a Wayland display without its socket's folder", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-9"}},
         " WAYLAND_DISPLAY=wayland-9 (no XDG_RUNTIME_DIR folder for its socket)", {"XDG_RUNTIME_DIR"}},
        {"a driver SDL lacks, on a working display", {{"SDL_VIDEODRIVER", "bogus"}, {"DISPLAY", working.name()}},
         "cannot use the video driver SDL_VIDEODRIVER=bogus: "},
        {"a driver SDL has, whose display no server holds", {{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", ":7391"}},
         "cannot open the display DISPLAY=:7391 with the video driver SDL_VIDEODRIVER=x11: "},
        {"offscreen driver", {{"SDL_VIDEODRIVER", "offscreen"}}, "(SDL_VIDEODRIVER=offscreen"},
        {"dummy driver", {{"SDL_VIDEODRIVER", "dummy"}}, "(SDL_VIDEODRIVER=dummy"},
    };
    constexpr int kRuns = 4;
    for (const auto& c : cases) {
        for (int run = 1; run <= kRuns; ++run) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
            GameProcess game;
            auto environment = c.environment;
            environment.emplace_back("KVTM_TEST_MODE", "1");
            environment.emplace_back("SDL_AUDIODRIVER", "dummy");
            ASSERT_TRUE(game.start(environment, {}, c.unset));
            const auto exitCode = game.waitForExit(60s);
            ASSERT_TRUE(exitCode.has_value()) << "the game did not end without a display";
            EXPECT_EQ(*exitCode, 1);
            // One line, the game's own.
            const std::string printed = game.standardError();
            EXPECT_TRUE(printed.starts_with("Vellamoor: ")) << printed;
            EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
            EXPECT_TRUE(printed.starts_with("Vellamoor: no display") || printed.starts_with("Vellamoor: cannot ")) << printed;
            EXPECT_NE(printed.find(c.named), std::string::npos) << printed;
        }
    }
    const struct {
        const char* driver;
        const char* display;
        const char* wayland;
        const char* runtimeDir;
        std::string_view line;
    } lines[] = {
        {nullptr, nullptr, nullptr, nullptr, "Vellamoor: no display to show the board on (set DISPLAY, or start it with scripts/run)"},
        {"", "", "", "", "Vellamoor: no display to show the board on (set DISPLAY, or start it with scripts/run)"},
        {nullptr, ":7391", nullptr, nullptr,
         "Vellamoor: no display to show the board on (cannot open DISPLAY=:7391; start it with scripts/run)"},
        {"x11", ":7391", "wayland-9", "/run/user/1000",
         "Vellamoor: no display to show the board on (cannot open DISPLAY=:7391 or WAYLAND_DISPLAY=wayland-9; start it with scripts/run)"},
        {nullptr, nullptr, "wayland-9", nullptr,
         "Vellamoor: no display to show the board on (cannot open WAYLAND_DISPLAY=wayland-9 (no XDG_RUNTIME_DIR folder for its "
         "socket); start it with scripts/run)"},
        {nullptr, nullptr, "wayland-9", "run/user/1000",  // a relative folder is not looked in
         "Vellamoor: no display to show the board on (cannot open WAYLAND_DISPLAY=wayland-9 (no XDG_RUNTIME_DIR folder for its "
         "socket); start it with scripts/run)"},
        {nullptr, nullptr, "/run/user/1000/wayland-9", nullptr,  // a full path needs no folder
         "Vellamoor: no display to show the board on (cannot open WAYLAND_DISPLAY=/run/user/1000/wayland-9; start it with scripts/run)"},
        {"offscreen", ":0", nullptr, nullptr, "Vellamoor: no display to show the board on (SDL_VIDEODRIVER=offscreen shows none)"},
        {nullptr, ":1\n\x1b[2J", nullptr, nullptr,  // outside bytes are shown escaped, on one line
         "Vellamoor: no display to show the board on (cannot open DISPLAY=:1\\x0A\\x1B[2J; start it with scripts/run)"},
    };
    for (const auto& l : lines) EXPECT_EQ(VellamoorApp::noDisplayLine(l.driver, l.display, l.wayland, l.runtimeDir), l.line);
    // When SDL's video does not start: a driver SDL lacks is named as the fault; with one it has, only the
    // displays that driver opens are named; with none chosen, every display named.
    const struct {
        const char* driver;
        const char* display;
        const char* wayland;
        const char* runtimeDir;
        std::string_view why;
        std::string_view line;
    } failures[] = {
        {"bogus", ":57", nullptr, "/run/user/1000", "bogus not available",
         "Vellamoor: cannot use the video driver SDL_VIDEODRIVER=bogus: bogus not available"},
        {"bogus,also-bogus", ":57", "wayland-1", "/run/user/1000", "bogus,also-bogus not available",
         "Vellamoor: cannot use the video driver SDL_VIDEODRIVER=bogus,also-bogus: bogus,also-bogus not available"},
        {"x11", ":7391", "wayland-1", "/run/user/1000", "x11 not available",
         "Vellamoor: cannot open the display DISPLAY=:7391 with the video driver SDL_VIDEODRIVER=x11: x11 not available"},
        {"bogus,X11", ":7391", nullptr, nullptr, "bogus,X11 not available",
         "Vellamoor: cannot open the display DISPLAY=:7391 with the video driver SDL_VIDEODRIVER=bogus,X11: bogus,X11 not available"},
        {"wayland", ":57", "wayland-9", nullptr, "wayland not available",
         "Vellamoor: cannot open the display WAYLAND_DISPLAY=wayland-9 (no XDG_RUNTIME_DIR folder for its socket) with the "
         "video driver SDL_VIDEODRIVER=wayland: wayland not available"},
        {"wayland", ":57", nullptr, "/run/user/1000", "wayland not available",
         "Vellamoor: cannot open the display with the video driver SDL_VIDEODRIVER=wayland: wayland not available"},
        {nullptr, ":7391", "wayland-9", "/run/user/1000", "No available video device",
         "Vellamoor: cannot open the display DISPLAY=:7391 or WAYLAND_DISPLAY=wayland-9: No available video device"},
        {"", nullptr, nullptr, nullptr, "No available video device", "Vellamoor: cannot open the display: No available video device"},
    };
    for (const auto& f : failures) {
        EXPECT_EQ(VellamoorApp::cannotOpenDisplayLine(f.driver, f.display, f.wayland, f.runtimeDir, f.why), f.line);
    }
    EXPECT_TRUE(VellamoorApp::showsNothing(nullptr));
    EXPECT_FALSE(VellamoorApp::showsNothing("x11"));
    EXPECT_FALSE(VellamoorApp::showsNothing("wayland"));
}

// How the game is asked to end: its window's close (as a window manager asks), Ctrl-C or SIGTERM in the
// terminal, or its window destroyed by another program (`xdotool windowclose`).
enum class Ending { close, interrupt, terminate, destroy };

// A recording runs on a machine whose disk is slow to finish saving it (a preloaded library holds the
// sync before the file's move to its name, or the folder's sync after it, for a minute); the game is
// asked to end, which saves the recording first, and asked again while that save runs: the second ask
// ends the game at once, well before the save could end, and its one line on standard error says where
// the recording stands on disk as the game has left it: still hidden, for the next start's look, or
// saved under its name. From the first ask on, the REC capsule says "SAVING…" on grey, never a red
// "STOP" with its time running: the first frame the game draws after it says so, and frames drawn
// before it are not shown after it.
TEST(GameRecordingEnd, AskedAgainWhileTheRecordingSavesTheGameEndsAtOnceAndSaysWhatStandsOnDisk) {
    shelltest::PrivateDisplay display;
    if (!display.ready()) GTEST_SKIP() << "Xvfb is not installed";
    tesseract::TessBaseAPI ocr;
    if (ocr.Init(nullptr, "eng") != 0) GTEST_SKIP() << "Tesseract's English data is not installed";
    ocr.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    shelltest::XConnection x(display.name());
    ASSERT_NE(x.get(), nullptr);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(x.get(), &eventBase, &errorBase, &major, &minor)) << "the X server has no XTest";
    constexpr int kSaveHeldSeconds = 60;

    const struct {
        const char* name;
        Ending first, second;
        const char* heldAt;  // before-move: the file stays hidden; after-move: it stands under its name
        std::chrono::milliseconds gap;  // before-move: from the first ask to the second
    } cases[] = {
        {"closed twice, 0.35 s apart, while the file is hidden", Ending::close, Ending::close, "before-move", 350ms},
        {"closed twice once the file stands under its name", Ending::close, Ending::close, "after-move", {}},
        // Both before the game's next frame reads them: two asks all the same.
        {"Ctrl-C, then SIGTERM at once, while the file is hidden", Ending::interrupt, Ending::terminate, "before-move", 0ms},
        {"destroyed by another program, then Ctrl-C once the file stands under its name", Ending::destroy, Ending::interrupt, "after-move", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vellamtest::ScratchFolder homeFolder("vellamoor-save-home");
        ASSERT_FALSE(homeFolder.path().empty());
        const std::filesystem::path& home = homeFolder.path();
        const std::filesystem::path clips = home / "Videos" / "DrumveilClips";
        const char* asan = std::getenv("ASAN_OPTIONS");
        GameProcess game;
        ASSERT_TRUE(game.start({{"DISPLAY", display.name()},
                                {"HOME", home.string()},
                                {"XDG_CONFIG_HOME", (home / ".config").string()},
                                {"XDG_DATA_HOME", (home / ".local/share").string()},
                                {"XDG_CACHE_HOME", (home / ".cache").string()},
                                {"KVTM_TEST_MODE", "1"},
                                {"SDL_AUDIODRIVER", "alsa"},
                                {"ALSA_CARD", "VellamoorNoSuchCard"},
                                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vellamoor-test-bus"},
                                {"LD_PRELOAD", VELLAM_SLOW_SAVE_MODULE},
                                {"VELLAM_SLOW_SAVE", c.heldAt},
                                {"VELLAM_SLOW_SAVE_SECONDS", std::to_string(kSaveHeldSeconds)},
                                // The preloaded library comes before the sanitizers' runtime.
                                {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}}));
        std::optional<Window> window;
        ASSERT_TRUE(shelltest::waitFor(300s, 250ms, [&] {
            window = x.findTopLevel("Vellamoor: Living Jungle Board");
            return window.has_value() || !game.running();
        }));
        ASSERT_TRUE(window.has_value()) << "the game ended before its window appeared\n" << game.standardError();
        XWindowAttributes attributes;
        ASSERT_NE(XGetWindowAttributes(x.get(), *window, &attributes), 0);
        const PillControls pill = pillControls(attributes.width, attributes.height);
        ASSERT_GT(pill.record.width, 0.0);
        // The REC capsule as laid out idle, and beside it room for the wider "STOP 00:00" and "SAVING…".
        plat::draw2d::Rect capsuleArea = pill.record;
        capsuleArea.width *= 3.0;
        const int capsuleColumns = static_cast<int>(std::floor(pill.record.width));
        const auto capsule = [&] { return grab(x.get(), *window, capsuleArea); };
        // The game draws, and the pill is there to press.
        ASSERT_TRUE(shelltest::waitFor(300s, 250ms, [&] {
            const auto shot = screenshot(x.get(), *window);
            if (!shot) return !game.running();
            const auto [low, high] = std::minmax_element(shot->luma.begin(), shot->luma.end());
            return *high - *low > 100 || !game.running();
        }));
        ASSERT_TRUE(game.running()) << game.standardError();

        // Open the pill, press REC: the capsule turns red.
        click(x.get(), *window, pill.expand.center());
        std::this_thread::sleep_for(1s);
        click(x.get(), *window, pill.record.center());
        ASSERT_TRUE(shelltest::waitFor(120s, 100ms, [&] {
            const auto recording = capsule();
            return (recording && recording->redShare(capsuleColumns) > 0.4) || !game.running();
        })) << "the recording did not start\n" << game.standardError();
        ASSERT_TRUE(game.running()) << game.standardError();
        // A few seconds recorded, the first fragment on disk.
        std::this_thread::sleep_for(2s);
        const auto inClips = [&] {
            std::vector<std::string> names;
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(clips, ec)) names.push_back(entry.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        };
        ASSERT_EQ(inClips().size(), 1u) << "the recording's file, hidden while it is written";

        const auto end = [&](Ending how) {
            switch (how) {
                case Ending::close: askToClose(x.get(), *window); break;
                case Ending::interrupt: game.interrupt(); break;
                case Ending::terminate: game.terminate(); break;
                case Ending::destroy:
                    XDestroyWindow(x.get(), *window);
                    XSync(x.get(), False);
                    break;
            }
        };
        const auto before = capsule();
        end(c.first);
        const auto firstAsked = std::chrono::steady_clock::now();
        const bool heldAfterMove = std::string_view(c.heldAt) == "after-move";
        if (heldAfterMove && c.first != Ending::destroy) {
            // The frames the window shows after the ask (the capsule's pixels change with each, the board
            // showing through its pill). The game reads asks between frames, and one it was putting on the
            // window as the ask came may still show a red STOP; from the next on the capsule says SAVING…
            // on grey, while the frames drawn before the ask, still on their way, are not shown.
            std::vector<Patch> shown;
            ASSERT_TRUE(shelltest::waitFor(30s, 5ms, [&] {
                const auto next = capsule();
                if (next && next != (shown.empty() ? before : std::optional<Patch>(shown.back()))) shown.push_back(*next);
                return shown.size() >= 3 || !game.running();
            })) << shown.size() << " frames shown after the ask";
            for (size_t frame = 1; frame < shown.size(); ++frame) {
                EXPECT_LT(shown[frame].redShare(capsuleColumns), 0.05)
                    << "frame " << frame << " after the ask is red (" << shown[frame].redShare(capsuleColumns) << ")";
            }
            const std::string read = recognisePatch(ocr, shown[1]);
            EXPECT_TRUE(reads(read, "SAVING")) << "the capsule read \"" << read << "\"";
            EXPECT_FALSE(reads(read, "STOP")) << "the capsule read \"" << read << "\"";
        }
        // Asked again after the row's gap, or, where the save is held after the move, once the file stands
        // under its name.
        if (heldAfterMove) {
            ASSERT_TRUE(shelltest::waitFor(60s, 20ms, [&] {
                const auto names = inClips();
                return std::any_of(names.begin(), names.end(), [](const std::string& n) { return !plat::isRecordingLeftoverName(n); });
            })) << "the recording never reached its name";
        } else {
            std::this_thread::sleep_until(firstAsked + c.gap);
        }
        ASSERT_TRUE(game.running()) << "the first ask ended the game while its save was held\n" << game.standardError();
        end(c.second);
        const auto secondAsked = std::chrono::steady_clock::now();
        // Well before the held save could end, and before the quit's own wait for it (30 s) runs out.
        const auto exitCode = game.waitForExit(20s);
        ASSERT_TRUE(exitCode.has_value()) << "the game did not end at the second ask";
        std::printf("[ %s ] ended %.2f s after the second ask\n", c.name,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - secondAsked).count());
        EXPECT_EQ(*exitCode, 0);

        // What the line says is what stands in the folder now that the game has gone.
        const std::vector<std::string> names = inClips();
        ASSERT_EQ(names.size(), 1u);
        const bool hidden = plat::isRecordingLeftoverName(names[0]);
        EXPECT_EQ(hidden, !heldAfterMove) << names[0];
        const std::string expected =
            hidden ? "Vellamoor: closed before the recording was saved: it stays, hidden, as " + names[0] + " in " + clips.string() +
                         ", and the next start saves it\n"
                   : "Vellamoor: closed as the recording was saved: it is saved as " + names[0] + " in " + clips.string() + "\n";
        EXPECT_EQ(game.standardError(), expected);
        EXPECT_EQ(game.standardOutput(), "");
    }
    ocr.End();
}

INSTANTIATE_TEST_SUITE_P(
    Machines, GameEndToEnd,
    ::testing::Values(Machine{"VulkanDevice", {}, ""},
                      Machine{"NoVulkanDriver",
                              {{"VK_ICD_FILENAMES", "/nonexistent/vellamoor-no-driver.json"},
                               {"VK_DRIVER_FILES", "/nonexistent/vellamoor-no-driver.json"},
                               {"VK_LOADER_LAYERS_DISABLE", "~all~"}},
                              "Vellamoor: no usable Vulkan device (no Vulkan instance: VK_ERROR_INCOMPATIBLE_DRIVER); the board is not drawn "
                              "(the HUD and the match still run)\n"}),
    [](const ::testing::TestParamInfo<Machine>& info) { return std::string(info.param.name); });

}  // namespace
