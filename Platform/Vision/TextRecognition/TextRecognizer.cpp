#include "Platform/Vision/TextRecognition/TextRecognizer.hpp"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cctype>
#include <thread>
#include <utility>

namespace plat {

namespace {

// Luma of the stored bytes (premultiplied frames read as laid over black), optionally at half size
// with each output pixel the mean of a 2 × 2 block.
std::vector<uint8_t> lumaPlane(const draw2d::Image& image, bool half, int& outWidth, int& outHeight) {
    const bool bgra = image.order == draw2d::PixelOrder::bgra;
    const bool straight = image.alpha == draw2d::AlphaMode::straight;
    auto luma = [&](int x, int y) -> int {
        const uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4;
        int r = bgra ? p[2] : p[0], g = p[1], b = bgra ? p[0] : p[2];
        if (straight) r = r * p[3] / 255, g = g * p[3] / 255, b = b * p[3] / 255;
        return (2126 * r + 7152 * g + 722 * b + 5000) / 10000;
    };
    const int scale = half ? 2 : 1;
    outWidth = std::max(1, image.width / scale);
    outHeight = std::max(1, image.height / scale);
    std::vector<uint8_t> plane(static_cast<size_t>(outWidth) * outHeight);
    for (int y = 0; y < outHeight; ++y) {
        for (int x = 0; x < outWidth; ++x) {
            int sum = 0, count = 0;
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx) {
                    const int sx = std::min(x * scale + dx, image.width - 1), sy = std::min(y * scale + dy, image.height - 1);
                    sum += luma(sx, sy);
                    ++count;
                }
            }
            plane[static_cast<size_t>(y) * outWidth + x] = static_cast<uint8_t>(sum / count);
        }
    }
    return plane;
}

std::string trimmed(const char* raw) {
    std::string text = raw ? raw : "";
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

bool hasLetterOrDigit(const std::string& text) {
    // Any byte of a multi-byte UTF-8 character counts: scripts other than Latin are text too.
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || std::isalnum(u);
    });
}

double coveredShareOfSmaller(const RecognizedTextLine& a, const RecognizedTextLine& b) {
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    if (w <= 0 || h <= 0) return 0;
    const double smaller = std::min(a.width * a.height, b.width * b.height);
    return smaller > 0 ? w * h / smaller : 0;
}

}  // namespace

struct TesseractTextRecognizer::Engine {
    tesseract::TessBaseAPI api;
    bool languageCorrection = false;
};

struct TesseractTextRecognizer::Lease {
    const TesseractTextRecognizer* owner = nullptr;
    std::unique_ptr<Engine> engine;
    std::string failure;
    Lease() = default;
    Lease(Lease&&) = default;
    ~Lease() {
        if (owner && engine) {
            std::lock_guard lock(owner->mutex_);
            owner->idle_.push_back(std::move(engine));
        }
    }
};

TesseractTextRecognizer::TesseractTextRecognizer(std::filesystem::path dataFolder) : dataFolder_(std::move(dataFolder)) {}

TesseractTextRecognizer::~TesseractTextRecognizer() {
    for (auto& engine : idle_) engine->api.End();
}

std::shared_ptr<const TextRecognizer> TesseractTextRecognizer::shared() {
    static const auto recognizer = std::make_shared<const TesseractTextRecognizer>();
    return recognizer;
}

TesseractTextRecognizer::Lease TesseractTextRecognizer::lease(bool languageCorrection) const {
    Lease lease;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(idle_.begin(), idle_.end(),
                                     [&](const auto& e) { return e->languageCorrection == languageCorrection; });
        if (it != idle_.end()) {
            lease.engine = std::move(*it);
            idle_.erase(it);
            lease.owner = this;
            return lease;
        }
    }
    auto engine = std::make_unique<Engine>();
    engine->languageCorrection = languageCorrection;
    // Tesseract's own messages (a missing data file, resolution guesses) would reach the console.
    engine->api.SetVariable("debug_file", "/dev/null");
    std::vector<std::string> names, values;
    if (!languageCorrection) {
        names = {"load_system_dawg", "load_freq_dawg"};
        values = {"0", "0"};
    }
    const std::string folder = dataFolder_.string();
    if (engine->api.Init(folder.empty() ? nullptr : folder.c_str(), "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                         &values, false) != 0) {
        lease.failure = "text recognition cannot start: Tesseract found no English data (eng.traineddata) in " +
                        (folder.empty() ? std::string("its default folder") : folder);
        return lease;
    }
    // A frame holds text anywhere, not a page of paragraphs.
    engine->api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    engine->api.SetVariable("user_defined_dpi", "144");
    lease.engine = std::move(engine);
    lease.owner = this;
    return lease;
}

