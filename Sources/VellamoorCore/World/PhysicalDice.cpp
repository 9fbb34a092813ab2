/*
 * Throws the dice and simulates them until they show a result. throw3DDice pays for the die, fills
 * diceBodies from the random sequence and enters the rolling phase. stepRigidBodyDice then cuts
 * frame time into fixed sub-steps, and stepDiceOnce moves each die through gravity, floor, walls
 * and its twin until it lies still. Once every die is settled, the next sub-step resolves the
 * roll.
 */
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "VellamoorCore/World/QuaternionMath.hpp"
#include "VellamoorCore/World/WorldText.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kGravity = 25.0f;
constexpr float kRestHeight = 1.55f;    // die centre on the tray floor
constexpr float kSettleHeight = 1.59f;  // floor + 0.04
// Limits for the die's centre, not its edges: x from -2.8 to 2.8 and z from 13.1 to 16.1.
constexpr float kWallX = 2.8f;
constexpr float kWallFront = 13.1f;
constexpr float kWallBack = 16.1f;
constexpr float kTwinGap = 1.075f;

float length3(const plat::float3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Shortest-path spherical interpolation from a to b by fraction t (b already on a's hemisphere).
plat::quatf slerpTowards(const plat::quatf& a, const plat::quatf& b, float t) {
    const float cosTheta = std::clamp(vellamDot(a, b), -1.0f, 1.0f);
    float wa;
    float wb;
    // Near-equal rotations have a sine close to zero, which would spoil the division below, so
    // plain linear weights are used. Their result is not quite unit length, and the caller
    // normalizes it.
    if (cosTheta > 0.9995f) {
        wa = 1.0f - t;
        wb = t;
    } else {
        const float theta = std::acos(cosTheta);
        const float sinTheta = std::sin(theta);
        wa = std::sin((1.0f - t) * theta) / sinTheta;
        wb = std::sin(t * theta) / sinTheta;
    }
    plat::quatf r;
    r.x = a.x * wa + b.x * wb;
    r.y = a.y * wa + b.y * wb;
    r.z = a.z * wa + b.z * wb;
    r.w = a.w * wa + b.w * wb;
    return r;
}

}  // namespace

// Returns false, with nothing spent or changed, when no roll is awaited, there is no active seat
// or the flick is not finite.
bool VellamoorWorld::throw3DDice(std::optional<plat::float2> customSwipeImpulse,
                                 std::optional<VellamTacticalDieKind> requestedDie) {
    if (!turnPhase.is<VellamTurnPhase::AwaitingRoll>()) return false;
    VellamPlayer* seat = activeSeat();
    if (!seat) return false;
    // Clamping does not remove a NaN, which would then spread into the die's velocity and position
    // and keep it from ever settling.
    if (customSwipeImpulse && !(std::isfinite(customSwipeImpulse->x) && std::isfinite(customSwipeImpulse->y))) {
        return false;
    }

    VellamTacticalDieKind kind = requestedDie.value_or(selectedDieKind);
    if (ruleset == VellamRulesetMode::classicPure) {
        kind = VellamTacticalDieKind::ivoryClassic;
    } else if (seat->fateSparks >= sparkCost(kind)) {
        seat->fateSparks -= sparkCost(kind);
    } else {
        kind = VellamTacticalDieKind::ivoryClassic;
    }
    selectedDieKind = kind;

    const size_t count = kind == VellamTacticalDieKind::twinRoyalSurge ? 2 : 1;
    diceBodies.clear();

    // A flick is bounded so that even the wildest one leaves dice that come to rest in the tray.
    float sx = 0.0f;
    float sy = 0.0f;
    if (customSwipeImpulse) {
        sx = std::clamp(customSwipeImpulse->x, -kMaxFlickComponent, kMaxFlickComponent);
        sy = std::clamp(customSwipeImpulse->y, -kMaxFlickComponent, kMaxFlickComponent);
    }

    for (size_t i = 0; i < count; ++i) {
        // Eleven draws per die, all of a die before the next die's.
        float u[12];
        for (int n = 1; n <= 11; ++n) u[n] = nextRandomFloat01();
        // Twins start 1.64 apart with up to 0.175 of jitter each, so at least 1.29 remains, more
        // than kTwinGap, and they don't collide at launch.
        const float offset = count == 2 ? (i == 0 ? -0.82f : 0.82f) : 0.0f;
        VellamDieBody die;
        die.position = {0.0f + offset + (u[1] - 0.5f) * 0.35f, 1.05f + 3.05f + 0.35f * static_cast<float>(i),
                        14.6f + 1.15f};
        die.velocity = {(u[2] - 0.5f) * 4.4f + 3.0f * sx, u[3] * 1.6f + 2.2f, -4.6f - 2.4f * u[4] + 3.0f * sy};
        die.angularVelocity = {(2.0f * u[5] - 1.0f) * 16.5f + 7.5f, (2.0f * u[6] - 1.0f) * 14.0f,
                               (2.0f * u[7] - 1.0f) * 16.5f - 6.5f};
        // The added constants keep the axis from being zero, so the division by its length is
        // defined.
        plat::float3 axis{u[8] + 0.1f, u[9] + 0.2f, u[10] + 0.1f};
        axis /= length3(axis);
        const float angle = u[11] * 6.28f;
        const float s = std::sin(angle / 2.0f);
        die.orientation = quatXYZW(axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2.0f));
        die.dieKind = kind;
        die.isSettled = false;
        die.settledValue = 1;
        die.bounceCount = 0;
        die.settleTimer = 0.0f;
        diceBodies.push_back(die);
    }
    // Starting from zero keeps time left over from earlier frames from shifting the sub-steps of
    // this throw.
    diceStepAccumulator_ = 0.0;

    turnPhase = VellamTurnPhase::rollingDice();
    emeraldDomePulseIntensity = 2.4f;
    jungleProphecyRhyme = "Jungle drums beneath the floor — watch what waits beyond the door...";
    activeBannerText = vellamUpperCased(seat->name) + " THROWS " + vellamUpperCased(rawValue(kind)) + "!";
    recordReplayAction(1);
    emitRipple(diceTrayCenter, 0.6f);
    return true;
}

