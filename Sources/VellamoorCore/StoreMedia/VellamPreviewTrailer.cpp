// The preview trailer: the scripted board rendered offscreen, caption cards burnt in, the synthesised score,
// written through the one video writer and read back for the receipt.
#include "VellamoorCore/StoreMedia/VellamoorSubmissionMediaForge.hpp"

#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Files/FileSteps.hpp"
#include "Platform/Core/Rounding.hpp"
#include "Platform/Draw2D/Canvas.hpp"
#include "Platform/Draw2D/Font.hpp"
#include "Platform/Video/VideoProbe.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numbers>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VellamoorSubmissionMediaForge {
namespace {

// Stereo frames per second, shared by the synthesiser, the writer's audio track and the chunk
// feeder, where it is also the chunk size, so one chunk is one second.
constexpr int kSampleRate = 44100;
// The world moves by this much for every script frame, however long a render takes. It has to
// agree with VellamTrailerPlan::kFPS, or motion would play at the wrong speed.
constexpr float kFrameStep = 1.0f / 60.0f;

// The limits are cue rows of applyTrailerTimelineRow, so a caption changes on the same frame as
// its scene: 449 gives card 1, 450 gives card 2. The result indexes trailerCaptions(), which must
// keep at least four entries in this order.
int captionIndexOf(int frameIndex) {
    if (frameIndex < 225) return 0;
    if (frameIndex < 450) return 1;
    if (frameIndex < 690) return 2;
    return 3;
}

// What the whole script is made of, drawn over a transparent picture of the frame's size.
std::vector<std::optional<plat::Image>> makeCaptionCards(int width, int height) {
    std::vector<std::optional<plat::Image>> cards;
    for (const TrailerCaption& caption : trailerCaptions()) {
        // A card that could not be drawn is still pushed, as an empty optional, so later cards
        // keep their index.
        cards.push_back(makeTrailerCaptionOverlay(width, height, caption.headline, caption.subline));
    }
    return cards;
}

void report(const ProgressLine& progress, const std::string& line) {
    if (progress) progress(line);
}

}  // namespace

// The cards say what this build does: two devices meet over the local network, the camera drives the
// parallax, and it runs on Linux desktops.
const std::array<TrailerCaption, 4>& trailerCaptions() {
    static const std::array<TrailerCaption, 4> captions{{
        {"VELLAMOOR · REAL 3D SNAKES & LADDERS", "2-Player Turn-by-Turn · Two-Device Play · Zero Forced Ads"},
        {"50MM F/1.4 CARVED BONE DICE PHYSICS", "Honest 1–6 Rolls · Musical Step Counting · Pass & Play"},
        {"CLIMB ROPE BRIDGES · SURVIVE STEP 98 COBRA", "Auto Cinema Director · Head-Tracked Parallax"},
        {"RACE TO STEP 100 · PLAY FREE ON LINUX", "4 Living Realms · Family Play · Linux Desktops"},
    }};
    return captions;
}

std::optional<plat::Image> makeTrailerCaptionOverlay(int width, int height, std::string_view headline,
                                                     std::string_view subline) {
    using namespace plat::draw2d;
    // Refused before the image is allocated; the frame loop then writes its frames without a
    // caption.
    if (width <= 0 || height <= 0 || width > plat::Image::kMaxSide || height > plat::Image::kMaxSide) return std::nullopt;
    plat::Image card(width, height);
    // With the origin at the bottom left, y grows upwards: the panel spans 38 to 134 and the
    // headline's baseline at 92 lies above the subline's at 58.
    Canvas canvas(card, Canvas::Origin::bottomLeft);
    if (!canvas.isValid()) return std::nullopt;
    // Laid out for 1920 pixels across; smaller runs of the script scale the whole card.
    const double s = width / 1920.0;
    // Equal margins of 260 keep the panel centred: at 1920 across it is 1400 wide, at 960 it
    // starts at 130 and is 700 wide.
    const Rect panel{260 * s, 38 * s, width - 520 * s, 96 * s};
    const Shape rounded = Shape::roundedRectangle(24 * s);
    canvas.fill(panel, Color::rgb(0.03, 0.06, 0.05, 0.78), rounded);
    canvas.stroke(panel, Color::rgb(0.98, 0.82, 0.28, 0.85), 2 * s, rounded);
    const auto line = [&](std::string_view text, const char* face, double size, const Color& color, double baseline) {
        // Where the named face is not found, the system font at the same size takes its place, so
        // the text is measured and drawn with one font either way.
        const Font font = Font::named(face, size * s).value_or(Font::system(size * s));
        const double textWidth = TextLayout(text, font).size().width;
        canvas.drawText(text, font, color, {width / 2.0 - textWidth / 2.0, baseline * s});
    };
    line(headline, "AvenirNext-Heavy", 27, Color::rgb(1.0, 0.86, 0.32), 92);
    line(subline, "AvenirNext-DemiBold", 18, Color::rgb(0.68, 1.0, 0.84), 58);
    return card;
}

