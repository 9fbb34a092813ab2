/*
 * Turns frames of a running game into audit records and files. Both runs settle on one output
 * folder, save each frame as a PNG, hand the pixels to the text critic and the photometric auditor
 * and the events to the gore auditor, apply the two gates to the caller's telemetry, and write one
 * JSON report last. The helpers in the unnamed namespace take care of failures: a missing folder
 * or a failed write becomes a failure note and the audit goes on. No state is kept between calls,
 * but a later run into the same folder aims at the same file names.
 */
#include "DrumveilAssetIO/RealismQA/KivLiveDeviceRealismQABridgeV1340.hpp"

#include "DrumveilAssetIO/RealismQA/KivAnatomicalRealismAuditorV1310.hpp"
#include "DrumveilAssetIO/RealismQA/KivDeepVisionOCRRealismCriticV1310.hpp"
#include "DrumveilAssetIO/RealismQA/KivVisualPhotorealismAuditorV1310.hpp"
#include "DrumveilAssetIO/RealismQA/RealismQAReportFiles.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/System/HostFacts.hpp"

#include <cstdio>
#include <system_error>

namespace {

// The folder to write into, created when missing; nothing when there is none to have.
std::optional<std::filesystem::path> outputFolder(const std::optional<std::filesystem::path>& outputDirectory) {
    // The caller's directory wins. The QA folder is looked up only when none was given, and that
    // lookup may come back empty too.
    std::optional<std::filesystem::path> folder = outputDirectory ? outputDirectory : realismQAFolder();
    if (folder) {
        std::error_code ignored;  // a folder that cannot be made shows as files that cannot be written
        // The error_code overload reports a failed creation through its argument instead of
        // throwing, so the path is returned even when the folder could not be made.
        std::filesystem::create_directories(*folder, ignored);
    }
    return folder;
}

// The report is the run's result; a file that cannot be written (a non-finite value, a full disk) is
// left out as the check's contract says, and the caller still has the record.
template <typename Record>
void writeReport(const Record& report, std::string_view fileName, const std::optional<std::filesystem::path>& folder) {
    // Without this check the dereference of `folder` below would be undefined behaviour.
    if (!folder) {
        plat::noteFailure("kiv.liveQA", std::string(fileName) + " not written: no folder to write it in");
        return;
    }
    try {
        // The record's type picks the toJSON overload, so one template serves both the
        // single-frame scorecard and the multi-checkpoint report. The conversion stays inside the
        // try because it can throw as well as the write.
        writeRealismQAReport(toJSON(report), fileName, *folder);
    } catch (const plat::DomainError& error) {  // plat::JsonError (a non-finite value) is one too
        plat::noteFailure("kiv.liveQA", std::string(fileName) + " not written: " + error.what());
    }
}

// A frame that cannot be saved is still audited; why it was not saved goes to the failure record.
void writeFrame(const plat::Image& image, const std::string& fileName, const std::optional<std::filesystem::path>& folder) {
    if (!folder) {
        plat::noteFailure("kiv.liveQA", fileName + " not written: no folder to write it in");
        return;
    }
    std::string why;
    // writePNG reports failure by its result and puts the reason in `why`, so no try block is used
    // here as it is for the reports.
    if (!plat::writePNG(image, *folder / fileName, &why)) {
        plat::noteFailure("kiv.liveQA", fileName + " not written: " + why);
    }
}

// Both runs read text through this one call, so a live frame and a checkpoint are held to the same
// limits: consumer copy enforced, contrast of at least 2.6, central clutter of at most 0.16, and
// signs of the game world allowed at the frame edge.
KivDeepVisionOCRReportV1310 liveTextReport(const plat::Image& image, const std::string& name) {
    return KivDeepVisionOCRRealismCriticV1310::auditImage(image, name, true, 2.6, 0.16, true);
}

}  // namespace

std::optional<std::filesystem::path> KivLiveDeviceRealismQABridgeV1340::qaDirectoryURL() { return outputFolder(std::nullopt); }

// A helper for filling the telemetry. The runs below don't call it; their thermal gate judges the
// text already in the telemetry they are given.
std::string KivLiveDeviceRealismQABridgeV1340::currentThermalStateString() {
    return plat::host::thermalStateText(static_cast<int64_t>(plat::host::readThermalState("/")));
}

// Formats in two passes, so long titles or model names are not cut: the first pass measures, the
// second fills a string of that size.
std::string KivLiveDeviceRealismQABridgeV1340::summaryLine(const KivLiveDeviceTelemetryV1340& telemetry,
                                                           const KivDeepVisionOCRReportV1310& ocr,
                                                           const KivPhotorealismFrameReportV1310& photoreal,
                                                           bool anatomicalPassed, bool passedAll) {
    // Blowout is stored as a fraction and shown as a percentage: 0.012 is printed as 1.2%. The
    // argument order in `print` must match these specifiers, which is why the counts are cast to
    // long long for %lld.
    const char* format = "[%s] %s | %.1f FPS (%s) | Blowout=%.1f%% | Detail=%.3f | OCR(overlaps=%lld,leaks=%lld) | Anat=%s -> %s";
    const auto leaks = static_cast<long long>(ocr.forbiddenJargonLeaks.size());
    const auto print = [&](char* out, size_t size) {
        return std::snprintf(out, size, format, telemetry.gameTitle.c_str(), telemetry.deviceModel.c_str(), telemetry.measuredFPS,
                             telemetry.thermalState.c_str(), photoreal.blownOutWhiteFraction * 100.0,
                             photoreal.microTextureGradientScore, static_cast<long long>(ocr.overlapPairs), leaks,
                             anatomicalPassed ? "CLEAN" : "FAIL", passedAll ? "PASS" : "FAIL");
    };
    // With a null buffer of size 0, snprintf writes nothing and returns the length without the
    // terminator. A negative result means a formatting error and gives an empty line.
    const int length = print(nullptr, 0);
    if (length <= 0) return {};
    // One extra char makes room for the terminator snprintf writes; the resize below drops it
    // again, so the string's size equals the text's length.
    std::string line(static_cast<size_t>(length) + 1, '\0');
    print(line.data(), line.size());
    line.resize(static_cast<size_t>(length));
    return line;
}

