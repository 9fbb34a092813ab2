/*
 * Moves the arena forward one tick at a time and settles interactions and shots between ticks.
 * Within step the order matters: heading, position, lobby floor and eye height, carried core,
 * power, storm, alarm and then zombies, each stage reading what earlier ones have just written.
 * triggerInteract and triggerFire work on the same fields, and the flags they set change the
 * walking speed, the power and the zombies' target from the next step on. snapshot only reads.
 */
#include "DrumveilSimCore/SimGloamfallArenaKernel.hpp"

#include "Platform/Core/FloatMath.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr float kSmallestStep = 0.001f;
constexpr float kLargestStep = 0.05f;
constexpr float kWalkSpeed = 6.1f;
constexpr float kCarrySpeed = 4.4f;
constexpr float kMinX = -32, kMaxX = 28, kMinZ = -86, kMaxZ = 4;
constexpr float kLobbyHalfX = 7.5f, kLobbyHalfZ = 6.5f;
constexpr float kEyeHeight = 1.7f, kUpperEyeHeight = 5.5f;
// The climb starts 1.5 m towards −z from the lobby's centre and is complete 4.2 m later, at dz
// −5.7, where the eye height of 1.7 + 3.8 meets kUpperEyeHeight.
constexpr float kStairStartDz = -1.5f, kStairMinDx = 1, kStairRun = 4.2f, kStairRise = 3.8f;
constexpr float kStairUpperFraction = 0.55f;
constexpr float kUpperFloorDz = -4.2f;
constexpr float kCoreAhead = 1.15f, kCoreBelowEye = 0.55f, kCoreLowest = 0.35f;
constexpr float kPickUpReach = 5.2f, kDeliveryReach = 6;
constexpr float kDeliveredCoreY = 0.45f, kDeliveredCoreDz = 0.65f;
constexpr float kPowerRate = 0.58f;
constexpr float kSquallIndoors = 0.12f;
constexpr float kAlarmReach = 22, kAlarmSeconds = 14;
constexpr float kZombieSpeed = 2.35f, kZombieAlarmSpeed = 3.2f, kZombieStopDistance = 1.35f;
// kAimCone is the cosine of the widest angle off the heading that still hits, about 35 degrees to
// either side.
constexpr float kAimCone = 0.82f, kAimNearest = 0.1f, kAimRange = 45;
constexpr float kShotgunDamage = 120, kStandardDamage = 55;
constexpr int64_t kKillReward = 30, kKillRewardPowered = 45, kDeliveryReward = 250;

// sinF and cosF are exact to about a million radians; an angle past that (a host that turned the
// player that far) is first reduced in double, which keeps the result finite and in [−1, 1].
float angle(float radians) {
    if (std::fabs(radians) <= 1.0e6f) return radians;
    return static_cast<float>(std::fmod(static_cast<double>(radians), 2 * std::numbers::pi));
}

float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

// Every overflow returns the largest value, so amount must not be negative: a sum falling off the
// bottom would also jump to the top.
int64_t saturatingAdd(int64_t value, int64_t amount) {
    int64_t sum = 0;
    return __builtin_add_overflow(value, amount, &sum) ? std::numeric_limits<int64_t>::max() : sum;
}

// Infinities end up at a bound, but a NaN passes through both comparisons unchanged, so callers
// must keep NaN out beforehand.
float clampTo(float value, float lo, float hi) { return std::max(std::min(value, hi), lo); }

}  // namespace

float SimGloamfallVec3::distanceXZ(const SimGloamfallVec3& other) const {
    const float dx = other.x - x;
    const float dz = other.z - z;
    return std::sqrt(dx * dx + dz * dz);
}

