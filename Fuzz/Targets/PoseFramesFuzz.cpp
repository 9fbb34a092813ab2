// The pose frames a developer hands the clip compiler (a JSON array of frame records): any bytes give
// frames or plat::JsonError. Frames read survive their writer, and bake into a clip of exactly
// 24 + 208 × their count bytes that the compiler's own verification accepts. The same bytes, taken
// as a clip read back, are judged by that verification without a fault.

#include "FuzzTarget.hpp"

#include "DrumveilAssetIO/Authoring/KivVisionPoseToDVAnimCompilerV1265.hpp"

#include "Platform/Core/Json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Clip = KivVisionPoseToDVAnimCompilerV1265;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)Clip::clipLooksWritten({data, size}, size);
    std::optional<std::vector<KivVision3DPoseFrameV1265>> frames;
    try {
        frames = Clip::poseFramesFromJSON(vellamfuzz::textOf({data, size}));
    } catch (const plat::JsonError&) {
        return 0;
    }
    plat::ordered_json written = plat::ordered_json::array();
    for (const auto& frame : *frames) written.push_back(plat::writeRecord(frame));
    try {
        vellamfuzz::check(Clip::poseFramesFromJSON(plat::dumpChecked(written)) == *frames, "frames do not survive their writer");
    } catch (const plat::JsonError&) {
        vellamfuzz::fail("the reader refuses what its writer wrote");
    }
    const auto bytes = Clip::bakeClipBytes(*frames, 30.0f);
    vellamfuzz::check(bytes.size() == Clip::clipByteCount(frames->size()), "clip length is not 24 + 208 per frame");
    vellamfuzz::check(Clip::clipLooksWritten(bytes, bytes.size()), "a baked clip fails its own verification");
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    const auto all = Clip::selfTestFrames();
    std::vector<Input> out;
    for (size_t count : {size_t(0), size_t(1), size_t(3)}) {
        plat::ordered_json frames = plat::ordered_json::array();
        for (size_t i = 0; i < count; ++i) frames.push_back(plat::writeRecord(all[i]));
        out.push_back(bytesOf(plat::dumpChecked(frames)));
    }
    out.push_back(bytesOf("[{\"timeSec\":0.5,\"pelvisPos\":[1,2,3],\"jointEulerRad16\":[[0,0,0],[1e-3,-2,3.5]]}]"));
    const auto clip = Clip::bakeClipBytes(std::vector<KivVision3DPoseFrameV1265>(all.begin(), all.begin() + 2), 30.0f);
    out.push_back(Input(clip.begin(), clip.end()));
    return out;
}
