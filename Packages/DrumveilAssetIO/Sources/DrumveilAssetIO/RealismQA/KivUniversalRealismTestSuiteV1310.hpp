#pragma once
// Every realism auditor over one set of inputs in one call: the gore-event log, the text critic over
// PNG files (the first strictly), the photometric gates over other PNG files, the three-frame motion
// check when frames are given, and the self-test traps that prove the auditors still catch what they
// are for; condensed into a score of 0–100 (all five parts earned is 100, the only passing score).
// - Stateless; the caller's thread (the text critic reads on one more). Never throws.
// - Unreadable files are skipped (a skipped file still takes its place in the OCR list, so the file
//   after it is not audited strictly). The report file, when asked for, is written atomically into an
//   existing folder; a missing folder or a refused write leaves no file and the report is still returned.

#include "DrumveilAssetIO/RealismQA/KivRealismQARecords.hpp"

#include "Platform/Core/Image.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class KivUniversalRealismTestSuiteV1310 {
public:
    KivUniversalRealismTestSuiteV1310() = delete;

    static constexpr std::string_view kHarnessVersion = "DrumveilFab-RealismHarness-v1310.0";

    struct TemporalFrames {
        plat::Image pre, impact, post;
    };

    static KivUniversalRealismSuiteReportV1310 runFullSuite(const std::string& gameTitle,
                                                           const std::vector<KivAnatomicalEventRecordV1310>& anatomicalEvents,
                                                           const std::vector<std::filesystem::path>& ocrPNGURLs,
                                                           const std::vector<std::filesystem::path>& photorealPNGURLs,
                                                           const std::optional<TemporalFrames>& temporalFrames,
                                                           const std::optional<std::filesystem::path>& outputJSONURL);
};
