// Drags and pinches on a floating view: the drag's minimum distance, a control beneath let go once the
// drag starts, releases and cancellations, pinches only over the view and above their minimum change,
// and scaling about the centre for drawing and hit-testing alike.
#include "Platform/Draw2D/Draw2D.hpp"

#include <gtest/gtest.h>

namespace {

using namespace plat::draw2d;

struct Log {
    std::vector<Size> changed, ended;
    int cancelled = 0, pressed = 0;
    std::vector<double> pinched, pinchEnded;
};

// A 100 × 100 card at the centre of a 400 × 300 host, with a button in its middle, draggable and pinchable.
Node scene(Log& log) {
    Node card = zstack(Alignment::center(), nodes(shape(Shape::rectangle(), Color::white()).frame(100.0, 100.0),
                                                 button("inner", text("Go", Font::body()).frame(30.0, 20.0), [&] { ++log.pressed; })))
                    .gesture("card",
                             DragGesture{10.0, [&](Size t) { log.changed.push_back(t); }, [&](Size t) { log.ended.push_back(t); },
                                         [&] { ++log.cancelled; }},
                             MagnificationGesture{0.01, [&](double m) { log.pinched.push_back(m); }, [&](double m) { log.pinchEnded.push_back(m); }});
    return zstack(Alignment::center(), nodes(std::move(card)));
}

TEST(Draw2DGestures, DragStartsPastItsMinimumDistanceAndEndsOnRelease) {
    Log log;
    ViewHost host([&] { return scene(log); }, {400.0, 300.0});
    // From the card's edge, away from the button.
    EXPECT_TRUE(host.pointerDown({160.0, 110.0}));
    host.pointerMoved({167.0, 110.0});
    EXPECT_TRUE(log.changed.empty());  // 7 pt: not yet a drag
    host.pointerMoved({170.0, 110.0});
    host.pointerMoved({190.0, 140.0});
    EXPECT_EQ(log.changed, (std::vector<Size>{{10.0, 0.0}, {30.0, 30.0}}));
    EXPECT_TRUE(host.pointerUp({195.0, 150.0}));
    EXPECT_EQ(log.ended, (std::vector<Size>{{35.0, 40.0}}));

    // A press on the button that becomes a drag lets the button go; a short one presses it.
    host.pointerDown({200.0, 150.0});
    host.pointerMoved({230.0, 150.0});
    EXPECT_FALSE(host.interaction().pressedKey);
    host.pointerUp({200.0, 150.0});
    EXPECT_EQ(log.pressed, 0);
    host.pointerDown({200.0, 150.0});
    host.pointerMoved({203.0, 150.0});
    host.pointerUp({203.0, 150.0});
    EXPECT_EQ(log.pressed, 1);

    // A cancelled drag reports neither an end nor a change after it.
    host.pointerDown({160.0, 110.0});
    host.pointerMoved({200.0, 110.0});
    host.pointerCancelled();
    EXPECT_EQ(log.cancelled, 1);
    EXPECT_EQ(log.ended.size(), 2u);
    // Outside the card nothing is taken.
    EXPECT_FALSE(host.pointerDown({20.0, 20.0}));
}

TEST(Draw2DGestures, PinchesOnlyOverTheViewAndAboveTheMinimumChange) {
    Log log;
    ViewHost host([&] { return scene(log); }, {400.0, 300.0});
    EXPECT_TRUE(host.magnify({160.0, 110.0}, 1.4, false));
    EXPECT_TRUE(host.magnify({160.0, 110.0}, 1.8, true));
    EXPECT_TRUE(host.magnify({160.0, 110.0}, 1.005, true));  // under the minimum: taken, not reported
    EXPECT_FALSE(host.magnify({20.0, 20.0}, 2.0, true));
    EXPECT_FALSE(host.magnify({160.0, 110.0}, -1.0, true));
    EXPECT_EQ(log.pinched, (std::vector<double>{1.4}));
    EXPECT_EQ(log.pinchEnded, (std::vector<double>{1.8}));
}

TEST(Draw2DGestures, ScaleEffectScalesAboutTheCentreForHitsToo) {
    ViewHost host([] { return zstack(Alignment::center(), nodes(shape(Shape::rectangle(), Color::white()).frame(100.0, 100.0).scaleEffect(0.5))); },
                  {400.0, 300.0});
    EXPECT_TRUE(host.takesPointer({200.0, 150.0}));
    EXPECT_TRUE(host.takesPointer({176.0, 126.0}));
    EXPECT_FALSE(host.takesPointer({160.0, 110.0}));  // inside the unscaled card, outside the scaled one
}

}  // namespace
