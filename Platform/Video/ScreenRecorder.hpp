#pragma once
// Platform/Video — the game's screen recorder: the frames the window shows (handed in by the renderer's
// present step, never grabbed from the screen), the game's own sound (the mix its audio mixer renders,
// taken through a tap, so it is there with no sound device too) and, when asked, the microphone mixed
// into it, encoded by the one video writer into an MP4 (H.264, AAC).
// - Threads: every call is safe from any thread. Frames and samples go into a bounded queue that one
//   worker of the recorder's own drains and encodes, so the game never waits on the encoder: a frame that
//   finds the queue full is dropped and counted. Handlers run on that worker.
// - A recording is written in the folder given at its start under a hidden name (hiddenRecordingName's, its
//   writer's ".keep-" file of it, which no clean-up of abandoned temporaries takes), in fragments of about
//   a second, and renamed at its stop to the name it gives, from that folder as the first frame opened it
//   (whatever has become of its path since), never over a file: a taken name gets a number. Frames
//   are placed at the times they were shown, from the start, on a grid of 60 a second (one a tick: a frame
//   shown in the tick of the previous one is dropped and counted); each lasts until the next, the last
//   until the stop. Both tracks end at the stop however far behind the worker is: the stop's time is known
//   to the worker as soon as it is asked, and no sound is laid past it.
// - Every frame shown before the stop is in the file: the present step promises each frame it copies
//   out (promiseFrame) and hands it in as the GPU completes it, a few frame times later and also after
//   the stop; the stop waits for the frames promised before it (kPromisedFrameWait at most), which go
//   ahead of it in the queue.
// - What was recorded reaches the disk within about two seconds: besides the cuts that frames make, the
//   worker cuts a fragment once kLongestFragmentSeconds of the recording's time have passed, never past
//   a frame still to be encoded (queued or promised) nor the stop, and no further than the sound has
//   been laid (kLookAheadSeconds behind); the last frame lasts until the cut and goes on after it. Each
//   cut ends both tracks at one time, so a file kept after a kill or a failure ends them together.
// - The sound keeps the picture's clock whatever its source does: the game's sound is taken from its tap
//   every kGameSoundStep, on a deadline of its own that the worker keeps however many frames are queued
//   (at 60–144 frames a second there always is one), and each stretch is laid where the tap's stamp says
//   it was rendered (SoundPlacement): where the mix gave less than the time that passed (the process was
//   stopped, the device stalled or underran, the tap overflowed, the first frame was long in coming)
//   there is silence, and a mix whose clock runs slow or fast is followed. A mix that gives nothing for
//   longer than kStalledSound is silence up to then as the recording goes, and the track runs to the
//   stop. The microphone is placed by when its buffers arrive when it is the only sound (and, stalled,
//   is silence as the mix is); over the game's sound it is mixed in as it comes (through a mixer of the
//   recording's own, which brings it to the track's rate).
// - The first frame sets the movie's size (rounded down to even sides); a frame of another size later
//   (the window was resized) is laid into that size from the top-left corner, black where it is smaller.
// - A recording that fails as it goes (the file cannot be written: a full disk, a file size limit; an
//   encoder error) stops taking frames and says why to the failure handler at once; what was written up
//   to its last whole fragment is kept (its picture and sound ending together), and the stop that follows
//   names it (or says that none was kept).
//   Failures reach the handlers as text; a stopped or failed recording leaves no temporary file, but for
//   one that could not be moved to its name (the folder refuses the move, or the file could not be
//   synced): that stays where it was written, under its hidden name, unlocked, for the leftover look
//   (RecordingLeftovers.hpp) to save, and the stop names it.
// - Where a recording's file stands (lastRecordingOnDisk) is read from its folder, by the file's own
//   identity, not from what the worker has done: a process that ends while a recording is being saved says
//   so (holding PendingFilesHeld first, so that the worker changes no name after the look).

