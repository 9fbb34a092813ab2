#pragma once
// The store pack's records: one screenshot, the trailer's receipt and the pack's receipt, with their pass
// rules. Plain values, JSON-coded with the field names as keys in field order (read strictly).
// - The trailer's rule trusts what was read back from the written file (the video track's own duration
//   and frame count), not the container's duration, and fails a trailer that lost more than a few frames.
// - A screenshot that could not be made stays in the list with its error, so the pack cannot pass by
//   leaving it out quietly.

#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct VellamPromoScreenshotSpec {
    std::string filename;
    std::string deviceClass;
    int64_t width = 0;   // read back from the written PNG
    int64_t height = 0;
    bool hasAlphaChannel = true;
    int64_t fileSizeBytes = 0;  // 0 when the size cannot be read
    bool photorealPassed = false;
    std::optional<std::string> error;  // why the shot was not written (then no file)

    static constexpr auto jsonFields() {
        using R = VellamPromoScreenshotSpec;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("filename", &R::filename),
                                plat::field("deviceClass", &R::deviceClass),
                                plat::field("width", &R::width),
                                plat::field("height", &R::height),
                                plat::field("hasAlphaChannel", &R::hasAlphaChannel),
                                plat::field("fileSizeBytes", &R::fileSizeBytes),
                                plat::field("photorealPassed", &R::photorealPassed),
                                plat::field("error", &R::error));
    }
    plat::ordered_json toJSON() const { return plat::writeRecord(*this); }
    static VellamPromoScreenshotSpec fromJSON(const plat::ordered_json& object) {
        return plat::readRecord<VellamPromoScreenshotSpec>(object);
    }
    bool operator==(const VellamPromoScreenshotSpec&) const = default;
};

struct VellamTrailerReceipt {
    std::string filename;
    int64_t width = 0;   // of the first video track; 0 without one
    int64_t height = 0;
    double durationSeconds = 0;  // the video track's own, to the nearest hundredth
    double nominalFPS = 0;       // to the nearest tenth
    bool hasAudioTrack = false;
    int64_t fileSizeBytes = 0;
    int64_t videoFrameCount = 0;  // frames the file's video track holds
    int64_t droppedFrames = 0;    // frames of the script that never reached the writer
    int64_t skippedAudioChunks = 0;

    static constexpr auto jsonFields() {
        using R = VellamTrailerReceipt;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("filename", &R::filename),
                                plat::field("width", &R::width),
                                plat::field("height", &R::height),
                                plat::field("durationSeconds", &R::durationSeconds),
                                plat::field("nominalFPS", &R::nominalFPS),
                                plat::field("hasAudioTrack", &R::hasAudioTrack),
                                plat::field("fileSizeBytes", &R::fileSizeBytes),
                                plat::field("videoFrameCount", &R::videoFrameCount),
                                plat::field("droppedFrames", &R::droppedFrames),
                                plat::field("skippedAudioChunks", &R::skippedAudioChunks));
    }
    plat::ordered_json toJSON() const { return plat::writeRecord(*this); }
    static VellamTrailerReceipt fromJSON(const plat::ordered_json& object) {
        return plat::readRecord<VellamTrailerReceipt>(object);
    }
    bool operator==(const VellamTrailerReceipt&) const = default;
};

// What a trailer is asked to be: the store's 15 s at 1920 × 1080 and 60 frames per second, or a shorter,
// smaller run of the same script (tests, quick looks).
struct VellamTrailerPlan {
    static constexpr int kStoreFrameCount = 900;
    static constexpr int kFPS = 60;
    // "A few" frames: a trailer short of more than this is refused.
    static constexpr int64_t kMaxMissingFrames = 3;

    int width = 1920;
    int height = 1080;
    int frameCount = kStoreFrameCount;

    double durationSeconds() const { return double(frameCount) / kFPS; }
    // The store's floors, scaled to the plan: the store trailer needs at least 14.5 s of video, 58 frames
    // per second and more than 1,500,000 bytes; a shorter or smaller plan keeps the same margins.
    bool passes(const VellamTrailerReceipt& receipt) const;
    bool operator==(const VellamTrailerPlan&) const = default;
};

struct VellamASCSubmissionMediaReceipt {
    static constexpr int64_t kScreenshotCount = 8;
    static constexpr int64_t kMinScreenshotBytes = 250'000;  // a shot must be larger than this

    std::string outputDirectory;
    int64_t localizedMetadataCount = 4;
    std::vector<VellamPromoScreenshotSpec> screenshots;
    VellamTrailerReceipt trailer;
    bool allPassed = false;

    static constexpr auto jsonFields() {
        using R = VellamASCSubmissionMediaReceipt;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("outputDirectory", &R::outputDirectory),
                                plat::field("localizedMetadataCount", &R::localizedMetadataCount),
                                plat::field("screenshots", &R::screenshots),
                                plat::field("trailer", &R::trailer),
                                plat::field("allPassed", &R::allPassed));
    }
    plat::ordered_json toJSON() const { return plat::writeRecord(*this); }
    static VellamASCSubmissionMediaReceipt fromJSON(const plat::ordered_json& object) {
        return plat::readRecord<VellamASCSubmissionMediaReceipt>(object);
    }
    bool operator==(const VellamASCSubmissionMediaReceipt&) const = default;

    // Exactly eight screenshots, each written without error, opaque, passing the gates and larger than
    // the floor, and a trailer passing the plan's rule.
    static bool computeAllPassed(const std::vector<VellamPromoScreenshotSpec>& screenshots,
                                 const VellamTrailerReceipt& trailer, const VellamTrailerPlan& plan = {});
};
