/*
 * Runs a match without rendering by looping over the world's turn phase: a victory ends the run,
 * an awaited roll triggers a throw, and then one frame is stepped. The two die choosers are
 * interchangeable functions that the loop asks for a die before each throw. Tallies gather in the
 * returned run record, while a caller's hook can inspect the world after each step, for example
 * with the finiteness check.
 */
#pragma once
// Plays a world headless: throws whenever a seat awaits its roll and steps the frames in between.

#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>

struct MatchRun {
    bool won = false;
    // Index into world.players, and -1 unless won is true.
    int64_t winner = -1;
    int64_t frames = 0;
    int64_t throws = 0;
    int64_t longestThrowFrames = 0;  // frames a throw spent in the tray
};

// Die kinds in turn: every kind is exercised, and unpaid ones fall back to the plain die.
inline VellamTacticalDieKind rotatingDieChoice(const VellamoorWorld& world, int64_t throwIndex) {
    (void)world;
    static constexpr VellamTacticalDieKind kinds[] = {
        VellamTacticalDieKind::ivoryClassic, VellamTacticalDieKind::twinRoyalSurge,
        VellamTacticalDieKind::emberHighRoller, VellamTacticalDieKind::precisionObsidian};
    // The index must not be negative. Throw 0 takes ivoryClassic, and throw 5 gives 5 % 4 = 1,
    // twinRoyalSurge.
    return kinds[throwIndex % 4];
}

// As the session plays: explorers throw the die of their own choice, the other seats rotate the kinds.
inline VellamTacticalDieKind sessionDieChoice(const VellamoorWorld& world, int64_t throwIndex) {
    const int64_t i = world.activePlayerIndex;
    // The range test has to come first, since a negative index cast to size_t would become a huge
    // subscript.
    if (i >= 0 && i < static_cast<int64_t>(world.players.size()) &&
        world.players[static_cast<size_t>(i)].controllerKind == VellamPlayerControllerKind::amxRivalAI) {
        return world.chooseSmartDieForActiveRival();
    }
    return rotatingDieChoice(world, throwIndex);
}

using DieChooser = VellamTacticalDieKind (*)(const VellamoorWorld&, int64_t);

// True when every simulated float of the world is finite.
inline bool allFinite(const VellamoorWorld& w) {
    auto ok3 = [](const plat::float3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    for (const auto& p : w.players) {
        if (!ok3(p.visualWorldPos) || !std::isfinite(p.visualYaw) || !std::isfinite(p.visualScaleXZ) ||
            !std::isfinite(p.visualScaleY)) {
            return false;
        }
    }
    for (const auto& d : w.diceBodies) {
        if (!ok3(d.position) || !ok3(d.velocity) || !ok3(d.angularVelocity) || !std::isfinite(d.settleTimer) ||
            !std::isfinite(d.orientation.x) || !std::isfinite(d.orientation.y) || !std::isfinite(d.orientation.z) ||
            !std::isfinite(d.orientation.w)) {
            return false;
        }
    }
    for (const auto& p : w.celebrationParticles) {
        if (!ok3(p.position) || !ok3(p.velocity) || !std::isfinite(p.age)) return false;
    }
    return ok3(w.hopFromPos) && ok3(w.hopToPos) && std::isfinite(w.hopStepTimer) &&
           std::isfinite(w.emeraldDomePulseIntensity) && std::isfinite(w.latestRippleRadius) &&
           std::isfinite(w.juiceKernel.trauma) && std::isfinite(w.elapsedSeconds);
}

// frameTimes must not be empty, because its size is the divisor that cycles through it. When
// maxFrames runs out, the run comes back with won false and its tallies filled in.
inline MatchRun playToWinner(VellamoorWorld& world, std::span<const float> frameTimes, int64_t maxFrames = 2'000'000,
                             const std::function<void(const VellamoorWorld&)>& onFrame = {},
                             DieChooser chooseDie = rotatingDieChoice) {
    MatchRun run;
    int64_t throwStart = 0;
    bool inTray = false;
    while (run.frames < maxFrames) {
        if (const auto* victory = world.turnPhase.as<VellamTurnPhase::MatchVictory>()) {
            run.won = true;
            run.winner = victory->winnerIndex;
            return run;
        }
        if (world.turnPhase.is<VellamTurnPhase::AwaitingRoll>()) {
            world.throw3DDice(std::nullopt, chooseDie(world, run.throws));
            ++run.throws;
            // Taken before the step below, so a throw that leaves the tray on its first step
            // counts as one frame.
            throwStart = run.frames;
            inTray = true;
        }
        world.step(frameTimes[static_cast<size_t>(run.frames) % frameTimes.size()]);
        ++run.frames;
        // The default hook is empty, and calling an empty std::function would throw.
        if (onFrame) onFrame(world);
        if (inTray && !world.turnPhase.is<VellamTurnPhase::RollingDice>()) {
            // A throw made at frame 120 that leaves RollingDice when frames reaches 180 lasted 60
            // frames.
            run.longestThrowFrames = std::max(run.longestThrowFrames, run.frames - throwStart);
            inTray = false;
        }
    }
    return run;
}