#include "Platform/Audio/AudioMixer.hpp"
#include "Platform/Core/Files/FileSteps.hpp"
#include "Platform/Core/Files/UniqueFd.hpp"
#include "Platform/Core/Image.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace plat {

class VideoWriter;
class SoundPlacement;

class ScreenRecorder {
public:
    static constexpr size_t kFrameQueueCapacity = 6;
    // Audio samples waiting for the first frame (the movie's size) are kept up to this many, the newest;
    // older ones are kept only as a count, and written as silence.
    static constexpr size_t kMaxPendingSamples = 48000 * 10;
    // The game's sound not yet taken from the mixer's tap is kept up to this long, and taken this often.
    static constexpr std::chrono::milliseconds kGameSoundHold{4000};
    static constexpr std::chrono::milliseconds kGameSoundStep{20};
    // A sound source that has given nothing for this long is taken as stalled: silence up to half of it ago.
    static constexpr std::chrono::milliseconds kStalledSound{1000};
    // A frame promised and not handed in holds a stop up this long at most (of real time).
    static constexpr std::chrono::seconds kPromisedFrameWait{10};
    static constexpr size_t kMaxPromisedFrames = 16;
    // How often the worker looks whether a fragment of the file is due to be cut (of real time).
    static constexpr std::chrono::milliseconds kKeepUpStep{250};

    // `error` is empty on success.
    using StartHandler = std::function<void(const std::string& error)>;
    // `error` empty: saved. Both: the recording failed (at `error`) and what it had written is saved; or,
    // with `saved` a hidden name (isRecordingLeftoverName), it could not be moved to its name and stays
    // there for the leftover look.
    using StopHandler = std::function<void(const std::string& error, const std::filesystem::path& saved)>;
    // A running recording failed; it takes no more frames, and stopRecording() keeps what it wrote.
    using FailureHandler = std::function<void(const std::string& error)>;
    // The recording's clock: frames' times and the mix's stamps are on it.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `gameSoundHold`: how much of the game's sound the tap keeps for a worker that falls behind (tests
    // make it short, to meet a full tap in less time). `clock`: the steady clock unless given (tests run
    // minutes of a recording's time in seconds).
    explicit ScreenRecorder(std::chrono::milliseconds gameSoundHold = kGameSoundHold, Clock clock = {});
    // A recording in progress is abandoned; its handlers are not called.
    ~ScreenRecorder();
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    // The one the game's present step feeds.
    static ScreenRecorder& shared();

    // This FFmpeg can encode H.264 and AAC.
    bool isAvailable() const;
    // Why recording is unavailable when it is not.
    static constexpr std::string_view kNoEncoders = "this system has no H.264 or AAC encoder";
    // The microphone of recordings started from now on: mono 16-bit samples at this rate, or none.
    void setMicrophoneTrack(std::optional<int> sampleRate);
    // The game's sound of recordings started from now on: what this mixer renders (in its output
    // format), or none. The mixer must outlive those recordings. With neither a microphone nor the
    // game's sound a recording has no audio track.
    void setGameSound(AudioMixer* mixer);

    // Starts taking frames; reports once. Fails when a recording runs already or the encoders are missing.
    // `onFailure` is called (on the worker) when the recording fails later, at most once.
    void startRecording(std::filesystem::path folder, StartHandler handler, FailureHandler onFailure = {});
    // Stops taking frames, completes the movie and moves it to `fileName` in the start's folder; reports
    // once. Fails when no recording runs, no frame was recorded, or the name is not a plain file name.
    void stopRecording(std::string fileName, StopHandler handler);
    // Stops taking frames and drops the recording without a file or a report (its owner is going away).
    void cancelRecording();