// Sums every voice afresh for each sample from its time t alone, so equal durations give equal
// scores. Cue times are absolute seconds: a shorter plan cuts the score off where it cuts the
// pictures, and does not squeeze it.
std::vector<int16_t> synthesizeStereoTrailerSamplesInt16(double durationSeconds) {
    constexpr double pi = std::numbers::pi;
    const double D = durationSeconds;
    // The finite test comes first because converting NaN or infinity to an integer is undefined.
    // 15 s gives 661,500 frames, hence 1,323,000 interleaved values; a zero or negative duration
    // gives an empty score.
    const int64_t frames = std::isfinite(D) && D > 0 ? int64_t(D * kSampleRate) : 0;
    // The last four hits fall on the scene changes at 60 frames per second: 225, 450, 575 (9.58 s)
    // and 690. Move a cue row and its drum start must move too.
    static constexpr std::array<double, 5> drumStarts{0.05, 3.75, 7.5, 9.58, 11.5};
    // Notes start 0.19 s apart and last 0.18 s, so they do not overlap. Each start pairs with the
    // frequency at the same index in noteHz.
    static constexpr std::array<double, 6> noteStarts{5.0, 5.19, 5.38, 5.57, 5.76, 5.95};
    static constexpr std::array<double, 6> noteHz{523.25, 587.33, 659.25, 783.99, 880.0, 1046.5};
    std::vector<int16_t> out(size_t(frames) * 2);
    for (int64_t n = 0; n < frames; ++n) {
        const double t = double(n) / kSampleRate;
        double drums = 0;
        for (double start : drumStarts) {
            if (t >= start && t < start + 0.75) {
                const double u = t - start;
                // The pitch starts at 115 Hz and settles towards 70 as the inner exponential dies
                // away. By the 0.75 s cut-off the envelope is down to about 0.001, so the stop
                // makes no click.
                drums += 0.38 * std::exp(-9 * u) * std::sin(2 * pi * u * (70 + 45 * std::exp(-18 * u)));
            }
        }
        double kalimba = 0;
        for (size_t k = 0; k < noteStarts.size(); ++k) {
            if (t >= noteStarts[k] && t < noteStarts[k] + 0.18) {
                const double u = t - noteStarts[k];
                kalimba += 0.25 * std::exp(-20 * u) * std::sin(2 * pi * noteHz[k] * u);
            }
        }
        double sweep = 0;
        if (t >= 7.55 && t < 8.35) {
            const double x = (t - 7.55) / 0.8;
            // x runs from 0 to 1 across the 0.8 s window, and sin(pi x) is zero at both ends, so
            // the sweep swells in and out without a jump.
            sweep = 0.22 * std::sin(pi * x) * std::sin(2 * pi * t * (392 + 520 * x));
        }
        double chord = 0;
        if (t >= 11.5) {
            const double u = t - 11.5;
            // Starts with the victory scene at frame 690. In a 15 s score it still has about a
            // tenth of its level at the end, so the closing fade has to silence it.
            chord = std::exp(-0.65 * u) * (0.12 * std::sin(2 * pi * 523.25 * t) + 0.10 * std::sin(2 * pi * 659.25 * t) +
                                           0.10 * std::sin(2 * pi * 783.99 * t));
        }
        // Only the pads differ between left and right; the other voices are identical in both
        // channels.
        const double leftPad = 0.08 * std::sin(2 * pi * 130.81 * t) + 0.05 * std::sin(2 * pi * 196.0 * t + 0.3 * std::sin(1.5 * t));
        const double rightPad = 0.05 * std::sin(2 * pi * 246.94 * t) + 0.08 * std::sin(2 * pi * 130.81 * t + 0.2);
        // Rises over the first 0.35 s and falls over the last 0.55 s. In a score shorter than 0.9
        // s the two ramps overlap and multiply.
        const double fade = std::min(t / 0.35, 1.0) * std::min((D - t) / 0.55, 1.0);
        const auto sample = [&](double pad) {
            // The voices can add up past full scale, and the clamp keeps the cast within int16
            // range: 0.92 becomes 30145.
            const double v = std::clamp(fade * (sweep + chord + kalimba + pad + drums), -0.92, 0.92);
            return int16_t(v * 32767);  // the fraction dropped
        };
        out[size_t(2 * n)] = sample(leftPad);
        out[size_t(2 * n + 1)] = sample(rightPad);
    }
    return out;
}

