#pragma once
// The store media pack: the listing texts of four locales, eight opaque screenshots of the live board with
// the HUD laid over (each audited by the photometric gates) and the 15-second preview trailer, written into
// one folder, with a receipt saying whether the pack meets the store's technical floor.
// - Nothing in the game calls it; the `vellam-store-media` tool does.
// - Main thread, synchronously: it poses the world by writing its fields (nothing is restored) and renders
//   with the renderer, which nobody else may step or draw meanwhile. The trailer's audio is fed on the same
//   thread, one second ahead of the pictures.
// - Failures: folders, the listing file and the trailer writer raise (plat::DomainError / JsonError);
//   a screenshot that cannot be rendered, composited or written is kept in the receipt with its error and
//   fails the pack; frames the trailer loses are counted in its receipt.
// - The pack is written into a hidden stage (plat::StagedFolder) and published into the folder only when
//   every file of it was written: a failed, interrupted or killed run leaves the folder's earlier pack
//   as it was, and a progress line says so. A file or folder of the folder that stands where the pack's
//   folders or files go is refused before any render.
// - Renders go through a `FrameRenderer`, so tests can make a render fail or run the script small.

#include "VellamoorCore/Render/VellamoorMetalRenderer.hpp"
#include "VellamoorCore/StoreMedia/VellamStoreMediaRecords.hpp"
#include "VellamoorCore/World/VellamLanguage.hpp"

#include "Platform/Core/Image.hpp"
#include "Platform/Core/Files/OpenFolder.hpp"
#include "Platform/Video/VideoWriter.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class VellamoorWorld;

