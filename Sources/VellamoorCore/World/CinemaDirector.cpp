// The cinema camera director: one shot per frame from the camera mode and the turn phase, bent by the
// virtual-camera input, glided towards with exponential smoothing. Its only memory is `activeCinemaCamera`.
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <algorithm>
#include <cmath>

namespace {

using plat::float3;

// π as this game's formulas take it.
constexpr float kPi = 3.1415925f;

// What a shot wishes for: eye, aim, roll in degrees, shake amplitude, focal length and f-stop.
struct ShotWish {
    VellamCinemaShotKind shot = VellamCinemaShotKind::establishingJungleCrane;
    float3 eye{0.0f};
    float3 target{0.0f};
    float rollDeg = 0.0f;
    float shake = 0.0f;
    float focalLengthMm = 28.0f;
    float fStop = 2.4f;
};

float lengthOf(float3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Unit vector, or nothing usable when v has no length (or is not finite).
bool normalised(float3 v, float3& out) {
    const float len = lengthOf(v);
    if (!(len > 0.0f) || !std::isfinite(len)) return false;
    out = v / len;
    return true;
}

// The eye of the two orbit shots: around the aim point at the orbit's distance, pitch and yaw.
float3 orbitEye(float3 target, float d, float p, float y, float lift) {
    return target + float3{d * std::cos(p) * std::sin(y), d * std::sin(p) + lift, d * std::cos(p) * std::cos(y)};
}

// The action director's shot while the dice roll: close on the tray, aimed at the dice's
// middle pulled a little towards the dome.
ShotWish diceRollShot(const VellamoorWorld& world) {
    const float3 tc = VellamoorWorld::diceTrayCenter;
    ShotWish w;
    w.shot = VellamCinemaShotKind::macroBoneDiceRackFocus;
    w.eye = tc + float3{2.6f, 3.35f, 5.65f};
    float3 c = tc;
    if (!world.diceBodies.empty()) {
        float3 sum{0.0f};
        for (const auto& die : world.diceBodies) sum += die.position;
        c = sum / static_cast<float>(world.diceBodies.size());
    }
    w.target = c + 0.18f * (VellamoorWorld::prophecyDomePosition - c);
    w.shake = 0.08f;
    w.focalLengthMm = 50.0f;
    w.fStop = 1.4f;
    return w;
}

// Chasing the explorer down a serpent, behind it along the spine, rolling as it goes.
ShotWish serpentSlideShot(const VellamoorWorld& world, const VellamTurnPhase::SlidingSerpent& slide, float3 pos) {
    const float q = slide.progress01;
    float3 dir{0.0f, -0.5f, 0.8f};
    if (slide.serpentIndex >= 0 && slide.serpentIndex < static_cast<int64_t>(world.serpents.size())) {
        dir = world.serpents[static_cast<size_t>(slide.serpentIndex)].sampleSpine(q).second;
    }
    ShotWish w;
    w.shot = VellamCinemaShotKind::dutchRollViperChase;
    w.eye = {pos.x - 3.8f * dir.x + 2.2f, pos.y + 2.6f, pos.z - 3.8f * dir.z + 3.2f};
    w.target = pos + 1.4f * dir + float3{0.0f, 0.35f, 0.0f};
    w.rollDeg = 7.5f * std::sin(3.0f * kPi * q);
    w.shake = 0.14f;
    w.focalLengthMm = 28.0f;
    w.fStop = 1.8f;
    return w;
}

// The action director's shot for the turn phase; `seat` is the active explorer, if any.
ShotWish directorShot(const VellamoorWorld& world, const VellamPlayer* seat) {
    auto seatOr = [&](float3 fallback) { return seat ? seat->visualWorldPos : fallback; };
    const auto& phase = world.turnPhase;
    if (phase.is<VellamTurnPhase::RollingDice>()) return diceRollShot(world);
    if (const auto* slide = phase.as<VellamTurnPhase::SlidingSerpent>()) {
        return serpentSlideShot(world, *slide, seatOr({0.0f, 4.0f, 0.0f}));
    }
    ShotWish w;
    if (phase.is<VellamTurnPhase::HoppingTiles>()) {
        const float3 pos = seatOr({0.0f, 3.0f, 0.0f});
        w.shot = VellamCinemaShotKind::totemFootstepDolly;
        w.eye = pos + float3{4.4f, 4.2f, 7.8f};
        w.target = pos + float3{0.0f, 0.55f, 0.0f};
        w.shake = 0.07f;
        w.focalLengthMm = 40.0f;
        w.fStop = 1.8f;
    } else if (const auto* climb = phase.as<VellamTurnPhase::ClimbingLadder>()) {
        const float3 pos = seatOr({0.0f, 4.0f, 0.0f});
        const float q = climb->progress01;
        w.shot = VellamCinemaShotKind::bambooBridgeAscent;
        w.eye = pos + float3{5.2f - 2.4f * q, 3.8f + 1.8f * std::sin(kPi * q), 8.4f};
        w.target = pos + float3{0.0f, 0.7f, 0.0f};
        w.shake = 0.06f;
        w.focalLengthMm = 32.0f;
        w.fStop = 2.0f;
    } else if (phase.is<VellamTurnPhase::MatchVictory>()) {
        const float t = world.elapsedSeconds;
        w.shot = VellamCinemaShotKind::bambooBridgeAscent;
        w.eye = {-9.36f + 7.5f * std::sin(0.65f * t), 10.28f, -9.36f + 2.5f + 7.5f * std::cos(0.65f * t)};
        w.target = {-9.36f, 7.73f, -9.36f};
        w.shake = 0.04f;
        w.focalLengthMm = 35.0f;
        w.fStop = 1.6f;
    } else {  // awaiting the roll
        w.shot = VellamCinemaShotKind::establishingJungleCrane;
        w.target = {0.0f, 3.2f, 2.4f};
        w.eye = orbitEye(w.target, world.orbitDistance, world.orbitPitch, world.orbitYaw, 2.2f);
        w.shake = 0.04f;
        w.focalLengthMm = 28.0f;
        w.fStop = 2.4f;
    }
    return w;
}

// The shot for the camera mode (the action director's for the turn phase), and where it wants the camera.
ShotWish shotForCameraMode(const VellamoorWorld& world, const VellamPlayer* seat) {
    const float y = world.orbitYaw;
    const float3 tc = VellamoorWorld::diceTrayCenter;
    ShotWish w;
    switch (world.cameraMode) {
        case VellamCameraMode::tabletopOrbit:
            w.shot = VellamCinemaShotKind::establishingJungleCrane;
            w.target = {0.0f, 3.3f, 1.8f};
            w.eye = orbitEye(w.target, world.orbitDistance, world.orbitPitch, y, 2.4f);
            w.shake = 0.04f;
            w.focalLengthMm = 28.0f;
            w.fStop = 2.8f;
            return w;
        case VellamCameraMode::diceCloseup:
            w.shot = VellamCinemaShotKind::macroBoneDiceRackFocus;
            w.eye = tc + float3{1.8f + 2.6f * std::sin(y), 3.15f, 5.45f};
            w.target = tc + float3{-0.4f, 0.32f, -0.2f};
            w.shake = 0.06f;
            w.focalLengthMm = 50.0f;
            w.fStop = 1.4f;
            return w;
        case VellamCameraMode::summitCrown:
            w.shot = VellamCinemaShotKind::bambooBridgeAscent;
            w.eye = {-9.36f + 4.8f + 2.5f * std::sin(y), 10.08f, -9.36f + 8.2f};
            w.target = {-9.36f, 7.73f, -8.96f};
            w.shake = 0.04f;
            w.focalLengthMm = 35.0f;
            w.fStop = 1.8f;
            return w;
        case VellamCameraMode::actionDirector:
        default:
            return directorShot(world, seat);
    }
}

// What the operator adds: virtual-camera input (the simulcam rides the device and the head;
// otherwise the head alone, outside a small dead zone), the player's lens, which wins over the
// shot's, and hand-held shake on the eye only.
void applyOperator(const VellamLiveVCamState& vcam, float t, ShotWish& w) {
    if (vcam.isSimulcamActive) {
        w.eye.x += 4.5f * vcam.deviceYawRad + 2.8f * vcam.headParallaxX;
        w.eye.y += 3.2f * vcam.devicePitchRad + 1.8f * vcam.headParallaxY;
        w.rollDeg += 18.0f * vcam.deviceRollRad;
        w.shot = VellamCinemaShotKind::liveSimulcam6DoF;
    } else if (std::fabs(vcam.headParallaxX) > 0.001f || std::fabs(vcam.headParallaxY) > 0.001f) {
        w.eye.x += 2.2f * vcam.headParallaxX;
        w.eye.y += 1.4f * vcam.headParallaxY;
    }
    if (vcam.manualLensOverrideMm) w.focalLengthMm = *vcam.manualLensOverrideMm;
    w.eye.x += w.shake * std::sin(2.3f * t);
    w.eye.y += 0.72f * w.shake * std::cos(3.1f * t);
}

// Toward the wish: the shot label switches at once; everything else glides, focus a little faster.
void glideTowards(const ShotWish& w, float dt, VellamEvaluatedCinemaCamera& cam) {
    const float k = std::min(5.8f * dt, 1.0f);
    const float kf = std::min(8.0f * dt, 1.0f);
    cam.shotKind = w.shot;
    cam.eye += (w.eye - cam.eye) * k;
    cam.target += (w.target - cam.target) * k;
    const float focusWish = std::max(lengthOf(cam.eye - cam.target), 1.2f);
    cam.focalLengthMm += (w.focalLengthMm - cam.focalLengthMm) * k;
    cam.fStop += (w.fStop - cam.fStop) * k;
    cam.rollDeg += (w.rollDeg - cam.rollDeg) * k;
    cam.focusDistanceM += (focusWish - cam.focusDistanceM) * kf;
}

// Up from the view direction and the roll. Looking straight up or down (or with eye on target)
// there is no horizontal right vector: the world x axis stands in rather than a NaN.
float3 upFor(const VellamEvaluatedCinemaCamera& cam) {
    float3 forward{0.0f, 0.0f, -1.0f};
    float3 right{1.0f, 0.0f, 0.0f};
    if (normalised(cam.target - cam.eye, forward)) {
        float3 r;
        if (normalised(float3{-forward.z, 0.0f, forward.x}, r)) right = r;
    }
    const float theta = cam.rollDeg * kPi / 180.0f;
    float3 up;
    if (!normalised(float3{0.0f, 1.0f, 0.0f} * std::cos(theta) + right * std::sin(theta), up)) {
        up = {0.0f, 1.0f, 0.0f};
    }
    return up;
}

}  // namespace

void VellamoorWorld::evaluateOstrelCinemaCamera(float rawDt) {
    const float dt = std::isfinite(rawDt) && rawDt > 0.0f ? rawDt : 0.0f;
    ShotWish w = shotForCameraMode(*this, activeSeat());
    applyOperator(vcam, elapsedSeconds, w);
    glideTowards(w, dt, activeCinemaCamera);
    activeCinemaCamera.up = upFor(activeCinemaCamera);
}

void VellamoorWorld::convergeCameraImmediately() {
    for (int i = 0; i < 60; ++i) evaluateOstrelCinemaCamera(0.05f);
}

void VellamoorWorld::placeSeat(size_t seat, int64_t tile, float3 position) {
    if (seat >= players.size()) return;
    players[seat].currentTile = tile;
    players[seat].visualWorldPos = position;
}
