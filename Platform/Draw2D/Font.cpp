#include "Platform/Draw2D/Font.hpp"

#include "Platform/Core/MemoryRoom.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace plat::draw2d {

namespace {

struct NamedFont {
    std::string_view name;
    FontWeight weight;
};

// Faces the views name that Linux lacks, mapped to the system font at the same weight.
constexpr std::array<NamedFont, 4> kNamedFonts = {{
    {"HelveticaNeue-Bold", FontWeight::bold},
    {"AvenirNext-Heavy", FontWeight::heavy},
    {"AvenirNext-DemiBold", FontWeight::semibold},
    {"AvenirNext-Medium", FontWeight::medium},
}};

// The calling thread's Pango context: unhinted metrics and unrounded glyph positions, so a layout
// measured in points draws the same at every scale.
class ThreadTextContext {
public:
    ThreadTextContext() {
        fontMap_ = pango_cairo_font_map_new();
        context_ = pango_font_map_create_context(fontMap_);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(context_, options);
        cairo_font_options_destroy(options);
        pango_cairo_context_set_resolution(context_, 72.0);
        pango_context_set_round_glyph_positions(context_, FALSE);
    }
    ~ThreadTextContext() {
        g_object_unref(context_);
        g_object_unref(fontMap_);
    }
    PangoContext* context() const { return context_; }

private:
    PangoFontMap* fontMap_ = nullptr;
    PangoContext* context_ = nullptr;
};

PangoContext* threadContext() {
    thread_local ThreadTextContext context;
    return context.context();
}

// Pango's threads match a font description for one language (or for emoji, or for an ellipsis) the first
// time its font map meets it, and its font map (one per thread here) keeps what it matched. Text is
// described for that by its kinds: its scripts (each script's text is matched for the script's language),
// the plain common characters every text has (ASCII, Latin-1, general punctuation), every other common
// character by its 128-character block (emoji, symbols and the replacement for bytes that are not UTF-8
// are matched apart), and the font itself (its line metrics); an ellipsis in any of them is a kind of its
// own. Found by watching Pango 1.50 start its threads over text of every such kind.
constexpr uint32_t kFontItself = 1;
constexpr uint32_t kPlainCommon = 2;
constexpr uint32_t kScript = 0x100;
constexpr uint32_t kCommonBlock = 0x1000000;
constexpr uint32_t kEllipsis = 0x80000000;

uint32_t textKind(gunichar c) {
    const GUnicodeScript script = g_unichar_get_script(c);
    if (script != G_UNICODE_SCRIPT_COMMON && script != G_UNICODE_SCRIPT_INHERITED && script != G_UNICODE_SCRIPT_UNKNOWN) {
        return kScript | static_cast<uint32_t>(script);
    }
    // The copyright and registered signs, the zero-width joiner and the double marks have emoji forms.
    const bool plain = (c < 0x2000 && c != 0xA9 && c != 0xAE) || (c < 0x2070 && c != 0x200D && c != 0x203C && c != 0x2049);
    return plain ? kPlainCommon : kCommonBlock | (c >> 7);
}

std::vector<uint32_t> textKinds(std::string_view text) {
    std::vector<uint32_t> kinds{kFontItself};
    for (size_t i = 0; i < text.size();) {
        const gunichar c = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
        const bool valid = c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2);
        kinds.push_back(textKind(valid ? c : 0xFFFD));
        i += valid && c != 0 ? static_cast<size_t>(g_utf8_next_char(text.data() + i) - (text.data() + i)) : 1;
    }
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    return kinds;
}

// The font and text kinds this thread's Pango has met. Pango forgets past its last 256 fontsets (up to two
// for a kind), so past kMaxMet kinds all is forgotten here too and met again.
class MetText {
public:
    bool met(const std::string& font, const std::vector<uint32_t>& kinds, uint32_t flag) const {
        const auto found = met_.find(font);
        if (found == met_.end()) return false;
        return std::all_of(kinds.begin(), kinds.end(), [&](uint32_t kind) { return found->second.contains(kind | flag); });
    }
    void add(const std::string& font, const std::vector<uint32_t>& kinds, uint32_t flag) {
        if (count_ + kinds.size() > kMaxMet) {
            met_.clear();
            count_ = 0;
        }
        auto& kindsMet = met_[font];
        for (const uint32_t kind : kinds) count_ += kindsMet.insert(kind | flag).second ? 1 : 0;
    }

private:
    static constexpr size_t kMaxMet = 48;
    std::unordered_map<std::string, std::unordered_set<uint32_t>> met_;
    size_t count_ = 0;  // font and kind pairs in met_
};

