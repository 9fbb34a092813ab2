#pragma once
// Platform/Video — the one video writer of the system: an MP4 file with one H.264 track and, when asked, one
// AAC track, on FFmpeg's libraries (libx264 through libavcodec, FFmpeg's own AAC encoder, libswscale for
// BGRA → YUV 4:2:0, libswresample for 16-bit samples → the encoder's format).
// - Owner: whoever makes the writer (clip exporter, screen recorder, trailer writer); one file per writer.
// - Threads: calls may come from any thread and are serialised by the writer's lock, so a frame loop and
//   an audio feed can share one writer. Encoding happens on the calling thread (x264 adds its own threads).
// - Frames carry presentation times in the settings' time base: a fixed-rate clip passes 0, 1, 2… with a
//   time base of 1/fps; a live recording passes the ticks of its rate's grid at which frames were shown,
//   leaving out those that no frame took (a reader then takes the track to have that rate, and finds no
//   two frames closer). Each frame lasts until the next one (the last: until the time given to `finish`,
//   else one nominal frame), and its packet says so. Audio is one continuous run of interleaved 16-bit
//   samples from time zero.
// - Files are atomic: the MP4 is written beside its place and moved there by `finish()`. A writer dropped
//   without finishing (or after any error) leaves nothing behind, not even an old file's removal, except
//   a complete file whose move failed when the settings keep it (`failedPlacement`): it stays under its
//   temporary name and the error (a KeptFileError) says where. Every
//   byte goes through the descriptor of the file made in the folder opened at the start, and the move goes
//   from that folder's descriptor: a folder on the path renamed or replaced by a link meanwhile changes
//   nothing of where the file is written or placed.
// - A fragmented writer (a live recording) writes the file in fragments of about kFragmentSeconds, each
//   one on disk (or its failure thrown) as the next is begun; after a failure, `keepWritten()` keeps the
//   file up to its last whole fragment, which plays as it is. Its track has no B-frames: fragments carry
//   no edit list that would move reordered frames back to their times. With sound, a fragment holds
//   each track only as far as the other one reaches (the encoder keeps frames back, the more seconds of
//   them the lower the rate; kMaxHeldSeconds at most), so that what is kept ends its picture and its
//   sound together.
// - Failures are DomainError("plat.video", VideoErrorCode, message with FFmpeg's text); file placement
//   errors are Platform/Core's "plat.file" ones. After an error the writer refuses further work.
// - Silent: FFmpeg's and x264's log output is switched off for the process when the first writer is made.

#include "Platform/Core/Publishing/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Image.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plat {

enum class VideoErrorCode : int64_t {
    badSettings = 1,     // sizes, rates or intervals out of range
    encoderMissing = 2,  // no H.264 or AAC encoder in this FFmpeg build
    openFailed = 3,      // the container or an encoder could not be set up
    badInput = 4,        // a frame of another size, a time not after the last one, a partial audio frame
    encodeFailed = 5,    // an encoder or the muxer failed (disk full, write error)
    finished = 6,        // a call after finish() or after an earlier error
};

struct VideoRational {
    int num = 1;
    int den = 1;
    bool operator==(const VideoRational&) const = default;
};

struct AudioTrackSettings {
    int sampleRate = 44100;
    int channels = 2;  // 1 or 2
    int64_t bitRate = 192000;
    bool operator==(const AudioTrackSettings&) const = default;
};

enum class H264Profile { main, high };

// Where a writer's time has gone: BGRA → YUV conversion and H.264 encoding (muxing included), summed over
// every frame appended so far. Read by benchmarks that split a frame's cost.
struct VideoWriterTimings {
    double colourConversionSeconds = 0;
    double videoEncodeSeconds = 0;
};

struct VideoWriterSettings {
    // Even sides (4:2:0 chroma halves them), 2…8192.
    int width = 0;
    int height = 0;
    VideoRational timeBase{1, 30};   // the unit of frame presentation times
    VideoRational frameRate{30, 1};  // the nominal rate, written to the track and used by rate control
    int64_t bitRate = 6'500'000;     // average, bit/s
    int keyFrameInterval = 30;       // most frames from one key frame to the next
    H264Profile profile = H264Profile::high;
    std::optional<AudioTrackSettings> audio;
    PendingFile::Placement placement = PendingFile::Placement::replaceExisting;
    // A file the user made (a recording, a clip) is kept when it cannot be moved into place.
    PendingFile::FailedCommit failedPlacement = PendingFile::FailedCommit::remove;
    bool fragmented = false;

