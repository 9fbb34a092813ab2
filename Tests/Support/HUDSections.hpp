#pragma once
// The turn-by-turn HUD's texts as a laid-out view tree draws them, found by where they stand, for the
// tests of the HUD and of the window around it: the lead card (the odds card's first line), every seat
// card's name and status line in seat order (the header row between the title block and the icon bar,
// above the callout banner), and the roll button's title and hint. Also whether a text is drawn whole,
// asked of the text's own placed layout (Pango), and whether two numbers run together in a text.

#include "VellamoorCore/HUD/VellamTurnByTurnHUDView.hpp"

#include "Platform/Draw2D/Font.hpp"
#include "Platform/Draw2D/ViewHost.hpp"
#include "Platform/Draw2D/Views.hpp"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct HUDSeatCard {
    const plat::draw2d::TextView* name = nullptr;
    const plat::draw2d::TextView* status = nullptr;
};

struct HUDSections {
    const plat::draw2d::TextView* lead = nullptr;
    std::vector<HUDSeatCard> seats;
    const plat::draw2d::TextView* rollTitle = nullptr;
    const plat::draw2d::TextView* rollHint = nullptr;
};

inline std::vector<const plat::draw2d::TextView*> drawnTexts(plat::draw2d::ViewHost& host) {
    std::vector<const plat::draw2d::TextView*> out;
    std::function<void(const plat::draw2d::View&)> walk = [&](const plat::draw2d::View& v) {
        if (const auto* t = dynamic_cast<const plat::draw2d::TextView*>(&v)) out.push_back(t);
        for (const auto& child : v.children()) walk(*child);
    };
    walk(*host.root());
    return out;
}

// The texts inside a control's frame, top to bottom.
inline std::vector<const plat::draw2d::TextView*> textsInControl(plat::draw2d::ViewHost& host, std::string_view key) {
    std::vector<const plat::draw2d::TextView*> out;
    const auto control = host.control(key);
    if (!control) return out;
    for (const auto* t : drawnTexts(host)) {
        const auto& f = t->frame();
        if (f.midX() > control->frame.minX() && f.midX() < control->frame.maxX() && f.midY() > control->frame.minY() &&
            f.midY() < control->frame.maxY()) {
            out.push_back(t);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto* a, const auto* b) { return a->frame().minY() < b->frame().minY(); });
    return out;
}

// The sections of an unflipped HUD drawn from `state`; nothing when one is missing.
inline std::optional<HUDSections> readHUDSections(plat::draw2d::ViewHost& host, const VellamHUDStateSnapshot& state) {
    using HUD = VellamTurnByTurnHUDView;
    HUDSections out;
    host.root();
    const auto odds = textsInControl(host, HUD::kOddsCardKey);
    const auto roll = textsInControl(host, HUD::kRollButtonKey);
    if (odds.empty() || roll.size() != 2) return std::nullopt;
    out.lead = odds.front();
    out.rollTitle = roll[0];
    out.rollHint = roll[1];

    // The header between the title block (its pills and its lens badge) and the icon bar, above the banner.
    double titleBlockEnd = 0.0, iconBarStart = 1e9, bannerTop = 1e9;
    for (const auto& c : host.controls()) {
        if (c.key.starts_with("hud.mode.")) titleBlockEnd = std::max(titleBlockEnd, c.frame.maxX());
        if (c.key.starts_with("hud.icon.")) iconBarStart = std::min(iconBarStart, c.frame.minX());
    }
    const auto texts = drawnTexts(host);
    for (const auto* t : texts) {
        if (t->string() == state.calloutText) bannerTop = std::min(bannerTop, t->frame().minY());
        if (t->string() == "· " + state.activeLensBadge) titleBlockEnd = std::max(titleBlockEnd, t->frame().maxX());
    }
    if (titleBlockEnd == 0.0 || iconBarStart == 1e9 || bannerTop == 1e9) return std::nullopt;
    std::vector<const plat::draw2d::TextView*> header;
    for (const auto* t : texts) {
        const auto& f = t->frame();
        if (f.minX() > titleBlockEnd && f.maxX() < iconBarStart && f.maxY() < bannerTop) header.push_back(t);
    }
    // A card's two texts overlap horizontally; cards do not.
    std::stable_sort(header.begin(), header.end(), [](const auto* a, const auto* b) { return a->frame().minX() < b->frame().minX(); });
    std::vector<std::vector<const plat::draw2d::TextView*>> cards;
    double cardEnd = -1.0;
    for (const auto* t : header) {
        if (cards.empty() || t->frame().minX() >= cardEnd) {
            cards.emplace_back();
            cardEnd = t->frame().maxX();
        } else {
            cardEnd = std::max(cardEnd, t->frame().maxX());
        }
        cards.back().push_back(t);
    }
    for (auto& card : cards) {
        if (card.size() != 2) return std::nullopt;
        std::stable_sort(card.begin(), card.end(), [](const auto* a, const auto* b) { return a->frame().minY() < b->frame().minY(); });
        out.seats.push_back({card[0], card[1]});
    }
    return out;
}

// Empty when the text is drawn whole in its frame; otherwise what is lost. A one-line text must show all
// of it (no ellipsis); a wrapped one must have the height of all its lines at its width (the rest would be
// clipped) and room for its longest word (a word too long for its line is broken).
inline std::string notDrawnWhole(const plat::draw2d::TextView& t) {
    using namespace plat::draw2d;
    constexpr double kTolerance = 0.5;
    if (t.placedTruncated() || t.shownText() != t.string()) return "cut to \"" + t.shownText() + "\"";
    if (t.idealSize().width <= t.frame().width + kTolerance) return {};
    if (t.placedScale() < 1.0) return {};  // one line, shrunk to fit whole
    TextLayout wrapped(t.string(), t.font());
    wrapped.setWidth(t.frame().width, TextWrap::wordWrap);
    if (wrapped.size().height > t.frame().height + kTolerance) {
        return std::to_string(wrapped.lineCount()) + " lines need " + std::to_string(wrapped.size().height) + " points, the frame has " +
               std::to_string(t.frame().height);
    }
    const std::string& s = t.string();
    for (size_t start = 0; start < s.size();) {
        const size_t end = std::min(s.find(' ', start), s.size());
        const std::string word = s.substr(start, end - start);
        if (!word.empty() && TextLayout(word, t.font()).size().width > t.frame().width + kTolerance) return "\"" + word + "\" is broken";
        start = end + 1;
    }
    return {};
}

// True when two numbers stand side by side with only spaces between them ("RIVAL 2 11 STEPS").
inline bool runsNumbersTogether(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) continue;
        size_t j = i + 1;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        size_t k = j;
        while (k < text.size() && text[k] == ' ') ++k;
        if (k > j && k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) return true;
        i = j;
    }
    return false;
}

}  // namespace testsupport
