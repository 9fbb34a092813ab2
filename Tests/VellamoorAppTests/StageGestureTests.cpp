// The drag, flick and wheel arithmetic, first as pure functions, then through the root view's pointer
// input on a live session.

#include "RootViewRig.hpp"

#include <cmath>
#include <deque>
#include <limits>

using roottest::RootViewRig;

namespace {

// Builds a drag that has already travelled 20 points down and is predicted to run on by the extra
// amounts. The expected results below depend on the extra alone, so a flick is judged on the
// remaining throw and not on the whole predicted translation, which for an extra of 85 is 105.
VellamDragValue flick(double extraX, double extraY) {
    VellamDragValue v;
    v.location = {300.0, 200.0};
    v.translation = {0.0, 20.0};
    v.predictedEndTranslation = {extraX, 20.0 + extraY};
    v.predictedEndLocation = {300.0 + extraX, 200.0 + extraY};
    return v;
}

}  // namespace

// Each case applies one step to a fresh yaw and pitch. Yaw changes by -0.0055 per point and pitch
// by 0.0045, so a step of (-10, 20) from 0.24 and 0.5 gives 0.295 and 0.59. Pitch is held between
// 0.22 and 1.15. The comparisons are exact, so the expected values are worked in float in the
// order that reproduces the same rounding.
TEST(StageGestureArithmetic, OrbitTurnsYawFreelyAndKeepsPitchInItsRange) {
    struct Case {
        double dx, dy;
        float pitchBefore;
        float yawAfter, pitchAfter;
    };
    const float yaw0 = 0.24f;
    const Case cases[] = {
        {10.0, 0.0, 0.5f, yaw0 + 10.0f * -0.0055f, 0.5f},          // right lowers the yaw
        {-10.0, 20.0, 0.5f, yaw0 + -10.0f * -0.0055f, 20.0f * 0.0045f + 0.5f},  // down raises the pitch
        {0.0, 1e6, 0.5f, yaw0, 1.15f},
        {0.0, -1e6, 0.5f, yaw0, 0.22f},
        {0.0, 1.0, 1.15f, yaw0, 1.15f},
        {0.0, -1.0, 0.22f, yaw0, 0.22f},
        {1e5, 0.0, 0.5f, yaw0 + 1e5f * -0.0055f, 0.5f},            // never wrapped
    };
    for (const Case& c : cases) {
        float yaw = yaw0, pitch = c.pitchBefore;
        VellamStageGestures::orbit(yaw, pitch, c.dx, c.dy);
        EXPECT_EQ(yaw, c.yawAfter) << c.dx << "," << c.dy;
        EXPECT_EQ(pitch, c.pitchAfter) << c.dx << "," << c.dy;
    }
}

// The threshold is strict: a predicted extra of exactly 85 points either way is no flick, while
// 85.01 is. Sideways distance never counts towards it, and a NaN yields no flick instead of a
// swipe full of NaNs.
TEST(StageGestureArithmetic, OnlyVerticalTravelBeyondThresholdIsAFlick) {
    EXPECT_FALSE(VellamStageGestures::flickSwipe(flick(0.0, 85.0)));
    EXPECT_FALSE(VellamStageGestures::flickSwipe(flick(0.0, -85.0)));
    EXPECT_FALSE(VellamStageGestures::flickSwipe(flick(900.0, 40.0)));  // sideways never throws
    EXPECT_FALSE(VellamStageGestures::flickSwipe(flick(0.0, std::numeric_limits<double>::quiet_NaN())));

    const auto down = VellamStageGestures::flickSwipe(flick(0.0, 85.01));
    ASSERT_TRUE(down);
    EXPECT_EQ(down->x, 0.0f);
    // The extra travel is scaled by 4 and then 0.002, so 85.01 becomes about 0.68. Narrowing to
    // float hides the tiny double error left by adding the 20 points and taking them off again.
    EXPECT_EQ(down->y, static_cast<float>(85.01 * 4 * 0.002));

    const auto up = VellamStageGestures::flickSwipe(flick(-50.0, -300.0));
    ASSERT_TRUE(up);  // both components travel, y growing downwards
    EXPECT_EQ(up->x, static_cast<float>(-50.0 * 4 * 0.002));
    EXPECT_EQ(up->y, static_cast<float>(-300.0 * 4 * 0.002));
}