MetText& metText() {
    thread_local MetText met;
    return met;
}

int pangoSize(const Font& font) { return static_cast<int>(std::max(font.size, 0.01) * PANGO_SCALE); }

}  // namespace

std::optional<Font> Font::named(std::string_view postScriptName, double size) {
    for (const NamedFont& f : kNamedFonts) {
        if (f.name == postScriptName) return Font{size, f.weight, FontDesign::standard};
    }
    return std::nullopt;
}

std::string upperCased(std::string_view utf8) {
    if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) {
        std::string ascii(utf8);
        for (char& c : ascii) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return ascii;
    }
    gchar* upper = g_utf8_strup(utf8.data(), static_cast<gssize>(utf8.size()));
    std::string result = upper != nullptr ? upper : "";
    g_free(upper);
    return result;
}

std::string_view fontFamilies(FontDesign design) {
    switch (design) {
        case FontDesign::rounded: return "Quicksand,Noto Sans,Noto Sans Devanagari";
        case FontDesign::monospaced: return "DejaVu Sans Mono,Noto Sans Mono,Noto Sans,Noto Sans Devanagari";
        case FontDesign::standard: break;
    }
    return "Noto Sans,Noto Sans Devanagari";
}

void checkRoomForText() {
    // A font Pango has not met yet may start four: two fontconfig patterns, each matched and sorted on a
    // thread of its own.
    constexpr size_t kThreadsPerNewFont = 4;
    if (!hasRoomForThreads(kThreadsPerNewFont)) throw std::bad_alloc();
}

TextLayout::TextLayout(std::string_view text, const Font& font)
    : fontKey_(std::string(fontFamilies(font.design)) + '/' + std::to_string(static_cast<int>(font.weight)) + '/' +
               std::to_string(pangoSize(font))),
      textKinds_(textKinds(text)) {
    const bool met = metText().met(fontKey_, textKinds_, 0);
    if (!met) checkRoomForText();
    layout_ = pango_layout_new(threadContext());
    PangoFontDescription* desc = pango_font_description_new();
    const std::string families(fontFamilies(font.design));
    pango_font_description_set_family(desc, families.c_str());
    pango_font_description_set_weight(desc, static_cast<PangoWeight>(static_cast<int>(font.weight)));
    pango_font_description_set_absolute_size(desc, pangoSize(font));
    pango_layout_set_font_description(layout_, desc);
    pango_font_description_free(desc);
    pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
    pango_layout_set_width(layout_, -1);
    if (font.tracking != 0.0) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(static_cast<int>(std::lround(font.tracking * PANGO_SCALE))));
        pango_layout_set_attributes(layout_, attrs);
        pango_attr_list_unref(attrs);
    }
    if (!met) {
        // Laid out now, while the room is known to be there, so that what is noted as met is.
        pango_layout_get_line_count(layout_);
        metText().add(fontKey_, textKinds_, 0);
    }
}

TextLayout::~TextLayout() { g_object_unref(layout_); }

void TextLayout::setWidth(double width, TextWrap wrap) {
    const bool ellipsisMet = wrap != TextWrap::ellipsizeEnd || metText().met(fontKey_, textKinds_, kEllipsis);
    if (!ellipsisMet) checkRoomForText();
    if (wrap == TextWrap::none) {
        pango_layout_set_width(layout_, -1);
        pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_NONE);
        return;
    }
    pango_layout_set_width(layout_, static_cast<int>(std::max(width, 0.0) * PANGO_SCALE));
    if (wrap == TextWrap::wordWrap) {
        pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_NONE);
    } else {
        pango_layout_set_single_paragraph_mode(layout_, TRUE);
        pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
        // Pango meets the ellipsis only where it cuts the text.
        if (!ellipsisMet && pango_layout_is_ellipsized(layout_)) metText().add(fontKey_, textKinds_, kEllipsis);
    }
}

void TextLayout::setAlignment(TextAlignment alignment) {
    PangoAlignment a = PANGO_ALIGN_LEFT;
    if (alignment == TextAlignment::center) a = PANGO_ALIGN_CENTER;
    if (alignment == TextAlignment::trailing) a = PANGO_ALIGN_RIGHT;
    pango_layout_set_alignment(layout_, a);
}

