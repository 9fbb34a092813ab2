// What each SDL event of the window does: window notices become the loop's outcomes and lifecycle
// notices, keys and the wheel reach the session only from this window, the wheel keeps SDL's sign
// (flipped devices corrected), and motion drags the board only between press and release.
#include "VellamoorAppTests/CoopSheetServices.hpp"
#include "VellamoorSessionTests/SessionRig.hpp"

#include "Vellamoor/App/VellamoorRootView.hpp"
#include "Vellamoor/Main/VellamoorEventRouter.hpp"

#include "Platform/Core/AppLifecycle.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

// Last: Xlib's macros (None, Bool) would otherwise rename names in the headers above.
#include <SDL_syswm.h>

namespace {

using Outcome = VellamoorEventRouter::Outcome;

constexpr Uint32 kWindow = 7;
constexpr Uint32 kOtherWindow = 8;
constexpr unsigned long kXWindow = 0x2a00007;

SDL_Event windowEvent(SDL_WindowEventID id, Uint32 window = kWindow) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = window;
    e.window.event = static_cast<Uint8>(id);
    return e;
}

SDL_Event key(SDL_Scancode scancode, Uint32 window = kWindow) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = window;
    e.key.keysym.scancode = scancode;
    return e;
}

SDL_Event wheel(float preciseY, Uint32 direction, Uint32 window = kWindow) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = window;
    e.wheel.preciseY = preciseY;
    e.wheel.y = static_cast<Sint32>(preciseY);
    e.wheel.direction = direction;
    e.wheel.mouseX = 580;
    e.wheel.mouseY = 400;
    return e;
}

SDL_Event button(Uint32 type, Uint8 which, int x, int y, Uint32 ms) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = kWindow;
    e.button.button = which;
    e.button.x = x;
    e.button.y = y;
    e.button.timestamp = ms;
    return e;
}

SDL_Event motion(int x, int y, Uint32 ms) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = kWindow;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.timestamp = ms;
    return e;
}

class EventRouter : public ::testing::Test {
protected:
    void SetUp() override { root->setViewSize(1160, 740, 1.0); }

    // Declared in this order so the root view (and its session) goes before the rig's services.
    sessiontest::SessionRig rig;
    std::unique_ptr<VellamoorRootView> root = std::make_unique<VellamoorRootView>(std::move(rig.session));
    plat::AppLifecycle lifecycle;
    VellamoorEventRouter router{*root, kWindow, lifecycle, kXWindow};
};

// SDL's window-system events carry the X server's own: the game's window destroyed by another client
// (no close asked for) is the window gone; another window's destruction, or another event, is nothing.
TEST_F(EventRouter, TheWindowDestroyedUnderTheGameIsTheWindowGone) {
    const auto x11 = [](int type, unsigned long window) {
        auto message = std::make_unique<SDL_SysWMmsg>();
        SDL_VERSION(&message->version);
        message->subsystem = SDL_SYSWM_X11;
        XEvent& x = message->msg.x11.event;
        x = XEvent{};
        x.type = type;
        if (type == DestroyNotify) {
            x.xdestroywindow.window = window;
            x.xdestroywindow.event = window;
        } else {
            x.xany.window = window;
        }
        return message;
    };
    const struct {
        const char* name;
        std::unique_ptr<SDL_SysWMmsg> message;
        Outcome outcome;
    } cases[] = {
        {"the game's window destroyed", x11(DestroyNotify, kXWindow), Outcome::windowGone},
        {"another window destroyed", x11(DestroyNotify, kXWindow + 1), Outcome::none},
        {"the game's window unmapped", x11(UnmapNotify, kXWindow), Outcome::none},
        {"no message", nullptr, Outcome::none},
    };
    for (const auto& c : cases) {
        SDL_Event event{};
        event.type = SDL_SYSWMEVENT;
        event.syswm.msg = c.message.get();
        EXPECT_EQ(router.route(event), c.outcome) << c.name;
    }
    // A window that is no X window has no destruction to watch for.
    VellamoorEventRouter noX{*root, kWindow, lifecycle};
    SDL_Event event{};
    event.type = SDL_SYSWMEVENT;
    auto message = x11(DestroyNotify, 0);
    event.syswm.msg = message.get();
    EXPECT_EQ(noX.route(event), Outcome::none);
}

TEST_F(EventRouter, WindowNoticesBecomeOutcomesAndFocusLossIsAnnounced) {
    std::vector<plat::AppLifecycleEvent> announced;
    const auto token = lifecycle.observe([&](plat::AppLifecycleEvent e) { announced.push_back(e); });
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    const struct {
        const char* name;
        SDL_Event event;
        Outcome outcome;
        size_t resignations;
    } cases[] = {
        {"quit", quit, Outcome::quit, 0},
        {"close", windowEvent(SDL_WINDOWEVENT_CLOSE), Outcome::quit, 0},
        {"close of another window", windowEvent(SDL_WINDOWEVENT_CLOSE, kOtherWindow), Outcome::none, 0},
        {"size changed", windowEvent(SDL_WINDOWEVENT_SIZE_CHANGED), Outcome::resized, 0},
        {"exposed", windowEvent(SDL_WINDOWEVENT_EXPOSED), Outcome::exposed, 0},
        {"focus gained", windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED), Outcome::none, 0},
        {"focus lost", windowEvent(SDL_WINDOWEVENT_FOCUS_LOST), Outcome::none, 1},
        {"focus lost by another window", windowEvent(SDL_WINDOWEVENT_FOCUS_LOST, kOtherWindow), Outcome::none, 0},
    };
    for (const auto& c : cases) {
        announced.clear();
        EXPECT_EQ(router.route(c.event), c.outcome) << c.name;
        EXPECT_EQ(announced.size(), c.resignations) << c.name;
        for (const auto e : announced) EXPECT_EQ(e, plat::AppLifecycleEvent::didResignActive) << c.name;
    }
}

