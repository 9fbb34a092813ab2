#pragma once
// Plays a world headless: throws whenever a seat awaits its roll and steps the frames in between.

#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <cstdint>
#include <functional>
#include <span>

struct MatchRun {
    bool won = false;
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
    return kinds[throwIndex % 4];
}

inline MatchRun playToWinner(VellamoorWorld& world, std::span<const float> frameTimes, int64_t maxFrames = 2'000'000) {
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
            world.throw3DDice(std::nullopt, rotatingDieChoice(world, run.throws));
            ++run.throws;
            throwStart = run.frames;
            inTray = true;
        }
        world.step(frameTimes[static_cast<size_t>(run.frames) % frameTimes.size()]);
        ++run.frames;
        if (inTray && !world.turnPhase.is<VellamTurnPhase::RollingDice>()) {
            run.longestThrowFrames = std::max(run.longestThrowFrames, run.frames - throwStart);
            inTray = false;
        }
    }
    return run;
}
