#pragma once
// The mixer: a fixed set of player-node slots summed into one interleaved float output.
// - Player nodes queue buffers and play them one after another (or one buffer looping), at the node's
//   own rate: each node is resampled to the output rate by linear interpolation.
// - `render` is the audio thread's only entry: lock-free, allocation-free, bounded work per frame.
// - A tap hands a copy of the mix, as rendered, to one reader that is not the device (the screen
//   recorder): render copies into the tap's ring; what the ring has no room for reaches the reader as
//   silence in its place, so a reader that fell behind still reads the mix's time. Each render pass is
//   stamped with the time it ran, so the reader also knows when what it reads was rendered: a mix that
//   renders less than the time that passed (its device stalled or underran, the process was stopped)
//   shows as a gap between stamps.

#include "Platform/Audio/PcmBuffer.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

namespace plat {

namespace detail {
struct MixerCore;
}

class AudioPlayerNode {
public:
    AudioPlayerNode(const AudioPlayerNode&) = delete;
    AudioPlayerNode& operator=(const AudioPlayerNode&) = delete;
    // Detaches from the mixer; waits at most for the render pass in progress, never for the device.
    ~AudioPlayerNode();

    const AudioFormat& format() const { return format_; }
    // False when the mixer had no free slot: every call is then refused or does nothing.
    bool isAttached() const { return slot_ >= 0; }

    // Queues the buffer after every buffer already scheduled. A looping buffer repeats until stop(), so
    // buffers scheduled after it never play. Refused (false) when detached, when the buffer's format is
    // not the node's, or when kMaxQueuedBuffers are already waiting.
    [[nodiscard]] bool scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer, bool loops = false);
    // Starts or resumes consuming the queue.
    void play();
    // Drops every scheduled buffer at once (mid-buffer too) and stops; the next play() starts afresh.
    void stop();
    bool isPlaying() const;

    // Linear gain applied to this node, clamped to 0…1.
    void setVolume(float volume);
    float volume() const;

    // Buffers scheduled and not yet played to their end nor dropped by stop(); a looping buffer counts
    // until it is stopped.
    std::size_t pendingBufferCount() const;

    static constexpr std::size_t kMaxQueuedBuffers = 256;

private:
    friend class AudioMixer;
    AudioPlayerNode(std::shared_ptr<detail::MixerCore> core, int slot, AudioFormat format);
    void releaseFinishedLocked();

    std::shared_ptr<detail::MixerCore> core_;
    int slot_;
    AudioFormat format_;
    // Buffers the audio thread may still read, oldest first, by sequence number. Freed here, never there.
    std::deque<std::pair<uint64_t, std::shared_ptr<const PcmBuffer>>> held_;
    uint64_t lastSequence_ = 0;
    uint64_t stoppedThrough_ = 0;
    bool playing_ = false;
    float volume_ = 1.0f;
};

// The mix as the mixer renders it, from the tap's making on. One reader thread.
class AudioMixTap {
public:
    AudioMixTap(const AudioMixTap&) = delete;
    AudioMixTap& operator=(const AudioMixTap&) = delete;
    // Detaches from the mixer; waits at most for the render pass in progress, never for the device.
    ~AudioMixTap();

    // False when the mixer had no free tap: read() then never gives anything.
    bool isAttached() const { return slot_ >= 0; }
    // The mixer's output format: what read() gives, interleaved.
    const AudioFormat& format() const { return format_; }
    // Copies the oldest rendered frames not read yet into `interleaved`, as many whole frames as fit;
    // returns how many frames it copied. Frames rendered while the ring was full come as silence, as
    // many as were lost, where they were lost (with those rendered until the reader got there).
    std::size_t read(float* interleaved, std::size_t maxFrames);
    // The same, but only frames of one render pass, so that they share its clock: `renderedAt` is set to
    // when the first of them was rendered (the pass's time, plus the frames before them in it at the
    // mix's rate). Untouched when nothing is read. Passes rendered while the reader was more than
    // kMaxStampedPasses passes behind carry no stamp of their own and count as following the last one.
    std::size_t read(float* interleaved, std::size_t maxFrames, std::chrono::steady_clock::time_point& renderedAt);

    static constexpr std::size_t kMaxStampedPasses = 512;

private:
    friend class AudioMixer;
    AudioMixTap(std::shared_ptr<detail::MixerCore> core, int slot, AudioFormat format, std::chrono::steady_clock::time_point madeAt);
    std::size_t readFrames(float* interleaved, std::size_t maxFrames);

    std::shared_ptr<detail::MixerCore> core_;
    int slot_;
    AudioFormat format_;
    // Lost frames taken from the ring and not given yet.
    std::size_t silenceOwed_ = 0;
    // Frames given so far, and the stamp of the pass the next one belongs to.
    uint64_t position_ = 0;
    uint64_t stampFrame_ = 0;
    std::chrono::steady_clock::time_point stampTime_;
};

class AudioMixer {
public:
    static constexpr std::size_t kMaxNodes = 32;
    static constexpr std::size_t kMaxTaps = 4;

    explicit AudioMixer(AudioFormat outputFormat = {});
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    const AudioFormat& outputFormat() const { return outputFormat_; }

    // A node playing buffers of `format` (mono or stereo, any valid rate). Never null; when every slot is
    // taken, or the format is invalid, the node is detached and silent.
    std::unique_ptr<AudioPlayerNode> makePlayerNode(AudioFormat format);
    // A tap holding up to `capacityFrames` frames (at least one render pass's worth; at most ten minutes)
    // that its reader has not read. Never null; when every tap is taken it is detached.
    std::unique_ptr<AudioMixTap> makeTap(std::size_t capacityFrames);

    // Audio thread: writes `frames` interleaved frames of the output format, the sum of every playing
    // node clamped to ±1, and copies them to every tap, stamped with now (or `renderedAt`: a test's own
    // clock). Never allocates, never takes a lock.
    void render(float* interleaved, uint32_t frames) noexcept;
    void render(float* interleaved, uint32_t frames, std::chrono::steady_clock::time_point renderedAt) noexcept;

private:
    AudioFormat outputFormat_;
    std::shared_ptr<detail::MixerCore> core_;
};

}  // namespace plat
