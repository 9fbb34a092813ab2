// The Tesseract engine: the luma plane, the text regions found in it, reading each region with a leased
// engine and joining its words into lines; one file as each step feeds the next.
#include "Platform/Vision/TextRecognition/TextRecognizer.hpp"

#include "Platform/Core/MemoryRoom.hpp"

#include <leptonica/allheaders.h>
#include <omp.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <exception>
#include <mutex>
#include <new>
#include <numeric>
#include <thread>
#include <utility>

namespace plat {

namespace {

// Luma of the stored bytes (premultiplied frames read as laid over black), optionally at half size
// with each output pixel the mean of a 2 × 2 block.
std::vector<uint8_t> lumaPlane(const Image& image, bool half, int& outWidth, int& outHeight) {
    const bool bgra = image.order == PixelOrder::bgra;
    const bool straight = image.alpha == AlphaMode::straight;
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

// Letters and digits of any script (a mark or a symbol is neither).
size_t lettersAndDigits(const std::string& text) {
    size_t count = 0;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        if (c >= 0 && u_isalnum(c)) ++count;
    }
    return count;
}

double coveredShareOfSmaller(const RecognizedTextLine& a, const RecognizedTextLine& b) {
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    if (w <= 0 || h <= 0) return 0;
    const double smaller = std::min(a.width * a.height, b.width * b.height);
    return smaller > 0 ? w * h / smaller : 0;
}


// Where text can be: the places where the image's local contrast (a 3 × 3 morphological gradient)
// stands well above the image's own texture, closed along rows so that letters join into words, kept
// where the joined shape is dense and of a text line's height, padded and merged where they touch.
// Tesseract's long-short-term-memory reader, which costs about a second of CPU over a whole frame, then
// reads only these few boxes; its own page analysis over a textured frame costs a third of that alone.
std::vector<cv::Rect> textRegions(const std::vector<uint8_t>& luma, int width, int height) {
    const cv::Mat plane(height, width, CV_8UC1, const_cast<uint8_t*>(luma.data()));
    cv::Mat gradient;
    cv::morphologyEx(plane, gradient, cv::MORPH_GRADIENT, cv::getStructuringElement(cv::MORPH_RECT, {3, 3}));
    // The texture's level is the gradient's median in each tile of the image; grain and foliage sit near
    // it, strokes far above. Tiles keep a label over a busy scene (a banner over the board) from joining
    // the scene's detail, while faint text on a flat ground keeps a low threshold: 16 is a luma step of a
    // tenth of full scale.
    constexpr int kTile = 64;
    constexpr int kLongestStroke = 48;
    cv::Mat strokes(height, width, CV_8UC1);
    for (int ty = 0; ty < height; ty += kTile) {
        for (int tx = 0; tx < width; tx += kTile) {
            const cv::Rect cell(tx, ty, std::min(kTile, width - tx), std::min(kTile, height - ty));
            std::array<int, 256> histogram{};
            for (int y = cell.y; y < cell.y + cell.height; ++y) {
                const uint8_t* row = gradient.ptr<uint8_t>(y);
                for (int x = cell.x; x < cell.x + cell.width; ++x) ++histogram[row[x]];
            }
            int median = 0;
            for (int seen = 0; median < 255 && (seen += histogram[static_cast<size_t>(median)]) * 2 < cell.area();) ++median;
            cv::Mat out = strokes(cell);
            cv::threshold(gradient(cell), out, std::max(16, 2 * median + 8), 255, cv::THRESH_BINARY);
        }
    }
    // A panel's straight border against a bright scene is one long stroke; joined to the letters inside
    // it, it would make their shape an outline and hide them. Long runs are taken out first.
    cv::Mat rules, upright;
    cv::morphologyEx(strokes, rules, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {kLongestStroke, 1}));
    cv::morphologyEx(strokes, upright, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, {1, kLongestStroke}));
    strokes.setTo(0, rules | upright);
    cv::morphologyEx(strokes, strokes, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, {9, 3}));
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(strokes, labels, stats, centroids, 8, CV_32S);
    const cv::Rect frame(0, 0, width, height);
    std::vector<cv::Rect> regions;
    for (int i = 1; i < count; ++i) {
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        // Too small to read, taller than a line of text, or a sparse outline (a panel's border).
        if (h < 6 || w < 4 || h > height / 3 || stats.at<int>(i, cv::CC_STAT_AREA) * 4 < w * h) continue;
        const int pad = std::max(3, h / 3);
        regions.push_back(cv::Rect(stats.at<int>(i, cv::CC_STAT_LEFT) - pad, stats.at<int>(i, cv::CC_STAT_TOP) - pad / 2,
                                   w + 2 * pad, h + pad) &
                          frame);
    }
    // Words of a line, and lines close above each other, become one region (one read, one layout).
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < regions.size() && !merged; ++i) {
            for (size_t j = i + 1; j < regions.size(); ++j) {
                if ((regions[i] & regions[j]).area() == 0) continue;
                regions[i] |= regions[j];
                regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(j));
                merged = true;
                break;
            }
        }
    }
    std::sort(regions.begin(), regions.end(), [](const cv::Rect& a, const cv::Rect& b) {
        return std::pair(a.y, a.x) < std::pair(b.y, b.x);
    });
    return regions;
}

