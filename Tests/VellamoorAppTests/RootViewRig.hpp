#pragma once
// A root view over a session built on the session tests' recording services, at the window's minimum
// size, with helpers that press controls and drag the stage through the view's own pointer input.

#include "Vellamoor/App/VellamoorRootView.hpp"
#include "VellamoorCore/HUD/VellamTurnByTurnHUDView.hpp"
#include "VellamoorSessionTests/SessionRig.hpp"

#include "Platform/Draw2D/Views.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace roottest {

class RootViewRig {
public:
    static constexpr double kWidth = 1160.0;
    static constexpr double kHeight = 740.0;

    RootViewRig() : view(std::move(rig.session)) { view.setViewSize(kWidth, kHeight, 1.0); }

    VellamoorSessionController& session() { return view.session(); }
    VellamoorWorld& world() { return view.session().world(); }

    // Presses and releases the centre of a control of the 2-D layer.
    void tap(std::string_view key) {
        const auto info = view.host().control(key);
        ASSERT_TRUE(info.has_value()) << "no control " << key;
        const double x = info->frame.midX(), y = info->frame.midY();
        view.pointerDown(x, y, clock);
        view.pointerUp(x, y, clock);
        clock += 1.0;
    }

    // A point between the HUD's sections, where a press belongs to the stage.
    plat::draw2d::Point stagePoint() {
        for (double y = kHeight * 0.3; y < kHeight * 0.7; y += 10.0) {
            for (double x = kWidth * 0.3; x < kWidth * 0.7; x += 10.0) {
                if (!view.host().takesPointer({x, y}) && !view.host().takesPointer({x, y + 200.0})) return {x, y};
            }
        }
        ADD_FAILURE() << "the HUD covers the whole middle of the window";
        return {};
    }

    // Every text the 2-D layer shows, in drawing order.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        std::function<void(const plat::draw2d::View&)> walk = [&](const plat::draw2d::View& v) {
            if (const auto* t = dynamic_cast<const plat::draw2d::TextView*>(&v)) out.push_back(t->string());
            for (const auto& child : v.children()) walk(*child);
        };
        view.host().takesPointer({0.0, 0.0});  // lays the tree out
        walk(*view.host().root());
        return out;
    }
    bool showsText(std::string_view s) {
        for (const std::string& t : texts()) {
            if (t == s) return true;
        }
        return false;
    }

    sessiontest::SessionRig rig;  // first: outlives the view and its session
    VellamoorRootView view;
    double clock = 100.0;
};

}  // namespace roottest
