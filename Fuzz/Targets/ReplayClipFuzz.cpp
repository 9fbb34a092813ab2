// The replay clip reader: a clip it gives holds what its header promised and survives its writer.

#include "FuzzTarget.hpp"

#include "DrumveilCreatorStudio/GameFeel/KivViralStreamerTheatreAndHapticsV1250.hpp"

// Each input is decoded, measured against its own length, then encoded and decoded once more for
// comparison. Both reads pass the same second argument, so it cannot make the two results differ.
// The seeds come from the clip's own encoder, which gives mutation complete clips to start from.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Clip = KivDeterministicReplayClipV1250;
    const auto clip = Clip::decodeCompactBinary({data, size}, "fuzz");
    if (!clip) return 0;
    // The bound is an upper one, so bytes left over after the last record are accepted; only
    // counts larger than the input can hold fail.
    vellamfuzz::check(Clip::kHeaderBytes + Clip::kFrameBytes * clip->frames.size() +
                              Clip::kBookmarkBytes * clip->highlightTickBookmarks.size() <=
                          size,
                      "clip holds more than its bytes");
    const auto again = Clip::decodeCompactBinary(clip->encodeCompactBinary(), "fuzz");
    // A refused second read gives an empty result, which is unequal to the clip and so fails here
    // too.
    vellamfuzz::check(again == clip, "clip does not survive its writer");
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    using Clip = KivDeterministicReplayClipV1250;
    using Frame = KivReplayInputFrameV1250;
    Clip empty;
    Clip short_;
    short_.seed = 0x5eed;
    short_.frames = {Frame(16, 1.0f, -0.5f, 0.02f, 1), Frame(17, 0.0f, 0.0f, -3.2f, 0)};
    short_.highlightTickBookmarks = {1};
    Clip longer;
    longer.seed = UINT64_MAX;
    for (int i = 0; i < 120; ++i) longer.frames.emplace_back(16, float(i % 3) - 1.0f, 0.25f, float(i) * 0.01f, uint8_t(i));
    // First, middle and last of the 120 frames, then the largest 32-bit unsigned value, far past
    // them.
    longer.highlightTickBookmarks = {0, 40, 119, 4294967295LL};
    std::vector<Input> out;
    for (const Clip* clip : {&empty, &short_, &longer}) out.push_back(clip->encodeCompactBinary());
    return out;
}
