#pragma once
// Text recognition in still images: the lines of text an image shows, each with its box and the
// recogniser's confidence.
// - One interface, two engines: Tesseract (English) for the product, and whatever a test hands in.
// - Boxes are fractions of the image in the recogniser's usual frame: origin at the lower-left corner,
//   x to the right, y upwards.
// - Failing to start (no English data, a failed init) is a failure the caller sees in `failure`, never
//   an empty list that would read as "no text".
// - `recognize` is safe to call from several threads at once: the Tesseract engine keeps a pool of
//   started engines and takes one per reading thread.
// - Tesseract reads only where text can be: a quick finder of sharp, line-shaped detail picks the
//   regions, and two threads (the caller's and one more) share them. The upside-down reading of a
//   region runs only where the upright one found no line it is sure of.

#include "Platform/Core/Image.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tesseract {
class TessBaseAPI;
}

namespace plat {

enum class TextRecognitionLevel {
    accurate,  // the whole image at full resolution
    fast,      // the image at half resolution: small text is missed, big text is read in a quarter of the work
};

struct TextRecognitionRequest {
    TextRecognitionLevel level = TextRecognitionLevel::accurate;
    // Dictionary help for the recogniser; off reads exactly what is drawn (codes, numbers, jargon).
    bool usesLanguageCorrection = false;
    // Lines lower than this fraction of the image height are left out.
    double minimumTextHeight = 0.0;
    // Also reads the image turned by half a turn (text laid out face to face) and keeps, where lines
    // of the two readings cover each other, the more confident one.
    bool readsUpsideDownText = true;
};

struct RecognizedTextLine {
    std::string text;  // UTF-8, without surrounding white space
    double x = 0, y = 0, width = 0, height = 0;
    float confidence = 0;  // 0–100
    bool upsideDown = false;
    bool operator==(const RecognizedTextLine&) const = default;
};

struct TextRecognitionResult {
    std::vector<RecognizedTextLine> lines;
    // Why recognition did not run; no lines then.
    std::optional<std::string> failure;
};

class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;
    virtual TextRecognitionResult recognize(const Image& image, const TextRecognitionRequest& request) const = 0;
};

class TesseractTextRecognizer final : public TextRecognizer {
public:
    // Lines the engine is less sure of than this (0–100) are noise (texture read as letters) and left out.
    static constexpr float kMinimumConfidence = 50.0f;
    // Upright text reads at least this sure; a region read less sure is read upside down too.
    static constexpr float kSureConfidence = 80.0f;
    static constexpr size_t kReadingThreads = 2;
    // Lines of fewer letters or digits than this are left out; lines of up to kShortLineLetters need
    // kShortLineConfidence and of two kSureConfidence (board texture reads as short "words" of middling confidence), and lines
    // lower than kLowestLinePixels are never kept.
    static constexpr size_t kFewestLetters = 2;
    static constexpr size_t kShortLineLetters = 4;
    static constexpr float kShortLineConfidence = 75.0f;
    static constexpr double kLowestLinePixels = 8;

    // English data from `dataFolder` (the folder holding eng.traineddata); empty: Tesseract's own
    // default, or TESSDATA_PREFIX.
    explicit TesseractTextRecognizer(std::filesystem::path dataFolder = {});
    ~TesseractTextRecognizer() override;

    // The process's recogniser with the installed English data.
    static std::shared_ptr<const TextRecognizer> shared();

    TextRecognitionResult recognize(const Image& image, const TextRecognitionRequest& request) const override;

private:
    struct Engine;
    struct Lease;
    struct Region {
        int x, y, width, height;  // pixels of the luma plane
    };
    Lease lease(bool languageCorrection) const;
    TextRecognitionResult readRegion(Engine& engine, const std::vector<uint8_t>& luma, int width, int height,
                                     const Region& region, bool upsideDown) const;

    std::filesystem::path dataFolder_;
    mutable std::mutex mutex_;
    mutable std::vector<std::unique_ptr<Engine>> idle_;
};

}  // namespace plat
