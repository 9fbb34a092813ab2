/*
 * Runs the realism auditors one after another, gathers their reports into one record and derives a
 * score from five pass flags. The self-test traps run again on each call and carry points of their
 * own, so good inputs alone cannot reach the full score when an auditor misses its trap. Writing
 * the JSON comes last and changes nothing in the returned report.
 */
#include "DrumveilAssetIO/RealismQA/KivUniversalRealismTestSuiteV1310.hpp"

#include "DrumveilAssetIO/RealismQA/KivAnatomicalRealismAuditorV1310.hpp"
#include "DrumveilAssetIO/RealismQA/KivDeepVisionOCRRealismCriticV1310.hpp"
#include "DrumveilAssetIO/RealismQA/KivVisualPhotorealismAuditorV1310.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FailureLog.hpp"

#include <algorithm>
#include <system_error>

KivUniversalRealismSuiteReportV1310 KivUniversalRealismTestSuiteV1310::runFullSuite(
    const std::string& gameTitle, const std::vector<KivAnatomicalEventRecordV1310>& anatomicalEvents,
    const std::vector<std::filesystem::path>& ocrPNGURLs, const std::vector<std::filesystem::path>& photorealPNGURLs,
    const std::optional<TemporalFrames>& temporalFrames, const std::optional<std::filesystem::path>& outputJSONURL) {
    KivUniversalRealismSuiteReportV1310 report;
    report.gameTitle = gameTitle;
    report.harnessVersion = std::string(kHarnessVersion);
    report.anatomicalReport = KivAnatomicalRealismAuditorV1310::audit(anatomicalEvents);
    const auto anatomicalTrap = KivAnatomicalRealismAuditorV1310::runHeadDuplicationTrapSelfTest();
    const auto textTrap = KivDeepVisionOCRRealismCriticV1310::runSelfTestTrapCheck();

    // Loops by index because the last argument depends on a file's place in the list, which the
    // number of reports no longer tells once a file has been skipped.
    for (size_t i = 0; i < ocrPNGURLs.size(); ++i) {
        const auto image = plat::readPNG(ocrPNGURLs[i]);
        if (!image) continue;
        report.ocrReports.push_back(KivDeepVisionOCRRealismCriticV1310::auditImage(
            *image, ocrPNGURLs[i].filename().string(), true, 2.6, 0.16, i > 0));
    }
    for (const auto& file : photorealPNGURLs) {
        if (const auto image = plat::readPNG(file)) {
            report.frameReports.push_back(KivVisualPhotorealismAuditorV1310::auditFrame(*image, file.filename().string()));
        }
    }
    if (temporalFrames) {
        report.temporalReport = KivVisualPhotorealismAuditorV1310::auditTemporalSequence(
            temporalFrames->pre, temporalFrames->impact, temporalFrames->post, gameTitle);
    }
    report.selfTestTrapsPassed = textTrap.caughtDefects && anatomicalTrap.caughtMultiHeadBug && anatomicalTrap.caughtMutualExclusionBug;

    // An empty list fails, so giving no files, or none that can be read, loses the part's points;
    // one unreadable file among good ones costs nothing.
    const auto allPassed = [](const auto& reports) {
        return !reports.empty() && std::all_of(reports.begin(), reports.end(), [](const auto& r) { return r.passed; });
    };
    // Same order as `points`. Missing temporal frames count as passed, missing PNG files do not:
    // with neither photoreal files nor temporal frames and the rest passing, the score is 30 + 25
    // + 0 + 15 + 10 = 80.
    const bool parts[] = {report.anatomicalReport.passed, allPassed(report.ocrReports), allPassed(report.frameReports),
                          !report.temporalReport || report.temporalReport->passed, report.selfTestTrapsPassed};
    // Must sum to 100, or the comparison below would no longer mean that each part passed.
    const int64_t points[] = {30, 25, 20, 15, 10};
    for (size_t k = 0; k < std::size(parts); ++k) report.realismScore100 += parts[k] ? points[k] : 0;
    report.passedAllRealismGates = report.realismScore100 == 100;

    if (outputJSONURL) {
        // With an error code, a failed folder lookup reads as false instead of throwing.
        std::error_code error;
        // Into the caller's existing folder only; the report is the result, the file a convenience.
        if (std::filesystem::is_directory(outputJSONURL->parent_path().empty() ? "." : outputJSONURL->parent_path(), error)) {
            try {
                plat::writeFileAtomically(*outputJSONURL, plat::dumpChecked(toJSON(report), 2) + "\n");
            } catch (const plat::DomainError& failure) {  // plat::JsonError (a non-finite value) is one too
                plat::noteFailure("kiv.universalRealism", outputJSONURL->string() + " not written: " + failure.what());
            }
        }
    }
    return report;
}
