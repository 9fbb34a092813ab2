/*
 * Builds a one-line capsule toast as a node tree, computed only from the callout text, the
 * bookmark flag and the transition progress passed in. The flag picks the icon, its tint, the
 * matching outline and whether a red badge follows the text. No clock or state is kept here, so
 * the caller must rebuild the body with new progress to animate it.
 */
#include "DrumveilCreatorStudio/GameFeel/KivStreamerViralKillToastV1250.hpp"

#include "Platform/Draw2D/Draw2D.hpp"

#include <algorithm>

using namespace plat::draw2d;

namespace {

// The translucent capsule behind the toast: the toolkit has no live blur, so the thin material is a dark
// veil that keeps the white text readable over any board.
constexpr Color kThinMaterial = Color::rgb(0.08, 0.09, 0.11, 0.55);

}  // namespace

Color KivStreamerViralKillToastV1250::accent() const { return clipBookmarked ? Color::orange() : Color::cyan(); }

double KivStreamerViralKillToastV1250::transitionOpacity(double progress) { return std::clamp(progress, 0.0, 1.0); }

double KivStreamerViralKillToastV1250::transitionScale(double progress) {
    // Progress 0.5 gives 0.87 + 0.13 × 0.5 = 0.935; the clamp stops an overshooting clock from
    // enlarging the toast past full size.
    return kHiddenScale + (1.0 - kHiddenScale) * std::clamp(progress, 0.0, 1.0);
}

Node KivStreamerViralKillToastV1250::body(double transition) const {
    // This must stay ahead of the row, which dereferences callout.
    if (!isShown()) return Node::none();
    std::vector<Node> row = nodes(symbol(std::string(iconName()), 13.0, FontWeight::black, accent()),
                                  text(*callout, Font::system(12.0, FontWeight::black, FontDesign::rounded).withTracking(0.8),
                                       Color::white())
                                      .lineLimit(1)
                                      .fixedSize());
    if (clipBookmarked) {
        row.push_back(text(std::string(kClipReadyBadge), Font::system(9.0, FontWeight::black, FontDesign::monospaced), Color::white())
                          .lineLimit(1)
                          .fixedSize()
                          .padding(6.0, 2.0)
                          .background(Shape::capsule(), Color::red().opacity(0.85)));
    }
    // Scale and opacity come last so they act on the finished capsule, outline and shadow
    // included.
    return hstack(VerticalAlignment::center, 8.0, std::move(row))
        .padding(14.0, 7.0)
        .background(Shape::capsule(), kThinMaterial)
        .stroke(Shape::capsule(), accent().opacity(0.65), 1.2)
        .shadow(Color::black().opacity(0.5), 10.0, 0.0, 4.0)
        .scaleEffect(transitionScale(transition))
        .opacity(transitionOpacity(transition));
}
