/*
 * Turns an image into a vector of 608 floats whose Euclidean distance tells how alike two pictures
 * are. The image is shrunk twice, to 32 × 18 for its brightness layout and to 4 × 4 for its
 * colours, and both results go into one vector, brightness first. Each part is scaled on its own
 * before the whole is, so the order of those steps matters. No state is kept between calls.
 */
#include "Platform/Vision/FeaturePrint/ImageFeaturePrint.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace plat {

namespace {

constexpr int kLumaWidth = 32, kLumaHeight = 18;
constexpr int kColourGrid = 4;
// After the final scaling, brightness holds 9/10 of the squared length and colour 1/10, so two
// pictures with equal brightness and orthogonal colours lie about 0.45 apart.
constexpr float kLumaWeight = 3.0f, kColourWeight = 1.0f;

// Scales [begin, end) to the length weight. A range with next to no energy, such as the luma of a
// uniform picture, becomes zeros instead of being divided by almost nothing.
void normalise(std::vector<float>& values, size_t begin, size_t end, float weight) {
    double sum = 0;
    for (size_t i = begin; i < end; ++i) sum += static_cast<double>(values[i]) * values[i];
    const float scale = sum > 1e-12 ? weight / static_cast<float>(std::sqrt(sum)) : 0.0f;
    for (size_t i = begin; i < end; ++i) values[i] *= scale;
}

}  // namespace

std::vector<uint8_t> rgbThumbnail(const Image& image, int width, int height) {
    if (!image.isWellFormed() || image.empty() || width < 1 || height < 1) return {};
    // Premultiplied bytes are the picture over black; straight ones are made so first.
    const Image over = image.alpha == AlphaMode::straight
                                   ? image.converted(image.order, AlphaMode::premultiplied)
                                   : image;
    // Wraps the pixels without copying them, so over must outlive source; the const_cast holds
    // because resize only reads from it.
    const cv::Mat source(over.height, over.width, CV_8UC4, const_cast<uint8_t*>(over.pixels.data()));
    cv::Mat small, rgb;
    cv::resize(source, small, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, rgb, over.order == PixelOrder::bgra ? cv::COLOR_BGRA2RGB : cv::COLOR_RGBA2RGB);
    return std::vector<uint8_t>(rgb.datastart, rgb.dataend);
}

std::variant<ImageFeaturePrint, std::string> makeImageFeaturePrint(const Image& image) {
    if (!image.isWellFormed() || image.empty()) {
        return "no feature print of an image without pixels (" + std::to_string(image.width) + " x " +
               std::to_string(image.height) + ")";
    }
    try {
        const std::vector<uint8_t> luma = rgbThumbnail(image, kLumaWidth, kLumaHeight);
        const std::vector<uint8_t> colour = rgbThumbnail(image, kColourGrid, kColourGrid);
        ImageFeaturePrint print;
        print.values.reserve(kLumaWidth * kLumaHeight + kColourGrid * kColourGrid * 2);
        double mean = 0;
        for (size_t i = 0; i < luma.size(); i += 3) {
            const float y = 0.2126f * luma[i] + 0.7152f * luma[i + 1] + 0.0722f * luma[i + 2];
            print.values.push_back(y);
            mean += y;
        }
        // Without its mean the luma part ignores a uniform brightness shift and keeps only the
        // layout.
        mean /= static_cast<double>(print.values.size());
        for (float& y : print.values) y -= static_cast<float>(mean);
        const size_t lumaEnd = print.values.size();
        // Chroma as two opponent channels, so a grey picture has none and hue changes move the print.
        for (size_t i = 0; i < colour.size(); i += 3) {
            const float r = colour[i], g = colour[i + 1], b = colour[i + 2];
            print.values.push_back(r - g);
            print.values.push_back(0.5f * (r + g) - b);
        }
        normalise(print.values, 0, lumaEnd, kLumaWeight);
        normalise(print.values, lumaEnd, print.values.size(), kColourWeight);
        // Lengths 3 and 1 together make √10, about 3.16; a grey picture has only the luma part,
        // which goes from 3 to 1.
        normalise(print.values, 0, print.values.size(), 1.0f);
        return print;
    } catch (const cv::Exception& error) {
        return std::string("no feature print: ") + error.what();
    }
}

float featurePrintDistance(const ImageFeaturePrint& a, const ImageFeaturePrint& b) {
    if (a.values.size() != b.values.size()) return 2.0f;
    double sum = 0;
    for (size_t i = 0; i < a.values.size(); ++i) {
        const double d = static_cast<double>(a.values[i]) - b.values[i];
        sum += d * d;
    }
    return static_cast<float>(std::sqrt(sum));
}

}  // namespace plat
