#pragma once
// Platform/Video — lays a sound source's stretches on a recording's clock, so that a sound rendered at
// time t of the recording is at time t in its track whatever the source does:
// - Each stretch comes with the time its first frame was rendered. A device renders late now and then
//   (a busy machine wakes its thread late, a device pulls two blocks at once), never early, so a stretch
//   is laid only once kLookAheadSeconds of the source have come after it, and by the earliest time that
//   any of those puts it at: a stretch that was only late keeps its place, a source that lost time keeps
//   having lost it.
// - Where the source gave less than the time that passed (it stalled, its device underran, the process
//   was stopped) silence fills the gap; where it gave more (a clock that raced ahead) the surplus is cut.
//   Both happen only past kGapSeconds: the first stretch, and each one after such a jump, is laid exactly
//   where its time says.
// - Between jumps the source's clock may run a little slow or fast against the recording's: the track
//   follows it by playing the source up to kMaxStretch faster or slower (linear interpolation), steered
//   by its lag averaged over half a second, so the track stays within 3 ms of a clock 0.5 % off
//   however long it runs, and the pitch never moves audibly.
// - One thread; no I/O. Times are seconds from the recording's start; sound is interleaved float frames.
//   What the track gets goes to a sink as silence (a count: a gap may be hours long) and then sound.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace plat {

class SoundPlacement {
public:
    static constexpr double kGapSeconds = 0.02;
    static constexpr double kLookAheadSeconds = 0.5;
    static constexpr double kMaxStretch = 0.01;
    // The lag is averaged over this long, and steered away over this long (at most kMaxStretch).
    static constexpr double kSmoothingSeconds = 0.5;
    static constexpr double kSteeringSeconds = 0.5;

    using Sink = std::function<void(int64_t silentFrames, std::span<const float> sound)>;

    SoundPlacement(double sampleRate, size_t channels);

    // A stretch the source rendered, its first frame at `renderedAt`; lays what it can to `sink`.
    void place(std::span<const float> interleaved, double renderedAt, const Sink& sink);
    // Lays every stretch held, then silence up to `time` where the track ends before it (a source that
    // gives nothing). With `endsThere` (a stop) nothing rendered for after `time` is laid, nor silence
    // past it: the track ends at `time`.
    void fillUntil(double time, const Sink& sink, bool endsThere = false);
    // The track ends at `time` (a stop, known before all that was rendered up to it has been laid): from
    // now on nothing is laid past it, neither what was rendered for after it nor silence before that.
    void endAt(double time);
    // When the newest stretch given ends (the track's end when none is held).
    double heardUntil() const;

    // Frames laid so far, and the time at which the track now ends.
    int64_t frames() const { return frames_; }
    double end() const { return double(frames_) / rate_; }

private:
    struct Held {
        std::vector<float> sound;
        int64_t first = 0;   // the source's frame count before it
        double offset = 0;   // its rendering time in frames, less `first`
    };
    // Lays the oldest held stretch, none of it (silence included) past the track's end or `until` (frames).
    void layOldest(const Sink& sink, std::optional<int64_t> until = std::nullopt);
    void cutAt(int64_t end);
    void resample(std::span<const float> interleaved, double step, std::vector<float>& out);

    double rate_;
    size_t channels_;
    int64_t frames_ = 0;
    // Where the track ends (frames), once a stop is known.
    std::optional<int64_t> end_;
    std::deque<Held> held_;
    int64_t sourceFrames_ = 0;
    // False until the first stretch, and after a jump: the next stretch is placed exactly.
    bool continuous_ = false;
    // The lag (frames the track is behind the clock; negative: ahead), averaged.
    double lag_ = 0;
    // Where the next output frame falls in the input, in frames from the next stretch's first (from -1:
    // between the previous stretch's last frame, kept in last_, and that first one).
    double position_ = 0;
    std::vector<float> last_;
    std::vector<float> out_;
};

}  // namespace plat