// A delta of 4 moves the camera by 4 × -0.025 × 10 = -1, from 24.5 to 23.5. The result is clamped
// to 13.5 and 36, and the last two cases show that a push outwards from either limit leaves the
// distance exactly there.
TEST(StageGestureArithmetic, WheelZoomStopsAtBothEnds) {
    struct Case {
        float before;
        double delta;
        float after;
    };
    const Case cases[] = {
        {24.5f, 4.0, 24.5f + static_cast<float>(4.0 * -0.025) * 10.0f},  // up comes closer
        {24.5f, -4.0, 24.5f + static_cast<float>(-4.0 * -0.025) * 10.0f},
        {24.5f, 1000.0, 13.5f},
        {24.5f, -1000.0, 36.0f},
        {13.5f, 0.1, 13.5f},
        {36.0f, -0.1, 36.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VellamStageGestures::zoomedOrbitDistance(c.before, c.delta), c.after) << c.before << " " << c.delta;
    }
}

TEST(StageGestureArithmetic, ReleaseVelocityUsesTheLastTenthOfASecond) {
    using S = std::deque<VellamDragSample>;
    const auto v = [](const S& s) { return VellamDragPrediction::releaseVelocity(s); };
    EXPECT_EQ(v({}), (VellamDragVector{}));
    EXPECT_EQ(v({{5, 5, 1.0}}), (VellamDragVector{}));
    EXPECT_EQ(v({{5, 5, 1.0}, {50, 50, 1.0}}), (VellamDragVector{}));  // no time between them

    // Steady 400 points a second downwards, then released at once.
    S steady;
    // Samples lie 4 points and 0.01 seconds apart, which makes 400 points a second. The tolerance
    // below absorbs the rounding in 0.01 * i.
    for (int i = 0; i <= 30; ++i) steady.push_back({0.0, 4.0 * i, 0.01 * i});
    const VellamDragVector fast = v(steady);
    EXPECT_NEAR(fast.x, 0.0, 1e-9);
    EXPECT_NEAR(fast.y, 400.0, 1e-6);

    // Fast at first, then held still for half a second before the release: no speed left.
    S held = steady;
    // The previous sample is at 0.3, far outside the window that ends at 0.8. Averaging over the
    // whole drag would instead report 120 / 0.8 = 150 points a second and could turn a parked
    // pointer into a throw.
    held.push_back({0.0, 120.0, 0.8});
    EXPECT_EQ(v(held), (VellamDragVector{}));

    // A drag shorter than the window is measured from its first sample.
    EXPECT_EQ(v({{0, 0, 2.0}, {10, 30, 2.05}}).y, 30.0 / (2.05 - 2.0));

    // The prediction is the translation so far plus velocity times the projection time, taken for
    // each axis, so a zero x velocity leaves 3.0 untouched.
    const VellamDragVector predicted = VellamDragPrediction::predictedEndTranslation({3.0, 40.0}, {0.0, 400.0});
    EXPECT_EQ(predicted.x, 3.0);
    EXPECT_EQ(predicted.y, 40.0 + 400.0 * VellamDragPrediction::kProjectionSeconds);
}

// ---- Through the root view -------------------------------------------------------------------------

class RootViewDrag : public ::testing::Test {
protected:
    // Records the state before any input, so the tests compare against what the rig starts with
    // and not against fixed angles or an assumed empty action list.
    void SetUp() override {
        start = r.stagePoint();
        yaw0 = r.world().orbitYaw;
        pitch0 = r.world().orbitPitch;
        rollsBefore = countRolls();
    }
    size_t countRolls() {
        size_t n = 0;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test, and its true or false adds 1 or 0.
        for (const std::string& a : r.rig.coreActions()) n += a.rfind("roll_", 0) == 0;
        return n;
    }
    // A vertical drag in even steps of `step` points every `dt` seconds, released where it last was.
    void dragDown(int steps, double step, double dt) {
        double t = 10.0;
        r.view.pointerDown(start.x, start.y, t);
        for (int i = 1; i <= steps; ++i) r.view.pointerMoved(start.x, start.y + step * i, t + dt * i);
        // The release repeats the last move's position and time, so no idle gap lowers the release
        // speed.
        r.view.pointerUp(start.x, start.y + step * steps, t + dt * steps);
    }