// Returns a view into the caller's samples, not a copy, so the score must outlive it. The last
// chunk may be short: for a 66,150-frame score, start 44,100 yields the remaining 22,050 frames.
// Starting exactly at the end yields an empty span.
std::span<const int16_t> audioChunkInt16(std::span<const int16_t> interleavedStereo, int64_t startFrame,
                                         int64_t frameCount) {
    const auto total = int64_t(interleavedStereo.size());
    if (startFrame < 0 || frameCount <= 0 || startFrame > total / 2) return {};
    const int64_t begin = 2 * startFrame;
    // Limiting frameCount to the total before adding keeps a huge request from overflowing.
    const int64_t end = std::min(2 * (startFrame + std::min(frameCount, total)), total);
    if (end <= begin) return {};
    return interleavedStereo.subspan(size_t(begin), size_t(end - begin));
}

// Must run once before row 0, since rows 0 to 224 change nothing but the orbit yaw and rely on the
// realm, seats and camera set here. The yaw equals row 0's, so the first frame does not jump.
void poseTrailerOpening(VellamoorWorld& world) {
    world.configureTwoPlayerClassicBoardGame();
    world.realm = VellamWorldRealm::jadeCanopy;
    world.cameraMode = VellamCameraMode::tabletopOrbit;
    world.placeSeat(0, 24);
    world.placeSeat(1, 38);
    world.orbitYaw = -0.35f;
    world.orbitPitch = 0.44f;
    world.orbitDistance = 24.5f;
    world.convergeCameraImmediately();
}

// Call it once per frame with i rising by one from 0: scenes start on exact row numbers, so a
// skipped cue row loses its scene, and every call advances the world.
int applyTrailerTimelineRow(VellamoorWorld& world, int i) {
    if (i < 225) {
        world.orbitYaw = -0.35f + 0.68f * float(i) / 225.0f;
    } else if (i == 225) {
        world.realm = VellamWorldRealm::maharajaGold;
        world.cameraMode = VellamCameraMode::actionDirector;
        world.activePlayerIndex = 0;
        // Seat and phase are forced before the throw, so the roll starts from a known turn
        // whatever the earlier steps left behind. Converging the camera at once makes each cue a
        // cut, not a glide.
        world.turnPhase = VellamTurnPhase::awaitingRoll();
        world.placeSeat(0, 24);
        world.throw3DDice(plat::float2{0.35f, -0.5f});
        world.convergeCameraImmediately();
    } else if (i == 450) {
        world.realm = VellamWorldRealm::jadeCanopy;
        world.cameraMode = VellamCameraMode::actionDirector;
        world.activePlayerIndex = 0;
        // The climb is set directly, so it does not depend on what the dice thrown at row 225
        // showed.
        world.turnPhase = VellamTurnPhase::climbingLadder(5, 0.05f);
        world.convergeCameraImmediately();
    } else if (i == 575) {
        // The scene changes here but the caption does not: card 2 covers both the climb and the
        // slide.
        world.realm = VellamWorldRealm::obsidianCaldera;
        world.cameraMode = VellamCameraMode::actionDirector;
        world.activePlayerIndex = 1;
        world.turnPhase = VellamTurnPhase::slidingSerpent(7, 0.04f);
        world.convergeCameraImmediately();
    } else if (i == 690) {
        world.realm = VellamWorldRealm::astralStarlight;
        world.cameraMode = VellamCameraMode::summitCrown;
        world.placeSeat(0, 100);
        world.turnPhase = VellamTurnPhase::matchVictory(0);
        world.spawnCelebrationBurst({-9.36f, 7.68f, -9.36f}, {0.25f, 1.0f, 0.62f}, 60);
        world.convergeCameraImmediately();
        world.orbitYaw = 0.15f;
    } else if (i > 690) {
        // Continues from the 0.15 set at row 690; 210 is what remains of the 900 store frames, so
        // the yaw ends near 0.70.
        world.orbitYaw = 0.15f + 0.55f * float(i - 690) / 210.0f;
    }
    // Stepped after the cue, so a scene's first picture already shows a sixtieth of a second of
    // its motion.
    world.step(kFrameStep);
    return captionIndexOf(i);
}

