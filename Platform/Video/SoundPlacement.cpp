#include "Platform/Video/SoundPlacement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace plat {

SoundPlacement::SoundPlacement(double sampleRate, size_t channels) : rate_(sampleRate), channels_(channels), last_(channels, 0.0f) {}

void SoundPlacement::place(std::span<const float> interleaved, double renderedAt, const Sink& sink) {
    const auto frames = static_cast<int64_t>(interleaved.size() / channels_);
    if (frames == 0) return;
    held_.push_back(Held{std::vector<float>(interleaved.begin(), interleaved.begin() + frames * int64_t(channels_)), sourceFrames_,
                         renderedAt * rate_ - double(sourceFrames_)});
    sourceFrames_ += frames;
    // The oldest is laid once the look-ahead after it has come.
    while (!held_.empty() && double(held_.back().first - held_.front().first) >= kLookAheadSeconds * rate_) layOldest(sink);
}

double SoundPlacement::heardUntil() const {
    if (held_.empty()) return end();
    const Held& newest = held_.back();
    return (newest.offset + double(newest.first) + double(newest.sound.size() / channels_)) / rate_;
}

void SoundPlacement::endAt(double time) {
    const int64_t end = std::llround(time * rate_);
    end_ = end_ ? std::min(*end_, end) : end;
}

void SoundPlacement::fillUntil(double time, const Sink& sink, bool endsThere) {
    // At a stop, what the source rendered ahead of it (a device renders a block before it plays) is left out.
    const int64_t end = std::min<int64_t>(std::llround(time * rate_), end_.value_or(INT64_MAX));
    while (!held_.empty()) layOldest(sink, endsThere ? std::optional<int64_t>(end) : std::nullopt);
    const int64_t missing = end - frames_;
    if (missing <= 0) return;
    frames_ += missing;
    continuous_ = false;
    sink(missing, {});
}

void SoundPlacement::layOldest(const Sink& sink, std::optional<int64_t> until) {
    // Nothing past the track's end, nor past `until`.
    const int64_t end = std::min(until.value_or(INT64_MAX), end_.value_or(INT64_MAX));
    Held stretch = std::move(held_.front());
    held_.pop_front();
    // The earliest rendering time the stretches of the look-ahead give it: one that was only late takes
    // its place from those on time after it.
    double offset = stretch.offset;
    for (const Held& later : held_) {
        if (double(later.first - stretch.first) >= kLookAheadSeconds * rate_) break;
        offset = std::min(offset, later.offset);
    }
    std::span<const float> sound = stretch.sound;
    const size_t frames = sound.size() / channels_;
    // Where its first frame would land, against where its time puts it.
    const double lag = offset + double(stretch.first) - (double(frames_) - position_);
    out_.clear();
    if (!continuous_ || std::abs(lag) > kGapSeconds * rate_) {
        int64_t silence = 0;
        if (lag > 0) {
            // Silence up to the stretch, none of it past the end.
            silence = std::min<int64_t>(std::llround(lag), std::max<int64_t>(0, end - frames_));
            frames_ += silence;
        } else {
            const auto surplus = static_cast<size_t>(std::llround(-lag));
            if (surplus >= frames) return;  // all of it before the track's end: the next one is laid exactly too
            sound = sound.subspan(surplus * channels_);
        }
        continuous_ = true;
        lag_ = 0;
        position_ = 0;
        resample(sound, 1.0, out_);
        cutAt(end);
        sink(silence, out_);
        return;
    }
    lag_ += (lag - lag_) * std::min(1.0, double(frames) / (rate_ * kSmoothingSeconds));
    // Behind the clock: more output frames than input ones, so each steps less than a frame.
    const double step = 1.0 - std::clamp(lag_ / (rate_ * kSteeringSeconds), -kMaxStretch, kMaxStretch);
    resample(sound, step, out_);
    cutAt(end);
    sink(0, out_);
}

void SoundPlacement::cutAt(int64_t end) {
    if (frames_ <= end) return;
    const auto surplus = static_cast<size_t>(std::min<int64_t>(frames_ - end, int64_t(out_.size() / channels_)));
    out_.resize(out_.size() - surplus * channels_);
    frames_ -= int64_t(surplus);
}

void SoundPlacement::resample(std::span<const float> interleaved, double step, std::vector<float>& out) {
    const size_t frames = interleaved.size() / channels_;
    const double lastIndex = double(frames - 1);
    while (position_ <= lastIndex) {
        const double whole = std::floor(position_);
        const auto fraction = static_cast<float>(position_ - whole);
        const float* a = whole < 0 ? last_.data() : interleaved.data() + size_t(whole) * channels_;
        const float* b = interleaved.data() + size_t(whole + 1) * channels_;
        for (size_t c = 0; c < channels_; ++c) out.push_back(fraction == 0.0f ? a[c] : a[c] + (b[c] - a[c]) * fraction);
        position_ += step;
        ++frames_;
    }
    position_ -= double(frames);
    std::copy_n(interleaved.data() + (frames - 1) * channels_, channels_, last_.begin());
}

}  // namespace plat
