#pragma once
// The layout overlap critic: the smaller text-layout gate. It reads the text of one image and fails it
// for overlapping text boxes, boxes touching the border, or (when asked) developer jargon.
// - Stateless; any thread; recognition runs synchronously inside the call; never throws.
// - A recogniser that cannot run, and an image with no pixels, give an empty report that does not
//   pass and says why in `recognitionFailure`.

#include "DrumveilAssetIO/RealismQA/KivRealismQARecords.hpp"

#include "Platform/Core/Image.hpp"
#include "Platform/Vision/TextRecognition/TextRecognizer.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class KivVisionLayoutOverlapCriticV1075 {
public:
    KivVisionLayoutOverlapCriticV1075() = delete;

    static const std::array<std::string_view, 7> forbiddenConsumerTerms;

    struct TrapResult {
        bool caughtOverlapOrLeak = false;
        KivVisionCriticReportV1075 report;
    };

    static KivVisionCriticReportV1075 auditImage(const plat::Image& image, const std::string& imageName,
                                                 bool enforceConsumerCopyCleanliness, const plat::TextRecognizer& recognizer);
    // With the process's Tesseract recogniser.
    static KivVisionCriticReportV1075 auditImage(const plat::Image& image, const std::string& imageName,
                                                 bool enforceConsumerCopyCleanliness);
    // The PNG file under its file name; nothing when it cannot be read as a PNG.
    static std::optional<KivVisionCriticReportV1075> auditPNG(const std::filesystem::path& file, bool enforceConsumerCopyCleanliness);
    // Audits a drawn line of jargon ("TTFT", "METAL 4"); a working critic catches the leaks.
    static TrapResult runSelfTestTrapCheck(const plat::TextRecognizer& recognizer);
    static TrapResult runSelfTestTrapCheck();
};
