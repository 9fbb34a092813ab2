#pragma once
// The streamer-style callout toast: one line in a capsule, with a "CLIP READY" badge when a highlight clip
// has been bookmarked for the moment. A view of the 2-D toolkit, built from its two fields; main thread.
// - An absent or empty callout builds nothing at all (no space taken), so a caller can always place it.
// - The appear/remove transition is a fade with a scale from 0.87 about the centre; the caller drives its
//   progress (0 hidden, 1 shown) from its own clock, `transitionOpacity`/`transitionScale` give the look.

#include "Platform/Draw2D/View.hpp"

#include <optional>
#include <string>

struct KivStreamerViralKillToastV1250 {
    static constexpr std::string_view kClipReadyBadge = "CLIP READY";
    static constexpr double kHiddenScale = 0.87;

    std::optional<std::string> callout;
    bool clipBookmarked = false;

    KivStreamerViralKillToastV1250(std::optional<std::string> callout, bool clipBookmarked)
        : callout(std::move(callout)), clipBookmarked(clipBookmarked) {}
    bool operator==(const KivStreamerViralKillToastV1250&) const = default;

    bool isShown() const { return callout && !callout->empty(); }
    // Icon name and tint of the row: a bookmarked clip burns orange, a plain callout aims cyan.
    std::string_view iconName() const { return clipBookmarked ? "flame.fill" : "scope"; }
    plat::draw2d::Color accent() const;

    // The toast, or Node::none() when there is nothing to say. `transition` 0…1 fades and scales it in.
    plat::draw2d::Node body(double transition = 1.0) const;

    static double transitionOpacity(double progress);
    static double transitionScale(double progress);
};