TEST_F(EventRouter, SpaceOnThisWindowThrowsTheDice) {
    VellamoorWorld& world = root->session().world();
    ASSERT_TRUE(world.turnPhase.is<VellamTurnPhase::AwaitingRoll>());
    router.route(key(SDL_SCANCODE_SPACE, kOtherWindow));
    EXPECT_TRUE(world.turnPhase.is<VellamTurnPhase::AwaitingRoll>());
    router.route(key(SDL_SCANCODE_SPACE));
    EXPECT_FALSE(world.turnPhase.is<VellamTurnPhase::AwaitingRoll>());
}

TEST(EventRouterText, TypedTextOfThisWindowReachesTheFieldBeingEdited) {
    roottest::CoopServices services;  // first: outlives the root view's sheet
    sessiontest::SessionRig rig;
    VellamoorRootView root(std::move(rig.session));
    root.setViewSize(1160, 740, 1.0);
    services.attach(root);
    plat::AppLifecycle lifecycle;
    VellamoorEventRouter router{root, kWindow, lifecycle};
    const auto typed = [](const char* text, Uint32 window = kWindow) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = window;
        std::snprintf(e.text.text, sizeof(e.text.text), "%s", text);
        return e;
    };

    root.openCoopSheet();
    router.route(typed("x"));
    EXPECT_EQ(root.coopSheet()->roomInput(), "NYC-6AVE") << "no field is being edited yet";
    const auto field = root.host().control(KivGloamfallCoopAndUGCSheetV1175::kRoomFieldKey);
    ASSERT_TRUE(field);
    router.route(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, int(field->frame.midX()), int(field->frame.midY()), 10));
    router.route(button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, int(field->frame.midX()), int(field->frame.midY()), 20));
    const VellamCameraMode camera = root.session().world().cameraMode;
    router.route(key(SDL_SCANCODE_C));
    router.route(typed("c"));
    router.route(typed("z", kOtherWindow));
    EXPECT_EQ(root.coopSheet()->roomInput(), "NYC-6AVEc");
    EXPECT_EQ(root.session().world().cameraMode, camera) << "keys typed into the field are no game commands";
}

TEST_F(EventRouter, WheelZoomsWithSdlsSignAndFlippedDevicesCorrected) {
    VellamoorWorld& world = root->session().world();
    const struct {
        const char* name;
        SDL_Event event;
        float orbitDistance;
    } cases[] = {
        // One notch is 10 points; the zoom moves 0.25 per point, closer when turned away.
        {"one notch away", wheel(1.0f, SDL_MOUSEWHEEL_NORMAL), 22.0f},
        {"one notch towards", wheel(-1.0f, SDL_MOUSEWHEEL_NORMAL), 27.0f},
        {"half a notch away (touchpad)", wheel(0.5f, SDL_MOUSEWHEEL_NORMAL), 23.25f},
        {"flipped device, reported away", wheel(1.0f, SDL_MOUSEWHEEL_FLIPPED), 27.0f},
        {"far away stops at the nearest", wheel(40.0f, SDL_MOUSEWHEEL_NORMAL), 13.5f},
        {"another window", wheel(1.0f, SDL_MOUSEWHEEL_NORMAL, kOtherWindow), 24.5f},
    };
    for (const auto& c : cases) {
        world.orbitDistance = 24.5f;
        router.route(c.event);
        EXPECT_EQ(world.orbitDistance, c.orbitDistance) << c.name;
    }
}

TEST_F(EventRouter, MotionDragsTheBoardOnlyBetweenPressAndRelease) {
    VellamoorWorld& world = root->session().world();
    const float yaw = world.orbitYaw;
    // No button held: motion is hover, not a drag.
    for (int x = 600; x <= 700; x += 20) router.route(motion(x, 400, 1000 + static_cast<Uint32>(x)));
    EXPECT_EQ(world.orbitYaw, yaw);
    // The right button does not drag either.
    router.route(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 580, 400, 2000));
    for (int x = 600; x <= 700; x += 20) router.route(motion(x, 400, 2000 + static_cast<Uint32>(x)));
    router.route(button(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 700, 400, 2800));
    EXPECT_EQ(world.orbitYaw, yaw);
    // A left-button drag to the right turns the board (lowers the yaw), slowly enough not to throw.
    router.route(button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 580, 400, 3000));
    for (int x = 600; x <= 700; x += 20) router.route(motion(x, 400, 3000 + 10 * static_cast<Uint32>(x)));
    router.route(button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 700, 400, 10500));
    EXPECT_LT(world.orbitYaw, yaw);
    EXPECT_TRUE(world.turnPhase.is<VellamTurnPhase::AwaitingRoll>());
    // After the release, motion is hover again.
    const float released = world.orbitYaw;
    router.route(motion(300, 400, 11000));
    EXPECT_EQ(world.orbitYaw, released);
}

}  // namespace
