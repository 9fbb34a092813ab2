#pragma once
// Impact feedback: trauma that drives screen shake, a hit-stop timer, a squash that springs back to 1 and
// floating text pop-ups that rise and fade. Vertical highlight clips: a portrait MP4 drawn in software.
// - The kernel is a plain value a simulation holds and copies with its own state; no threads, no allocation.
// - The controller is a main-thread observable object owned by its creator (the session); every property
//   write emits the property's name to the observers connected with `observe`.
// - Nothing decays by itself: only `step` advances time. Every operation accepts any input: out-of-range or
//   non-finite intensities and frame times are clamped, never propagated.

#include "Platform/Core/Image.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/ChangeCallbacks.hpp"
#include "Platform/Core/Uuid.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Impact feedback carried inside a simulation's state (no shake output, no pop-ups).
struct KivJuicePhysicsKernelV1030 {
    double trauma = 0;
    double hitStopRemaining = 0;
    double squashScaleX = 1;
    double squashScaleY = 1;
    int64_t totalImpactCount = 0;

    void triggerImpact(double intensity, double hitStopSeconds);
    // Returns true while the frame is frozen by hit-stop.
    bool step(double dt);

    bool operator==(const KivJuicePhysicsKernelV1030&) const = default;
};

// A short text that rises and fades over the stage. `id`, `text`, `colorHex` and `lifetime` are fixed at
// creation; position and age change as the controller steps.
struct KivJuiceFloatingPopupV1030 {
    plat::Uuid id;
    std::string text;
    uint32_t colorHex = 0;    // 0xRRGGBB
    double normalizedX = 0;   // fraction of the view width
    double normalizedY = 0;   // fraction of the view height, 0 at the top
    double age = 0;
    double lifetime = 0;

    KivJuiceFloatingPopupV1030(std::string text, uint32_t colorHex, double normalizedX, double normalizedY,
                               double lifetime);

    // 1 when new, falling to 0 at the end of its lifetime; no upper clamp.
    double opacity() const;

    bool operator==(const KivJuiceFloatingPopupV1030&) const = default;
};

// Impact feedback for the view layer: the kernel's rule plus shake output and pop-ups. Main thread only.
class KivGameFeelJuiceControllerV1030 {
public:
    struct Size {
        double width = 0;   // horizontal
        double height = 0;  // vertical
        bool operator==(const Size&) const = default;
    };
    struct Point {
        double x = 0;
        double y = 0;
    };

    static constexpr size_t kMaxPopups = 12;
    static constexpr double kPopupLifetime = 1.35;

    KivGameFeelJuiceControllerV1030() = default;
    KivGameFeelJuiceControllerV1030(const KivGameFeelJuiceControllerV1030&) = delete;
    KivGameFeelJuiceControllerV1030& operator=(const KivGameFeelJuiceControllerV1030&) = delete;

    // Observers receive the name of each published property written ("trauma", "shakeOffset", ...).
    [[nodiscard]] plat::ObserverToken observe(plat::PropertyChangeCallbacks::Callback onChange) {
        return changed_.connect(std::move(onChange));
    }

    double trauma() const { return trauma_; }
    Size shakeOffset() const { return shakeOffset_; }
    double shakeAngleDeg() const { return shakeAngleDeg_; }
    double hitStopRemaining() const { return hitStopRemaining_; }
    double squashScaleX() const { return squashScaleX_; }
    double squashScaleY() const { return squashScaleY_; }
    // Live pop-ups, oldest first, at most twelve.
    const std::vector<KivJuiceFloatingPopupV1030>& popups() const { return popups_; }
    int64_t totalImpactCount() const { return totalImpactCount_; }
    const std::string& lastClipStatus() const { return lastClipStatus_; }
    void setLastClipStatus(std::string status);

    // A text (an empty one included) adds a pop-up at `normalizedPos`; no text adds none.
    void triggerImpact(double intensity, double hitStopSeconds, std::optional<std::string> popupText,
                       uint32_t popupHex, Point normalizedPos);
    // Returns true while the frame is frozen by hit-stop.
    bool step(double dt);

private:
    void published(std::string_view property) { changed_.emit(property); }

    double trauma_ = 0;
    Size shakeOffset_;
    double shakeAngleDeg_ = 0;
    double hitStopRemaining_ = 0;
    double squashScaleX_ = 1;
    double squashScaleY_ = 1;
    std::vector<KivJuiceFloatingPopupV1030> popups_;
    int64_t totalImpactCount_ = 0;
    std::string lastClipStatus_;
    double elapsed_ = 0;  // phase of the shake oscillators
    plat::PropertyChangeCallbacks changed_;
};