KivLiveDeviceRealismScorecardV1340 KivLiveDeviceRealismQABridgeV1340::evaluateAndPersistLiveFrame(
    const plat::Image& image, const KivLiveDeviceTelemetryV1340& telemetry,
    const std::vector<KivAnatomicalEventRecordV1310>& anatomicalEvents,
    const std::optional<std::filesystem::path>& outputDirectory, double minFPS) {
    // Resolved once, so the frame and the scorecard land in the same folder.
    const auto folder = outputFolder(outputDirectory);
    const std::string imageName(kFrameFileName);
    writeFrame(image, imageName, folder);

    KivLiveDeviceRealismScorecardV1340 card;
    card.telemetry = telemetry;
    card.ocrReport = liveTextReport(image, imageName);
    card.photorealReport = KivVisualPhotorealismAuditorV1310::auditFrame(image, imageName);
    card.anatomicalReport = KivAnatomicalRealismAuditorV1310::audit(anatomicalEvents);
    // The gate is inclusive: 60.0 measured against a minimum of 60.0 passes. A NaN rate compares
    // false and fails.
    card.fpsGatePassed = fpsGatePassed(telemetry.measuredFPS, minFPS);
    card.thermalGatePassed = thermalGatePassed(telemetry.thermalState);
    card.passedAllLiveDeviceGates = card.ocrReport.passed && card.photorealReport.passed && card.thermalGatePassed &&
                                    card.anatomicalReport.passed && card.fpsGatePassed;
    // Needs the final verdict, so it comes after the gates are combined; the scorecard is written
    // after it because the JSON carries this line too.
    card.summaryLine = summaryLine(telemetry, card.ocrReport, card.photorealReport, card.anatomicalReport.passed,
                                   card.passedAllLiveDeviceGates);
    writeReport(card, kReportFileName, folder);
    return card;
}

// The position keeps two checkpoints of the same name apart. Position 3 with "boss fight/2" gives
// "kiv_live_ckpt_3_boss_fight_2.png".
std::string KivLiveDeviceRealismQABridgeV1340::checkpointFileName(int64_t position, std::string_view name) {
    std::string safe(name);
    for (char& c : safe) {
        if (c == ' ' || c == '/' || c == '\0') c = '_';
    }
    return "kiv_live_ckpt_" + std::to_string(position) + "_" + safe + ".png";
}

KivMultiCheckpointRealismReportV1470 KivLiveDeviceRealismQABridgeV1340::evaluateAndPersistMultiCheckpointSuite(
    const std::vector<Checkpoint>& checkpoints, const KivLiveDeviceTelemetryV1340& telemetry,
    const std::vector<KivAnatomicalEventRecordV1310>& anatomicalEvents,
    const std::optional<std::filesystem::path>& outputDirectory, double minFPS) {
    const auto folder = outputFolder(outputDirectory);
    KivMultiCheckpointRealismReportV1470 report;
    report.telemetry = telemetry;
    int64_t position = 0;
    for (const Checkpoint& checkpoint : checkpoints) {
        // Incremented before use, so the first checkpoint is number 1.
        const std::string fileName = checkpointFileName(++position, checkpoint.name);
        // The name's "." and ".." cannot stand alone behind the prefix, and "/" is gone: the file stays
        // in the folder.
        writeFrame(checkpoint.image, fileName, folder);
        const auto text = liveTextReport(checkpoint.image, fileName);
        const auto photoreal = KivVisualPhotorealismAuditorV1310::auditFrame(checkpoint.image, fileName);
        // Filled by position, so the values must follow the member order of
        // KivCheckpointAuditV1470; swapping the two fractions or the two counts would still
        // compile. The name is kept as given, only the file name is cleaned.
        report.checkpoints.push_back({checkpoint.name, fileName, photoreal.blownOutWhiteFraction, photoreal.microTextureGradientScore,
                                      text.overlapPairs, static_cast<int64_t>(text.forbiddenJargonLeaks.size()),
                                      text.passed && photoreal.passed});
    }
    report.anatomicalPassed = KivAnatomicalRealismAuditorV1310::audit(anatomicalEvents).passed;
    report.thermalGatePassed = thermalGatePassed(telemetry.thermalState);
    report.totalCount = static_cast<int64_t>(report.checkpoints.size());
    for (const auto& audit : report.checkpoints) report.passedCount += audit.passed ? 1 : 0;
    report.fpsGatePassed = fpsGatePassed(telemetry.measuredFPS, minFPS);
    // The count test also stops an empty run, where 0 passed of 0 would otherwise match. Four
    // clean checkpoints of four fail, five of five can pass, and five of six fail.
    report.allCheckpointsPassed = report.totalCount > 4 && report.passedCount == report.totalCount && report.anatomicalPassed &&
                                  report.fpsGatePassed && report.thermalGatePassed;
    writeReport(report, kCheckpointReportFileName, folder);
    return report;
}