    bool operator==(const VideoWriterSettings&) const = default;
};

class VideoWriter {
public:
    static constexpr const char* kErrorDomain = "plat.video";
    static constexpr double kFragmentSeconds = 1.0;
    // A fragmented writer with sound holds a track's packets until the other track reaches them, this
    // long at most.
    static constexpr double kMaxHeldSeconds = 10.0;

    // Creates the parent folders, opens the encoders and writes the file header. Throws on bad settings,
    // a path that names a folder, or encoders that cannot be opened.
    VideoWriter(const std::filesystem::path& path, const VideoWriterSettings& settings);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    const VideoWriterSettings& settings() const { return settings_; }

    // One frame of exactly the settings' size (BGRA bytes; alpha ignored) at `presentationTime`, in time
    // base units, later than the previous frame's.
    void appendFrame(const Image& frame, int64_t presentationTime);
    // Interleaved 16-bit samples (whole sample frames of the track's channel count), continuing the audio
    // where the previous call ended. Throws badInput when the writer has no audio track.
    void appendAudio(std::span<const int16_t> interleaved);
    // Flushes the encoders, completes the file and moves it into place: at the path, or under `fileName`
    // (a plain file name) in its folder; returns where it now is (with `keepExisting`, a taken name gets a
    // number). The last frame lasts until `endTime` (time base units, after it) or one nominal frame.
    // Throws on any failure, leaving no file (a fragmented writer's `keepWritten()` may still keep what
    // it wrote), but for a failed move under `failedPlacement` keep (KeptFileError).
    std::filesystem::path finish(std::optional<int64_t> endTime = std::nullopt, std::string_view fileName = {});
    // After a failure of a fragmented writer: cuts the file to its last whole fragment and says whether
    // that holds a frame (when not, no file is left). The writer takes no more work; the file stays
    // unpublished until `keepWritten`. Throws when the file cannot be cut: no file is left then, but under
    // `failedPlacement` keep, where it stays uncut under its temporary name (KeptFileError).
    bool cutToWholeFragments();
    // The same, and the file moved into place as `finish` does; nothing when nothing is kept.
    std::optional<std::filesystem::path> keepWritten(std::string_view fileName = {});
    // The size of the file that `finish` or `keepWritten` placed.
    int64_t fileBytes() const;

    int64_t framesWritten() const;
    int64_t audioSampleFramesWritten() const;
    VideoWriterTimings timings() const;

    // True when this FFmpeg can open an H.264 and an AAC encoder: what a recording needs.
    static bool encodersAvailable();

private:
    struct Codec;
    [[noreturn]] void failed(VideoErrorCode code, const std::string& message);
    void checkUsable() const;
    void writeVideoPackets(bool flushing);
    void writeAudioPackets(bool flushing);
    // Writes the packet now, or holds it (holdsPackets()) until the other track reaches it.
    void writePacket(bool video);
    bool holdsPackets() const;
    // The held packets up to where the other track has reached, or all of them.
    void releaseHeld(bool all);
    void encodeQueuedAudio(bool flushing);
    // Sends the held frame to the encoder, lasting `duration` time base units.
    void encodeHeldFrame(int64_t duration);
    // Ends the fragment in progress and puts it on disk; false while no packet may go out yet.
    bool cutFragment();
    bool cutLocked();
    // Moves the complete file into place; the writer then holds no file.
    std::filesystem::path place(std::string_view fileName);

    VideoWriterSettings settings_;
    std::unique_ptr<PendingFile> file_;
    std::unique_ptr<Codec> codec_;
    mutable std::mutex lock_;
    int64_t lastPresentationTime_ = INT64_MIN;
    // A frame is held until the next one says how long it lasts.
    bool holdingFrame_ = false;
    // Frames sent to the encoder and not yet out of it: presentation time → duration.
    std::map<int64_t, int64_t> durations_;
    int64_t fragmentStart_ = INT64_MIN;
    // The file's bytes up to the last whole fragment, and whether those hold a frame.
    int64_t wholeBytes_ = 0;
    bool wholeFrames_ = false;
    bool videoWritten_ = false;
    int64_t cuts_ = 0;
    bool cut_ = false;
    bool released_ = false;  // a held packet has gone to the muxer
    int64_t fileBytes_ = 0;
    int64_t framesWritten_ = 0;
    int64_t audioFramesIn_ = 0;
    int64_t audioFramesEncoded_ = 0;
    VideoWriterTimings timings_;
    bool done_ = false;
};

}  // namespace plat
