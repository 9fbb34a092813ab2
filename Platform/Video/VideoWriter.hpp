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
//   writer's ".keep-" name, which no clean-up of abandoned temporaries takes, and the error (a
//   KeptFileError) says where. Every
//   byte goes through the descriptor of the file made in the folder opened at the start, and the move goes
//   from that folder's descriptor: a folder on the path renamed or replaced by a link meanwhile changes
//   nothing of where the file is written or placed.
// - A fragmented writer (a live recording) writes the file in fragments of about kFragmentSeconds, each
//   one on disk (flushed and fdatasync'd, or its failure thrown) as it is cut; after a failure,
//   `keepWritten()` keeps the file up to its last whole fragment, which plays as it is. Its encoder keeps
//   no frame back but the newest, whose length the next one gives (no B-frames, which fragments would
//   need an edit list for; no lookahead; slice threads, not frame threads), so each fragment is cut at
//   one time for both tracks: no further than the sound has reached (kMaxHeldSeconds behind the picture
//   at most, for a source that gives nothing), where a frame begins, or with the frame it falls in
//   ending there and its picture going on from there as a frame of its own. The first cut writes the
//   header, which takes each track's start from its first packet, so it waits until the picture's first
//   frame is in it (a picture that begins after the sound keeps its time). What is kept ends its
//   picture and its sound together, within a tick and an AAC frame.
// - Failures are DomainError("plat.video", VideoErrorCode, message with FFmpeg's text); file placement
//   errors are Platform/Core's "plat.file" ones. After an error the writer refuses further work.
// - Silent: FFmpeg's and x264's log output is switched off for the process when the first writer is made.

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Image.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plat {

class OpenFolder;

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
    // `flushUntil` cuts a fragment this long after the last cut (frames cut one at kFragmentSeconds).
    static constexpr double kLongestFragmentSeconds = 1.5;
    // A fragmented writer with sound cuts no later than the sound has reached, and this far behind the
    // picture at most.
    static constexpr double kMaxHeldSeconds = 2.0;

    // Creates the parent folders, opens the encoders and writes the file header. Throws on bad settings,
    // a path that names a folder, or encoders that cannot be opened.
    VideoWriter(const std::filesystem::path& path, const VideoWriterSettings& settings);
    // The same with the file written as `file` of the open folder `folder` (OpenFolder.hpp).
    VideoWriter(const OpenFolder& folder, const std::filesystem::path& file, const VideoWriterSettings& settings);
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
    // A fragmented writer: when kLongestFragmentSeconds have passed since the last cut by `time` (time
    // base units), the last frame lasts until `time` (or the sound's end, when it ends before) and the
    // fragment is cut there; the same picture goes on as a frame at the cut. Returns the time of the
    // newest frame (given or so repeated): the next one must come after it.
    int64_t flushUntil(int64_t time);
    // Flushes the encoders, completes the file and moves it into place: at the path, or under `fileName`
    // (a plain file name) in its folder; returns where it now is (with `keepExisting`, a taken name gets a
    // number). The last frame lasts until `endTime` (time base units, after it) or one nominal frame.
    // Throws on any failure, leaving no file (a fragmented writer's `keepWritten()` may still keep what
    // it wrote), but for a failed move under `failedPlacement` keep (KeptFileError).
    std::filesystem::path finish(std::optional<int64_t> endTime = std::nullopt, std::string_view fileName = {});
    // After a failure of a fragmented writer: cuts the file to its last whole fragment and says whether
    // that holds a frame (when not, no file is left). The writer takes no more work; the file stays
    // unpublished until `keepWritten`. Throws when the file cannot be cut: no file is left then, but under
    // `failedPlacement` keep, where it stays uncut under its writer's ".keep-" name (KeptFileError).
    bool cutToWholeFragments();
    // The same, and the file moved into place as `finish` does; nothing when nothing is kept.
    std::optional<std::filesystem::path> keepWritten(std::string_view fileName = {});
    // The size of the file that `finish` or `keepWritten` placed.
    int64_t fileBytes() const;
    // The file being written, by which it is found under whatever name it has later; nothing once it is
    // placed or gone, or when it cannot be read.
    std::optional<filesteps::FileIdentity> fileIdentity() const;

    int64_t framesWritten() const;
    int64_t audioSampleFramesWritten() const;
    VideoWriterTimings timings() const;

    // True when this FFmpeg can open an H.264 and an AAC encoder: what a recording needs.
    static bool encodersAvailable();

private:
    struct Codec;
    // Checks the settings and the encoders before `makeFile` makes the file.
    VideoWriter(const std::function<std::unique_ptr<PendingFile>()>& makeFile, const VideoWriterSettings& settings);
    [[noreturn]] void failed(VideoErrorCode code, const std::string& message);
    void checkUsable() const;
    void writeVideoPackets(bool flushing);
    void writeAudioPackets(bool flushing);
    // Writes the packet now, or holds it (holdsPackets()) until a cut passes it.
    void writePacket(bool video);
    bool holdsPackets() const;
    // Where a cut goes (microseconds) when the picture has reached `pictureMicros`.
    int64_t commonCut(int64_t pictureMicros) const;
    // The held packets that begin before the cut (time base units), or all of them.
    void releaseHeld(std::optional<int64_t> cut);
    double secondsOf(int64_t duration) const;
    void encodeQueuedAudio(bool flushing);
    // Sends the held frame (the newest picture) to the encoder; its duration is said as the next one
    // comes, which brings its packet out.
    void sendHeldFrame();
    // The newest frame lasts until `time`, and its picture goes on from there as a frame of its own.
    void repeatHeldFrame(int64_t time);
    // Where a cut goes (time base units) when the picture has reached `picture`.
    int64_t cutTime(int64_t picture) const;
    int64_t nominalFrame() const;
    // Ends the fragment in progress at the cut (time base units) and puts it on disk; false while no
    // packet may go out yet.
    bool cutFragment(int64_t cut);
    bool cutLocked();
    // Moves the complete file into place; the writer then holds no file.
    std::filesystem::path place(std::string_view fileName);

    VideoWriterSettings settings_;
    std::unique_ptr<PendingFile> file_;
    std::unique_ptr<Codec> codec_;
    mutable std::mutex lock_;
    int64_t lastPresentationTime_ = INT64_MIN;
    // The newest frame lasts until a time not known yet (the next frame's, or the end's).
    bool holdingFrame_ = false;
    // The newest frame repeats the one before it (for a cut).
    bool heldIsRepeat_ = false;
    // Frames sent to the encoder and not yet out of it: presentation time → duration.
    std::map<int64_t, int64_t> durations_;
    int64_t fragmentStart_ = INT64_MIN;
    // The file's bytes up to the last whole fragment, and whether those hold a frame.
    int64_t wholeBytes_ = 0;
    bool wholeFrames_ = false;
    bool videoWritten_ = false;
    int64_t cuts_ = 0;
    bool cut_ = false;
    int64_t fileBytes_ = 0;
    int64_t framesWritten_ = 0;
    int64_t audioFramesIn_ = 0;
    int64_t audioFramesEncoded_ = 0;
    VideoWriterTimings timings_;
    bool done_ = false;
};

}  // namespace plat