void SimGloamfallArenaKernel::step(float dt, float moveForward, float moveStrafe, float yawDelta) {
    // A dt of 0 or less gives 0.001, 1/60 passes unchanged and 0.2 gives 0.05.
    const float h = dt < kLargestStep ? std::max(dt, kSmallestStep) : kLargestStep;  // NaN gives the largest
    moveForward = finiteOrZero(moveForward);
    moveStrafe = finiteOrZero(moveStrafe);
    tick = saturatingAdd(tick, 1);
    simTimeSec = simTimeSec + h;
    const float turned = playerYaw + finiteOrZero(yawDelta);
    if (std::isfinite(turned)) playerYaw = turned;

    const float speed = carryingConEdCore ? kCarrySpeed : kWalkSpeed;
    const float s = plat::sinF(angle(playerYaw));
    const float c = plat::cosF(angle(playerYaw));
    // The speed multiplies the finished difference. With sine and cosine within [−1, 1] both
    // products stay finite, so huge axes give at worst an infinity, which the clamp turns into an
    // edge of the area. Multiplying each product by the speed first could give infinity minus
    // infinity, a NaN that the clamp would let through.
    playerPos.x = clampTo(playerPos.x + h * (speed * (moveStrafe * c - moveForward * s)), kMinX, kMaxX);
    playerPos.z = clampTo(playerPos.z + h * (speed * (-s * moveStrafe - moveForward * c)), kMinZ, kMaxZ);

    const float dx = playerPos.x - mercyLobbyPos.x;
    const float dz = playerPos.z - mercyLobbyPos.z;
    if (std::fabs(dx) <= kLobbyHalfX && std::fabs(dz) <= kLobbyHalfZ) {
        insideMercyLobby = true;
        // The stairs are tested before the upper floor because they reach past kUpperFloorDz. At
        // dz −3.6, t is 2.1 / 4.2 = 0.5, which gives eye height 3.6 and still floor 1; floor 2
        // begins once t exceeds 0.55.
        if (dz < kStairStartDz && dx > kStairMinDx) {
            const float t = clampTo((kStairStartDz - dz) / kStairRun, 0, 1);
            playerPos.y = t * kStairRise + kEyeHeight;
            mercyFloorIndex = t > kStairUpperFraction ? 2 : 1;
        } else if (dz < kUpperFloorDz) {
            playerPos.y = kUpperEyeHeight;
            mercyFloorIndex = 2;
        } else {
            playerPos.y = kEyeHeight;
            mercyFloorIndex = 1;
        }
    } else {
        insideMercyLobby = false;
        mercyFloorIndex = 0;
        playerPos.y = kEyeHeight;
    }

    // Needs this tick's position, eye height and heading, or the core would trail a step behind.
    // At yaw 0 on the ground floor it floats 1.15 m ahead at height 1.15.
    if (carryingConEdCore) {
        corePos = {playerPos.x - s * kCoreAhead, std::max(playerPos.y - kCoreBelowEye, kCoreLowest),
                   playerPos.z - c * kCoreAhead};
    }
    // Reaches full power about 1.72 s after delivery and stays there.
    if (powerGridIgnited) powerRestored01 = std::min(powerRestored01 + h * kPowerRate, 1.0f);
    // Outdoors the sine is mapped to 0…1 and then to 0.38…0.90, one wave taking about 18 s of
    // simulated time.
    squallIntensity01 = insideMercyLobby ? kSquallIndoors
                                         : (plat::sinF(angle(simTimeSec * 0.35f)) * 0.5f + 0.5f) * 0.52f + 0.38f;

    if (carAlarmActive) {
        // The max lands on exactly 0, so the equality test below is reliable. Counting down before
        // the zombies move makes them turn back to the player in the same tick the alarm ends.
        carAlarmTimerSec = std::max(carAlarmTimerSec - h, 0.0f);
        if (carAlarmTimerSec == 0) carAlarmActive = false;
    }
    const bool distracted = carAlarmActive;
    const SimGloamfallVec3 target = distracted ? parkedCabPos : playerPos;
    const float zombieSpeed = distracted ? kZombieAlarmSpeed : kZombieSpeed;
    for (auto& zombie : zombies) {
        if (!zombie.alive) continue;
        const float d = zombie.pos.distanceXZ(target);
        // Keeps d well away from 0 for the divisions, and since a step covers at most 3.2 × 0.05 =
        // 0.16 m, a zombie cannot overshoot its target.
        if (d > kZombieStopDistance) {
            zombie.pos.x = zombie.pos.x + h * (zombieSpeed * ((target.x - zombie.pos.x) / d));
            zombie.pos.z = zombie.pos.z + h * (zombieSpeed * ((target.z - zombie.pos.z) / d));
            zombie.distractedByAlarm = distracted;
        }
    }
}

