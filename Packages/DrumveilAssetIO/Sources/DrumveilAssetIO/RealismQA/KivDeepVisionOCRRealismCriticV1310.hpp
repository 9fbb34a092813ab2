#pragma once
// The OCR realism critic: reads the text a rendered frame shows and judges whether it is fit for a
// player — boxes overlapping each other, reaching the frame edge, standing out too little from their
// background, cluttering the central play zone, or leaking developer jargon.
// - Stateless; any thread. Recognition runs synchronously inside the call (Tesseract by default, on
//   the caller's thread and one more); never throws.
// - A recogniser that cannot run, and a frame with no pixels, give an empty report that does not pass
//   and says why in `recognitionFailure`; "no text found" is reserved for a reading that ran.

#include "DrumveilAssetIO/RealismQA/KivRealismQARecords.hpp"

#include "Platform/Core/Image.hpp"
#include "Platform/Vision/TextRecognition/TextRecognizer.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class KivDeepVisionOCRRealismCriticV1310 {
public:
    KivDeepVisionOCRRealismCriticV1310() = delete;

    // Upper-case terms that must never reach on-screen copy; "NAN" only as a whole token.
    static const std::array<std::string_view, 12> expandedForbiddenConsumerTerms;

    struct TrapResult {
        bool caughtDefects = false;
        KivDeepVisionOCRReportV1310 report;
    };

    static KivDeepVisionOCRReportV1310 auditImage(const plat::Image& image, const std::string& imageName,
                                                  bool enforceConsumerCopyCleanliness, double minRequiredContrast,
                                                  double maxCentralClutterFraction, bool allowDiegeticWorldEdgeSigns,
                                                  const plat::TextRecognizer& recognizer);
    // With the process's Tesseract recogniser.
    static KivDeepVisionOCRReportV1310 auditImage(const plat::Image& image, const std::string& imageName,
                                                  bool enforceConsumerCopyCleanliness, double minRequiredContrast,
                                                  double maxCentralClutterFraction, bool allowDiegeticWorldEdgeSigns);
    // The PNG file under its file name, minimum contrast 2.6 and clutter 0.16; nothing when it cannot be
    // read as a PNG.
    static std::optional<KivDeepVisionOCRReportV1310> auditPNG(const std::filesystem::path& file,
                                                               bool enforceConsumerCopyCleanliness,
                                                               bool allowDiegeticWorldEdgeSigns);
    // Audits a drawn frame holding jargon ("METAL 4", "TODO") and a low-contrast line; a working critic
    // fails it with leaks.
    static TrapResult runSelfTestTrapCheck(const plat::TextRecognizer& recognizer);
    static TrapResult runSelfTestTrapCheck();
};
