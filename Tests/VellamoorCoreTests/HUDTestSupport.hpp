#pragma once
// Snapshots of typical matches and a plain synthetic frame for the HUD tests.

#include "MatchDriver.hpp"

#include "VellamoorCore/HUD/VellamHUDState.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "Platform/Core/Image.hpp"

#include <cairo.h>

#include <array>
#include <memory>

namespace hudtest {

// Plays whole turns (every seat throws) until `throws` throws are done and `seat` awaits its roll.
inline void playTurnsUntilSeatAwaits(VellamoorWorld& world, int throws, int64_t seat) {
    int done = 0;
    for (int frame = 0; frame < 200000; ++frame) {
        if (world.turnPhase.is<VellamTurnPhase::AwaitingRoll>()) {
            if (done >= throws && world.activePlayerIndex == seat) return;
            world.throw3DDice(std::nullopt, VellamTacticalDieKind::ivoryClassic);
            ++done;
        }
        world.step(1.0f / 60.0f);
    }
}

struct Options {
    VellamLanguage language = VellamLanguage::english;
    bool faceToFace = false;
    bool muted = false;
    bool simulcam = false;
    bool sharePlay = false;
};

inline VellamHUDStateSnapshot snapshotOf(const VellamoorWorld& world, const Options& o) {
    return VellamHUDStateSnapshot(world, o.language, o.sharePlay, false, o.faceToFace, o.muted, o.simulcam, false, false, std::nullopt);
}

// The match as the game starts it: two humans, classic ruleset.
inline VellamHUDStateSnapshot defaultMatch(const Options& o = {}) {
    VellamoorWorld world(20240611);
    return snapshotOf(world, o);
}

// One human against three explorers in the living ruleset, a few turns in, the human to roll with
// two sparks left and the steady die chosen.
inline VellamHUDStateSnapshot livingWithSparks(const Options& o = {}) {
    VellamoorWorld world(77);
    world.configureMatch(1, 3, VellamRulesetMode::elementalVellam);
    playTurnsUntilSeatAwaits(world, 6, 0);
    world.players[0].fateSparks = 2;
    world.selectedDieKind = VellamTacticalDieKind::precisionObsidian;
    // Odds as the win-odds analysis would give them, so the dock shows real figures.
    world.nextRollLadderChancePct = 17;
    world.nextRollSnakeRiskPct = 33;
    const int64_t winPct[] = {41, 23, 19, 17};
    for (size_t i = 0; i < world.players.size() && i < 4; ++i) world.players[i].winProbabilityPct = winPct[i];
    return snapshotOf(world, o);
}

// Two humans face to face, the second seat to roll.
inline VellamHUDStateSnapshot faceToFaceSecondSeat(Options o = {}) {
    VellamoorWorld world(5150);
    world.configureMatch(2, 0, VellamRulesetMode::elementalVellam);
    playTurnsUntilSeatAwaits(world, 1, 1);
    o.faceToFace = true;
    return snapshotOf(world, o);
}

// A whole match played to its winner (played once per test run: it takes a while under the sanitizers).
inline VellamHUDStateSnapshot victory(const Options& o = {}) {
    static const std::unique_ptr<VellamoorWorld> world = [] {
        auto w = std::make_unique<VellamoorWorld>(424242);
        const std::array<float, 1> frames{1.0f / 60.0f};
        playToWinner(*w, frames);
        return w;
    }();
    return snapshotOf(*world, o);
}

// A plain stand-in for a rendered board: sky-to-canopy gradient and a checkered board, opaque.
inline plat::Image syntheticFrame(int width, int height) {
    plat::Image frame(width, height, plat::PixelOrder::bgra, plat::AlphaMode::premultiplied);
    cairo_surface_t* s = cairo_image_surface_create_for_data(frame.pixels.data(), CAIRO_FORMAT_ARGB32, width, height, frame.stride());
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, height);
    cairo_pattern_add_color_stop_rgb(sky, 0.0, 0.36, 0.62, 0.70);
    cairo_pattern_add_color_stop_rgb(sky, 0.45, 0.20, 0.42, 0.30);
    cairo_pattern_add_color_stop_rgb(sky, 1.0, 0.10, 0.22, 0.12);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);
    const double cx = width * 0.5, top = height * 0.34, bottom = height * 0.86;
    for (int row = 0; row < 10; ++row) {
        for (int col = 0; col < 10; ++col) {
            // Rows recede towards the top: a cheap perspective.
            const auto at = [&](double c, double r) {
                const double t = r / 10.0, y = top + (bottom - top) * t;
                const double half = width * (0.18 + 0.17 * t);
                return std::pair{cx - half + 2.0 * half * c / 10.0, y};
            };
            const auto [x0, y0] = at(col, row);
            const auto [x1, y1] = at(col + 1, row);
            const auto [x2, y2] = at(col + 1, row + 1);
            const auto [x3, y3] = at(col, row + 1);
            cairo_move_to(cr, x0, y0);
            cairo_line_to(cr, x1, y1);
            cairo_line_to(cr, x2, y2);
            cairo_line_to(cr, x3, y3);
            cairo_close_path(cr);
            if ((row + col) % 2 == 0) cairo_set_source_rgb(cr, 0.78, 0.66, 0.44);
            else cairo_set_source_rgb(cr, 0.46, 0.34, 0.22);
            cairo_fill(cr);
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    frame.alpha = plat::AlphaMode::opaque;
    return frame;
}

}  // namespace hudtest
