// The mixer's two sides: player nodes, which queue commands from control threads, and the audio
// thread's render, which applies them and sums every slot; one file because both sides share the slots.
#include "Platform/Audio/AudioMixer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace plat {
namespace detail {

// Single-producer single-consumer ring. The producer side is serialised by the control lock.
template <typename T, std::size_t N>
class SpscRing {
    static_assert((N & (N - 1)) == 0, "capacity must be a power of two");

public:
    bool push(const T& item) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) >= N) return false;
        items_[tail & (N - 1)] = item;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    bool pop(T& item) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        item = items_[head & (N - 1)];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }
    // Only while neither side can run.
    void reset() {
        head_.store(0, std::memory_order_relaxed);
        tail_.store(0, std::memory_order_relaxed);
    }

private:
    std::array<T, N> items_{};
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

struct Command {
    enum class Kind : uint8_t { schedule, play, stop };
    Kind kind = Kind::play;
    bool loops = false;
    uint64_t sequence = 0;
    const PcmBuffer* buffer = nullptr;
};

struct Slot {
    // Shared between the two sides.
    std::atomic<bool> attached{false};
    std::atomic<float> volume{1.0f};
    std::atomic<uint64_t> consumedSequence{0};
    SpscRing<Command, 1024> commands;

    // Audio thread only (the control side touches them only while the slot is detached and idle).
    struct Queued {
        const PcmBuffer* buffer = nullptr;
        uint64_t sequence = 0;
        bool loops = false;
    };
    std::array<Queued, AudioPlayerNode::kMaxQueuedBuffers> queue{};
    std::size_t queueHead = 0;
    std::size_t queueCount = 0;
    double position = 0.0;  // frames into the front buffer, at the node's rate
    double step = 1.0;      // node frames per output frame
    bool playing = false;

    // Control side only, under the control lock.
    bool inUse = false;
};

// A ring of interleaved samples: render writes, the tap's reader reads.
struct TapSlot {
    std::atomic<bool> attached{false};
    std::unique_ptr<float[]> ring;  // set on the control side while detached
    std::size_t capacity = 0;       // samples
    std::atomic<std::size_t> written{0};
    std::atomic<std::size_t> read{0};
    // Frames rendered while the ring was full, lost right after what it holds. Render writes nothing
    // more while some are counted, so they stay at that place until the reader reaches it and takes them
    // (as silence); only render raises the count from 0, only the reader sets it back to 0.
    std::atomic<std::size_t> lostFrames{0};
    // When each render pass ran, from its first frame on (lost frames counted): render pushes, the reader
    // takes. A pass that finds them full goes without (the reader is that far behind).
    struct Stamp {
        uint64_t frame = 0;
        int64_t nanoseconds = 0;  // on the steady clock
    };
    std::array<Stamp, AudioMixTap::kMaxStampedPasses> stamps{};
    std::atomic<std::size_t> stampsWritten{0};
    std::atomic<std::size_t> stampsRead{0};
    uint64_t framesFed = 0;  // render only

    // Control side only, under the control lock.
    bool inUse = false;
};

struct MixerCore {
    std::mutex control;
    // Odd while a render pass runs; lets a detaching node wait for the pass that may still read it.
    std::atomic<uint64_t> renderEpoch{0};
    std::array<Slot, AudioMixer::kMaxNodes> slots;
    std::array<TapSlot, AudioMixer::kMaxTaps> taps;
    // Buffers of slots that could not be reclaimed (a render pass that never ended): kept, never freed
    // under the audio thread's feet.
    std::vector<std::shared_ptr<const PcmBuffer>> graveyard;
    std::vector<std::unique_ptr<float[]>> tapGraveyard;

    // After a slot was marked detached: true once no render pass that may have seen it attached still
    // runs. A pass that starts later sees it detached. Passes are short; a device stuck mid-pass is not
    // waited on beyond two seconds.
    bool waitForRenderPass() const {
        const uint64_t epoch = renderEpoch.load(std::memory_order_seq_cst);
        bool idle = (epoch & 1u) == 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!idle && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            idle = renderEpoch.load(std::memory_order_acquire) != epoch;
        }
        return idle;
    }
};

}  // namespace detail

using detail::Command;
using detail::MixerCore;
using detail::Slot;
using detail::TapSlot;

// ---- Player node (control side) ---------------------------------------------------------------------

AudioPlayerNode::AudioPlayerNode(std::shared_ptr<MixerCore> core, int slot, AudioFormat format)
    : core_(std::move(core)), slot_(slot), format_(format) {}

