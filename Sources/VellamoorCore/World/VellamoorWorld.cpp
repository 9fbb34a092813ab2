/*
 * Builds a match world, advances it one frame at a time and provides its random draws, replay
 * frames and ripple. A frame step first ages the effects that run in every phase, then gives the
 * time to the one branch that fits the current turn phase, and runs the camera after the pawns and
 * dice have moved. The ripple fields are shared: emitting sets them and the frame step spreads and
 * fades them. Each random draw advances the one generator state, so adding or reordering draws
 * changes later results.
 */
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Room for a full list plus the largest burst the game throws, so bursts never reallocate.
constexpr size_t kParticleCapacity = VellamoorWorld::kMaxCelebrationParticles + 64;

// Frame times outside [1/240, 0.05] are clamped; non-finite or negative ones count as the smallest step.
float clampFrameTime(float dt) {
    if (!std::isfinite(dt) || !(dt >= VellamoorWorld::kMinStepSeconds)) return VellamoorWorld::kMinStepSeconds;
    // A 0.2 s stall advances the world by only 0.05 s, so game time falls behind instead of
    // jumping.
    return std::min(dt, VellamoorWorld::kMaxStepSeconds);
}

}  // namespace

// Members initialise in declaration order: device_ comes last, so the engine is given the pointer
// before the move empties it.
VellamoorWorld::VellamoorWorld(uint64_t seed, std::shared_ptr<plat::gpu::Device> device)
    : seed(seed),
      rngState(seed == 0 ? kZeroSeedReplacement : seed),
      oddsSeed(seed),
      livingWorldEngine(std::make_unique<DSRLivingWorldEngine>(device, seed)),
      dailyChallenge(KivDailySeededManhattanRaidV1250::today(std::chrono::system_clock::now())),
      device_(std::move(device)) {
    ecologyPixelsRGBA.assign(static_cast<size_t>(gridWidth * gridDepth * 4), 0);
    celebrationParticles.reserve(kParticleCapacity);
    diceBodies.reserve(2);
    activeCinemaCamera = VellamEvaluatedCinemaCamera{};
    buildMonumentBoardLinks();
    seedElementalTilesAndEcologyGrid();
    configureTwoPlayerClassicBoardGame();
}

// Points into players, so it must not be kept across a change to that vector's size; null when the
// index names no seat.
VellamPlayer* VellamoorWorld::activeSeat() {
    if (activePlayerIndex < 0 || activePlayerIndex >= static_cast<int64_t>(players.size())) return nullptr;
    return &players[static_cast<size_t>(activePlayerIndex)];
}

// ---- Frame step --------------------------------------------------------------------------------------------

void VellamoorWorld::step(float rawDt) {
    const float dt = clampFrameTime(rawDt);

    elapsedSeconds += dt;
    (void)juiceKernel.step(static_cast<double>(dt));

    emeraldDomePulseIntensity = std::max(emeraldDomePulseIntensity - 0.9f * dt, 0.85f);

    // From emitRipple's alpha of 0.85 the fade takes about one second, in which the radius grows
    // by about 12.
    if (latestRippleAlpha > 0.001f) {
        latestRippleRadius += 12.0f * dt;
        latestRippleAlpha = std::max(latestRippleAlpha - 0.85f * dt, 0.0f);
    }

    stepCelebrationParticles(dt);

    // Share of the remaining gap to scale 1 closed this frame: at 1/60 s it is 0.2, so 0.5 becomes
    // 0.6.
    const float k = std::min(12.0f * dt, 1.0f);
    for (auto& seat : players) {
        seat.visualScaleXZ += (1.0f - seat.visualScaleXZ) * k;
        seat.visualScaleY += (1.0f - seat.visualScaleY) * k;
    }

    // Phase data is passed by value, so a handler may replace turnPhase; a new phase gets its
    // first step next frame.
    if (const auto* hop = turnPhase.as<VellamTurnPhase::HoppingTiles>()) {
        stepPawnHopping(dt, hop->targetTile);
    } else if (const auto* climb = turnPhase.as<VellamTurnPhase::ClimbingLadder>()) {
        stepLadderClimb(dt, climb->ladderIndex, climb->progress01);
    } else if (const auto* slide = turnPhase.as<VellamTurnPhase::SlidingSerpent>()) {
        stepSerpentSlide(dt, slide->serpentIndex, slide->progress01);
    } else if (turnPhase.is<VellamTurnPhase::RollingDice>()) {
        stepRigidBodyDice(dt);
    } else if (turnPhase.is<VellamTurnPhase::AwaitingRoll>()) {
        syncIdlePawnPositions(dt);
    } else if (const auto* victory = turnPhase.as<VellamTurnPhase::MatchVictory>()) {
        const int64_t w = victory->winnerIndex;
        if (w >= 0 && w < static_cast<int64_t>(players.size())) {
            players[static_cast<size_t>(w)].visualWorldPos = {
                -9.36f, 6.48f + 0.35f * std::fabs(std::sin(4.5f * elapsedSeconds)), -9.36f};
        }
    }

    evaluateOstrelCinemaCamera(dt);
}

void VellamoorWorld::stepCelebrationParticles(float dt) {
    // Walks backwards so that erasing an entry shifts only those already stepped.
    for (size_t i = celebrationParticles.size(); i-- > 0;) {
        auto& p = celebrationParticles[i];
        p.age += dt;
        if (p.age >= p.lifetime) {
            celebrationParticles.erase(celebrationParticles.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        p.velocity.y -= 6.0f * dt;
        p.position += p.velocity * dt;
    }
}

// ---- Generator ---------------------------------------------------------------------------------------------

uint64_t VellamoorWorld::nextRandomUInt64() {
    uint64_t x = rngState;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    rngState = x;
    return x * 0x2545F4914F6CDD1Dull;
}

float VellamoorWorld::nextRandomFloat01() {
    const uint64_t o = nextRandomUInt64();
    // 24 bits fit a float exactly, so the largest result is 16777215/16777216 and 1.0 is never
    // returned.
    return static_cast<float>(o & 0xFFFFFFull) / 16777216.0f;
}

// ---- Recorders ---------------------------------------------------------------------------------------------

void VellamoorWorld::recordReplayAction(uint8_t actionMask) {
    // Indexed by the die kind's numeric value, so entries must follow the enum's order.
    static constexpr float kForwardByDie[4] = {0.0f, 0.5f, 0.5f, 0.75f};
    const float forward = kForwardByDie[static_cast<size_t>(selectedDieKind)];
    const float strafe = static_cast<float>(activePlayerIndex) * 0.25f;
    recordedReplayFrames.emplace_back(uint16_t{100}, forward, strafe, orbitYaw * 0.1f, actionMask);
}

void VellamoorWorld::emitRipple(plat::float3 at, float radius) {
    latestRippleOrigin = at;
    latestRippleRadius = radius;
    latestRippleAlpha = 0.85f;
}