// The region's pixels as their own plane, turned by half a turn when asked, and with light text on a
// dark ground made dark on light: Tesseract reads dark text at once, and light text only on a second,
// inverted try after a first reading it is unsure of. Text is the smaller of the two classes that
// Otsu's threshold splits the region into.
std::vector<uint8_t> regionPlane(const std::vector<uint8_t>& luma, int width, const cv::Rect& region, bool turned) {
    std::vector<uint8_t> plane(static_cast<size_t>(region.width) * static_cast<size_t>(region.height));
    for (int y = 0; y < region.height; ++y) {
        const uint8_t* source = luma.data() + static_cast<size_t>(region.y + y) * static_cast<size_t>(width) + region.x;
        uint8_t* row = plane.data() + static_cast<size_t>(turned ? region.height - 1 - y : y) * region.width;
        if (turned) {
            std::reverse_copy(source, source + region.width, row);
        } else {
            std::copy(source, source + region.width, row);
        }
    }
    cv::Mat view(region.height, region.width, CV_8UC1, plane.data());
    cv::Mat classes;
    cv::threshold(view, classes, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    if (cv::countNonZero(classes) * 2 < static_cast<int>(plane.size())) cv::bitwise_not(view, view);
    return plane;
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
    int exceptionsAtStart = std::uncaught_exceptions();
    Lease() = default;
    Lease(Lease&&) = default;
    ~Lease() {
        // An engine left by an exception (memory running out halfway through a reading) may be half
        // changed, so it is not kept for the next reading; nor is one the idle list has no room for.
        if (!owner || !engine || std::uncaught_exceptions() > exceptionsAtStart) return;
        try {
            std::lock_guard lock(owner->mutex_);
            owner->idle_.push_back(std::move(engine));
        } catch (const std::bad_alloc&) {
            engine.reset();  // the next reading loads a new engine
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
    // Leptonica, under Tesseract, reports odd boxes of a small region on standard error; the game's
    // console carries its own lines only, and a region that cannot be read simply yields no line.
    static std::once_flag quietImageLibrary;
    std::call_once(quietImageLibrary, [] { setMsgSeverity(L_SEVERITY_NONE); });
    // Leptonica, as Tesseract starts, dereferences memory it did not get: a new engine is started only
    // with room for it (its fonts, its model and a reading), and is memory running out otherwise.
    constexpr size_t kEngineBytes = size_t(128) << 20;
    if (!hasRoomFor(kEngineBytes)) throw std::bad_alloc();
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
    // A frame (and a region of one) holds text anywhere, not a page of paragraphs; the sparse mode also
    // keeps lines set close above each other apart.
    engine->api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    engine->api.SetVariable("user_defined_dpi", "144");
    lease.engine = std::move(engine);
    lease.owner = this;
    return lease;
}

namespace {

// One line as the engine read it, in the pixels of the plane it was given.
struct PlaneLine {
    std::string text;
    float confidence = 0;
    cv::Rect box;
};

struct PlaneReading {
    std::vector<PlaneLine> lines;
    // Lone symbols at either end of a line: an icon beside its label, which the engine takes for a
    // character and which spoils its reading of the letters next to it.
    std::vector<cv::Rect> icons;
};

struct PlaneWord {
    std::string text;
    float confidence = 0;
    cv::Rect box;
};

bool isIconLike(const PlaneWord& word) {
    if (lettersAndDigits(word.text) == 0) return true;
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(word.text.data(), i, static_cast<int32_t>(word.text.size()), c);
    // One character alone, not a figure: a glyph read as a letter.
    return static_cast<size_t>(i) == word.text.size() && !u_isdigit(c);
}

// A vertical bar between words is the edge of a panel: the words on either side are two labels.
bool isPanelEdge(const PlaneWord& word) { return word.text == "|" || word.text == "||"; }

// Words [first, end) of one label, as one line; icons at either end are set aside for a second reading.
void addLabel(const std::vector<PlaneWord>& words, size_t first, size_t end, PlaneReading& reading) {
    while (end - first >= 2 && isIconLike(words[end - 1])) reading.icons.push_back(words[--end].box);
    while (end - first >= 2 && isIconLike(words[first])) reading.icons.push_back(words[first++].box);
    if (first >= end) return;
    PlaneLine line{words[first].text, 0, words[first].box};
    size_t characters = 0;
    double weighted = 0;
    for (size_t i = first; i < end; ++i) {
        if (i > first) line.text += " " + words[i].text;
        line.box |= words[i].box;
        const size_t length = std::max<size_t>(1, words[i].text.size());
        weighted += words[i].confidence * static_cast<double>(length);
        characters += length;
    }
    line.confidence = static_cast<float>(weighted / static_cast<double>(characters));
    reading.lines.push_back(std::move(line));
}

void addLines(std::vector<PlaneWord>& words, PlaneReading& reading) {
    size_t first = 0;
    for (size_t i = 0; i <= words.size(); ++i) {
        if (i < words.size() && !isPanelEdge(words[i])) continue;
        addLabel(words, first, i, reading);
        first = i + 1;
    }
    words.clear();
}

PlaneReading readPlane(tesseract::TessBaseAPI& api) {
    PlaneReading reading;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return reading;
    std::vector<PlaneWord> words;
    do {
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) addLines(words, reading);
        std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_WORD));
        PlaneWord word;
        word.text = trimmed(raw.get());
        int left = 0, top = 0, right = 0, bottom = 0;
        if (word.text.empty() || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
        word.box = cv::Rect(left, top, right - left, bottom - top);
        word.confidence = it->Confidence(tesseract::RIL_WORD);
        words.push_back(std::move(word));
    } while (it->Next(tesseract::RIL_WORD));
    addLines(words, reading);
    return reading;
}

}  // namespace

TextRecognitionResult TesseractTextRecognizer::readRegion(Engine& engine, const std::vector<uint8_t>& luma, int width,
                                                          int height, const Region& region, bool upsideDown) const {
    tesseract::TessBaseAPI& api = engine.api;
    const cv::Rect rect(region.x, region.y, region.width, region.height);
    std::vector<uint8_t> plane = regionPlane(luma, width, rect, upsideDown);
    TextRecognitionResult result;
    PlaneReading reading;
    // At most two readings: the second with the icons found by the first painted over with the ground.
    for (int pass = 0; pass < 2; ++pass) {
        api.SetImage(plane.data(), rect.width, rect.height, 1, rect.width);
        if (api.Recognize(nullptr) != 0) {
            api.Clear();
            result.failure = "text recognition failed on a " + std::to_string(rect.width) + " x " +
                             std::to_string(rect.height) + " part of a " + std::to_string(width) + " x " +
                             std::to_string(height) + " image";
            return result;
        }
        reading = readPlane(api);
        api.Clear();
        if (reading.icons.empty() || pass == 1) break;
        // The plane is dark text on a light ground (see regionPlane), so its median is the ground.
        cv::Mat view(rect.height, rect.width, CV_8UC1, plane.data());
        std::vector<uint8_t> sorted = plane;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        const uint8_t ground = sorted[sorted.size() / 2];
        const cv::Rect whole(0, 0, rect.width, rect.height);
        for (const cv::Rect& icon : reading.icons) {
            view(cv::Rect(icon.x - 1, icon.y - 1, icon.width + 2, icon.height + 2) & whole).setTo(ground);
        }
    }
    for (const PlaneLine& read : reading.lines) {
        RecognizedTextLine line;
        line.text = read.text;
        line.confidence = read.confidence;
        int left = read.box.x, top = read.box.y, right = read.box.x + read.box.width, bottom = read.box.y + read.box.height;
        if (upsideDown) {
            std::tie(left, right) = std::pair(rect.width - right, rect.width - left);
            std::tie(top, bottom) = std::pair(rect.height - bottom, rect.height - top);
        }
        left += rect.x, right += rect.x, top += rect.y, bottom += rect.y;
        line.x = static_cast<double>(left) / width;
        line.width = static_cast<double>(right - left) / width;
        line.y = 1.0 - static_cast<double>(bottom) / height;
        line.height = static_cast<double>(bottom - top) / height;
        line.upsideDown = upsideDown;
        result.lines.push_back(std::move(line));
    }
    return result;
}

TextRecognitionResult TesseractTextRecognizer::recognize(const Image& image,
                                                         const TextRecognitionRequest& request) const {
    if (!image.isWellFormed() || image.empty()) {
        return {{}, "text recognition needs an image with pixels, not " + std::to_string(image.width) + " x " +
                        std::to_string(image.height)};
    }
    int width = 0, height = 0;
    const auto luma = lumaPlane(image, request.level == TextRecognitionLevel::fast, width, height);
    std::vector<Region> regions;
    int64_t covered = 0;
    for (const cv::Rect& rect : textRegions(luma, width, height)) {
        regions.push_back({rect.x, rect.y, rect.width, rect.height});
        covered += rect.area();
    }
    // A frame that is text or sharp texture all over gains nothing from reading it in parts.
    if (covered * 2 > static_cast<int64_t>(width) * height) regions = {{0, 0, width, height}};

    const auto keep = [&](const RecognizedTextLine& line) {
        // Short readings are mostly texture taken for letters: a line of two letters or digits counts only
        // when the engine is sure of it, one of three when it is fairly sure, one of fewer never, and
        // neither does a line too low to hold legible letters.
        const size_t letters = lettersAndDigits(line.text);
        const bool shortLine = letters <= kShortLineLetters;
        const float floor = letters <= 2 ? kSureConfidence : shortLine ? kShortLineConfidence : kMinimumConfidence;
        // Up to three letters and digits mixed are a number misread ("2S" for 28), and a short reading
        // upside down is a number turned over: the face-to-face HUD's labels are longer.
        const bool misreadNumber = letters <= 3 && std::any_of(line.text.begin(), line.text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }) && std::any_of(line.text.begin(), line.text.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
        return letters >= kFewestLetters && line.confidence >= floor && !misreadNumber && !(shortLine && line.upsideDown) &&
               line.height * height >= kLowestLinePixels && line.height >= request.minimumTextHeight;
    };
    std::vector<TextRecognitionResult> readings(regions.size());
    // Largest regions first, so that the two threads finish together; results stay in reading order.
    std::vector<size_t> order(regions.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return int64_t{regions[a].width} * regions[a].height > int64_t{regions[b].width} * regions[b].height;
    });
    std::atomic<size_t> next{0};
    std::array<std::optional<std::string>, kReadingThreads> failures;
    const auto readRegions = [&](size_t thread) {
        // Each reading thread is one thread; OpenMP inside Tesseract would start a thread per core.
        omp_set_max_active_levels(0);
        Lease engine = lease(request.usesLanguageCorrection);
        if (!engine.engine) {
            failures[thread] = engine.failure;
            return;
        }
        for (size_t taken = 0; (taken = next++) < order.size();) {
            const size_t i = order[taken];
            TextRecognitionResult upright = readRegion(*engine.engine, luma, width, height, regions[i], false);
            if (upright.failure) {
                failures[thread] = upright.failure;
                return;
            }
            std::vector<RecognizedTextLine>& lines = readings[i].lines;
            std::copy_if(upright.lines.begin(), upright.lines.end(), std::back_inserter(lines), keep);
            // Upright text reads with high confidence; anything less may be text laid out face to face.
            const bool sure = std::any_of(lines.begin(), lines.end(),
                                          [](const RecognizedTextLine& line) { return line.confidence >= kSureConfidence; });
            if (!request.readsUpsideDownText || sure) continue;
            TextRecognitionResult turned = readRegion(*engine.engine, luma, width, height, regions[i], true);
            if (turned.failure) {
                failures[thread] = turned.failure;
                return;
            }
            // Where the two readings cover the same place, one of them read the text upside down: keep
            // the more confident.
            for (const RecognizedTextLine& line : turned.lines) {
                if (!keep(line)) continue;
                const auto beats = [&](const RecognizedTextLine& other) {
                    return !other.upsideDown && coveredShareOfSmaller(line, other) > 0.5 && other.confidence >= line.confidence;
                };
                if (std::any_of(lines.begin(), lines.end(), beats)) continue;
                std::erase_if(lines, [&](const RecognizedTextLine& other) {
                    return !other.upsideDown && coveredShareOfSmaller(line, other) > 0.5;
                });
                lines.push_back(line);
            }
        }
    };
    // The caller's thread always reads (and so always finds out whether the engine starts); a second
    // thread joins when there is more than one region. What the second thread throws (memory running
    // out) is carried back and thrown here, after both have stopped.
    std::exception_ptr helperError;
    std::thread helper;
    if (regions.size() > 1) {
        helper = std::thread([&] {
            try {
                readRegions(1);
            } catch (...) {
                helperError = std::current_exception();
                next = order.size();  // the reading has failed: the other thread takes no more regions
            }
        });
    }
    try {
        readRegions(0);
    } catch (...) {
        next = order.size();
        if (helper.joinable()) helper.join();
        throw;
    }
    if (helper.joinable()) helper.join();
    if (helperError) std::rethrow_exception(helperError);
    for (const auto& failure : failures) {
        if (failure) return {{}, failure};
    }
    TextRecognitionResult result;
    for (TextRecognitionResult& reading : readings) {
        std::move(reading.lines.begin(), reading.lines.end(), std::back_inserter(result.lines));
    }
    return result;
}

}  // namespace plat