AudioPlayerNode::~AudioPlayerNode() {
    if (slot_ < 0) return;
    std::lock_guard lock(core_->control);
    Slot& slot = core_->slots[static_cast<std::size_t>(slot_)];
    slot.attached.store(false, std::memory_order_seq_cst);
    if (!core_->waitForRenderPass()) {
        for (auto& held : held_) core_->graveyard.push_back(std::move(held.second));
        return;  // the slot stays taken
    }
    slot.commands.reset();
    slot.queueHead = 0;
    slot.queueCount = 0;
    slot.position = 0.0;
    slot.playing = false;
    slot.consumedSequence.store(0, std::memory_order_relaxed);
    slot.inUse = false;
    held_.clear();
}

void AudioPlayerNode::releaseFinishedLocked() {
    const Slot& slot = core_->slots[static_cast<std::size_t>(slot_)];
    const uint64_t consumed = slot.consumedSequence.load(std::memory_order_acquire);
    while (!held_.empty() && held_.front().first <= consumed) held_.pop_front();
}

bool AudioPlayerNode::scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer, bool loops) {
    if (slot_ < 0 || !buffer || buffer->format() != format_) return false;
    std::lock_guard lock(core_->control);
    releaseFinishedLocked();
    if (held_.size() >= kMaxQueuedBuffers) return false;
    Slot& slot = core_->slots[static_cast<std::size_t>(slot_)];
    Command command{Command::Kind::schedule, loops, lastSequence_ + 1, buffer.get()};
    if (!slot.commands.push(command)) return false;
    lastSequence_ += 1;
    held_.emplace_back(lastSequence_, std::move(buffer));
    return true;
}

void AudioPlayerNode::play() {
    if (slot_ < 0) return;
    std::lock_guard lock(core_->control);
    releaseFinishedLocked();
    if (core_->slots[static_cast<std::size_t>(slot_)].commands.push(Command{Command::Kind::play, false, 0, nullptr})) {
        playing_ = true;
    }
}

void AudioPlayerNode::stop() {
    if (slot_ < 0) return;
    std::lock_guard lock(core_->control);
    Slot& slot = core_->slots[static_cast<std::size_t>(slot_)];
    if (slot.commands.push(Command{Command::Kind::stop, false, lastSequence_, nullptr})) {
        playing_ = false;
        stoppedThrough_ = lastSequence_;  // gone for the caller now, freed once the audio thread has seen it
    }
    releaseFinishedLocked();
}

bool AudioPlayerNode::isPlaying() const {
    if (slot_ < 0) return false;
    std::lock_guard lock(core_->control);
    return playing_;
}

void AudioPlayerNode::setVolume(float volume) {
    if (!(volume >= 0.0f)) volume = 0.0f;  // NaN too
    volume = std::min(volume, 1.0f);
    std::lock_guard lock(core_->control);
    volume_ = volume;
    if (slot_ >= 0) core_->slots[static_cast<std::size_t>(slot_)].volume.store(volume, std::memory_order_relaxed);
}

float AudioPlayerNode::volume() const {
    std::lock_guard lock(core_->control);
    return volume_;
}

std::size_t AudioPlayerNode::pendingBufferCount() const {
    if (slot_ < 0) return 0;
    std::lock_guard lock(core_->control);
    const uint64_t consumed = std::max(
        stoppedThrough_, core_->slots[static_cast<std::size_t>(slot_)].consumedSequence.load(std::memory_order_acquire));
    return static_cast<std::size_t>(lastSequence_ - std::min(consumed, lastSequence_));
}

// ---- Tap (reader side) ------------------------------------------------------------------------------

AudioMixTap::AudioMixTap(std::shared_ptr<MixerCore> core, int slot, AudioFormat format, std::chrono::steady_clock::time_point madeAt)
    : core_(std::move(core)), slot_(slot), format_(format), stampTime_(madeAt) {}

AudioMixTap::~AudioMixTap() {
    if (slot_ < 0) return;
    std::lock_guard lock(core_->control);
    TapSlot& tap = core_->taps[static_cast<std::size_t>(slot_)];
    tap.attached.store(false, std::memory_order_seq_cst);
    if (!core_->waitForRenderPass()) {
        core_->tapGraveyard.push_back(std::move(tap.ring));  // the stuck pass may still write into it
        return;                                              // the slot stays taken
    }
    tap.ring.reset();
    tap.capacity = 0;
    tap.inUse = false;
}

