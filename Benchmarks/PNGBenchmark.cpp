// writePNG's cost per megapixel next to zlib alone: each iteration writes the picture as a PNG file (the
// timed part) and, untimed, deflates the same pixels as packed RGB bytes with compress2 at level 6. Both
// are measured in this thread's CPU time, which other programs on the machine disturb far less than the
// elapsed time; `vs_deflate6` is their ratio in the same run, `vs_raw` the file's size over the RGB bytes.
// Pictures: a generated opaque frame of smooth shading with grain (argument: its side; 4096 is the size
// the stills are checked at), and the board's default match rendered offscreen at the stills tool's
// default 1280 x 720, skipped with a message when no Vulkan device is at hand.
// decodePNG's time (items: pixels) on the same generated frame as PNGs of four kinds: opaque RGB and
// translucent RGBA as the writer makes them, and two kinds other programs write, interlaced RGBA and
// 16-bit RGBA (argument: the side).
#include <benchmark/benchmark.h>

#include <png.h>
#include <zlib.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Platform/Core/Image.hpp"
#include "Platform/GPU/GPU.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

namespace {

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Low-frequency colour ramps and waves, as a lit scene shades, with a few steps of film grain on every
// channel.
plat::Image shadedFrameWithGrain(int side) {
    plat::Image image(side, side, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    std::mt19937 grain(7);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double u = double(x) / side, v = double(y) / side;
            const double shade[3] = {40 + 150 * u + 30 * std::sin(6 * v), 60 + 120 * v, 90 + 80 * std::cos(3 * u + 2 * v)};
            uint8_t* p = image.pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                const int value = int(shade[c]) + int(grain() % 7) - 3;
                p[2 - c] = uint8_t(std::clamp(value, 0, 255));
            }
        }
    }
    return image;
}

std::optional<plat::Image> renderStill(std::string& whyNot) {
    auto device = plat::gpu::Device::systemDefault();
    if (!device) {
        whyNot = "no Vulkan device for a rendered still: " + plat::gpu::Device::systemDefaultFailure();
        return std::nullopt;
    }
    auto vault = std::make_shared<VellamoorMeshVault>(device);
    // A still without the board is not the picture whose filtering is measured.
    if (!vault->missingBoardMeshes().empty()) {
        whyNot = "the board's meshes are missing: " + vault->missingBoardMeshes();
        return std::nullopt;
    }
    VellamoorWorld world(0xB0A4Du, device);
    world.convergeCameraImmediately();
    for (int frame = 0; frame < 60; ++frame) world.step(1.0f / 60.0f);
    auto renderer = VellamoorMetalRenderer::create(device, world, vault);
    if (!renderer) {
        whyNot = "the board renderer could not start";
        return std::nullopt;
    }
    // The second frame has the first as its previous one, as the stills tool draws them.
    (void)renderer->renderOffscreenRetinaFrame(1280, 720);
    auto frame = renderer->renderOffscreenRetinaFrame(1280, 720);
    if (!frame.image) whyNot = "the board renderer drew no frame";
    return std::move(frame.image);
}

struct Still {
    std::optional<plat::Image> image;
    std::string whyNot;
};

// Rendered once for every run that asks.
const Still& renderedStill() {
    static const Still still = [] {
        Still made;
        made.image = renderStill(made.whyNot);
        return made;
    }();
    return still;
}

std::vector<uint8_t> packedRGB(const plat::Image& image) {
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(image.width) * size_t(image.height) * 3);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const auto p = image.rgbaAt(x, y);
            rgb.insert(rgb.end(), p.begin(), p.begin() + 3);
        }
    }
    return rgb;
}