TextRecognitionResult TesseractTextRecognizer::readOnePass(const std::vector<uint8_t>& luma, int width, int height,
                                                           bool languageCorrection, bool upsideDown) const {
    // Each pass is one thread; OpenMP inside Tesseract would start a thread per core for every pass.
    omp_set_max_active_levels(0);
    Lease engine = lease(languageCorrection);
    if (!engine.engine) return {{}, engine.failure};
    tesseract::TessBaseAPI& api = engine.engine->api;
    api.SetImage(luma.data(), width, height, 1, width);
    TextRecognitionResult result;
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        result.failure = "text recognition failed on a " + std::to_string(width) + " x " + std::to_string(height) + " image";
        return result;
    }
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            RecognizedTextLine line;
            line.text = trimmed(raw.get());
            line.confidence = it->Confidence(tesseract::RIL_TEXTLINE);
            int left = 0, top = 0, right = 0, bottom = 0;
            if (line.text.empty() || !it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
            if (upsideDown) {
                std::tie(left, right) = std::pair(width - right, width - left);
                std::tie(top, bottom) = std::pair(height - bottom, height - top);
            }
            line.x = static_cast<double>(left) / width;
            line.width = static_cast<double>(right - left) / width;
            line.y = 1.0 - static_cast<double>(bottom) / height;
            line.height = static_cast<double>(bottom - top) / height;
            line.upsideDown = upsideDown;
            result.lines.push_back(std::move(line));
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api.Clear();
    return result;
}

TextRecognitionResult TesseractTextRecognizer::recognize(const draw2d::Image& image,
                                                         const TextRecognitionRequest& request) const {
    if (!image.isWellFormed() || image.empty()) {
        return {{}, "text recognition needs an image with pixels, not " + std::to_string(image.width) + " x " +
                        std::to_string(image.height)};
    }
    int width = 0, height = 0;
    const auto luma = lumaPlane(image, request.level == TextRecognitionLevel::fast, width, height);
    TextRecognitionResult flipped;
    std::thread flippedPass;
    std::vector<uint8_t> turned;
    if (request.readsUpsideDownText) {
        turned.assign(luma.rbegin(), luma.rend());
        flippedPass = std::thread([&] { flipped = readOnePass(turned, width, height, request.usesLanguageCorrection, true); });
    }
    TextRecognitionResult upright = readOnePass(luma, width, height, request.usesLanguageCorrection, false);
    if (flippedPass.joinable()) flippedPass.join();
    if (upright.failure) return {{}, upright.failure};
    if (flipped.failure) return {{}, flipped.failure};

    const auto keep = [&](const RecognizedTextLine& line) {
        return line.confidence >= kMinimumConfidence && hasLetterOrDigit(line.text) && line.height >= request.minimumTextHeight;
    };
    TextRecognitionResult result;
    std::copy_if(upright.lines.begin(), upright.lines.end(), std::back_inserter(result.lines), keep);
    // Where the two readings cover the same place, one of them read the text upside down: keep the
    // more confident.
    for (const RecognizedTextLine& line : flipped.lines) {
        if (!keep(line)) continue;
        bool beaten = false;
        for (const RecognizedTextLine& other : result.lines) {
            if (!other.upsideDown && coveredShareOfSmaller(line, other) > 0.5 && other.confidence >= line.confidence) beaten = true;
        }
        if (beaten) continue;
        std::erase_if(result.lines, [&](const RecognizedTextLine& other) {
            return !other.upsideDown && coveredShareOfSmaller(line, other) > 0.5;
        });
        result.lines.push_back(line);
    }
    return result;
}

}  // namespace plat