// ---- Vertical highlight clips ----------------------------------------------------------------------
// - A 1080 × 1920 H.264 clip without audio, each frame drawn with Cairo/Pango and encoded by the system's
//   video writer at 6.5 Mbit/s with a key frame at least every second.
// - Synchronous: the export blocks its thread until the file is complete, so callers run it off the main
//   thread. It shares no state, so exports may run at once on different threads.
// - Files appear complete or not at all. A clip named from its title never replaces an earlier one (a taken
//   name gets "_2", "_3"…); a path the caller gives replaces an existing file there, never a folder. A
//   complete clip whose move fails stays beside its place as "<name>.keep-XXXXXX" (a plat::KeptFileError
//   says where), which the studio's leftover look saves under its own name.
// - Texts are single lines fitted to the frame (shrunk, then cut with an ellipsis), never cut at its edge.
// - Failures throw plat::DomainError: domain "DrumveilClipper" with the codes below, or the video writer's
//   ("plat.video") and the file system's ("plat.file") own errors.

// The description of a written clip. `frameCount` counts the frames really in the file.
struct KivViralClipReceiptV1030 {
    std::string outputPath;
    int64_t width = 1080;
    int64_t height = 1920;
    int64_t frameCount = 0;
    double durationSeconds = 0;  // frameCount ÷ fps
    int64_t fileSizeBytes = 0;
    std::string gameTitle;  // as passed, not upper-cased
    std::string highlightHeadline;

    static constexpr auto jsonFields() {
        using R = KivViralClipReceiptV1030;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("outputPath", &R::outputPath),
                                plat::field("width", &R::width),
                                plat::field("height", &R::height),
                                plat::field("frameCount", &R::frameCount),
                                plat::field("durationSeconds", &R::durationSeconds),
                                plat::field("fileSizeBytes", &R::fileSizeBytes),
                                plat::field("gameTitle", &R::gameTitle),
                                plat::field("highlightHeadline", &R::highlightHeadline));
    }

    // Keys in field order; reading requires every key.
    plat::ordered_json toJSON() const { return plat::writeRecord(*this); }
    static KivViralClipReceiptV1030 fromJSON(const plat::ordered_json& object) {
        return plat::readRecord<KivViralClipReceiptV1030>(object);
    }

    bool operator==(const KivViralClipReceiptV1030&) const = default;
};

struct KivViralAutoClipper9x16V1030 {
    static constexpr int kWidth = 1080;
    static constexpr int kHeight = 1920;
    static constexpr int64_t kBitRate = 6'500'000;
    static constexpr int64_t kMinimumFrameCount = 30;
    // The texts end at least this far from the right edge (the left margin of the headline and badge),
    // shrunk down to this share of their size and then cut with an ellipsis.
    static constexpr double kTextMargin = 64.0;
    static constexpr double kMinimumTextScale = 0.6;
    static constexpr const char* kErrorDomain = "DrumveilClipper";
    enum class ErrorCode : int64_t {
        badOutputPath = 3,  // the path names a folder, or a name from the title would leave the clips folder
        badTiming = 4,      // fps below 1, or a duration × fps that is not a finite frame count
        noFrameDrawn = 5,   // not one frame could be drawn
    };

    // The user's videos folder joined with "DrumveilClips", created when missing (a failure to create is
    // ignored: the folder is returned anyway).
    static std::filesystem::path defaultClipsDirectory();

    // Draws and encodes the clip: max(30, duration × fps truncated) frames at i ÷ fps, from the three texts
    // and, when given, a gameplay image (otherwise a synthetic scene). Without `outputPath` the clip goes to
    // defaultClipsDirectory() as clipFileName(gameTitle, now).
    static KivViralClipReceiptV1030 exportVerticalViralClip(const std::string& gameTitle, const std::string& highlightHeadline,
                                                            const std::string& statBadge,
                                                            const plat::Image* sourceGameplayImage = nullptr,
                                                            const std::optional<std::filesystem::path>& outputPath = std::nullopt,
                                                            double durationSeconds = 3.0, int fps = 30);

    // The same into `folder` (made when missing) as clipFileName(gameTitle, now), an existing file kept.
    static KivViralClipReceiptV1030 exportVerticalViralClipInto(const std::filesystem::path& folder, const std::string& gameTitle,
                                                                const std::string& highlightHeadline, const std::string& statBadge,
                                                                const plat::Image* sourceGameplayImage = nullptr,
                                                                double durationSeconds = 3.0, int fps = 30);

    // max(30, durationSeconds × fps truncated toward zero); throws badTiming outside the writer's reach.
    static int64_t frameCount(double durationSeconds, int fps);
    // The title with spaces and path separators turned into "_", then "_Highlight_", the Unix seconds and
    // ".mp4": always a plain file name inside its folder.
    static std::string clipFileName(std::string_view gameTitle, int64_t unixSeconds);
    // Frame `index` of `count` as the export draws it, into `frame` (premultiplied BGRA, made 1080 × 1920
    // when it is not); false when it cannot be drawn.
    static bool drawFrame(plat::Image& frame, int64_t index, int64_t count, const std::string& gameTitle,
                          const std::string& highlightHeadline, const std::string& statBadge,
                          const plat::Image* sourceGameplayImage = nullptr);
};
