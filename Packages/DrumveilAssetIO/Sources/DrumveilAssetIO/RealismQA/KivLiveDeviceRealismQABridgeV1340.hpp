#pragma once
// The live-device check's scorecard: one frame of the running game and a few measurements of the
// machine become the text, photometric and gore-event reports, a frame-rate gate and a thermal gate,
// saved as a PNG and a JSON scorecard in the QA folder; and the same for several named frames at once.
// - Stateless; runs on the caller's thread (the text critic reads on one more). Never throws: a file
//   that cannot be written is left out and the scorecard is still returned.
// - Files go to a per-user folder ("DrumveilRealismQA" in the documents folder, or in the user's own
//   temporary folder) and are written atomically, so a reader never sees half a report, and a fixed
//   name in a shared folder is never used.
// - A checkpoint's name becomes part of a file name only with every character that could leave the
//   folder ("/", NUL) or that the name's rule replaces (space) turned into "_".

#include "DrumveilAssetIO/RealismQA/KivRealismQARecords.hpp"

#include "Platform/Core/Image.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class KivLiveDeviceRealismQABridgeV1340 {
public:
    KivLiveDeviceRealismQABridgeV1340() = delete;

    static constexpr std::string_view kFrameFileName = "kiv_live_device_realism_frame.png";
    static constexpr std::string_view kReportFileName = "kiv_live_device_realism_report.json";
    static constexpr std::string_view kCheckpointReportFileName = "kiv_live_device_5checkpoint_report.json";

    struct Checkpoint {
        std::string name;
        plat::Image image;
    };

    // The QA folder, created when missing; nothing when the user has no folder of their own for it.
    static std::optional<std::filesystem::path> qaDirectoryURL();
    // The machine's thermal state from its thermal zones: "nominal", "fair", "serious" or "critical".
    static std::string currentThermalStateString();

    // Audits the frame, applies the gates and writes the frame and the scorecard into
    // `outputDirectory` (absent: the QA folder).
    static KivLiveDeviceRealismScorecardV1340 evaluateAndPersistLiveFrame(
        const plat::Image& image, const KivLiveDeviceTelemetryV1340& telemetry,
        const std::vector<KivAnatomicalEventRecordV1310>& anatomicalEvents,
        const std::optional<std::filesystem::path>& outputDirectory, double minFPS);

    // Audits every checkpoint (text and photometry), the events once, the frame rate and thermal state
    // once, and writes one PNG per checkpoint and one report. Fewer than five checkpoints never pass.
    static KivMultiCheckpointRealismReportV1470 evaluateAndPersistMultiCheckpointSuite(
        const std::vector<Checkpoint>& checkpoints, const KivLiveDeviceTelemetryV1340& telemetry,
        const std::vector<KivAnatomicalEventRecordV1310>& anatomicalEvents,
        const std::optional<std::filesystem::path>& outputDirectory, double minFPS);

    // "kiv_live_ckpt_<position>_<name>.png" with space, "/" and NUL in the name made "_".
    static std::string checkpointFileName(int64_t position, std::string_view name);

    // The gates both runs share.
    static bool fpsGatePassed(double measuredFPS, double minFPS) { return measuredFPS >= minFPS; }
    static bool thermalGatePassed(const std::string& thermalState) {
        return thermalState == "nominal" || thermalState == "fair";
    }
    // "[title] model | 60.0 FPS (nominal) | Blowout=1.2% | Detail=0.046 | OCR(overlaps=0,leaks=0) | Anat=CLEAN -> PASS"
    static std::string summaryLine(const KivLiveDeviceTelemetryV1340& telemetry, const KivDeepVisionOCRReportV1310& ocr,
                                   const KivPhotorealismFrameReportV1310& photoreal, bool anatomicalPassed,
                                   bool passedAll);
};
