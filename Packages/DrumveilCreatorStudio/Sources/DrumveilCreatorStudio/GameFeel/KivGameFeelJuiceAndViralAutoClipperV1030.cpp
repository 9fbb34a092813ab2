/*
 * Tracks how impacts shake, squash and briefly freeze the picture, and renders vertical highlight
 * clips to video. The kernel and the controller both run the shared rule from the juice namespace:
 * an impact raises the values, and regular `step` calls let them decay and report whether the
 * freeze still holds. The controller adds shake offsets and rising popups, and calls `published`
 * with a field's name after changing it. The clipper is stateless: an export validates its timing
 * and target, then draws frame after frame into one reused image, hands each to a video writer and
 * returns a receipt of what was written.
 */
#include "DrumveilCreatorStudio/GameFeel/KivGameFeelJuiceAndViralAutoClipperV1030.hpp"
#include "DrumveilCreatorStudio/GameFeel/JuiceImpactRule.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Folders.hpp"
#include "Platform/Draw2D/Canvas.hpp"
#include "Platform/Video/VideoWriter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace {

// Shake is scaled by the square of trauma, so at this level it is a millionth of full strength and
// can be dropped.
constexpr double kShakeThreshold = 0.001;
constexpr double kShakeAmplitudeX = 18;
constexpr double kShakeAmplitudeY = 14;
constexpr double kShakeAmplitudeDeg = 2.6;
// Radians per second of accumulated step time. The three rates differ so that the axes and the
// tilt do not swing in unison.
constexpr double kShakeRateX = 78;
constexpr double kShakeRateY = 93;
constexpr double kShakeRateAngle = 64;
// In normalised units, so the distance covered does not depend on the size of the view.
constexpr double kPopupRisePerSecond = 0.085;

}  // namespace

void KivJuicePhysicsKernelV1030::triggerImpact(double intensity, double hitStopSeconds) {
    juice::applyImpact(intensity, hitStopSeconds, trauma, hitStopRemaining, squashScaleX, squashScaleY);
    totalImpactCount += 1;
}

// Trauma and squash keep relaxing during a freeze; only the return value tells the caller to hold
// the game. With a hit-stop of 0.05 s and steps of 1/60 s, the first two steps return true and the
// third false.
bool KivJuicePhysicsKernelV1030::step(double dt) {
    const double d = juice::clampStep(dt);
    juice::decayHitStop(hitStopRemaining, d);
    trauma = std::max(trauma - juice::kTraumaDecayPerSecond * d, 0.0);
    juice::relaxSquash(squashScaleX, squashScaleY, d);
    return hitStopRemaining > juice::kFrozenThreshold;
}

KivJuiceFloatingPopupV1030::KivJuiceFloatingPopupV1030(std::string text_, uint32_t colorHex_, double normalizedX_,
                                                       double normalizedY_, double lifetime_)
    : id(plat::Uuid::random()),
      text(std::move(text_)),
      colorHex(colorHex_),
      normalizedX(normalizedX_),
      normalizedY(normalizedY_),
      age(0),
      lifetime(lifetime_) {}

// Fades linearly over the lifetime: at age 0.5 of 2 seconds it is 0.75. The floor of 0.01 prevents
// a division by zero for a popup with no lifetime.
double KivJuiceFloatingPopupV1030::opacity() const { return std::max(0.0, 1 - age / std::max(lifetime, 0.01)); }

void KivGameFeelJuiceControllerV1030::setLastClipStatus(std::string status) {
    lastClipStatus_ = std::move(status);
    published("lastClipStatus");
}

