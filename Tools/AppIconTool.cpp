// Draws the application icon: a golden stepped temple on a jungle-green tile, a serpent winding down
// its face and a carved die before it. One drawing makes the scalable SVG and every bitmap size.
//
//   vellam-app-icon <output folder> <icon name> <size>...
//   writes <folder>/<name>.svg and <folder>/<size>/<name>.png for each size, each file atomically.
// Exit status: 0 written, 1 a folder or file could not be made (the reason on standard error), 2 wrong
// command line.

#include "Platform/Core/Image.hpp"

#include <cairo-svg.h>
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/NumberText.hpp"
#include "Platform/Core/ToolMain.hpp"
#include "Platform/Core/UnicodeText.hpp"

namespace {

constexpr double kPi = 3.14159265358979323846;

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// The drawing on a 256 × 256 canvas; callers scale.
void drawIcon(cairo_t* cr) {
    // Tile: deep jungle green, lighter towards the top.
    roundedRect(cr, 8, 8, 240, 240, 52);
    cairo_pattern_t* tile = cairo_pattern_create_linear(0, 8, 0, 248);
    cairo_pattern_add_color_stop_rgb(tile, 0.0, 0.16, 0.52, 0.38);
    cairo_pattern_add_color_stop_rgb(tile, 1.0, 0.03, 0.18, 0.14);
    cairo_set_source(cr, tile);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(tile);
    cairo_set_source_rgba(cr, 1.0, 0.84, 0.04, 0.9);
    cairo_set_line_width(cr, 6);
    cairo_stroke(cr);

    // Temple: four golden terraces.
    const double terraces[4][4] = {{40, 176, 176, 32}, {60, 144, 136, 32}, {80, 112, 96, 32}, {100, 80, 56, 32}};
    for (int i = 0; i < 4; ++i) {
        const double shade = 0.78 + 0.06 * i;
        cairo_rectangle(cr, terraces[i][0], terraces[i][1], terraces[i][2], terraces[i][3]);
        cairo_set_source_rgb(cr, 1.0 * shade + 0.2, 0.76 * shade, 0.2 * shade);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.42, 0.26, 0.05);
        cairo_set_line_width(cr, 3);
        cairo_stroke(cr);
    }
    // Shrine door at the summit.
    roundedRect(cr, 119, 90, 18, 22, 5);
    cairo_set_source_rgb(cr, 0.2, 0.1, 0.02);
    cairo_fill(cr);

    // Serpent: an S down the temple's face, head at the top right.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 170, 96);
    cairo_curve_to(cr, 210, 120, 120, 140, 110, 160);
    cairo_curve_to(cr, 100, 180, 160, 190, 150, 214);
    cairo_set_source_rgb(cr, 0.06, 0.2, 0.12);
    cairo_set_line_width(cr, 17);
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, 0.39, 0.9, 0.55);
    cairo_set_line_width(cr, 11);
    cairo_stroke(cr);
    cairo_arc(cr, 172, 95, 11, 0, 2 * kPi);
    cairo_set_source_rgb(cr, 0.39, 0.9, 0.55);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.06, 0.2, 0.12);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    cairo_arc(cr, 176, 92, 2.6, 0, 2 * kPi);
    cairo_set_source_rgb(cr, 1.0, 0.84, 0.04);
    cairo_fill(cr);

    // Carved die, tilted, showing five.
    cairo_save(cr);
    cairo_translate(cr, 70, 196);
    cairo_rotate(cr, -0.22);
    roundedRect(cr, -30, -30, 60, 60, 12);
    cairo_set_source_rgb(cr, 0.97, 0.94, 0.86);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.35, 0.24, 0.1);
    cairo_set_line_width(cr, 3.5);
    cairo_stroke(cr);
    const double pips[5][2] = {{-15, -15}, {15, -15}, {0, 0}, {-15, 15}, {15, 15}};
    for (const auto& p : pips) {
        cairo_arc(cr, p[0], p[1], 6, 0, 2 * kPi);
        cairo_set_source_rgb(cr, 0.12, 0.1, 0.08);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

// cairo's stream callback: the bytes gathered in memory, so the file is written whole and atomically.
cairo_status_t gather(void* bytes, const unsigned char* data, unsigned int length) {
    static_cast<std::vector<uint8_t>*>(bytes)->insert(static_cast<std::vector<uint8_t>*>(bytes)->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

[[noreturn]] void cairoFailed(const std::string& what, cairo_status_t status) {
    throw plat::DomainError("vellam.appIcon", status, what + ": " + cairo_status_to_string(status));
}

void writeSvg(const std::filesystem::path& path) {
    std::vector<uint8_t> bytes;
    cairo_surface_t* surface = cairo_svg_surface_create_for_stream(&gather, &bytes, 256, 256);
    cairo_t* cr = cairo_create(surface);
    drawIcon(cr);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) cairoFailed("cannot draw " + plat::shownText(path.string()), status);
    plat::writeFileAtomically(path, bytes);
}

// The icon drawn at `size` pixels and written as a PNG by the project's one PNG writer.
void writePng(const std::filesystem::path& path, int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, size / 256.0, size / 256.0);
    drawIcon(cr);
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // Cairo's ARGB32 is premultiplied BGRA in memory on this little-endian machine.
    const int stride = cairo_image_surface_get_stride(surface);
    const auto icon = drawn ? plat::Image::fromRows(size, size, uint64_t(stride),
                                                   {cairo_image_surface_get_data(surface), size_t(stride) * size_t(size)},
                                                   plat::PixelOrder::bgra, plat::AlphaMode::premultiplied)
                            : std::nullopt;
    cairo_surface_destroy(surface);
    if (!icon) throw plat::DomainError("vellam.appIcon", 1, "cannot draw " + plat::shownText(path.string()));
    if (std::string why; !plat::writePNG(*icon, path, &why)) {
        throw plat::DomainError("vellam.appIcon", 1, "cannot write " + plat::shownText(path.string()) + ": " + why);
    }
}

int run(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: vellam-app-icon <output folder> <icon name> <size>...\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::string name = argv[2];
    if (!plat::isPlainFileName(name + ".svg")) {
        std::cerr << "vellam-app-icon: not a file name: " << plat::quotedShownText(name) << "\n";
        return 2;
    }
    std::vector<int> sizes;
    for (int i = 3; i < argc; ++i) {
        const std::string_view text = argv[i];
        const auto size = plat::readNumber<int>(text);
        if (!size || size.value <= 0 || size.value > 4096) {
            std::cerr << "vellam-app-icon: the size " << plat::quotedShownText(text) << " is not a whole number from 1 to 4096\n";
            return 2;
        }
        sizes.push_back(size.value);
    }
    // A folder that cannot be made is an error with its reason (DomainError, said by runTool).
    plat::createFolders(folder);
    writeSvg(folder / (name + ".svg"));
    for (const int size : sizes) writePng(folder / std::to_string(size) / (name + ".png"), size);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return plat::runTool("vellam-app-icon", 1, [&] { return run(argc, argv); });
}