    // Frames are wanted now (a recording runs): the present step copies a frame out only then.
    bool isCapturing() const { return capturing_.load(std::memory_order_relaxed); }
    // The present step's question for each frame it draws: true when frames are wanted, and then the
    // frame is promised: a stop waits (kPromisedFrameWait at most) for the frames promised before it,
    // which must each be handed to appendFrame (an empty image when the copy failed). Never blocks.
    bool promiseFrame();
    // Never blocks. BGRA pixels; the alpha byte is ignored. Keeps the oldest promise. A frame shown
    // before a stop that is not complete yet is part of the recording it stops.
    void appendFrame(Image frame, std::chrono::steady_clock::time_point shownAt);
    // Never blocks. Mono samples at the track's rate; ignored without an audio track or outside a recording.
    void appendMicrophone(std::span<const int16_t> samples);

    // The file of the recording started last (running, being saved, or done) as it stands now, read from
    // the folder as its first frame made it there.
    struct RecordingOnDisk {
        std::filesystem::path folder;  // as the recording was started with
        // The file's names in that folder now, sorted: its hidden name (isRecordingLeftoverName) while it
        // is written or when it could not be moved, the name it was saved under; none before its first
        // frame made it, or once it is removed.
        std::vector<std::string> names;
        std::string unreadable;  // why the folder could not be read, when it could not
    };
    // Nothing before the first recording's start.
    std::optional<RecordingOnDisk> lastRecordingOnDisk() const;

    // Of the current (or last) recording: frames offered, and those dropped (queue full, or shown in the
    // same tick of the grid as the previous one).
    int64_t framesOffered() const { return offered_.load(); }
    int64_t framesDropped() const { return dropped_.load(); }

private:
    struct Item {
        enum class Kind { frame, samples, task } kind = Kind::task;
        Image frame;
        std::chrono::steady_clock::time_point shownAt{};  // a frame's; the samples' arrival
        std::vector<int16_t> samples;
        std::function<void()> task;
        bool stop = false;  // the task finishes a recording
    };
    struct Promise {
        std::chrono::steady_clock::time_point at;      // on the recording's clock
        std::chrono::steady_clock::time_point madeAt;  // of real time
    };
    // `stop`: the item finishes a recording, which stops now.
    void enqueue(Item item, bool stop = false);
    void workerLoop();
    // The item first in the queue is a stop that waits for frames promised before it (queue lock held);
    // `until` is brought to when the oldest promise runs out.
    bool stopWaits(std::chrono::steady_clock::time_point& until);
    // The file cut (both tracks up to the same time, the last frame lasting until then) when a fragment
    // is due, up to the recording's time less any frame still to be encoded.
    void keepUp();
    // The microphone alone that has given nothing for kStalledSound (unplugged, its device stalled):
    // silence up to half of that before `now`, as for the game's sound, so that cuts are not held back.
    void fillStalledMicrophone(std::chrono::steady_clock::time_point now);
    void encodeFrame(Image& frame, std::chrono::steady_clock::time_point shownAt);
    // The writer is about to make the recording's file as `hiddenName`'s kept file in folder_ (found by
    // that name until it is made), then has made it: found by its identity from then on.
    void noteFileToBeMade(const std::string& hiddenName);
    void noteFileMade();
    void encodeSamples(std::vector<int16_t>& samples, std::chrono::steady_clock::time_point arrivedAt);
    void setUpSound(AudioMixer* game);
    void releaseSound();
    // Takes what the game's sound tap holds, lays it on the clock, mixes the microphone in and writes it;
    // a stalled mix is silence up to kStalledSound / 2 before `now`.
    void drainGameSound(std::chrono::steady_clock::time_point now);
    // `silence` frames and then `sound` (interleaved, the game's format), with the microphone over them.
    void mixSoundtrack(int64_t silence, std::span<const float> sound);
    // Float sound to the track as 16-bit samples.
    void writeFloatAudio(std::span<const float> sound);
    // The microphone alone: `silence` frames and then `sound`, as they are.
    void writeTrack(int64_t silence, std::span<const float> sound);
    void writeAudio(std::span<const int16_t> interleaved);
    // Straight to the writer (which must be there); throws as it does.
    void writeSilence(size_t frames);
    void finishRecording(const std::string& fileName, const StopHandler& handler);
    // The recording stops at a failure: said at once, what was written kept.
    void fail(const std::string& reason);
    // The writer's file cut to its last whole fragment, held (unpublished) for the stop to name; the
    // writer goes when nothing is kept.
    void cutWritten();
    // The placement ends at the oldest stop not yet handled, once one is known.
    void endAtKnownStop();
    double secondsFromStart(std::chrono::steady_clock::time_point time) const;
    void abandon();

