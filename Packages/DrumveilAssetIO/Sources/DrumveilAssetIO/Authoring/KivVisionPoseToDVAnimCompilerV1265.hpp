#pragma once
// Bakes captured 3-D body poses (a pelvis position and sixteen joint rotations per frame) into a DVAN
// clip file, reads it back to verify it and returns a receipt; a self-test bakes a synthetic clip.
// DVAN, all little-endian, no padding, name or checksum: a 24-byte header ("DVAN", version 1, bone
// count 16, frame count, frames per second as a 32-bit float, 0) and one 208-byte record per frame
// (time, pelvis x y z, then joints 0 to 15 as x y z each, all 32-bit floats).
// - Thread: the caller's. The clip is assembled in one buffer of its final size, then written atomically.
// - Failure: plat::DomainError("plat.file", ...) when the folder or file cannot be made, written or read
//   back; a file written before a failed read-back stays. A frame count beyond the header's 32-bit field
//   is refused with ERANGE before anything is made. A failed verification is no error: the receipt
//   says `magicValid` false.

#include "Platform/Core/Json.hpp"
#include "Platform/Core/MathTypes.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct KivVision3DPoseFrameV1265 {
    float timeSec = 0;
    plat::float3 pelvisPos{0.0f};
    std::vector<plat::float3> jointEulerRad16;  // sixteen expected; missing ones bake as zeros, extra ones are dropped

    static constexpr auto jsonFields() {
        using R = KivVision3DPoseFrameV1265;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("timeSec", &R::timeSec),
                                plat::field("pelvisPos", &R::pelvisPos),
                                plat::field("jointEulerRad16", &R::jointEulerRad16));
    }

    bool operator==(const KivVision3DPoseFrameV1265&) const = default;
};

struct KivDVAnimBakeReceiptV1265 {
    std::string clipName;
    int64_t boneCount = 16;
    int64_t frameCount = 0;
    float fps = 0;
    int64_t fileBytes = 0;
    bool magicValid = false;
    std::string outputPath;

    static constexpr auto jsonFields() {
        using R = KivDVAnimBakeReceiptV1265;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("clipName", &R::clipName),
                                plat::field("boneCount", &R::boneCount),
                                plat::field("frameCount", &R::frameCount),
                                plat::field("fps", &R::fps),
                                plat::field("fileBytes", &R::fileBytes),
                                plat::field("magicValid", &R::magicValid),
                                plat::field("outputPath", &R::outputPath));
    }

    // Bit-exact on the frame rate, so a NaN rate compares equal to itself.
    friend bool operator==(const KivDVAnimBakeReceiptV1265& a, const KivDVAnimBakeReceiptV1265& b);
};

namespace KivVisionPoseToDVAnimCompilerV1265 {

inline constexpr uint32_t magic = 0x4E415644;  // "DVAN" read as a little-endian word
inline constexpr uint32_t kFormatVersion = 1;
inline constexpr uint32_t kBoneCount = 16;
inline constexpr uint64_t kHeaderBytes = 24;
inline constexpr uint64_t kFrameBytes = 208;
inline constexpr uint64_t kMaxFrameCount = 0xFFFFFFFFu;

// 24 + 208 × frameCount; throws DomainError("plat.file", ERANGE, ...) above kMaxFrameCount.
uint64_t clipByteCount(uint64_t frameCount);

// The clip's bytes (throws as clipByteCount).
std::vector<uint8_t> bakeClipBytes(std::span<const KivVision3DPoseFrameV1265> frames, float fps);

// The verification of a clip read back: at least four bytes, the magic first, the expected length.
bool clipLooksWritten(std::span<const uint8_t> bytes, uint64_t expectedLength);

KivDVAnimBakeReceiptV1265 compilePoseFramesToDVAnim(std::string_view clipName,
                                                    std::span<const KivVision3DPoseFrameV1265> frames, float fps,
                                                    const std::filesystem::path& outputURL);

// Frames from JSON text: an array of pose frames as their records are written. Strict like every record
// reader; throws plat::JsonError on anything else. The caller bounds the text's size.
std::vector<KivVision3DPoseFrameV1265> poseFramesFromJSON(std::string_view text);

// The 30 synthetic frames of the self-test.
std::vector<KivVision3DPoseFrameV1265> selfTestFrames();
KivDVAnimBakeReceiptV1265 runSelfTestMoCapBake(const std::filesystem::path& outputURL);

}  // namespace KivVisionPoseToDVAnimCompilerV1265