    RootViewRig r;
    plat::draw2d::Point start;
    float yaw0 = 0, pitch0 = 0;
    size_t rollsBefore = 0;
};

TEST_F(RootViewDrag, FirstChangeOnlyRecordsThenEachMoveOrbitsFromThePreviousPoint) {
    r.view.pointerDown(start.x, start.y, 1.0);
    r.view.pointerMoved(start.x + 3.0, start.y, 1.01);  // under the minimum distance: no drag yet
    EXPECT_FALSE(r.view.lastDragLocation());
    // Four points is enough to begin a drag. The step below is then measured from this point,
    // giving (10, 20); measured from the press it would be (14, 20).
    r.view.pointerMoved(start.x + 4.0, start.y, 1.02);  // the drag begins: recorded, no orbit
    ASSERT_TRUE(r.view.lastDragLocation());
    EXPECT_EQ(r.world().orbitYaw, yaw0);
    EXPECT_EQ(r.world().orbitPitch, pitch0);

    r.view.pointerMoved(start.x + 14.0, start.y + 20.0, 1.5);
    float yaw = yaw0, pitch = pitch0;
    VellamStageGestures::orbit(yaw, pitch, 10.0, 20.0);
    EXPECT_EQ(r.world().orbitYaw, yaw);
    EXPECT_EQ(r.world().orbitPitch, pitch);

    r.view.pointerUp(start.x + 14.0, start.y + 20.0, 2.0);
    EXPECT_FALSE(r.view.lastDragLocation());
    EXPECT_EQ(countRolls(), rollsBefore);  // slow: no flick
}

// Distance is measured from the press, not summed along the path: the two moves cover almost 7
// points together, yet neither ends more than 2.9 away. The release is 3.9 away, still short of 4,
// so its high speed is never considered.
TEST_F(RootViewDrag, ADragShorterThanFourPointsNeitherOrbitsNorRollsHoweverFast) {
    r.view.pointerDown(start.x, start.y, 1.0);
    r.view.pointerMoved(start.x + 2.0, start.y + 2.0, 1.001);
    r.view.pointerMoved(start.x + 2.0, start.y - 2.0, 1.002);
    r.view.pointerUp(start.x, start.y + 3.9, 1.003);
    EXPECT_EQ(r.world().orbitYaw, yaw0);
    EXPECT_EQ(r.world().orbitPitch, pitch0);
    EXPECT_EQ(countRolls(), rollsBefore);
    EXPECT_TRUE(r.world().turnPhase.is<VellamTurnPhase::AwaitingRoll>());
}

TEST_F(RootViewDrag, EventsWithoutNumbersAreDropped) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    r.view.pointerDown(start.x, start.y, 1.0);
    // This move starts the drag and only records its point. Any of the next three moves, if
    // accepted, would orbit from here and change or spoil the angles.
    r.view.pointerMoved(start.x + 10.0, start.y, 1.01);
    r.view.pointerMoved(nan, start.y + 50.0, 1.02);
    r.view.pointerMoved(start.x + 10.0, inf, 1.03);
    r.view.pointerMoved(start.x + 10.0, start.y + 5.0, nan);
    r.view.scrollWheel(start.x, start.y, nan);
    EXPECT_EQ(r.world().orbitYaw, yaw0);
    EXPECT_EQ(r.world().orbitPitch, pitch0);
    EXPECT_EQ(r.world().orbitDistance, 24.5f);
    // The release is at the last accepted point, so a NaN kept from a dropped event would show up
    // in the yaw here.
    r.view.pointerUp(start.x + 10.0, start.y, 1.5);
    EXPECT_TRUE(std::isfinite(r.world().orbitYaw));
}