    const std::chrono::milliseconds gameSoundHold_;
    const Clock clock_;
    std::atomic<bool> capturing_{false};
    std::atomic<int64_t> offered_{0};
    std::atomic<int64_t> dropped_{0};

    std::mutex queueLock_;
    std::condition_variable queueChanged_;
    std::deque<Item> queue_;
    // The times of the stops whose items are queued, oldest first.
    std::deque<std::chrono::steady_clock::time_point> stops_;
    // Frames the present step has promised and not handed in yet, oldest first.
    std::deque<Promise> promised_;
    size_t framesQueued_ = 0;
    size_t samplesQueued_ = 0;
    bool quit_ = false;
    std::optional<int> nextMicrophoneRate_;
    AudioMixer* nextGameSound_ = nullptr;
    std::thread worker_;

    // The file of the recording started last: its folder (held open from its first frame on), the hidden
    // name it is made under, and once made the file's identity (never its descriptor, whose lock would
    // outlive the writer).
    struct RecordingFile {
        uint64_t start = 0;  // which start it is of
        std::filesystem::path folder;
        UniqueFd folderFd;
        std::string hiddenName;
        std::optional<filesteps::FileIdentity> identity;
    };
    mutable std::mutex fileLock_;
    std::optional<RecordingFile> lastFile_;
    uint64_t starts_ = 0;

    // Worker only.
    // Which start the running recording is of (lastFile_'s).
    uint64_t start_ = 0;
    // The time of the stop being handled.
    std::chrono::steady_clock::time_point stopping_{};
    bool recording_ = false;
    std::filesystem::path folder_;
    std::optional<int> microphoneRate_;
    // The audio track's rate and channels; 0 channels: no audio track.
    int trackRate_ = 0;
    int trackChannels_ = 0;
    // With the game's sound: its tap, and the recording's own mixer that lays the microphone over it.
    std::unique_ptr<AudioMixTap> gameTap_;
    // The track's one sound source (the game's, else the microphone's) on the recording's clock.
    std::unique_ptr<SoundPlacement> placement_;
    std::vector<float> placed_;
    std::chrono::steady_clock::time_point gameSoundDue_{};
    std::unique_ptr<AudioMixer> soundtrack_;
    std::unique_ptr<AudioPlayerNode> gameNode_;
    std::unique_ptr<AudioPlayerNode> microphoneNode_;
    std::vector<float> mixed_;
    std::vector<int16_t> audioOut_;
    std::chrono::steady_clock::time_point startedAt_{};
    std::unique_ptr<VideoWriter> writer_;
    FailureHandler onFailure_;
    std::optional<std::string> failure_;
    // What a failure kept uncut, under its hidden name, when it could not be cut, and why.
    std::optional<std::filesystem::path> keptUncut_;
    std::string uncutBecause_;
    // On the grid: where the last frame was shown, where it was placed, and the newest frame in the file
    // (a picture repeated for a cut included).
    int64_t lastTime_ = -1;
    int64_t lastPlaced_ = -1;
    int64_t pictureUntil_ = -1;
    std::vector<int16_t> pendingSamples_;
    // Sample frames before pendingSamples_ that it had no room for: silence at the track's start.
    size_t pendingSilentFrames_ = 0;
    Image letterboxed_;
};

}  // namespace plat
