/*
 * Checks how player input is squeezed into small integers and how a clip of such frames is packed
 * into bytes and read back. A clip is a 20-byte little-endian header (a 4-byte tag, an 8-byte
 * number and two 4-byte counts), then 8 bytes per frame and 4 per bookmark. The title is not in
 * the bytes, so the decoder takes it from its caller. Decoding has to hold the counts against the
 * real length before it trusts them.
 */
#include "DrumveilCreatorStudio/GameFeel/KivViralStreamerTheatreAndHapticsV1250.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

namespace {

TEST(ReplayFrame, QuantisesRoundsHalfAwayFromZeroAndClamps) {
    struct Case { float fwd, strafe, yaw; int forwardQ, strafeQ, yawQ; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Movement is scaled by 100 and yaw by 1000. So 0.0125 becomes 12.5 and rounds to 13, -0.005
    // becomes -0.5 and rounds to -1, and yaw 40 becomes 40000 and stops at 32767. NaN has no
    // nearest value and gives 0, while infinities go to the end of the range.
    const Case cases[] = {
        {0.5f, -1.0f, 0.0125f, 50, -100, 13},
        {2.0f, 0.0f, 40.0f, 127, 0, 32767},
        {-2.0f, 0.0f, -40.0f, -128, 0, -32768},
        {0.005f, -0.005f, -0.0125f, 1, -1, -13},
        {1.27f, -1.28f, 32.767f, 127, -128, 32767},
        {nan, inf, -inf, 0, 127, -32768},
    };
    for (const auto& c : cases) {
        const KivReplayInputFrameV1250 f(16, c.fwd, c.strafe, c.yaw, 3);
        EXPECT_EQ(f.dtMs, 16);
        EXPECT_EQ(f.moveForwardQ, c.forwardQ) << c.fwd;
        EXPECT_EQ(f.moveStrafeQ, c.strafeQ) << c.strafe;
        EXPECT_EQ(f.yawDeltaQ, c.yawQ) << c.yaw;
        EXPECT_EQ(f.actionMask, 3);
        EXPECT_EQ(f.pad, 0);
    }
}

}  // namespace

namespace {

using Clip = KivDeterministicReplayClipV1250;

std::vector<uint8_t> hexBytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

TEST(ReplayClip, EncodesTheExactCompactBytes) {
    Clip empty{7, "empty", {}, {}};
    EXPECT_EQ(empty.encodeCompactBinary(),
              hexBytes({'P', 'R', 'V', 'D', 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    KivReplayInputFrameV1250 odd(0xBEEF, -0.01f, 1.0f, -0.0125f, 0x81);
    odd.pad = 9;  // written as held
    // Bookmarks are written as unsigned 32-bit values, so -5 is raised to 0 and 5000000000 is
    // lowered to 4294967295.
    Clip clip{0x0102030405060708ULL, "t", {KivReplayInputFrameV1250(16, 0.5f, -1.0f, 0.0125f, 3), odd}, {-5, 4, 5000000000}};
    const auto bytes = clip.encodeCompactBinary();
    EXPECT_EQ(bytes, hexBytes({'P', 'R', 'V', 'D', 8, 7, 6, 5, 4, 3, 2, 1, 2, 0, 0, 0, 3, 0, 0, 0,
                               16, 0, 50, 0x9C, 13, 0, 3, 0,
                               0xEF, 0xBE, 0xFF, 100, 0xF3, 0xFF, 0x81, 9,
                               0, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(ReplayClip, ReadsBackInsideGuardBytesAndIgnoresATail) {
    Clip clip{42, "x", {}, {0, 4, 4294967295LL}};
    for (int i = 0; i < 3; ++i) clip.frames.emplace_back(static_cast<uint16_t>(16 + i), 0.1f * i, -0.2f * i, 0.3f * i, static_cast<uint8_t>(i));
    const auto bytes = clip.encodeCompactBinary();
    ASSERT_EQ(bytes.size(), 20u + 24u + 12u);

    // Different fill on each side makes a read outside the span show up as wrong values; 0xA5 lies
    // before it and 0x5A after.
    std::vector<uint8_t> guarded(16, 0xA5);
    guarded.insert(guarded.end(), bytes.begin(), bytes.end());
    guarded.insert(guarded.end(), 16, 0x5A);
    const std::span<const uint8_t> exact(guarded.data() + 16, bytes.size());
    EXPECT_EQ(Clip::decodeCompactBinary(exact, "x"), clip);
    // Trailing bytes after the promised body are ignored.
    EXPECT_EQ(Clip::decodeCompactBinary(std::span<const uint8_t>(guarded.data() + 16, bytes.size() + 16), "x"), clip);
    EXPECT_TRUE(std::all_of(guarded.begin(), guarded.begin() + 16, [](uint8_t b) { return b == 0xA5; }));

    // Pads are read as 0 and the caller's title is taken.
    auto padded = bytes;
    // The 20-byte header is followed by the first frame, whose last byte, at offset 7, is the pad.
    padded[20 + 7] = 0xEE;
    const auto read = Clip::decodeCompactBinary(padded, "other");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->frames[0].pad, 0);
    EXPECT_EQ(read->title, "other");
}

TEST(ReplayClip, RejectsTruncatedAndCorruptClips) {
    Clip clip{9, "x", {KivReplayInputFrameV1250(16, 0, 0, 0, 1), KivReplayInputFrameV1250(16, 0, 0, 0, 2)}, {1}};
    const auto bytes = clip.encodeCompactBinary();
    // Every truncation, each in its own exact-size allocation so an over-read cannot go unnoticed.
    for (size_t n = 0; n < bytes.size(); ++n) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(Clip::decodeCompactBinary(cut, "x")) << n;
    }
    struct Corruption { size_t offset; uint8_t value; };
    // The clip has 2 frames and 1 bookmark, 40 bytes in all. With 0x80 at offset 15 the frame
    // count is 0x80000002, and eight times that wraps to 16 in 32 bits, just the size of the two
    // real frames, so the length has to be worked out in 64 bits.
    const Corruption corruptions[] = {
        {0, 'D'},      // wrong tag
        {3, 'P'},      // wrong tag
        {12, 0xFF},    // frame count beyond the data
        {15, 0x80},    // huge frame count: must not allocate for it
        {16, 2},       // bookmark count beyond the data
        {19, 0xFF},
    };
    for (const auto& c : corruptions) {
        auto bad = bytes;
        bad[c.offset] = c.value;
        EXPECT_FALSE(Clip::decodeCompactBinary(bad, "x")) << c.offset;
    }
    std::vector<uint8_t> maxCounts = bytes;
    // Here a 32-bit total would wrap to 20 - 8 - 4 = 8 bytes and seem to fit.
    for (size_t i = 12; i < 20; ++i) maxCounts[i] = 0xFF;
    EXPECT_FALSE(Clip::decodeCompactBinary(maxCounts, "x"));
}

}  // namespace