namespace VellamoorSubmissionMediaForge {

// One offscreen frame of the world as it stands (the renderer's renderOffscreenRetinaFrame, or a stand-in).
using FrameRenderer = std::function<VellamOffscreenFrame(int width, int height)>;
// A line of progress for whoever watches (the tool prints it); may be empty.
using ProgressLine = std::function<void(const std::string&)>;

inline constexpr const char* kMetadataFileName = "ASC_Metadata_4Lang.json";
inline constexpr const char* kScreenshotsFolder = "Screenshots";
inline constexpr const char* kTrailerFolder = "Trailer";
inline constexpr const char* kTrailerFileName = "Vellamoor_AppPreview_1080p60.mp4";

struct StoreShot {
    const char* filename;
    const char* deviceClass;
    int width;
    int height;
    double scale;  // HUD points to pixels
    VellamLanguage language;
    bool sharePlayBadge;
};

// The eight shots in the order they are taken.
const std::array<StoreShot, 8>& storeShots();

VellamASCSubmissionMediaReceipt generateCompleteSubmissionPack(VellamoorWorld& world, VellamoorMetalRenderer& renderer,
                                                               const std::filesystem::path& outputDir,
                                                               const ProgressLine& progress = {});
// The same through any frame source, with the trailer run to `trailerPlan`.
VellamASCSubmissionMediaReceipt generatePack(VellamoorWorld& world, const FrameRenderer& render,
                                             const std::filesystem::path& outputDir,
                                             const VellamTrailerPlan& trailerPlan = {},
                                             const ProgressLine& progress = {});

// ---- the pieces, for tests and benchmarks ----

// Writes the four listing records as a sorted, pretty-printed JSON array, atomically: as the file `file` of
// an open folder, or at a path (its folders made).
void writeListingMetadata(const plat::OpenFolder& folder, const std::filesystem::path& file);
void writeListingMetadata(const std::filesystem::path& file);
// Poses the world for shot `index` (0…7), each pose building on what the previous one left.
void poseStoreShot(VellamoorWorld& world, int index);
// Renders, lays the HUD over, writes and audits one shot into the open folder `screenshots` (or the folder
// `screenshotsDir`, made as needed), reading it back from there. Never throws: a failure is the returned
// record's `error`, and no file of that name is left behind.
VellamPromoScreenshotSpec captureStoreShot(VellamoorWorld& world, const FrameRenderer& render,
                                           const plat::OpenFolder& screenshots, const StoreShot& shot);
VellamPromoScreenshotSpec captureStoreShot(VellamoorWorld& world, const FrameRenderer& render,
                                           const std::filesystem::path& screenshotsDir, const StoreShot& shot);
// Lays the image over the pack's dark green (so transparent pixels come out that colour) and writes it as
// an RGB PNG without alpha, atomically; false when the image is malformed or the write fails, with why
// in `whyNot` when given.
bool saveOpaqueAppStorePNG(const plat::Image& image, const std::filesystem::path& url, std::string* whyNot = nullptr);
bool saveOpaqueAppStorePNG(const plat::Image& image, const plat::OpenFolder& folder, const std::filesystem::path& file,
                           std::string* whyNot = nullptr);
struct PngShape {
    int64_t width = 0;
    int64_t height = 0;
    bool hasAlpha = true;
};
// (0, 0, true) for a file that cannot be read as a PNG.
PngShape verifyPNGFileHasNoAlpha(const std::filesystem::path& url);

// ---- the trailer ----

struct TrailerCaption {
    const char* headline;
    const char* subline;
};
const std::array<TrailerCaption, 4>& trailerCaptions();

// Writes the trailer (the plan's frames of the script at its size, with captions and score) as the file
// `fileName` of the open folder `folder` and reads it back from there. Raises when the writer cannot be
// made; a writer that fails later ends the loop with a line on standard error, and the receipt shows what
// reached the file.
VellamTrailerReceipt render1080p60AppPreviewTrailer(VellamoorWorld& world, const FrameRenderer& render,
                                                    const plat::OpenFolder& folder, const std::string& fileName,
                                                    const VellamTrailerPlan& plan = {}, const ProgressLine& progress = {});
// The same at a path, its folders made.
VellamTrailerReceipt render1080p60AppPreviewTrailer(VellamoorWorld& world, const FrameRenderer& render,
                                                    const std::filesystem::path& to, const VellamTrailerPlan& plan = {},
                                                    const ProgressLine& progress = {});
// The caption card over a transparent picture of the given size, laid out for 1920 × 1080 and scaled to
// the width. Nothing when the picture cannot be made.
std::optional<plat::Image> makeTrailerCaptionOverlay(int width, int height, std::string_view headline,
                                                     std::string_view subline);
// The score: Int(duration × 44,100) interleaved stereo frames of 16-bit samples.
std::vector<int16_t> synthesizeStereoTrailerSamplesInt16(double durationSeconds);
// The samples of frames [startFrame, startFrame + frameCount), cut to what exists; empty when none do.
std::span<const int16_t> audioChunkInt16(std::span<const int16_t> interleavedStereo, int64_t startFrame,
                                         int64_t frameCount);
// Sets the world up for the opening shot and settles the camera.
void poseTrailerOpening(VellamoorWorld& world);
// Applies the script's row for frame i (ending with one 1/60 s step); returns the caption index.
int applyTrailerTimelineRow(VellamoorWorld& world, int frameIndex);
// The writer's settings for a plan: H.264 High at 14 Mbit/s with a key frame every 60 frames, stereo AAC
// at 44.1 kHz and 192 kbit/s.
plat::VideoWriterSettings trailerWriterSettings(const VellamTrailerPlan& plan);
// The receipt's figures from a written file, the file `fileName` of the open folder `folder` or the one at
// a path (zeros where it cannot be read).
VellamTrailerReceipt readTrailerReceipt(const plat::OpenFolder& folder, const std::string& fileName, int64_t droppedFrames,
                                        int64_t skippedAudioChunks);
VellamTrailerReceipt readTrailerReceipt(const std::filesystem::path& file, int64_t droppedFrames,
                                        int64_t skippedAudioChunks);

}  // namespace VellamoorSubmissionMediaForge
