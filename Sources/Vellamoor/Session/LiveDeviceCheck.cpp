// The live-device check behind "--live-device-qa": a burst of full-size offscreen frames of the running
// match, the English HUD over the last one, the machine's measurements, and the bridge's scorecard,
// whose summary line is the game's only console output.

#include "Vellamoor/Session/VellamoorSessionController.hpp"

#include "VellamoorCore/HUD/VellamTurnByTurnHUDSnapshotter.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"

#include "DrumveilAssetIO/RealismQA/KivLiveDeviceRealismQABridgeV1340.hpp"

#include "Platform/System/HostFacts.hpp"
#include "Platform/Core/UtcTime.hpp"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kFrameCount = 24;
constexpr int kFrameWidth = 2266;
constexpr int kFrameHeight = 1488;
constexpr double kMinimumFPS = 45.0;

// The machine as it is: its model (the CPU's where the firmware names none), its OS and kernel, and
// this process's memory.
KivLiveDeviceTelemetryV1340 liveTelemetry(double fps) {
    namespace host = plat::host;
    KivLiveDeviceTelemetryV1340 t;
    t.gameTitle = "Vellamoor";
    t.bundleID = "com.drumveil.vellamoor";
    t.deviceModel = host::readMachineModel("/").value_or(host::readCpuModelName("/").value_or("unknown machine"));
    t.osVersion = host::readOsPrettyName("/").value_or("Linux");
    if (const auto kernel = host::kernelRelease()) t.osVersion += ", Linux " + *kernel;
    t.measuredFPS = fps;
    t.thermalState = KivLiveDeviceRealismQABridgeV1340::currentThermalStateString();
    t.physicalFootprintMB = static_cast<double>(host::readProcessFootprintBytes("/").value_or(0)) / (1024.0 * 1024.0);
    t.capturedAtISO = plat::utcNowISO8601();
    return t;
}

}  // namespace

double VellamoorSessionController::liveDeviceMeasuredFPS(std::vector<double> gpuMs, double lastRenderFrameMs) {
    std::erase_if(gpuMs, [](double ms) { return !(ms > 0); });
    std::sort(gpuMs.begin(), gpuMs.end());
    double frameMs = 0;
    if (!gpuMs.empty()) {
        frameMs = gpuMs[gpuMs.size() / 2];
    } else if (lastRenderFrameMs >= 1.0) {
        frameMs = lastRenderFrameMs;
    }
    return frameMs >= 0.5 ? std::min(1000.0 / frameMs, 240.0) : 240.0;
}

void VellamoorSessionController::executeLiveDeviceRealismQA() {
    if (didRunLiveDeviceQAGate_ || !renderer_) return;
    didRunLiveDeviceQAGate_ = true;
    // A verdict on frames without the board would be on another picture than the game's.
    if (!renderer_->vault()->missingBoardMeshes().empty()) {
        std::fprintf(stderr, "Vellamoor: the live-device check is not run: the board's meshes are missing\n");
        return;
    }

    std::vector<double> samples;
    std::optional<plat::Image> kept;
    for (int i = 0; i < kFrameCount; ++i) {
        world_->step(1.0f / 60.0f);
        VellamOffscreenFrame frame = renderer_->renderOffscreenRetinaFrame(kFrameWidth, kFrameHeight);
        if (frame.gpuMs > 0) samples.push_back(frame.gpuMs);
        if (frame.image) kept = std::move(frame.image);
    }
    if (!kept) return;
    const double fps = liveDeviceMeasuredFPS(std::move(samples), renderer_->lastRenderFrameMs());

    // The audited HUD is always the English one: the critic reads English.
    const VellamHUDStateSnapshot state(*world_, VellamLanguage::english, sharePlay_->isSharePlayActive(), countAloudEnabled_,
                                       tabletopFaceToFace_, musicMuted_, simulcamEnabled_, anamorphicScope_, voice_->isListening(),
                                       std::nullopt, seatPlayedHere());
    plat::Image picture = std::move(*kept);
    if (picture.empty()) return;
    if (auto composed = VellamTurnByTurnHUDSnapshotter::compositeLiveSwiftUIHUD(picture, state, 2.0, false)) {
        picture = std::move(*composed);
    }
    const auto scorecard =
        KivLiveDeviceRealismQABridgeV1340::evaluateAndPersistLiveFrame(picture, liveTelemetry(fps), {}, std::nullopt, kMinimumFPS);
    std::printf("LIVE_DEVICE_QA_SUMMARY: %s\n", scorecard.summaryLine.c_str());
    std::fflush(stdout);
}
