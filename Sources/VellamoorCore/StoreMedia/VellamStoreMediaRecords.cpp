/*
 * Judges a trailer receipt against its plan, then the whole pack, which passes only if its
 * screenshots and that trailer both do.
 */
#include "VellamoorCore/StoreMedia/VellamStoreMediaRecords.hpp"

#include <algorithm>

bool VellamTrailerPlan::passes(const VellamTrailerReceipt& receipt) const {
    // A 960 × 540 plan of 450 frames is an eighth of the store's pixels, so its floor is 187,500
    // bytes.
    const double fraction = double(width) * height * frameCount / (1920.0 * 1080.0 * kStoreFrameCount);
    const double minBytes = 1'500'000.0 * fraction;
    return receipt.width == width && receipt.height == height &&
           receipt.durationSeconds >= durationSeconds() - 0.5 && receipt.nominalFPS >= kFPS - 2 &&
           receipt.videoFrameCount >= frameCount - kMaxMissingFrames && receipt.droppedFrames <= kMaxMissingFrames &&
           receipt.hasAudioTrack && double(receipt.fileSizeBytes) > minBytes;
}

bool VellamASCSubmissionMediaReceipt::computeAllPassed(const std::vector<VellamPromoScreenshotSpec>& screenshots,
                                                       const VellamTrailerReceipt& trailer,
                                                       const VellamTrailerPlan& plan) {
    const bool shotsPass = std::all_of(screenshots.begin(), screenshots.end(), [](const VellamPromoScreenshotSpec& s) {
        return !s.error && !s.hasAlphaChannel && s.photorealPassed && s.fileSizeBytes > kMinScreenshotBytes;
    });
    // The count is tested separately because all_of is true for an empty list.
    return int64_t(screenshots.size()) == kScreenshotCount && shotsPass && plan.passes(trailer);
}