void KivGameFeelJuiceControllerV1030::triggerImpact(double intensity, double hitStopSeconds,
                                                    std::optional<std::string> popupText, uint32_t popupHex,
                                                    Point normalizedPos) {
    // All four values are updated before the first `published` call, so whatever reacts to one
    // name already finds the other three up to date.
    juice::applyImpact(intensity, hitStopSeconds, trauma_, hitStopRemaining_, squashScaleX_, squashScaleY_);
    published("trauma");
    published("hitStopRemaining");
    published("squashScaleX");
    published("squashScaleY");
    totalImpactCount_ += 1;
    published("totalImpactCount");
    if (popupText) {
        popups_.emplace_back(std::move(*popupText), popupHex, normalizedPos.x, normalizedPos.y, kPopupLifetime);
        if (popups_.size() > kMaxPopups) {
            // New popups go to the back, so trimming from the front drops the oldest and keeps the
            // newest `kMaxPopups`.
            popups_.erase(popups_.begin(), popups_.end() - static_cast<std::ptrdiff_t>(kMaxPopups));
        }
        published("popups");
    }
}

bool KivGameFeelJuiceControllerV1030::step(double dt) {
    const double d = juice::clampStep(dt);
    // Advances by the clamped step, not the raw frame time, so a long stall cannot make the phase
    // of the shake leap ahead.
    elapsed_ += d;
    if (hitStopRemaining_ > 0) {
        // Decayed before the return value is computed, so the answer describes the state after
        // this step.
        juice::decayHitStop(hitStopRemaining_, d);
        published("hitStopRemaining");
    }

    // Copied before decay, because the offsets, the angle and the new trauma must all derive from
    // the same starting value.
    const double t = trauma_;
    const double e = elapsed_;
    if (t > kShakeThreshold) {
        // The shake uses the trauma from before this step's decay.
        shakeOffset_ = {t * t * kShakeAmplitudeX * std::sin(kShakeRateX * e),
                        t * t * kShakeAmplitudeY * std::cos(kShakeRateY * e)};
        shakeAngleDeg_ = t * t * kShakeAmplitudeDeg * std::sin(kShakeRateAngle * e);
        trauma_ = std::max(t - juice::kTraumaDecayPerSecond * d, 0.0);
        published("trauma");
    } else {
        // Reset to exactly zero, so the picture comes to rest at its true position and does not
        // keep the last small offset.
        shakeOffset_ = {};
        shakeAngleDeg_ = 0;
    }
    published("shakeOffset");
    published("shakeAngleDeg");

    juice::relaxSquash(squashScaleX_, squashScaleY_, d);
    published("squashScaleX");
    published("squashScaleY");

    if (!popups_.empty()) {
        for (auto& popup : popups_) {
            popup.age += d;
            popup.normalizedY -= kPopupRisePerSecond * d;
        }
        // Removal follows ageing in the same step, so a popup disappears as soon as its age
        // reaches its lifetime, which is when its opacity has run out.
        std::erase_if(popups_, [](const KivJuiceFloatingPopupV1030& p) { return p.age >= p.lifetime; });
        published("popups");
    }
    return hitStopRemaining_ > juice::kFrozenThreshold;
}

// ---- Vertical highlight clips ----------------------------------------------------------------------