std::size_t AudioMixTap::read(float* interleaved, std::size_t maxFrames) {
    std::size_t frames = 0;
    std::chrono::steady_clock::time_point renderedAt;
    for (std::size_t n; frames < maxFrames && (n = read(interleaved + frames * format_.channelCount, maxFrames - frames, renderedAt)) > 0;) {
        frames += n;
    }
    return frames;
}

std::size_t AudioMixTap::read(float* interleaved, std::size_t maxFrames, std::chrono::steady_clock::time_point& renderedAt) {
    if (slot_ < 0 || maxFrames == 0) return 0;
    TapSlot& tap = core_->taps[static_cast<std::size_t>(slot_)];
    // The stamps up to the next frame: the last of them is its pass's; the one after it ends the run.
    std::size_t taken = tap.stampsRead.load(std::memory_order_relaxed);
    const std::size_t stamped = tap.stampsWritten.load(std::memory_order_acquire);
    std::optional<uint64_t> nextPass;
    for (; taken != stamped; ++taken) {
        const TapSlot::Stamp& stamp = tap.stamps[taken % tap.stamps.size()];
        if (stamp.frame > position_) {
            nextPass = stamp.frame;
            break;
        }
        stampFrame_ = stamp.frame;
        stampTime_ = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(stamp.nanoseconds));
    }
    tap.stampsRead.store(taken, std::memory_order_release);
    const std::size_t frames = readFrames(interleaved, nextPass ? std::min<uint64_t>(maxFrames, *nextPass - position_) : maxFrames);
    if (frames == 0) return 0;
    renderedAt = stampTime_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(double(position_ - stampFrame_) / format_.sampleRate));
    position_ += frames;
    return frames;
}

std::size_t AudioMixTap::readFrames(float* interleaved, std::size_t maxFrames) {
    TapSlot& tap = core_->taps[static_cast<std::size_t>(slot_)];
    const std::size_t channels = format_.channelCount;
    std::size_t frames = std::min(silenceOwed_, maxFrames);
    std::fill_n(interleaved, frames * channels, 0.0f);
    silenceOwed_ -= frames;
    if (silenceOwed_ > 0) return frames;
    // A loss seen before the ring's end is read sits at that end: render has written nothing since.
    const bool lost = tap.lostFrames.load(std::memory_order_acquire) > 0;
    const std::size_t done = tap.read.load(std::memory_order_relaxed);
    const std::size_t available = tap.written.load(std::memory_order_acquire) - done;
    const std::size_t samples = std::min(available, (maxFrames - frames) * channels) / channels * channels;
    const std::size_t at = done % tap.capacity;
    const std::size_t first = std::min(samples, tap.capacity - at);
    float* out = interleaved + frames * channels;
    std::copy_n(tap.ring.get() + at, first, out);
    std::copy_n(tap.ring.get(), samples - first, out + first);
    tap.read.store(done + samples, std::memory_order_release);
    frames += samples / channels;
    if (lost && samples == available) {
        // Read up to the loss: it is taken whole, so render writes again at once, and given as silence.
        silenceOwed_ = tap.lostFrames.exchange(0, std::memory_order_acq_rel);
        const std::size_t silent = std::min(silenceOwed_, maxFrames - frames);
        std::fill_n(interleaved + frames * channels, silent * channels, 0.0f);
        silenceOwed_ -= silent;
        frames += silent;
    }
    return frames;
}

// ---- Mixer ------------------------------------------------------------------------------------------

AudioMixer::AudioMixer(AudioFormat outputFormat)
    : outputFormat_(outputFormat.isValid() ? outputFormat : AudioFormat{}), core_(std::make_shared<MixerCore>()) {}

AudioMixer::~AudioMixer() = default;

std::unique_ptr<AudioPlayerNode> AudioMixer::makePlayerNode(AudioFormat format) {
    std::lock_guard lock(core_->control);
    int found = -1;
    if (format.isValid()) {
        for (std::size_t i = 0; i < core_->slots.size(); ++i) {
            if (!core_->slots[i].inUse) {
                found = static_cast<int>(i);
                break;
            }
        }
    }
    if (found >= 0) {
        Slot& slot = core_->slots[static_cast<std::size_t>(found)];
        slot.inUse = true;
        slot.commands.reset();
        slot.queueHead = 0;
        slot.queueCount = 0;
        slot.position = 0.0;
        slot.playing = false;
        slot.step = format.sampleRate / outputFormat_.sampleRate;
        slot.volume.store(1.0f, std::memory_order_relaxed);
        slot.consumedSequence.store(0, std::memory_order_relaxed);
        slot.attached.store(true, std::memory_order_seq_cst);
    }
    return std::unique_ptr<AudioPlayerNode>(new AudioPlayerNode(core_, found, format));
}

