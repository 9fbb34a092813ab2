// A sound source's stretches laid on a recording's clock: a counting ramp as the source, so that every
// frame of the track says which source frame it came from, and the track read back against the clock.
#include "Platform/Video/SoundPlacement.hpp"

#include <cstdio>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace soundplacementtests {
namespace {

constexpr double kRate = 44100;
// One AAC frame at 44.1 kHz: how far a sound may be from its time in the track.
constexpr double kAacFrame = 1024 / kRate;

// A source whose clock runs `speed` times as fast as the recording's: it renders `block` frames at a time,
// stamped with the recording's time (plus up to `jitter` seconds late), and stops rendering for the
// stalls given (the device stalled, the process was stopped). The source's frames count up from 1.
// (Ten minutes are counted at 8 kHz, where a float still counts every frame.)
struct Source {
    double rate = kRate;
    double speed = 1.0;
    size_t block = 1024;
    double jitter = 0;
    struct Stall {
        double at, length;
    };
    std::vector<Stall> stalls;
};

struct Laid {
    std::vector<float> track;  // the source frame each track frame holds; 0 for silence
    double largestStep = 1;    // of source frames between neighbouring track frames, outside gaps
    double smallestStep = 1;
};

// Runs the source for `seconds` of the recording's clock and lays it, ending with a fill to the stop.
Laid lay(const Source& source, double seconds) {
    const double kRate = source.rate;
    plat::SoundPlacement placement(kRate, 1);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> late(0, source.jitter);
    Laid laid;
    std::vector<float> block(source.block);
    const auto sink = [&](int64_t silence, std::span<const float> out) {
        laid.track.insert(laid.track.end(), size_t(silence), 0.0f);
        laid.track.insert(laid.track.end(), out.begin(), out.end());
        // Across the stretch (a float counts in steps of up to half a frame here).
        if (out.size() >= 200) {
            const double step = double(out.back() - out.front()) / double(out.size() - 1);
            laid.largestStep = std::max(laid.largestStep, step);
            laid.smallestStep = std::min(laid.smallestStep, step);
        }
    };
    double clock = 0, rendered = 0;
    size_t stall = 0;
    while (clock < seconds) {
        if (stall < source.stalls.size() && clock >= source.stalls[stall].at) clock += source.stalls[stall++].length;
        for (size_t i = 0; i < block.size(); ++i) block[i] = float(rendered + double(i) + 1);
        placement.place(block, clock + late(random), sink);
        rendered += double(block.size());
        clock += double(block.size()) / (kRate * source.speed);
    }
    placement.fillUntil(clock, sink, true);
    EXPECT_EQ(placement.frames(), int64_t(laid.track.size()));
    return laid;
}

// Where in the track (seconds) a source frame is heard: the first track frame that has reached it. The
// track's running maximum rises with the source and steps over silence (0), so it can be searched.
std::optional<double> heardAt(const std::vector<float>& reached, double sourceFrame, double rate) {
    const auto found = std::lower_bound(reached.begin(), reached.end(), float(sourceFrame));
    if (found == reached.end()) return std::nullopt;
    return double(found - reached.begin()) / rate;
}

// After stalls of 2 and 6 s (silence in their place) and with a source clock 0.5 % slow or fast for ten
// minutes, every sound is at its time within an AAC frame and the track ends at the stop; the source
// played no more than 1 % fast or slow to get there.
TEST(SoundPlacement, KeepsTheClockThroughStallsAndDrift) {
    struct Case {
        const char* name;
        Source source;
        double seconds;
    };
    const Case cases[] = {
        {"stalls of 2 and 6 s", {.stalls = {{20, 2}, {40, 6}}}, 60},
        {"stalls with a device's jitter", {.block = 512, .jitter = 0.005, .stalls = {{20, 2}, {40, 6}}}, 60},
        {"a clock 0.5 % slow for 10 minutes", {.rate = 8000, .speed = 0.995, .block = 256, .stalls = {}}, 600},
        {"a clock 0.5 % fast for 10 minutes", {.rate = 8000, .speed = 1.005, .block = 256, .stalls = {}}, 600},
        {"0.5 % slow, uneven blocks and jitter", {.rate = 8000, .speed = 0.995, .block = 80, .jitter = 0.01, .stalls = {}}, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double rate = c.source.rate;
        const Laid laid = lay(c.source, c.seconds);
        std::vector<float> reached(laid.track.size());
        for (size_t i = 0; i < reached.size(); ++i) reached[i] = std::max(laid.track[i], i > 0 ? reached[i - 1] : 0.0f);
        // Ends at the stop (the source's last block may reach past it).
        EXPECT_NEAR(double(laid.track.size()) / rate, c.seconds, double(c.source.block) / rate + kAacFrame);
        // Sampled once a second of the source: where it should be heard against where it is.
        double worst = 0;
        for (double t = 0.5; t < c.seconds - 1; t += 1.0) {
            // The source's frame rendered at clock time t, through the stalls before it.
            double sourceTime = t, stalled = 0;
            for (const auto& stall : c.source.stalls) {
                if (t >= stall.at + stall.length) stalled += stall.length;
                if (t >= stall.at && t < stall.at + stall.length) sourceTime = -1;
            }
            if (sourceTime < 0) {
                const auto at = size_t(t * rate);
                EXPECT_EQ(laid.track.at(at), 0.0f) << "a stall is silent at " << t;
                continue;
            }
            const double frame = std::floor((t - stalled) * rate * c.source.speed);
            const auto heard = heardAt(reached, frame + 1, rate);
            ASSERT_TRUE(heard) << t;
            worst = std::max(worst, std::abs(*heard - t));
        }
        std::printf("%s: worst placement %.1f ms\n", c.name, worst * 1000);
        EXPECT_LT(worst, kAacFrame);
        EXPECT_LE(laid.largestStep, 1.0 + plat::SoundPlacement::kMaxStretch + 0.005);
        EXPECT_GE(laid.smallestStep, 1.0 - plat::SoundPlacement::kMaxStretch - 0.005);
    }
}

// A source far ahead of the clock (a burst rendered at once) loses what falls before the track's end, and
// one far behind it starts after silence: each is then exactly where its time says.
TEST(SoundPlacement, PlacesExactlyAfterAJump) {
    plat::SoundPlacement placement(kRate, 2);
    int64_t silence = 0;
    size_t sound = 0;
    const auto sink = [&](int64_t silent, std::span<const float> out) {
        silence += silent;
        sound += out.size();
    };
    const std::vector<float> second(size_t(kRate) * 2, 0.5f);
    const auto lay = [&](double at) {
        silence = 0;
        sound = 0;
        placement.place(second, at, sink);
        placement.fillUntil(at + 1.0, sink, true);  // lays what it holds, up to the stretch's end
    };
    lay(0.25);  // the first stretch at its time
    EXPECT_EQ(silence, int64_t(kRate / 4));
    EXPECT_EQ(sound, second.size());
    lay(1.0);  // a quarter of a second ahead: that much is cut
    EXPECT_EQ(silence, 0);
    EXPECT_EQ(sound, second.size() * 3 / 4);
    EXPECT_DOUBLE_EQ(placement.end(), 2.0);
    lay(0.5);  // all of it before the end: nothing
    EXPECT_EQ(sound, 0u);
    silence = 0;
    placement.fillUntil(1.5, sink);
    EXPECT_EQ(silence, 0);
    placement.fillUntil(3.0, sink);
    EXPECT_EQ(silence, int64_t(kRate));
}

// A stop ends the track at its time: neither the silence of a gap before a stretch rendered after it nor
// what was rendered after it passes it, whether the stop is known before that sound comes (a worker that
// is behind learns of the stop first) or only when the track is filled up to it.
TEST(SoundPlacement, NothingIsLaidPastAStop) {
    constexpr double kStop = 1.2;
    const std::vector<float> second(size_t(kRate), 0.5f);
    struct Case {
        const char* name;
        bool knownFirst;             // endAt() before the sound comes
        std::vector<double> starts;  // of seconds of sound
    };
    const Case cases[] = {
        {"a gap's silence up to a stretch rendered after the stop", false, {0.0, kStop + 0.01}},
        {"sound rendered on after the stop, the stop known first", true, {0.0, 1.0, 2.0}},
        {"a gap's silence past the stop, the stop known first", true, {0.0, kStop + 0.3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::SoundPlacement placement(kRate, 1);
        int64_t laid = 0;
        const auto sink = [&](int64_t silence, std::span<const float> out) { laid += silence + int64_t(out.size()); };
        if (c.knownFirst) placement.endAt(kStop);
        for (const double start : c.starts) placement.place(second, start, sink);
        if (c.knownFirst) placement.fillUntil(c.starts.back() + 1.0, sink);  // as a stalled mix is filled
        placement.fillUntil(kStop, sink, true);
        EXPECT_EQ(laid, std::llround(kStop * kRate));
        EXPECT_DOUBLE_EQ(placement.end(), std::llround(kStop * kRate) / kRate);
    }
}

// A device that renders late now and then (a thread woken late, two blocks pulled at once) is not a
// stall: nothing is cut or filled, and the sound plays on at its pace.
TEST(SoundPlacement, ADeviceLateNowAndThenIsNoStall) {
    plat::SoundPlacement placement(kRate, 1);
    int64_t silence = 0, frames = 0;
    const auto sink = [&](int64_t silent, std::span<const float> out) {
        silence += silent;
        frames += int64_t(out.size());
    };
    const std::vector<float> block(1024, 0.5f);
    for (int i = 0; i < 2000; ++i) {
        const double due = i * 1024 / kRate;
        // Every 50th block 60 ms late, and the one after it pulled at once after it.
        const double late = i % 50 == 1 ? 0.06 : (i % 50 == 2 ? 0.06 - 1024 / kRate : 0.0);
        placement.place(block, due + late, sink);
    }
    EXPECT_EQ(silence, 0);
    placement.fillUntil(2000 * 1024 / kRate, sink, true);  // lays what it holds
    EXPECT_LE(silence, 2);
    EXPECT_NEAR(double(frames), 2000 * 1024, 2);
}

}  // namespace
}  // namespace soundplacementtests