TEST_F(RootViewDrag, AFastVerticalFlickThrowsAndPitchStaysInRange) {
    ASSERT_TRUE(r.session().canRollNow());
    // The first of the 20 moves only begins the drag, and the other 19 raise the pitch by 285 ×
    // 0.0045, about 1.28. That is more than the whole permitted range, so the upper clamp is
    // really exercised.
    dragDown(20, 15.0, 0.01);  // 1500 points a second over 300 points
    EXPECT_EQ(countRolls(), rollsBefore + 1);
    EXPECT_FALSE(r.world().turnPhase.is<VellamTurnPhase::AwaitingRoll>());
    EXPECT_LE(r.world().orbitPitch, 1.15f);
    EXPECT_GE(r.world().orbitPitch, 0.22f);
    EXPECT_GT(r.world().orbitPitch, pitch0);  // it orbited too
}

TEST_F(RootViewDrag, AFlickWhileNoRollIsAllowedOnlyEndsTheDrag) {
    r.session().playerRollAction(std::nullopt);
    ASSERT_FALSE(r.session().canRollNow());
    // Counted again after the direct roll above, so that roll cannot be mistaken for one caused by
    // the flick. The unchanged generator state shows that the refused flick drew no random number
    // either.
    const size_t rolls = countRolls();
    const uint64_t rng = r.world().rngState;
    dragDown(20, 15.0, 0.01);
    EXPECT_EQ(countRolls(), rolls);
    EXPECT_EQ(r.world().rngState, rng);
    EXPECT_FALSE(r.view.lastDragLocation());
}

TEST_F(RootViewDrag, SlowDragsOrbitWithoutThrowing) {
    // The drag begins on the second move, at 4 points, and the remaining 28 moves orbit.
    dragDown(30, 2.0, 0.02);  // 100 points a second
    EXPECT_EQ(countRolls(), rollsBefore);
    EXPECT_NE(r.world().orbitPitch, pitch0);
}

TEST_F(RootViewDrag, APressOnAHUDControlBelongsToTheHUDNotTheStage) {
    const auto roll = r.view.host().control(VellamTurnByTurnHUDView::kRollButtonKey);
    ASSERT_TRUE(roll);
    const double x = roll->frame.midX(), y = roll->frame.midY();
    // The press decides who owns the gesture. The pointer then leaves the button at flick speed,
    // but the stage must still receive none of it.
    r.view.pointerDown(x, y, 1.0);
    r.view.pointerMoved(x, y - 100.0, 1.01);
    r.view.pointerMoved(x, y - 300.0, 1.02);
    r.view.pointerUp(x, y - 300.0, 1.02);  // released off the button: nothing fires
    EXPECT_EQ(r.world().orbitYaw, yaw0);
    EXPECT_EQ(r.world().orbitPitch, pitch0);
    EXPECT_EQ(countRolls(), rollsBefore);

    r.tap(VellamTurnByTurnHUDView::kRollButtonKey);  // and a click on it rolls
    EXPECT_EQ(countRolls(), rollsBefore + 1);
}

TEST_F(RootViewDrag, WheelZoomsTheBoardUnlessTheSheetIsShown) {
    // Each tick of 3.0 moves the camera 0.75 closer, so a hundred of them ask for 75 units and run
    // well into the limit.
    for (int i = 0; i < 100; ++i) r.view.scrollWheel(start.x, start.y, 3.0);
    EXPECT_EQ(r.world().orbitDistance, 13.5f);
    for (int i = 0; i < 100; ++i) r.view.scrollWheel(start.x, start.y, -3.0);
    EXPECT_EQ(r.world().orbitDistance, 36.0f);

    r.session().setShowPartySheet(true);
    // The distance is at its far limit, so a positive delta is needed here: if it reached the
    // board it would give 34.75, whereas a negative one would be hidden by the clamp.
    r.view.scrollWheel(start.x, start.y, 5.0);
    r.view.scrollWheel(5.0, 5.0, 5.0);
    EXPECT_EQ(r.world().orbitDistance, 36.0f);
    // Nor does the stage take drags under the modal sheet.
    dragDown(20, 15.0, 0.01);
    EXPECT_EQ(countRolls(), rollsBefore);
}