void measure(benchmark::State& state, const plat::Image& image) {
    const auto folder = std::filesystem::temp_directory_path() / ("png_bench_" + std::to_string(::getpid()));
    const auto file = folder / "frame.png";
    const std::vector<uint8_t> rgb = packedRGB(image);
    std::vector<uint8_t> deflated(compressBound(uLong(rgb.size())));
    double pngMs = 0, deflateMs = 0, deflatedBytes = 0;
    for (auto _ : state) {
        const double started = threadCpuMs();
        std::string why;
        if (!plat::writePNG(image, file, &why)) {
            state.SkipWithError(("writePNG failed: " + why).c_str());
            break;
        }
        pngMs += threadCpuMs() - started;
        state.PauseTiming();
        const double deflateStarted = threadCpuMs();
        uLongf size = uLongf(deflated.size());
        if (compress2(deflated.data(), &size, rgb.data(), uLong(rgb.size()), 6) != Z_OK) {
            state.SkipWithError("zlib failed");
            break;
        }
        deflateMs += threadCpuMs() - deflateStarted;
        deflatedBytes = double(size);
        state.ResumeTiming();
    }
    std::error_code ignored;  // a leftover scratch file is no reason to fail the measurement
    const double fileBytes = double(std::filesystem::file_size(file, ignored));
    std::filesystem::remove_all(folder, ignored);
    const double megapixels = double(image.width) * double(image.height) / 1e6;
    const double runs = double(state.iterations());
    if (runs == 0 || deflateMs <= 0) return;
    state.counters["ms_per_MP"] = pngMs / runs / megapixels;
    state.counters["deflate6_ms_per_MP"] = deflateMs / runs / megapixels;
    state.counters["vs_deflate6"] = pngMs / deflateMs;
    state.counters["vs_raw"] = fileBytes / double(rgb.size());
    state.counters["size_vs_deflate6"] = fileBytes / deflatedBytes;
}

void BM_WritePNGShadedWithGrain(benchmark::State& state) {
    measure(state, shadedFrameWithGrain(int(state.range(0))));
}
BENCHMARK(BM_WritePNGShadedWithGrain)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_WritePNGRenderedStill(benchmark::State& state) {
    const Still& still = renderedStill();
    if (!still.image) {
        state.SkipWithError(still.whyNot.c_str());
        return;
    }
    measure(state, *still.image);
}
BENCHMARK(BM_WritePNGRenderedStill)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

enum class Kind { writersOpaque, writersTranslucent, interlaced, sixteenBit };

void appendBytes(png_structp png, png_bytep data, size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
void flushNothing(png_structp) {}

// The frame as RGBA with alpha varying across it, as another program writes it with libpng: 8 bits a
// sample and interlaced, or 16 bits a sample (the low byte made up) and not. Empty when libpng gives up.
std::vector<uint8_t> othersPNG(const plat::Image& frame, bool interlaced, bool sixteen) {
    const size_t w = size_t(frame.width), h = size_t(frame.height), bytes = sixteen ? 2 : 1;
    std::vector<uint8_t> pixels(w * h * 4 * bytes), out;
    std::vector<png_bytep> rows(h);
    for (size_t y = 0; y < h; ++y) {
        rows[y] = pixels.data() + y * w * 4 * bytes;
        for (size_t x = 0; x < w; ++x) {
            auto rgba = frame.rgbaAt(int(x), int(y));
            rgba[3] = uint8_t(128 + (x + y) % 128);
            for (size_t c = 0; c < 4; ++c) {
                uint8_t* sample = rows[y] + (x * 4 + c) * bytes;
                sample[0] = rgba[c];
                if (sixteen) sample[1] = uint8_t(x * 7 + y * 3 + c);
            }
        }
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, flushNothing);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), sixteen ? 16 : 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> pngOfKind(const plat::Image& frame, Kind kind) {
    switch (kind) {
    case Kind::writersOpaque: return plat::encodePNG(frame).value_or(std::vector<uint8_t>{});
    case Kind::writersTranslucent: {
        plat::Image translucent = frame.converted(plat::PixelOrder::bgra, plat::AlphaMode::straight);
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < frame.width; ++x) translucent.pixel(x, y)[3] = uint8_t(128 + (x + y) % 128);
        }
        return plat::encodePNG(translucent).value_or(std::vector<uint8_t>{});
    }
    case Kind::interlaced: return othersPNG(frame, true, false);
    case Kind::sixteenBit: return othersPNG(frame, false, true);
    }
    return {};
}

void BM_ReadPNG(benchmark::State& state, Kind kind) {
    const int side = int(state.range(0));
    const std::vector<uint8_t> png = pngOfKind(shadedFrameWithGrain(side), kind);
    if (png.empty()) {
        state.SkipWithError("the PNG could not be made");
        return;
    }
    for (auto _ : state) {
        std::string why;
        const auto image = plat::decodePNG(png, uint64_t(1) << 26, &why);
        if (!image) {
            state.SkipWithError(("decodePNG failed: " + why).c_str());
            break;
        }
        benchmark::DoNotOptimize(image->pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(side) * side);
}
BENCHMARK_CAPTURE(BM_ReadPNG, writers_opaque, Kind::writersOpaque)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadPNG, writers_translucent, Kind::writersTranslucent)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadPNG, interlaced, Kind::interlaced)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadPNG, sixteen_bit, Kind::sixteenBit)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