namespace {

using plat::draw2d::Canvas;
using plat::draw2d::Color;
using plat::draw2d::Font;
using plat::draw2d::Rect;
using plat::draw2d::Shape;

[[noreturn]] void throwClipper(KivViralAutoClipper9x16V1030::ErrorCode code, const std::string& message) {
    throw plat::DomainError(KivViralAutoClipper9x16V1030::kErrorDomain, static_cast<int64_t>(code), message);
}

Font clipFont(double size) { return *Font::named("HelveticaNeue-Bold", size); }

// The synthetic gameplay scene drawn when there is no source image: a panel, a bar that grows and bobs,
// and a disc that circles (the disc does not shake).
void drawSyntheticScene(Canvas& canvas, double t, double dx, double dy) {
    canvas.fill({60 + dx, 360 + dy, 960, 1180}, Color::rgb(0.09, 0.16, 0.28, 1));
    // The width grows from 28 % of 860 at the start to 98 % at the end, about 241 to 843.
    canvas.fill({110 + dx, 480 + 35 * std::sin(10 * t) + dy, 860 * (0.28 + 0.7 * t), 46}, Color::rgb(0.14, 0.86, 0.98, 0.92));
    canvas.fill({420 + 200 * std::sin(12 * t), 880 + 120 * std::cos(9 * t), 240, 240}, Color::rgb(1, 0.78, 0.14, 0.96),
                Shape::ellipse());
}

// A slow zoom from 102 % to 110 % of the frame width, aspect kept, centred and shaken.
void drawSourceImage(Canvas& canvas, const plat::Image& image, double t, double dx, double dy) {
    // The surplus width is split evenly by the centring below. At t = 0.35, where the shake is
    // strongest, the image is 104.8 % wide and overhangs each side by 2.4 %, which gives the shake
    // some room before an edge shows.
    const double w = KivViralAutoClipper9x16V1030::kWidth * (1.02 + 0.08 * t);
    // The floor of 1 keeps an image of zero width from causing a division by zero.
    const double h = w * image.height / std::max(1.0, double(image.width));
    canvas.drawImage(image, {(KivViralAutoClipper9x16V1030::kWidth - w) / 2 + dx, (KivViralAutoClipper9x16V1030::kHeight - h) / 2 + dy, w, h});
}

}  // namespace

