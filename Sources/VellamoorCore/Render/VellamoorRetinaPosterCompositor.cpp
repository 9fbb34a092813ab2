/*
 * Paints a fixed overlay on a copy of a rendered frame and returns it as a new image, leaving the
 * input untouched. The frame goes down first, then each panel followed by its text, because later
 * drawing covers earlier. Panels are placed from the frame's width and height but keep their pixel
 * sizes, so the overlay does not scale with the frame. No state is kept between calls.
 */
#include "VellamoorCore/Render/VellamoorRetinaPosterCompositor.hpp"

#include "Platform/Core/Image.hpp"
#include "Platform/Draw2D/Canvas.hpp"

namespace VellamoorRetinaPosterCompositor {
namespace {

using plat::draw2d::Canvas;
using plat::draw2d::Color;
using plat::draw2d::Font;
using plat::draw2d::Rect;
using plat::draw2d::Shape;

constexpr Color kGoldStroke = Color::rgb(0.94, 0.76, 0.34, 0.65);
constexpr Color kGreenStroke = Color::rgb(0.22, 0.96, 0.56, 0.72);

// The outline is drawn after the fill so that it stays visible over the panel's edge. Callers vary
// only the opacity and stroke colour; tint, corner radius and line width are shared.
void panel(Canvas& canvas, const Rect& rect, double fillAlpha, const Color& stroke) {
    const Shape shape = Shape::roundedRectangle(22);
    canvas.fill(rect, Color::rgb(0.06, 0.09, 0.08, fillAlpha), shape);
    canvas.stroke(rect, stroke, 2.2, shape);
}

// A face that cannot be found falls back to the system font at the same size, so the line is still
// drawn.
void text(Canvas& canvas, std::string_view line, std::string_view fontName, double size, const Color& color, double x,
          double y) {
    // Both names are in the toolkit's table of named faces.
    const Font font = Font::named(fontName, size).value_or(Font::system(size));
    canvas.drawText(line, font, color, {x, y});
}

// An empty string counts as absent, so no panel is drawn around blank text.
bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

std::optional<plat::Image> compositeConsumerHUD(const plat::Image& base3DImage, std::string_view realmSubtitle,
                                                std::string_view activeTurnTitle, int64_t leaderTile,
                                                int64_t sparksCount, std::string_view activeDieName,
                                                const std::optional<std::string>& calloutBanner,
                                                const std::optional<std::string>& prophecyRhyme,
                                                const std::optional<std::string>& lensBadge) {
    if (!base3DImage.isWellFormed() || base3DImage.empty()) return std::nullopt;
    plat::Image poster(base3DImage.width, base3DImage.height);
    {
        // The canvas draws into the poster, and this inner block ends its life before the poster
        // is returned.
        Canvas canvas(poster, Canvas::Origin::bottomLeft);
        if (!canvas.isValid()) return std::nullopt;
        // Held as doubles so that halving an odd width keeps its fraction: 1921 gives a centre of
        // 960.5.
        const double W = base3DImage.width, H = base3DImage.height;
        canvas.drawImage(base3DImage, {0, 0, W, H});

        // With y upwards, H - 158 is the lower edge; the top lies at H - 62.
        panel(canvas, {72, H - 158, 710, 96}, 0.8, kGoldStroke);
        const std::string title = lensBadge ? "VELLAMOOR · " + *lensBadge : "VELLAMOOR";
        text(canvas, title, "AvenirNext-DemiBold", 26, Color::rgb(0.98, 0.84, 0.38), 102, H - 108);
        text(canvas, realmSubtitle, "AvenirNext-Medium", 21, Color::rgb(0.99, 0.97, 0.92), 102, H - 142);

        // Ends at W - 650 + 578 = W - 72, mirroring the left panel's margin. The left panel ends
        // at 782, so the two stay apart only from a width of 1432 up.
        panel(canvas, {W - 650, H - 158, 578, 96}, 0.8, kGoldStroke);
        text(canvas, "TEMPLE STEP " + std::to_string(leaderTile) + " OF 100", "AvenirNext-DemiBold", 26,
             Color::rgb(0.45, 0.98, 0.68), W - 620, H - 108);
        text(canvas, std::string(activeTurnTitle) + " · " + std::to_string(sparksCount) + " SPARKS", "AvenirNext-Medium",
             20, Color::rgb(0.99, 0.97, 0.92), W - 620, H - 142);

        if (present(calloutBanner)) {
            panel(canvas, {W / 2 - 480, H - 268, 960, 66}, 0.84, kGreenStroke);
            text(canvas, *calloutBanner, "AvenirNext-DemiBold", 23, Color::rgb(0.56, 1.0, 0.74), W / 2 - 442, H - 244);
        }

        const std::string diceCupLine =
            "DICE CUP: " + plat::draw2d::upperCased(activeDieName) + " · SPACE OR MOUSE FLICK TO ROLL";
        // The rhyme needs a taller strip, with the dice line moved down to 86 beneath it; alone,
        // the dice line sits at 98.
        if (present(prophecyRhyme)) {
            panel(canvas, {W / 2 - 520, 66, 1040, 94}, 0.84, kGreenStroke);
            text(canvas, *prophecyRhyme, "AvenirNext-Medium", 20, Color::rgb(0.68, 1.0, 0.8), W / 2 - 485, 122);
            text(canvas, diceCupLine, "AvenirNext-DemiBold", 21, Color::rgb(0.99, 0.9, 0.56), W / 2 - 485, 86);
        } else {
            panel(canvas, {W / 2 - 460, 68, 920, 82}, 0.8, kGoldStroke);
            text(canvas, diceCupLine, "AvenirNext-DemiBold", 22, Color::rgb(0.99, 0.94, 0.82), W / 2 - 420, 98);
        }
    }
    return poster;
}

}  // namespace VellamoorRetinaPosterCompositor