Size TextLayout::size() const {
    PangoRectangle logical{};
    pango_layout_get_extents(layout_, nullptr, &logical);
    return {static_cast<double>(logical.width) / PANGO_SCALE, static_cast<double>(logical.height) / PANGO_SCALE};
}

double TextLayout::baseline() const {
    PangoRectangle logical{};
    pango_layout_get_extents(layout_, nullptr, &logical);
    return static_cast<double>(pango_layout_get_baseline(layout_) - logical.y) / PANGO_SCALE;
}

int TextLayout::lineCount() const { return pango_layout_get_line_count(layout_); }

bool TextLayout::isEllipsized() const { return pango_layout_is_ellipsized(layout_); }

std::string TextLayout::visibleText() const {
    const std::string_view text = pango_layout_get_text(layout_);
    if (!pango_layout_is_ellipsized(layout_)) return std::string(text);
    // The ellipsis is a run of its own standing for the characters it replaces; with the cut at the
    // end, everything before that run is kept.
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout_, 0);
    for (GSList* r = line ? line->runs : nullptr; r != nullptr; r = r->next) {
        const auto* run = static_cast<const PangoGlyphItem*>(r->data);
        if ((run->item->analysis.flags & PANGO_ANALYSIS_FLAG_IS_ELLIPSIS) == 0) continue;
        const auto kept = static_cast<size_t>(std::clamp(run->item->offset, 0, static_cast<int>(text.size())));
        return std::string(text.substr(0, kept)) + "…";
    }
    return std::string(text);
}

std::string TextLayout::leadingCharacters(std::string_view text, int count) {
    return count <= 0 ? std::string() : plat::leadingGraphemes(text, static_cast<size_t>(count));
}

int TextLayout::unknownGlyphCount() const { return pango_layout_get_unknown_glyphs_count(layout_); }

std::string TextLayout::firstFaceFamily() const {
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout_, 0);
    if (!line || !line->runs) return {};
    const auto* run = static_cast<const PangoGlyphItem*>(line->runs->data);
    PangoFontDescription* desc = pango_font_describe(run->item->analysis.font);
    std::string family = pango_font_description_get_family(desc) ? pango_font_description_get_family(desc) : "";
    pango_font_description_free(desc);
    return family;
}

namespace {
thread_local DrawnTextTrace* tCurrentTrace = nullptr;
}  // namespace

DrawnTextTrace::DrawnTextTrace() : outer_(tCurrentTrace) { tCurrentTrace = this; }

DrawnTextTrace::~DrawnTextTrace() { tCurrentTrace = outer_; }

void DrawnTextTrace::noteDrawn(std::string_view text) {
    if (tCurrentTrace) tCurrentTrace->texts_.emplace_back(text);
}

void TextLayout::draw(cairo_t* cr, Point origin, const Color& color) const {
    DrawnTextTrace::noteDrawn(pango_layout_get_text(layout_));
    PangoRectangle logical{};
    pango_layout_get_extents(layout_, nullptr, &logical);
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    // The logical extent may start left of the layout origin (centred or trailing lines).
    cairo_move_to(cr, origin.x - static_cast<double>(logical.x) / PANGO_SCALE, origin.y - static_cast<double>(logical.y) / PANGO_SCALE);
    pango_cairo_show_layout(cr, layout_);
    cairo_restore(cr);
}

std::optional<double> fittingScale(std::string_view text, const Font& font, double width, double minimumScale) {
    constexpr double kTolerance = 0.01;
    const double natural = TextLayout(text, font).size().width;
    if (natural <= width + kTolerance) return 1.0;
    if (minimumScale >= 1.0 || natural <= 0.0) return std::nullopt;
    // Advance widths scale almost linearly with the size (metrics are unhinted); step down from the
    // linear guess until the line fits.
    double scale = std::max(minimumScale, width / natural);
    for (int i = 0; i < 24; ++i) {
        if (TextLayout(text, font.scaled(scale)).size().width <= width + kTolerance) return scale;
        if (scale <= minimumScale) break;
        scale = std::max(minimumScale, scale - 0.005);
    }
    return std::nullopt;
}

}  // namespace plat::draw2d