std::filesystem::path KivViralAutoClipper9x16V1030::defaultClipsDirectory() {
    const auto folder = plat::videosFolder() / "DrumveilClips";
    std::error_code ignored;
    // An error is dropped and the path is returned regardless, so a caller cannot take the
    // folder's existence for granted.
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

int64_t KivViralAutoClipper9x16V1030::frameCount(double durationSeconds, int fps) {
    const double product = durationSeconds * fps;
    // Beyond 2^62 frames no clip could be written anyway; the bound keeps the conversion defined.
    if (fps < 1 || !std::isfinite(product) || std::abs(product) >= 0x1p62) {
        throwClipper(ErrorCode::badTiming, "fps " + std::to_string(fps) + " and duration " + std::to_string(durationSeconds) +
                                               " give no frame count");
    }
    // The fraction is cut, not rounded: 2.99 s at 30 fps is 89.7 and gives 89 frames. Short, zero
    // and negative durations all end at the minimum count.
    return std::max(kMinimumFrameCount, static_cast<int64_t>(product));
}

// Replaces just spaces, slashes and NUL characters and leaves the rest as given: "Sky Run/2" at
// second 100 becomes "Sky_Run_2_Highlight_100.mp4". The caller therefore still has to check the
// result as a file name.
std::string KivViralAutoClipper9x16V1030::clipFileName(std::string_view gameTitle, int64_t unixSeconds) {
    std::string name(gameTitle);
    for (char& c : name) {
        if (c == ' ' || c == '/' || c == '\0') c = '_';
    }
    return name + "_Highlight_" + std::to_string(unixSeconds) + ".mp4";
}

bool KivViralAutoClipper9x16V1030::drawFrame(plat::Image& frame, int64_t index, int64_t count, const std::string& gameTitle,
                                              const std::string& highlightHeadline, const std::string& statBadge,
                                              const plat::Image* sourceGameplayImage) {
    // An image that already fits is reused, so an export allocates on its first frame and not
    // again for each one. An empty image may be passed in.
    if (frame.width != kWidth || frame.height != kHeight || frame.alpha != plat::AlphaMode::premultiplied) {
        frame = plat::Image(kWidth, kHeight);
    }
    Canvas canvas(frame, Canvas::Origin::bottomLeft);
    if (!canvas.isValid()) return false;

    // Runs from 0 on the first frame to exactly 1 on the last, hence count - 1; a single frame
    // gets 0 and avoids dividing by zero.
    const double t = count > 1 ? double(index) / double(count - 1) : 0.0;
    // The impact shake peaks at 35 % of the clip.
    const double e = std::exp(-14 * std::abs(t - 0.35));
    // `e` is 1 at the peak and about 0.25 a tenth of the clip to either side. As `t` is a fraction
    // of the clip and not seconds, a longer clip shakes more slowly.
    const double dx = 16 * std::sin(90 * t) * e;
    const double dy = 12 * std::cos(74 * t) * e;

    // Opaque and covering the full frame, so nothing of the previous frame shows in a reused
    // image. Later fills cover earlier ones: scene, then bands, then accents and text. The origin
    // is at the bottom left, so the band at y = 1630 is the upper one.
    canvas.fill({0, 0, kWidth, kHeight}, Color::rgb(0.05, 0.08, 0.14, 1));
    if (sourceGameplayImage != nullptr) {
        drawSourceImage(canvas, *sourceGameplayImage, t, dx, dy);
    } else {
        drawSyntheticScene(canvas, t, dx, dy);
    }
    const Color band = Color::rgb(0.02, 0.04, 0.08, 0.86);
    canvas.fill({0, 1630, 1080, 290}, band);
    canvas.fill({0, 0, 1080, 280}, band);
    canvas.fill({48, 1626, 984, 6}, Color::rgb(0.18, 0.9, 1, 0.95));
    canvas.fill({64, 1800, 32, 32}, Color::rgb(1, 0.25, 0.28, 1), Shape::ellipse());
    // A progress bar: empty on the first frame, and on the last it reaches from 56 to 1024.
    canvas.fill({56, 86, 968 * t, 14}, Color::rgb(1, 0.82, 0.14, 1));
    // Each line stays inside the frame, as far from the right edge as the texts start from the left: a
    // long one shrinks, and a very long one is cut with an ellipsis.
    const auto line = [&](std::string_view text, double size, const Color& color, plat::draw2d::Point start) {
        canvas.drawText(text, clipFont(size), color, start, kWidth - kTextMargin - start.x, kMinimumTextScale);
    };
    line(plat::draw2d::upperCased(gameTitle), 40, Color::rgb(0.24, 0.94, 1, 1), {114, 1806});
    line(highlightHeadline, 56, Color::rgb(1, 1, 1, 1), {64, 1710});
    line(statBadge, 48, Color::rgb(1, 0.84, 0.18, 1), {64, 150});
    return true;
}

namespace {

// Declared ahead because both exports call it, while its definition comes after them.
KivViralClipReceiptV1030 writeClip(const std::filesystem::path& path, plat::PendingFile::Placement placement, const std::string& gameTitle,
                                   const std::string& highlightHeadline, const std::string& statBadge,
                                   const plat::Image* sourceGameplayImage, int64_t count, int fps);

}  // namespace

KivViralClipReceiptV1030 KivViralAutoClipper9x16V1030::exportVerticalViralClip(
    const std::string& gameTitle, const std::string& highlightHeadline, const std::string& statBadge,
    const plat::Image* sourceGameplayImage, const std::optional<std::filesystem::path>& outputPath, double durationSeconds,
    int fps) {
    if (!outputPath) {
        return exportVerticalViralClipInto(defaultClipsDirectory(), gameTitle, highlightHeadline, statBadge, sourceGameplayImage,
                                           durationSeconds, fps);
    }
    // Timing is validated before the path is examined or a writer exists, so a bad request fails
    // without touching the disk.
    const int64_t count = frameCount(durationSeconds, fps);
    const std::filesystem::path& path = *outputPath;
    std::error_code ec;
    // A link at the name is replaced as it stands, as every file written alone replaces one.
    if (!path.has_filename() || std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
        throwClipper(ErrorCode::badOutputPath, path.string() + " names a folder, not a file");
    }
    // A path chosen by the caller replaces the file already there; names generated in the folder
    // variant are placed with `keepExisting` instead.
    return writeClip(path, plat::PendingFile::Placement::replaceExisting, gameTitle, highlightHeadline, statBadge, sourceGameplayImage,
                     count, fps);
}

KivViralClipReceiptV1030 KivViralAutoClipper9x16V1030::exportVerticalViralClipInto(const std::filesystem::path& folder,
                                                                                  const std::string& gameTitle,
                                                                                  const std::string& highlightHeadline,
                                                                                  const std::string& statBadge,
                                                                                  const plat::Image* sourceGameplayImage,
                                                                                  double durationSeconds, int fps) {
    const int64_t count = frameCount(durationSeconds, fps);
    // Whole seconds only, so two clips of one title made within the same second get the same name.
    // That is why the placement below must keep what exists.
    const auto unixSeconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string name = clipFileName(gameTitle, unixSeconds);
    // The title is caller text and becomes part of the name, so both the name and the joined path
    // are checked before anything is written.
    if (!plat::isPlainFileName(name) || !plat::isPathInside(folder, folder / name)) {
        throwClipper(ErrorCode::badOutputPath, "the title gives no file name inside " + folder.string());
    }
    return writeClip(folder / name, plat::PendingFile::Placement::keepExisting, gameTitle, highlightHeadline, statBadge,
                     sourceGameplayImage, count, fps);
}

namespace {

KivViralClipReceiptV1030 writeClip(const std::filesystem::path& path, plat::PendingFile::Placement placement, const std::string& gameTitle,
                                   const std::string& highlightHeadline, const std::string& statBadge,
                                   const plat::Image* sourceGameplayImage, int64_t count, int fps) {
    using Clipper = KivViralAutoClipper9x16V1030;

    plat::VideoWriterSettings settings;
    settings.width = Clipper::kWidth;
    settings.height = Clipper::kHeight;
    // One tick lasts one frame, so the frame index serves directly as the timestamp: index 45 at
    // 30 fps is 1.5 s.
    settings.timeBase = {1, fps};
    settings.frameRate = {fps, 1};
    settings.bitRate = Clipper::kBitRate;
    // As many frames as there are in a second, which puts a key frame at least once per second of
    // video.
    settings.keyFrameInterval = fps;
    settings.placement = placement;
    // A clip the player made is never lost to a move that fails: it stays under its writer's ".keep-" name,
    // which no clean-up takes and the leftover look saves under the clip's own name.
    settings.failedPlacement = plat::PendingFile::FailedCommit::keep;
    plat::VideoWriter writer(path, settings);

    plat::Image frame;
    int64_t written = 0;
    for (int64_t i = 0; i < count; ++i) {
        // A frame that cannot be drawn is left out, not appended blank.
        if (!Clipper::drawFrame(frame, i, count, gameTitle, highlightHeadline, statBadge, sourceGameplayImage)) continue;
        // Stamped with `i`, not `written`: after a frame that was left out, the following ones
        // keep their place in time and the clip does not speed up.
        writer.appendFrame(frame, i);
        ++written;
    }
    // Checked before `finish`, so a clip without a single frame is reported as an error and never
    // completed.
    if (written == 0) throwClipper(Clipper::ErrorCode::noFrameDrawn, "no frame of the clip could be drawn");
    const auto placed = writer.finish();
    // The file's size as the writer had it, not by its path: a folder on that path may have been
    // replaced meanwhile, and the path would lead elsewhere.
    const int64_t size = writer.fileBytes();

    KivViralClipReceiptV1030 receipt;
    // Takes the path returned by `finish`, not the requested one, so the receipt names where the
    // clip was actually placed.
    receipt.outputPath = placed.string();
    receipt.width = Clipper::kWidth;
    receipt.height = Clipper::kHeight;
    receipt.frameCount = written;
    // Counts frames written, not requested: 88 of 90 at 30 fps gives about 2.93 s, not 3.
    receipt.durationSeconds = double(written) / fps;
    receipt.fileSizeBytes = size;
    receipt.gameTitle = gameTitle;
    receipt.highlightHeadline = highlightHeadline;
    return receipt;
}

}  // namespace