void VellamoorWorld::stepRigidBodyDice(float dt) {
    // Fixed sub-steps make a throw's outcome independent of the frame rate: two devices that launch
    // the same throw settle on the same faces whatever their frame times.
    diceStepAccumulator_ += static_cast<double>(dt);
    const double subStep = static_cast<double>(kDiceSubStepSeconds);
    // A frame worth two and a half sub-steps runs two and carries the half into the next frame.
    while (diceStepAccumulator_ >= subStep) {
        diceStepAccumulator_ -= subStep;
        if (stepDiceOnce(kDiceSubStepSeconds)) {
            // Drops the remaining time and leaves at once, so one throw is not resolved twice in
            // the same frame.
            diceStepAccumulator_ = 0.0;
            return;
        }
    }
}

bool VellamoorWorld::stepDiceOnce(float dt) {
    // Checked before any movement, so the roll resolves one sub-step after the last die settles.
    // An empty diceBodies counts as settled.
    const bool allSettled =
        std::all_of(diceBodies.begin(), diceBodies.end(), [](const VellamDieBody& d) { return d.isSettled; });
    if (allSettled) {
        resolveSettledDiceAndRevealProphecy();
        return true;
    }

    // Capped at 1 so a long sub-step cannot turn the die past its target.
    const float k = std::min(16.0f * dt, 1.0f);
    for (size_t i = 0; i < diceBodies.size(); ++i) {
        VellamDieBody& die = diceBodies[i];
        if (die.isSettled) continue;

        die.velocity.y -= kGravity * dt;
        die.position += die.velocity * dt;

        const float spin = length3(die.angularVelocity);
        // A die that barely spins has no usable axis, and dividing by a zero spin would give NaN.
        if (spin > 0.0001f) {
            const plat::float3 axis = die.angularVelocity / spin;
            const float angle = spin * dt;
            const float s = std::sin(angle / 2.0f);
            const plat::quatf delta = quatXYZW(axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2.0f));
            // Repeated multiplication drifts away from unit length, so the orientation is
            // normalized each time.
            die.orientation = vellamNormalizeOrIdentity(vellamMultiply(delta, die.orientation));
        }

        if (die.position.y < kRestHeight) {
            die.position.y = kRestHeight;
            // Only impacts faster than 1.1 count as bounces; slower floor contact is a die coming
            // to rest. An impact at -5 counts and leaves at 2.2, with sideways speed cut to 78
            // percent.
            if (die.velocity.y < -1.1f) {
                ++lastDiceBounceEventCount;
                ++die.bounceCount;
                die.angularVelocity *= 0.76f;
            }
            die.velocity.y = std::fabs(die.velocity.y) * 0.44f;
            die.velocity.x *= 0.78f;
            die.velocity.z *= 0.78f;
            die.angularVelocity *= std::max(1.0f - 4.2f * dt, 0.0f);
        }

        if (die.position.x < -kWallX) {
            die.position.x = -kWallX;
            // Taking the absolute value always points the die back inside, even if it was already
            // moving inward, so it cannot stick to the wall.
            die.velocity.x = std::fabs(die.velocity.x) * 0.62f;
            ++lastDiceBounceEventCount;
        } else if (die.position.x > kWallX) {
            die.position.x = kWallX;
            die.velocity.x = -std::fabs(die.velocity.x) * 0.62f;
            ++lastDiceBounceEventCount;
        }
        if (die.position.z < kWallFront) {
            die.position.z = kWallFront;
            die.velocity.z = std::fabs(die.velocity.z) * 0.62f;
            ++lastDiceBounceEventCount;
        } else if (die.position.z > kWallBack) {
            die.position.z = kWallBack;
            die.velocity.z = -std::fabs(die.velocity.z) * 0.62f;
            ++lastDiceBounceEventCount;
        }

        // Handles the pair once per sub-step, after both dice have moved. At distance 0.875 the
        // overlap is 0.2, so each die is pushed back by 0.1.
        if (i == 1 && diceBodies.size() == 2) {
            VellamDieBody& first = diceBodies[0];
            const plat::float3 d = die.position - first.position;
            const float distance = length3(d);
            if (distance > 0.0001f && distance < kTwinGap) {
                const plat::float3 n = d / distance;
                const float push = (kTwinGap - distance) * 0.5f;
                first.position -= n * push;
                die.position += n * push;
                first.velocity -= 1.8f * n;
                die.velocity += 1.8f * n;
            }
        }

        // The die must stay low and slow for 0.22 seconds in a row; one sub-step outside these
        // limits restarts the timer.
        if (die.position.y <= kSettleHeight && length3(die.velocity) < 0.45f &&
            length3(die.angularVelocity) < 1.25f) {
            die.settleTimer += dt;
            const int64_t pip = die.readPhysicalTopPipFace();
            const plat::float3 forward = vellamRotate(die.orientation, plat::float3{0.0f, 0.0f, 1.0f});
            // Keeps the die's current heading, so it tips flat onto its face without swinging
            // round.
            const float yaw = std::atan2(forward.x, forward.z);
            const plat::quatf target = VellamDieBody::snapQuaternion(pip, yaw);
            plat::quatf toward = target;
            // A quaternion and its negative are the same rotation; flipping the sign makes the
            // blend take the shorter way.
            if (vellamDot(toward, die.orientation) < 0.0f) toward = -toward;
            die.orientation = vellamNormalizeOrIdentity(slerpTowards(die.orientation, toward, k));
            if (die.settleTimer >= 0.22f) {
                die.orientation = target;
                die.velocity = plat::float3{0.0f};
                die.angularVelocity = plat::float3{0.0f};
                // Read again after the snap so the value matches the face finally shown. Top face
                // 1 maps to index 0 of the die's own face table, which may hold other values than
                // the pips.
                die.settledValue = faces(die.dieKind)[static_cast<size_t>(die.readPhysicalTopPipFace() - 1)];
                die.isSettled = true;
            }
        } else {
            die.settleTimer = 0.0f;
        }
    }
    return false;
}