std::unique_ptr<AudioMixTap> AudioMixer::makeTap(std::size_t capacityFrames) {
    const std::size_t channels = outputFormat_.channelCount;
    capacityFrames = std::clamp<std::size_t>(capacityFrames, 4096, PcmBuffer::kMaxFrameCapacity);
    std::lock_guard lock(core_->control);
    for (std::size_t i = 0; i < core_->taps.size(); ++i) {
        TapSlot& tap = core_->taps[i];
        if (tap.inUse) continue;
        tap.inUse = true;
        tap.capacity = capacityFrames * channels;
        tap.ring = std::make_unique<float[]>(tap.capacity);
        tap.written.store(0, std::memory_order_relaxed);
        tap.read.store(0, std::memory_order_relaxed);
        tap.lostFrames.store(0, std::memory_order_relaxed);
        tap.stampsWritten.store(0, std::memory_order_relaxed);
        tap.stampsRead.store(0, std::memory_order_relaxed);
        tap.framesFed = 0;
        tap.attached.store(true, std::memory_order_seq_cst);
        return std::unique_ptr<AudioMixTap>(new AudioMixTap(core_, static_cast<int>(i), outputFormat_, std::chrono::steady_clock::now()));
    }
    return std::unique_ptr<AudioMixTap>(new AudioMixTap(core_, -1, outputFormat_, std::chrono::steady_clock::now()));
}

