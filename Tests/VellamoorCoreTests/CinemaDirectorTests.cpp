/*
 * Checks how a game world turns camera mode, turn phase, seat position, dice and virtual camera
 * input into an evaluated camera. The tests set fields on a world and call
 * evaluateOstrelCinemaCamera, which glides the world's activeCinemaCamera toward a wished pose;
 * land makes that glide arrive in one call, so the wishes can be compared directly. Later tests
 * take partial steps to check the gliding itself, odd time steps and views without a direction,
 * and the last one runs whole frames against pinned values. The camera is updated in place, so the
 * order of calls within a test matters.
 */
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <optional>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace cinemadirectortests {
namespace {

using plat::float3;
using Shot = VellamCinemaShotKind;
using Mode = VellamCameraMode;
using Phase = VellamTurnPhase;

// Absolute, for values up to about 20, where neighbouring floats lie 1e-6 to 2e-6 apart: room for
// several roundings, but not for a changed digit in the tables.
constexpr float kTol = 2e-5f;

// Compares axis by axis, so a failure tells which component is off. A tol of 0 demands equal
// values.
void expectNear3(float3 actual, float3 expected, float tol, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, tol) << what;
    EXPECT_NEAR(actual.y, expected.y, tol) << what;
    EXPECT_NEAR(actual.z, expected.z, tol) << what;
}

float length3(float3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// A world at time 0 (the shake then adds 0.72·A to the eye's height only) with its seat 0 at P.
struct Stage {
    VellamoorWorld world{42};
    Stage() {
        // With no yaw or pitch and a distance of 10, the orbit crane's eye has its target's x and
        // stands 10 further along z: 11.8 against 1.8 in the wishes table.
        world.orbitYaw = 0.0f;
        world.orbitPitch = 0.0f;
        world.orbitDistance = 10.0f;
        // Three different components, so a mixed-up axis shows. The hop's eye, for example, is
        // this point plus {4.4, 4.2, 7.8}.
        world.players[0].visualWorldPos = {1.0f, 2.0f, 3.0f};
    }
    // A step of 0.2 s covers the whole way (k = kf = 1): the camera lands on the wishes.
    const VellamEvaluatedCinemaCamera& land() {
        // 5.8 · 0.2 = 1.16 and 8 · 0.2 = 1.6 are both cut to 1. The returned reference points into
        // the world, so a later evaluation changes what the caller sees through it.
        world.evaluateOstrelCinemaCamera(0.2f);
        return world.activeCinemaCamera;
    }
};

TEST(CinemaDirector, ShotFollowsTheModeAndInTheDirectorModeThePhase) {
    struct Case {
        Mode mode;
        Phase phase;
        Shot shot;
    };
    // Ladder, victory and summit crown share one label, so the label alone cannot tell their poses
    // apart; the wishes test below does that.
    const Case cases[] = {
        {Mode::actionDirector, Phase::awaitingRoll(), Shot::establishingJungleCrane},
        {Mode::actionDirector, Phase::rollingDice(), Shot::macroBoneDiceRackFocus},
        {Mode::actionDirector, Phase::hoppingTiles(12), Shot::totemFootstepDolly},
        {Mode::actionDirector, Phase::climbingLadder(2, 0.3f), Shot::bambooBridgeAscent},
        {Mode::actionDirector, Phase::slidingSerpent(1, 0.3f), Shot::dutchRollViperChase},
        {Mode::actionDirector, Phase::matchVictory(0), Shot::bambooBridgeAscent},
        {Mode::tabletopOrbit, Phase::rollingDice(), Shot::establishingJungleCrane},
        {Mode::tabletopOrbit, Phase::slidingSerpent(1, 0.3f), Shot::establishingJungleCrane},
        {Mode::diceCloseup, Phase::awaitingRoll(), Shot::macroBoneDiceRackFocus},
        {Mode::diceCloseup, Phase::matchVictory(1), Shot::macroBoneDiceRackFocus},
        {Mode::summitCrown, Phase::hoppingTiles(40), Shot::bambooBridgeAscent},
        {Mode::summitCrown, Phase::awaitingRoll(), Shot::bambooBridgeAscent},
    };
    for (const auto& c : cases) {
        Stage s;
        s.world.cameraMode = c.mode;
        s.world.turnPhase = c.phase;
        // The label switches at once, even with no time passing.
        s.world.evaluateOstrelCinemaCamera(0.0f);
        EXPECT_EQ(s.world.activeCinemaCamera.shotKind, c.shot) << rawValue(c.mode) << " / " << c.phase.value.index();
        // Simulcam outranks both mode and phase: the same world now reports the live shot,
        // whatever its row in the table says.
        s.world.vcam.isSimulcamActive = true;
        s.world.evaluateOstrelCinemaCamera(1.0f / 60.0f);
        EXPECT_EQ(s.world.activeCinemaCamera.shotKind, Shot::liveSimulcam6DoF);
    }
}

TEST(CinemaDirector, WishesOfEveryShot) {
    const float3 tc = VellamoorWorld::diceTrayCenter;
    struct Case {
        const char* title;
        Mode mode;
        Phase phase;
        // Seats 7, 5 and -1 do not exist. The shot then follows a fixed point instead: {0, 3, 0}
        // for the hop and {0, 4, 0} for the serpent.
        int64_t activeSeat;
        bool noDice;
        float3 eye;  // before the shake
        float3 target;
        float roll, shake, lens, fStop;
    };
    // Without a serpent the slide direction is {0, -0.5, 0.8}. From the seat at {1, 2, 3} the
    // target's y is 2 + 0.35 - 1.4 · 0.5 = 1.65 and its z is 3 + 1.4 · 0.8 = 4.12; the eye's z is
    // 3 - 3.8 · 0.8 + 3.2 = 3.16. The serpent rolls tested, 7.5 at 1/6, 0 at 1/3 and -7.5 at 1/2,
    // fit 7.5 · sin(3π · progress).
    const Case cases[] = {
        {"orbit crane", Mode::tabletopOrbit, Phase::awaitingRoll(), 0, false, {0, 5.7f, 11.8f}, {0, 3.3f, 1.8f}, 0, 0.04f, 28, 2.8f},
        {"orbit crane in any phase", Mode::tabletopOrbit, Phase::hoppingTiles(5), 0, false, {0, 5.7f, 11.8f}, {0, 3.3f, 1.8f}, 0, 0.04f, 28, 2.8f},
        {"director at rest", Mode::actionDirector, Phase::awaitingRoll(), 0, false, {0, 5.4f, 12.4f}, {0, 3.2f, 2.4f}, 0, 0.04f, 28, 2.4f},
        {"dice in the tray", Mode::actionDirector, Phase::rollingDice(), 0, false, tc + float3{2.6f, 3.35f, 5.65f},
         {-0.963f, 1.009f, 14.518f}, 0, 0.08f, 50, 1.4f},
        {"no dice: the tray centre", Mode::actionDirector, Phase::rollingDice(), 0, true, tc + float3{2.6f, 3.35f, 5.65f},
         {-0.963f, 0.886f, 14.6f}, 0, 0.08f, 50, 1.4f},
        {"hop", Mode::actionDirector, Phase::hoppingTiles(9), 0, false, {5.4f, 6.2f, 10.8f}, {1, 2.55f, 3}, 0, 0.07f, 40, 1.8f},
        {"hop, no seat", Mode::actionDirector, Phase::hoppingTiles(9), 7, false, {4.4f, 7.2f, 7.8f}, {0, 3.55f, 0}, 0, 0.07f, 40, 1.8f},
        {"ladder half way", Mode::actionDirector, Phase::climbingLadder(0, 0.5f), 0, false, {5, 7.6f, 11.4f}, {1, 2.7f, 3}, 0, 0.06f, 32, 2.0f},
        {"ladder, no seat", Mode::actionDirector, Phase::climbingLadder(0, 0.0f), -1, false, {5.2f, 7.8f, 8.4f}, {0, 4.7f, 0}, 0, 0.06f, 32, 2.0f},
        {"serpent, no serpent", Mode::actionDirector, Phase::slidingSerpent(99, 1.0f / 6.0f), 0, false, {3.2f, 4.6f, 3.16f},
         {1, 1.65f, 4.12f}, 7.5f, 0.14f, 28, 1.8f},
        {"serpent, no seat, no serpent", Mode::actionDirector, Phase::slidingSerpent(-1, 0.5f), 5, false, {2.2f, 6.6f, 0.16f},
         {0, 3.65f, 1.12f}, -7.5f, 0.14f, 28, 1.8f},
        {"victory", Mode::actionDirector, Phase::matchVictory(0), 0, false, {-9.36f, 10.28f, 0.64f}, {-9.36f, 7.73f, -9.36f}, 0, 0.04f, 35, 1.6f},
        {"dice close-up", Mode::diceCloseup, Phase::awaitingRoll(), 0, false, {1.8f, 4.0f, 20.05f}, {-0.4f, 1.17f, 14.4f}, 0, 0.06f, 50, 1.4f},
        {"summit crown", Mode::summitCrown, Phase::awaitingRoll(), 0, false, {-4.56f, 10.08f, -1.1599998f}, {-9.36f, 7.73f, -8.96f}, 0, 0.04f, 35, 1.8f},
    };
    for (const auto& c : cases) {
        Stage s;
        s.world.cameraMode = c.mode;
        s.world.turnPhase = c.phase;
        s.world.activePlayerIndex = c.activeSeat;
        // The dice average {0, 1, 14}, away from the tray's centre, so they shift the director's
        // dice target from y 0.886 to 1.009 and from z 14.6 to 14.518.
        s.world.diceBodies = {VellamDieBody({1, 1, 14}, VellamTacticalDieKind::ivoryClassic),
                              VellamDieBody({-1, 1, 15}, VellamTacticalDieKind::ivoryClassic)};
        if (c.noDice) s.world.diceBodies.clear();
        const auto& cam = s.land();
        // The shake lifts the eye but not the target; the serpent's amplitude of 0.14 gives
        // 0.1008.
        expectNear3(cam.eye, c.eye + float3{0, 0.72f * c.shake, 0}, kTol, c.title);
        expectNear3(cam.target, c.target, kTol, c.title);
        EXPECT_NEAR(cam.rollDeg, c.roll, 1e-4f) << c.title;
        EXPECT_NEAR(cam.focalLengthMm, c.lens, kTol) << c.title;
        EXPECT_NEAR(cam.fStop, c.fStop, kTol) << c.title;
        // Focus is measured from the landed eye, shake included, and never asks for less than 1.2.
        EXPECT_NEAR(cam.focusDistanceM, std::max(length3(cam.eye - cam.target), 1.2f), kTol) << c.title;
        EXPECT_NEAR(length3(cam.up), 1.0f, 1e-6f) << c.title;
        // The up vector leans by the roll, towards the right of the view.
        const float3 f = (cam.target - cam.eye) / length3(cam.target - cam.eye);
        // Forward crossed with the world's up, leaving out the zero terms. Dividing by the
        // horizontal length gives a unit vector, which needs a view that is not vertical.
        const float3 right = float3{-f.z, 0, f.x} / std::sqrt(f.z * f.z + f.x * f.x);
        const float theta = cam.rollDeg * 3.1415925f / 180.0f;
        // The two parts are perpendicular, so the sum keeps length 1. A roll of 7.5 degrees gives
        // 0.991 upward and 0.131 to the right.
        expectNear3(cam.up, float3{0, std::cos(theta), 0} + right * std::sin(theta), 1e-5f, c.title);
    }
}

TEST(CinemaDirector, SerpentShotFollowsTheSpineAndRollsWithTheSlide) {
    Stage s;
    s.world.turnPhase = Phase::slidingSerpent(3, 1.0f / 3.0f);
    const auto& cam = s.land();
    const float3 p = s.world.players[0].visualWorldPos;
    // The shot takes its position from the seat and only the direction from the spine.
    const float3 d = s.world.serpents[3].sampleSpine(1.0f / 3.0f).second;
    expectNear3(cam.target, p + 1.4f * d + float3{0, 0.35f, 0}, kTol, "aim ahead along the spine");
    // The direction's height is left out of the eye: it stays 2.6 above the seat, plus the shake,
    // however steep the slide is.
    expectNear3(cam.eye, float3{p.x - 3.8f * d.x + 2.2f, p.y + 2.6f + 0.72f * 0.14f, p.z - 3.8f * d.z + 3.2f}, kTol,
                "eye behind the slide");
    EXPECT_LT(std::fabs(cam.rollDeg), 1e-6f);
}

TEST(CinemaDirector, VirtualCameraInput) {
    // Head parallax inside the dead zone changes nothing; outside it moves the eye.
    Stage still;
    still.world.vcam.headParallaxX = 0.0005f;
    still.world.vcam.headParallaxY = 0.0009f;
    const float3 stillEye = still.land().eye;
    Stage plain;
    const float3 plainEye = plain.land().eye;
    // Equality, not nearness: input inside the dead zone has to be dropped, not scaled down.
    EXPECT_EQ(stillEye, plainEye);

    Stage head;
    head.world.vcam.headParallaxX = 0.002f;
    // 2.2 · 0.002 = 0.0044: once outside the dead zone the whole value counts, without the zone's
    // width being taken off.
    EXPECT_NEAR(head.land().eye.x - plainEye.x, 0.0044f, 1e-6f);
    EXPECT_EQ(head.world.activeCinemaCamera.shotKind, Shot::establishingJungleCrane);

    // Simulcam at rest: the label changes, the pose is the mode's own.
    Stage rest;
    rest.world.vcam.isSimulcamActive = true;
    const auto& restCam = rest.land();
    EXPECT_EQ(restCam.shotKind, Shot::liveSimulcam6DoF);
    expectNear3(restCam.eye, plainEye, 0.0f, "simulcam at rest");

    // Simulcam with the device turned and the head moved.
    Stage sim;
    // In order: active, pitch, roll, yaw, head x, head y, scope, lens. Yaw and head x shift the
    // eye by -1.35 + 1.4 = 0.05 in x, pitch and head y by 0.32 - 0.45 = -0.13 in y, and the roll
    // becomes 3.6 degrees.
    sim.world.vcam = {true, 0.1f, 0.2f, -0.3f, 0.5f, -0.25f, false, std::nullopt};
    const auto& simCam = sim.land();
    EXPECT_NEAR(simCam.eye.x - plainEye.x, 4.5f * -0.3f + 2.8f * 0.5f, 1e-5f);
    EXPECT_NEAR(simCam.eye.y - plainEye.y, 3.2f * 0.1f + 1.8f * -0.25f, 1e-5f);
    EXPECT_NEAR(simCam.rollDeg, 18.0f * 0.2f, 1e-5f);
    EXPECT_EQ(simCam.eye.z, plainEye.z);

    // A manual lens glides the focal length; the shot and the f-stop stay.
    Stage lens;
    lens.world.cameraMode = Mode::diceCloseup;
    // Settles on the close-up's own 50 mm first, so the glide below has a known start.
    lens.land();
    lens.world.vcam.manualLensOverrideMm = 85.0f;
    // k is about 0.0967, so one frame takes the lens from 50 to about 53.38 mm.
    const float k = std::min(5.8f * (1.0f / 60.0f), 1.0f);
    lens.world.evaluateOstrelCinemaCamera(1.0f / 60.0f);
    EXPECT_NEAR(lens.world.activeCinemaCamera.focalLengthMm, 50.0f + 35.0f * k, 1e-4f);
    EXPECT_EQ(lens.world.activeCinemaCamera.shotKind, Shot::macroBoneDiceRackFocus);
    EXPECT_NEAR(lens.world.activeCinemaCamera.fStop, 1.4f, 1e-6f);
    lens.world.convergeCameraImmediately();
    EXPECT_NEAR(lens.world.activeCinemaCamera.focalLengthMm, 85.0f, 1e-4f);
}

TEST(CinemaDirector, SmoothingFactorsAndImmediateConvergence) {
    Stage s;
    // A copy, because the next evaluation overwrites the camera this is compared with.
    const VellamEvaluatedCinemaCamera start = s.world.activeCinemaCamera;
    const float3 wishEye{0.0f, 5.4f + 0.72f * 0.04f, 12.4f};
    const float3 wishTarget{0.0f, 3.2f, 2.4f};
    s.world.evaluateOstrelCinemaCamera(0.05f);  // k = 0.29, kf = 0.4
    const auto& cam = s.world.activeCinemaCamera;
    expectNear3(cam.eye, start.eye + (wishEye - start.eye) * 0.29f, 1e-5f, "eye");
    expectNear3(cam.target, start.target + (wishTarget - start.target) * 0.29f, 1e-5f, "target");
    // Focus aims at the distance between the moved eye and target, not the wished ones, so it has
    // to be worked out after they move. It starts at 22 and covers 0.4 of the way while the pose
    // covers 0.29.
    EXPECT_NEAR(cam.focusDistanceM, 22.0f + (length3(cam.eye - cam.target) - 22.0f) * 0.4f, 1e-5f);
    EXPECT_NEAR(cam.fStop, 2.4f, 1e-6f);

    // cam and settled refer to the same object, so the checks of the partial step have to come
    // before this point.
    s.world.cameraMode = Mode::summitCrown;
    s.world.convergeCameraImmediately();
    const auto& settled = s.world.activeCinemaCamera;
    // About 1.2e-9 of the way remains: below a float's resolution at these magnitudes.
    expectNear3(settled.eye, float3{-4.56f, 10.08f + 0.72f * 0.04f, -1.1599998f}, 4e-6f, "settled eye");
    expectNear3(settled.target, float3{-9.36f, 7.73f, -8.96f}, 4e-6f, "settled target");
    EXPECT_NEAR(settled.focalLengthMm, 35.0f, 4e-6f);
    EXPECT_NEAR(settled.fStop, 1.8f, 1e-6f);
    EXPECT_NEAR(settled.rollDeg, 0.0f, 1e-6f);
}

TEST(CinemaDirector, OddTimeStepsAndDegenerateViewsKeepTheCameraFinite) {
    for (float dt : {0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
        Stage s;
        s.world.cameraMode = Mode::diceCloseup;
        VellamEvaluatedCinemaCamera expected = s.world.activeCinemaCamera;
        s.world.evaluateOstrelCinemaCamera(dt);
        expected.shotKind = Shot::macroBoneDiceRackFocus;
        // Comparing the whole record also catches a NaN that slipped in, since NaN equals nothing.
        // Apart from the label, no field may change.
        EXPECT_EQ(s.world.activeCinemaCamera, expected) << dt;
    }

    // Eye on the target, and eye straight above it: no right vector exists, the up stays a unit vector.
    for (float3 eye : {float3{1, 2, 3}, float3{1, 12, 3}}) {
        Stage s;
        s.world.activeCinemaCamera.eye = eye;
        s.world.activeCinemaCamera.target = {1, 2, 3};
        s.world.activeCinemaCamera.rollDeg = 30.0f;
        // A step of 0 leaves the eye where it was put, so the up vector is computed from exactly
        // this view. In the second view forward is {0, -1, 0}, and the horizontal length that
        // right is divided by is 0.
        s.world.evaluateOstrelCinemaCamera(0.0f);
        const float3 up = s.world.activeCinemaCamera.up;
        EXPECT_TRUE(std::isfinite(up.x) && std::isfinite(up.y) && std::isfinite(up.z));
        EXPECT_NEAR(length3(up), 1.0f, 1e-6f);
    }

    // Eye and target nearly together: the focus wish is the 1.2 floor.
    Stage near;
    near.world.activeCinemaCamera.eye = {0, 3, 0};
    near.world.activeCinemaCamera.target = {0, 3, 0};
    // k = 5.8e-4 applied to wishes about 10.2 apart leaves eye and target some 0.006 apart, far
    // below the floor. kf = 8e-4 takes the focus from 22 to about 21.983.
    near.world.evaluateOstrelCinemaCamera(1e-4f);
    EXPECT_LT(length3(near.world.activeCinemaCamera.eye - near.world.activeCinemaCamera.target), 0.01f);
    EXPECT_NEAR(near.world.activeCinemaCamera.focusDistanceM, 22.0f + (1.2f - 22.0f) * 8e-4f, 1e-5f);
}

// The fields stand in the order in which expectPinned prints them, so the numbers in its message
// can be copied into a new pin.
struct PinnedCamera {
    Shot shot;
    float3 eye, target, up;
    float lens, fStop, focus, roll;
};

bool near3(float3 a, float3 b, float tol) {
    // A NaN makes its comparison false, so it counts as a mismatch.
    return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol;
}

void expectPinned(const VellamEvaluatedCinemaCamera& cam, const PinnedCamera& pin, const char* when) {
    // A tolerance for the platform's sine and cosine; a change to the director moves these far more.
    constexpr float tol = 1e-4f;
    const bool same = cam.shotKind == pin.shot && near3(cam.eye, pin.eye, tol) && near3(cam.target, pin.target, tol) &&
                      near3(cam.up, pin.up, tol) && std::fabs(cam.focalLengthMm - pin.lens) <= tol &&
                      std::fabs(cam.fStop - pin.fStop) <= tol && std::fabs(cam.focusDistanceM - pin.focus) <= tol &&
                      std::fabs(cam.rollDeg - pin.roll) <= tol;
    EXPECT_TRUE(same) << when << ": now shot " << static_cast<int>(cam.shotKind) << std::fixed
                      << std::setprecision(6) << ", eye {" << cam.eye.x << "f, " << cam.eye.y << "f, " << cam.eye.z
                      << "f}, target {" << cam.target.x << "f, " << cam.target.y << "f, " << cam.target.z
                      << "f}, up {" << cam.up.x << "f, " << cam.up.y << "f, " << cam.up.z << "f}, " << cam.focalLengthMm
                      << "f, " << cam.fStop << "f, " << cam.focusDistanceM << "f, " << cam.rollDeg << "f";
}

// The camera through a scripted stretch of play: the frame step runs the director last, with the
// clamped frame time. Pinned values; a change to the director shows up here.
TEST(CinemaDirector, PinnedOutputOfAScriptedSequence) {
    VellamoorWorld world(20240601);
    // The 0.2 counts as 0.05 after clamping. One round of four frames leaves 0.9033 · 0.9304 ·
    // 0.71 · 0.71 = 0.4237 of a glide, and three rounds leave 0.0761.
    const float frames[] = {1.0f / 60.0f, 0.012f, 0.05f, 0.2f};
    // Three rounds after the throw the lens, going from 28 to 50, is at 50 - 22 · 0.0761 = 48.33,
    // and the f-stop, going from 2.4 to 1.4, is at 1.476.
    const PinnedCamera inTheTray{Shot::macroBoneDiceRackFocus, {2.758471f, 5.191918f, 20.480837f},
                                 {0.609130f, 3.209510f, 13.448113f}, {0, 1, 0}, 48.326881f, 1.476051f, 9.463187f, 0};
    // Simulcam also runs for three rounds: the lens reaches 70 - 42 · 0.0761 = 66.81 and the roll
    // 0.9239 of its wish of 18 · -0.1 = -1.8 degrees. The f-stop stays near the orbit's 2.8.
    const PinnedCamera atTheEnd{Shot::liveSimulcam6DoF,  {5.913613f, 17.591709f, 22.684628f},
                                {0.0f, 3.299981f, 1.800112f},
                                {-0.027925f, 0.999579f, 0.007907f},
                                66.805870f, 2.799925f, 25.959778f, -1.663109f};
    for (int i = 0; i < 240; ++i) {
        if (i == 40) {
            // Ends the test if the throw is refused, since the pins depend on it.
            ASSERT_TRUE(world.throw3DDice(plat::float2{1.5f, -2.5f}));
        }
        // Runs before this iteration's step, so exactly the frames 40 to 51 have passed since the
        // throw.
        if (i == 52) expectPinned(world.activeCinemaCamera, inTheTray, "in the tray");
        if (i == 200) {
            world.cameraMode = Mode::tabletopOrbit;
            world.vcam.headParallaxX = 0.05f;
            world.vcam.headParallaxY = -0.02f;
        }
        // Replaces the whole state, which also sets the head parallax from frame 200 back to 0.
        if (i == 228) world.vcam = {true, 0.05f, -0.1f, 0.2f, 0.0f, 0.0f, false, 70.0f};
        world.step(frames[i % 4]);
    }
    expectPinned(world.activeCinemaCamera, atTheEnd, "at the end");
}

}  // namespace
}  // namespace cinemadirectortests