plat::VideoWriterSettings trailerWriterSettings(const VellamTrailerPlan& plan) {
    plat::VideoWriterSettings settings;
    settings.width = plan.width;
    settings.height = plan.height;
    // One tick is one frame, so the script index given to appendFrame serves as the timestamp:
    // frame 90 stands at 1.5 s.
    settings.timeBase = {1, VellamTrailerPlan::kFPS};
    settings.frameRate = {VellamTrailerPlan::kFPS, 1};
    settings.bitRate = 14'000'000;
    settings.keyFrameInterval = 60;
    settings.profile = plat::H264Profile::high;
    settings.audio = plat::AudioTrackSettings{kSampleRate, 2, 192'000};
    return settings;
}

VellamTrailerReceipt readTrailerReceipt(const plat::OpenFolder& folder, const std::string& fileName, int64_t droppedFrames,
                                        int64_t skippedAudioChunks) {
    VellamTrailerReceipt receipt;
    receipt.filename = fileName;
    receipt.droppedFrames = droppedFrames;
    receipt.skippedAudioChunks = skippedAudioChunks;
    // Read back from the folder it was written into, never by its path; far more than a trailer's size.
    const auto written = folder.readFile(fileName, uint64_t(1) << 31);
    // An unreadable file leaves the sizes and counts at zero, which VellamTrailerPlan::passes
    // refuses.
    if (!written) return receipt;
    receipt.fileSizeBytes = int64_t(written->size());
    if (const auto probe = plat::probeVideoBytes(*written)) {
        receipt.hasAudioTrack = probe->audioTrackCount > 0;
        if (const auto& video = probe->firstVideoTrack) {
            receipt.width = video->width;
            receipt.height = video->height;
            receipt.nominalFPS = plat::roundToDecimals(video->nominalFPS, 1);
            receipt.durationSeconds = plat::roundToDecimals(video->durationSeconds, 2);
            receipt.videoFrameCount = video->frameCount;
        }
    }
    return receipt;
}

VellamTrailerReceipt readTrailerReceipt(const std::filesystem::path& file, int64_t droppedFrames,
                                        int64_t skippedAudioChunks) {
    plat::UniqueFd folder = plat::filesteps::openFolder(file.parent_path());
    // Without the folder there is nothing to read, yet the caller still learns the name and what
    // was lost.
    if (!folder) {
        VellamTrailerReceipt receipt;
        receipt.filename = file.filename().string();
        receipt.droppedFrames = droppedFrames;
        receipt.skippedAudioChunks = skippedAudioChunks;
        return receipt;
    }
    return readTrailerReceipt(plat::OpenFolder(std::move(folder), file.parent_path()), file.filename().string(), droppedFrames,
                              skippedAudioChunks);
}

VellamTrailerReceipt render1080p60AppPreviewTrailer(VellamoorWorld& world, const FrameRenderer& render,
                                                    const std::filesystem::path& to, const VellamTrailerPlan& plan,
                                                    const ProgressLine& progress) {
    return render1080p60AppPreviewTrailer(world, render, plat::OpenFolder::made(to.parent_path()), to.filename().string(), plan,
                                          progress);
}

// The render callback takes only a size, so it must draw this same world, which is left at the
// script's end. An error from the writer's constructor reaches the caller; later writer errors are
// logged and show up in the receipt.
VellamTrailerReceipt render1080p60AppPreviewTrailer(VellamoorWorld& world, const FrameRenderer& render,
                                                    const plat::OpenFolder& folder, const std::string& fileName,
                                                    const VellamTrailerPlan& plan, const ProgressLine& progress) {
    // A stale trailer must not be read back as this run's (a folder there is left for the writer to refuse).
    struct stat standing {};
    // Not following links means a symbolic link is itself removed and its target stays untouched.
    if (::fstatat(folder.descriptor(), fileName.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(standing.st_mode)) {
        ::unlinkat(folder.descriptor(), fileName.c_str(), 0);
    }

    plat::VideoWriter writer(folder, fileName, trailerWriterSettings(plan));  // its error is the caller's

    const auto cards = makeCaptionCards(plan.width, plan.height);
    poseTrailerOpening(world);
    const std::vector<int16_t> score = synthesizeStereoTrailerSamplesInt16(plan.durationSeconds());
    // Rounded up so a partial last second gets its own chunk: 1.5 s makes 2 chunks, 15 s makes 15.
    const int64_t chunkCount = (int64_t(score.size() / 2) + kSampleRate - 1) / kSampleRate;

    int64_t dropped = 0, skippedChunks = 0, chunksFed = 0;
    bool writing = true;
    const auto writerFailed = [&](int frame, const plat::DomainError& error) {
        std::cerr << "  [Trailer Writer Error at frame " << frame << "]: " << error.what() << "\n";
        writing = false;
    };
    // Audio runs a second ahead of the pictures, so the file interleaves without holding the score twice.
    const auto feedAudioThrough = [&](int64_t lastChunk, int frame) {
        // chunksFed is the next chunk to send and persists between calls, so no chunk goes in
        // twice. Requests past the end are cut to the last chunk.
        for (; writing && chunksFed <= std::min(lastChunk, chunkCount - 1); ++chunksFed) {
            const auto chunk = audioChunkInt16(score, chunksFed * kSampleRate, kSampleRate);
            if (chunk.empty()) {
                ++skippedChunks;
                continue;
            }
            try {
                writer.appendAudio(chunk);
            } catch (const plat::DomainError& error) {
                writerFailed(frame, error);
            }
        }
    };

    for (int i = 0; i < plan.frameCount; ++i) {
        if (!writing) {
            // Counts this frame and all later ones as lost. If appending frame 100 of 900 fails,
            // that is 1 there and 799 here, 800 in total.
            dropped += plan.frameCount - i;
            break;
        }
        // Runs before the render is checked, so a frame that fails to draw still moves the script
        // on.
        const int caption = applyTrailerTimelineRow(world, i);
        if (i % VellamTrailerPlan::kFPS == 0) feedAudioThrough(i / VellamTrailerPlan::kFPS, i);
        VellamOffscreenFrame frame = render(plan.width, plan.height);
        if (!frame.image || frame.image->width != plan.width || frame.image->height != plan.height) {
            // The index is not reused, so later frames keep their own times and stay in step with
            // the sound.
            ++dropped;
            continue;
        }
        if (const auto& card = cards[size_t(caption)]) {
            plat::draw2d::Canvas canvas(*frame.image);
            canvas.drawImage(*card, {0, 0, double(plan.width), double(plan.height)});
        }
        try {
            writer.appendFrame(*frame.image, i);
        } catch (const plat::DomainError& error) {
            writerFailed(i, error);
            ++dropped;
            continue;
        }
        if ((i + 1) % VellamTrailerPlan::kFPS == 0 || i + 1 == plan.frameCount) {
            report(progress, "trailer: frame " + std::to_string(i + 1) + " of " + std::to_string(plan.frameCount) +
                                 (dropped > 0 ? " (" + std::to_string(dropped) + " dropped)" : ""));
        }
    }
    // For 900 frames, chunks 0 to 14 went in at frames 0 to 840 and nothing is left; the call
    // ensures the whole score is in before finish().
    feedAudioThrough(chunkCount - 1, plan.frameCount);
    if (writing) {
        try {
            writer.finish();
        } catch (const plat::DomainError& error) {
            writerFailed(plan.frameCount, error);
        }
    }
    // Read back even after a failure, so the receipt describes what is really in the folder.
    return readTrailerReceipt(folder, fileName, dropped, skippedChunks);
}

}  // namespace VellamoorSubmissionMediaForge
