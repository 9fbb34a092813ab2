#pragma once
// Fonts and shaped text.
// - The system font is Noto Sans; the rounded design is Quicksand, the monospaced design DejaVu Sans
//   Mono. Scripts a face lacks (Devanagari) fall back through fontconfig to Noto Sans Devanagari.
// - Text is always shaped by Pango (HarfBuzz) as whole runs, never glyph by glyph, so conjuncts and
//   vowel signs come out right.
// - Metrics are unhinted and unrounded, so a layout measured in points scales exactly to any pixel
//   scale.
// - Pango's context is per thread (`TextLayout` uses the calling thread's); views use the main thread.
// - Memory running out is std::bad_alloc, thrown before Pango is asked (see `checkRoomForText`).

#include "Platform/Draw2D/Color.hpp"
#include "Platform/Draw2D/Geometry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

namespace plat::draw2d {

enum class FontWeight : int { regular = 400, medium = 500, semibold = 600, bold = 700, heavy = 800, black = 900 };
enum class FontDesign { standard, rounded, monospaced };

struct Font {
    double size = 13.0;
    FontWeight weight = FontWeight::regular;
    FontDesign design = FontDesign::standard;
    double tracking = 0.0;  // extra space after each character, in points

    static constexpr Font system(double size, FontWeight weight = FontWeight::regular,
                                 FontDesign design = FontDesign::standard) {
        return {size, weight, design};
    }
    // The platform's text styles, fixed as constants.
    static constexpr Font body() { return {13.0, FontWeight::regular, FontDesign::standard}; }
    static constexpr Font headline() { return {13.0, FontWeight::bold, FontDesign::standard}; }
    static constexpr Font subheadline() { return {11.0, FontWeight::regular, FontDesign::standard}; }
    static constexpr Font caption() { return {10.0, FontWeight::regular, FontDesign::standard}; }
    static constexpr Font caption2() { return {10.0, FontWeight::regular, FontDesign::standard}; }
    static constexpr Font title2() { return {17.0, FontWeight::regular, FontDesign::standard}; }
    // A font the views name by PostScript name ("HelveticaNeue-Bold", "AvenirNext-Heavy",
    // "AvenirNext-DemiBold", "AvenirNext-Medium"), as the system font of the same weight; nothing for an unknown name.
    static std::optional<Font> named(std::string_view postScriptName, double size);

    constexpr Font withWeight(FontWeight w) const { return {size, w, design, tracking}; }
    constexpr Font withTracking(double points) const { return {size, weight, design, points}; }
    constexpr Font scaled(double factor) const { return {size * factor, weight, design, tracking * factor}; }
    bool operator==(const Font&) const = default;
};

// The text in upper case by Unicode's rules, independent of the locale ("straße" → "STRASSE"); bytes that
// are not UTF-8 are upper-cased as ASCII and otherwise kept.
std::string upperCased(std::string_view utf8);

// The fontconfig family list behind a design, most wanted first.
std::string_view fontFamilies(FontDesign design);

enum class TextWrap {
    none,         // one line at its natural width
    wordWrap,     // lines broken at word boundaries (characters when a word is too long)
    ellipsizeEnd  // one line cut to the width with a trailing ellipsis
};

enum class TextAlignment { leading, center, trailing };

// Pango starts threads of its own (fontconfig's set-up, matching and sorting, up to four for each font
// it has not met yet) and GLib ends the whole process when one cannot be started, as under a low
// `ulimit -v`. So a use of Pango that may start them first checks that they could start, and throws
// std::bad_alloc (memory running out) while the caller can still say so. `TextLayout` does it itself,
// only where this thread's Pango has not yet met the font with text of the same kinds (scripts, the
// symbols beyond them, an ellipsis): text in a met font asks for no room. Other code that calls Pango
// directly calls this first.
void checkRoomForText();

// One shaped paragraph. Sizes are in points.
class TextLayout {
public:
    TextLayout(std::string_view text, const Font& font);
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    // Width limit for wrapping or ellipsizing; ignored by `TextWrap::none`.
    void setWidth(double width, TextWrap wrap);
    void setAlignment(TextAlignment alignment);
    // The logical extent: advance width of the longest line and the height of all lines.
    Size size() const;
    int lineCount() const;
    // Distance from the top of the logical extent down to the first line's baseline.
    double baseline() const;
    bool isEllipsized() const;
    // The text as drawn: for a line cut with an ellipsis, the part kept before it followed by "…";
    // otherwise the whole text.
    std::string visibleText() const;
    // Characters no installed face could draw (shown as boxes); 0 when every script is covered.
    int unknownGlyphCount() const;
    // The family of the face that draws the first character (for checks of the font setup).
    std::string firstFaceFamily() const;
    // Draws with the top-leading corner of the logical extent at `origin`.
    void draw(cairo_t* cr, Point origin, const Color& color) const;

    // The first `count` user-perceived characters (grapheme clusters, so a Devanagari conjunct with its
    // vowel sign counts as one) of `text`; all of it when it has no more.
    static std::string leadingCharacters(std::string_view text, int count);

private:
    PangoLayout* layout_ = nullptr;
    // What Pango meets in this layout, for the room check: the font, and the kinds of text in it.
    std::string fontKey_;
    std::vector<uint32_t> textKinds_;
};

// Collects every text drawn on the constructing thread while it lives, whole as laid out (before a cut
// with an ellipsis): how a check reads what a picture says, whatever view or canvas drew it, without
// reading its pixels back. Traces nest; the innermost collects. Costs nothing while none lives.
class DrawnTextTrace {
public:
    DrawnTextTrace();
    ~DrawnTextTrace();
    DrawnTextTrace(const DrawnTextTrace&) = delete;
    DrawnTextTrace& operator=(const DrawnTextTrace&) = delete;

    // In drawing order, repeats included.
    const std::vector<std::string>& texts() const { return texts_; }
    static void noteDrawn(std::string_view text);

private:
    DrawnTextTrace* outer_;
    std::vector<std::string> texts_;
};

// The largest scale from 1 down to `minimumScale` at which `text` in `font` is at most `width` wide on
// one line (stepped down from the linear guess); nothing when it is too wide even at `minimumScale`.
std::optional<double> fittingScale(std::string_view text, const Font& font, double width, double minimumScale);

}  // namespace plat::draw2d