// Delivery is tried first, so one call never both picks up and delivers. Out of reach of the
// substation the player keeps the core.
int SimGloamfallArenaKernel::triggerInteract() {
    if (carryingConEdCore) {
        if (playerPos.distanceXZ(substationPos) > kDeliveryReach) return 0;
        carryingConEdCore = false;
        powerGridIgnited = true;
        corePos = {substationPos.x, kDeliveredCoreY, substationPos.z + kDeliveredCoreDz};
        scrap = saturatingAdd(scrap, kDeliveryReward);
        return 2;
    }
    if (powerGridIgnited) return 0;  // a delivered core stays delivered
    if (playerPos.distanceXZ(corePos) > kPickUpReach) return 0;
    carryingConEdCore = true;
    return 1;
}

int SimGloamfallArenaKernel::triggerFire(bool isShotgun) {
    // Depends only on the distance to the cab, so a blast that hits nothing still starts the
    // alarm, and another one restarts the full 14 s.
    if (isShotgun && playerPos.distanceXZ(parkedCabPos) <= kAlarmReach) {
        carAlarmActive = true;
        carAlarmTimerSec = kAlarmSeconds;
    }
    const float s = plat::sinF(angle(playerYaw));
    const float c = plat::cosF(angle(playerYaw));
    float best = kAimRange;
    SimGloamfallZombie* target = nullptr;
    for (auto& zombie : zombies) {
        if (!zombie.alive) continue;
        const float dx = zombie.pos.x - playerPos.x;
        const float dz = zombie.pos.z - playerPos.z;
        const float d = std::sqrt(dx * dx + dz * dz);
        // Picks the nearest living zombie in the cone; best starts at the range limit, so one
        // comparison covers both. The quotient is the cosine between the heading (−s, −c) and the
        // direction to the zombie, and the distance test before it prevents a division by 0. At
        // equal distances the earlier zombie in the list wins.
        if (d < best && d > kAimNearest && (dz * (-c) - s * dx) / d > kAimCone) {
            target = &zombie;
            best = d;
        }
    }
    if (!target) return 0;
    target->hp = target->hp - (isShotgun ? kShotgunDamage : kStandardDamage);
    if (target->hp > 0) return 1;
    target->alive = false;
    scrap = saturatingAdd(scrap, powerGridIgnited ? kKillRewardPowered : kKillReward);
    return 2;
}

SimGloamfallSnapshot SimGloamfallArenaKernel::snapshot() const {
    SimGloamfallSnapshot out;
    out.tick = tick;
    out.playerPos = playerPos;
    out.playerYaw = playerYaw;
    out.playerHP = playerHP;
    out.scrap = scrap;
    out.carryingConEdCore = carryingConEdCore;
    out.powerRestored01 = powerRestored01;
    out.insideMercyLobby = insideMercyLobby;
    out.mercyFloorIndex = mercyFloorIndex;
    out.squallIntensity01 = squallIntensity01;
    out.carAlarmActive = carAlarmActive;
    // Counted afresh on each call, because dead zombies remain in the vector.
    out.aliveZombies = std::count_if(zombies.begin(), zombies.end(), [](const auto& z) { return z.alive; });
    out.corePos = corePos;
    out.substationPos = substationPos;
    out.mercyLobbyPos = mercyLobbyPos;
    return out;
}