namespace {

// Copies what fits of the rendered block into the tap's ring; the rest is counted as lost, and so is
// every block after it until the reader has taken the loss (which keeps the loss at its place).
void feedTap(TapSlot& tap, const float* interleaved, std::size_t samples, std::size_t channels, int64_t nanoseconds) {
    // The stamp goes out before the frames: a reader that sees them sees when they were rendered.
    const std::size_t stamped = tap.stampsWritten.load(std::memory_order_relaxed);
    if (stamped - tap.stampsRead.load(std::memory_order_acquire) < tap.stamps.size()) {
        tap.stamps[stamped % tap.stamps.size()] = TapSlot::Stamp{tap.framesFed, nanoseconds};
        tap.stampsWritten.store(stamped + 1, std::memory_order_release);
    }
    tap.framesFed += samples / channels;
    std::size_t lost = tap.lostFrames.load(std::memory_order_acquire);
    while (lost > 0) {
        if (tap.lostFrames.compare_exchange_weak(lost, lost + samples / channels, std::memory_order_acq_rel)) return;
    }
    const std::size_t written = tap.written.load(std::memory_order_relaxed);
    const std::size_t room = tap.capacity - (written - tap.read.load(std::memory_order_acquire));
    const std::size_t count = std::min(samples, room) / channels * channels;
    const std::size_t at = written % tap.capacity;
    const std::size_t first = std::min(count, tap.capacity - at);
    std::copy_n(interleaved, first, tap.ring.get() + at);
    std::copy_n(interleaved + first, count - first, tap.ring.get());
    tap.written.store(written + count, std::memory_order_release);
    if (count < samples) tap.lostFrames.store((samples - count) / channels, std::memory_order_release);
}

// Pops the front buffer as finished and tells the control side it may free it.
inline void finishFront(Slot& slot) {
    const Slot::Queued& front = slot.queue[slot.queueHead];
    slot.consumedSequence.store(front.sequence, std::memory_order_release);
    slot.queueHead = (slot.queueHead + 1) % slot.queue.size();
    slot.queueCount -= 1;
}

void applyCommands(Slot& slot) {
    Command command;
    while (slot.commands.pop(command)) {
        switch (command.kind) {
            case Command::Kind::schedule:
                // The control side never has more than the queue holds outstanding.
                if (slot.queueCount < slot.queue.size()) {
                    const std::size_t at = (slot.queueHead + slot.queueCount) % slot.queue.size();
                    slot.queue[at] = Slot::Queued{command.buffer, command.sequence, command.loops};
                    slot.queueCount += 1;
                } else {
                    slot.consumedSequence.store(command.sequence, std::memory_order_release);
                }
                break;
            case Command::Kind::play:
                slot.playing = true;
                break;
            case Command::Kind::stop:
                slot.queueHead = 0;
                slot.queueCount = 0;
                slot.position = 0.0;
                slot.playing = false;
                if (command.sequence > slot.consumedSequence.load(std::memory_order_relaxed)) {
                    slot.consumedSequence.store(command.sequence, std::memory_order_release);
                }
                break;
        }
    }
}

// Adds the node's output into `out` until the frames or the queue run out.
void mixSlot(Slot& slot, float* out, uint32_t frames, uint32_t outChannels) {
    const float gain = slot.volume.load(std::memory_order_relaxed);
    uint32_t done = 0;
    while (done < frames && slot.queueCount > 0) {
        const Slot::Queued& front = slot.queue[slot.queueHead];
        const PcmBuffer& buffer = *front.buffer;
        const uint32_t length = buffer.frameLength();
        if (length == 0) {
            if (front.loops) return;  // an empty loop plays silence until stopped
            finishFront(slot);
            slot.position = 0.0;
            continue;
        }
        const float* left = buffer.channelData(0);
        const float* right = buffer.format().channelCount > 1 ? buffer.channelData(1) : left;
        const double step = slot.step;
        double position = slot.position;
        if (step == 1.0) {
            // Same rate: whole frames, no interpolation.
            auto index = static_cast<uint32_t>(position);
            const uint32_t count = std::min(frames - done, length - index);
            float* o = out + static_cast<std::size_t>(done) * outChannels;
            if (outChannels == 2) {
                for (uint32_t i = 0; i < count; ++i) {
                    o[2 * i] += gain * left[index + i];
                    o[2 * i + 1] += gain * right[index + i];
                }
            } else {
                for (uint32_t i = 0; i < count; ++i) o[i] += gain * 0.5f * (left[index + i] + right[index + i]);
            }
            done += count;
            index += count;
            position = static_cast<double>(index);
        } else {
            while (done < frames && position < static_cast<double>(length)) {
                const auto index = static_cast<uint32_t>(position);
                const auto frac = static_cast<float>(position - static_cast<double>(index));
                const uint32_t next = index + 1 < length ? index + 1 : (front.loops ? 0 : index);
                const float l = left[index] + (left[next] - left[index]) * frac;
                const float r = right[index] + (right[next] - right[index]) * frac;
                float* o = out + static_cast<std::size_t>(done) * outChannels;
                if (outChannels == 2) {
                    o[0] += gain * l;
                    o[1] += gain * r;
                } else {
                    o[0] += gain * 0.5f * (l + r);
                }
                position += step;
                done += 1;
            }
        }
        if (position >= static_cast<double>(length)) {
            position -= static_cast<double>(length);
            if (!front.loops) {
                finishFront(slot);
                // The remainder carries into the next buffer only while it is within it.
                if (slot.queueCount > 0 && position >= static_cast<double>(slot.queue[slot.queueHead].buffer->frameLength())) {
                    position = 0.0;
                }
            } else if (position >= static_cast<double>(length)) {
                position = 0.0;
            }
        }
        slot.position = position;
    }
}

}  // namespace

void AudioMixer::render(float* interleaved, uint32_t frames) noexcept { render(interleaved, frames, std::chrono::steady_clock::now()); }

void AudioMixer::render(float* interleaved, uint32_t frames, std::chrono::steady_clock::time_point renderedAt) noexcept {
    MixerCore& core = *core_;
    const int64_t nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(renderedAt.time_since_epoch()).count();
    core.renderEpoch.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t channels = outputFormat_.channelCount;
    std::fill(interleaved, interleaved + static_cast<std::size_t>(frames) * channels, 0.0f);
    for (Slot& slot : core.slots) {
        if (!slot.attached.load(std::memory_order_seq_cst)) continue;
        applyCommands(slot);
        if (slot.playing) mixSlot(slot, interleaved, frames, channels);
    }
    for (std::size_t i = 0, n = static_cast<std::size_t>(frames) * channels; i < n; ++i) {
        const float v = interleaved[i];
        interleaved[i] = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : (v == v ? v : 0.0f));  // NaN plays as silence
    }
    for (TapSlot& tap : core.taps) {
        if (tap.attached.load(std::memory_order_seq_cst)) feedTap(tap, interleaved, static_cast<std::size_t>(frames) * channels, channels, nanoseconds);
    }
    core.renderEpoch.fetch_add(1, std::memory_order_seq_cst);
}

}  // namespace plat
