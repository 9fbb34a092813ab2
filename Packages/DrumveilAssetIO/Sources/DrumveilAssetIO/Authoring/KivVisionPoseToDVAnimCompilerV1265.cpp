// The pose-to-DVAN clip compiler and its synthetic self-test clip.
#include "DrumveilAssetIO/Authoring/KivVisionPoseToDVAnimCompilerV1265.hpp"

#include "DrumveilAssetIO/Export/ExportPaths.hpp"

#include "Platform/Core/UnicodeText.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Files/FileSteps.hpp"
#include "Platform/Core/Files/OpenFolder.hpp"
#include "Platform/Core/DomainError.hpp"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>

// Turns pose frames into the bytes of a clip, stores them in a file and reports on what reads back
// from it. Compiling computes the size, settles the path, checks the texts, bakes the clip in
// memory, writes and commits it, then reads it again to fill the receipt. The size function is
// shared by baking and compiling, so its frame limit guards both. Frames come from the caller,
// from JSON text or from the synthetic self-test, which goes through the same compile path.
bool operator==(const KivDVAnimBakeReceiptV1265& a, const KivDVAnimBakeReceiptV1265& b) {
    return a.clipName == b.clipName && a.boneCount == b.boneCount && a.frameCount == b.frameCount &&
           std::bit_cast<uint32_t>(a.fps) == std::bit_cast<uint32_t>(b.fps) && a.fileBytes == b.fileBytes &&
           a.magicValid == b.magicValid && a.outputPath == b.outputPath;
}

namespace KivVisionPoseToDVAnimCompilerV1265 {

namespace {

// The writer below either swaps all four bytes or none, which covers only these two byte orders.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// Stores one word in little-endian order and returns the position after it, so calls chain. It
// checks no bounds: the caller's buffer must have four bytes left. The magic 0x4E415644 lands as
// 44 56 41 4E, the letters DVAN, on either kind of machine.
inline uint8_t* put(uint8_t* out, uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    std::memcpy(out, &word, 4);
    return out + 4;
}

// Carries the bit pattern over unchanged, so negative zero and NaN survive as given.
inline uint8_t* put(uint8_t* out, float value) { return put(out, std::bit_cast<uint32_t>(value)); }

}  // namespace

// No frames give 24 bytes, and 30 give 24 + 208 × 30 = 6264. The limit also keeps the product far
// below 64-bit overflow.
uint64_t clipByteCount(uint64_t frameCount) {
    if (frameCount > kMaxFrameCount) {
        throw plat::DomainError("plat.file", ERANGE,
                                std::to_string(frameCount) + " frames do not fit the clip header's 32-bit frame count");
    }
    return kHeaderBytes + kFrameBytes * frameCount;
}

std::vector<uint8_t> bakeClipBytes(std::span<const KivVision3DPoseFrameV1265> frames, float fps) {
    const uint64_t total = clipByteCount(frames.size());
    // Sized once and filled in place: no reallocation, no per-value append.
    std::vector<uint8_t> bytes(total);
    uint8_t* out = bytes.data();
    out = put(out, magic);
    out = put(out, kFormatVersion);
    out = put(out, kBoneCount);
    // The cast loses nothing, because the size computation above has already thrown for a larger
    // count.
    out = put(out, static_cast<uint32_t>(frames.size()));
    out = put(out, fps);
    out = put(out, uint32_t{0});
    for (const auto& frame : frames) {
        out = put(out, frame.timeSec);
        for (int axis = 0; axis < 3; ++axis) out = put(out, frame.pelvisPos[axis]);
        // A record is 4 + 12 + 16 × 12 = 208 bytes whatever the frame holds. With 20 joints only
        // 16 are written; with 14, the pointer skips 2 × 12 = 24 bytes afterwards, so the next
        // frame still starts on its record boundary.
        const size_t given = std::min<size_t>(frame.jointEulerRad16.size(), kBoneCount);
        for (size_t j = 0; j < given; ++j) {
            for (int axis = 0; axis < 3; ++axis) out = put(out, frame.jointEulerRad16[j][axis]);
        }
        // The buffer starts zeroed, so joints the frame does not have are already three zeros each.
        out += (kBoneCount - given) * 12;
    }
    return bytes;
}

// The length test comes first because the next line reads four bytes. Those are joined by shifts,
// which gives the same word on any byte order. Beyond the magic and the length, no content is
// compared.
bool clipLooksWritten(std::span<const uint8_t> bytes, uint64_t expectedLength) {
    if (bytes.size() < 4) return false;
    const uint32_t first = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return first == magic && bytes.size() == expectedLength;
}

KivDVAnimBakeReceiptV1265 compilePoseFramesToDVAnim(std::string_view clipName,
                                                    std::span<const KivVision3DPoseFrameV1265> frames, float fps,
                                                    const std::filesystem::path& outputURL) {
    const uint64_t expected = clipByteCount(frames.size());
    const std::filesystem::path path = exportFolderPath(outputURL);
    // The receipt holds both texts: refused before the clip is written, not after.
    plat::requireJsonText(clipName, "clipName");
    // Checks the resolved path rather than the caller's spelling, since the resolved one goes into
    // the receipt.
    plat::requireJsonText(path.string(), "outputPath");
    plat::createFolders(path.parent_path());
    const std::vector<uint8_t> bytes = bakeClipBytes(frames, fps);
    plat::PendingFile file(path);
    plat::filesteps::writeAll(file.descriptor(), bytes, path);
    file.commit(plat::PendingFile::Placement::replaceExisting);
    // Read back through the descriptor written, never by the path, which may lead elsewhere by now. A
    // longer file than written reads as a failed verification, not as an error.
    const auto readBack = plat::readWholeFile(file.descriptor(), expected + 4096);
    if (!readBack) throw plat::DomainError("plat.file", EIO, "cannot read back the clip " + plat::shownText(path.string()));

    KivDVAnimBakeReceiptV1265 receipt;
    receipt.clipName = std::string(clipName);
    receipt.boneCount = kBoneCount;
    receipt.frameCount = static_cast<int64_t>(frames.size());
    receipt.fps = fps;
    // The count comes from the file as read, not from the buffer, so a length mismatch shows here
    // as well as in `magicValid`.
    receipt.fileBytes = static_cast<int64_t>(readBack->size());
    receipt.magicValid = clipLooksWritten(*readBack, bytes.size());
    receipt.outputPath = path.string();
    return receipt;
}

// One bad item throws out of the whole read, so no partial list is returned. An empty array is
// valid and gives no frames, which bakes to a clip of just the header.
std::vector<KivVision3DPoseFrameV1265> poseFramesFromJSON(std::string_view text) {
    return plat::readJsonText(text, [](const plat::json& document) {
        if (!document.is_array()) throw plat::JsonError(plat::JsonErrorCode::wrongType, "pose frames are not an array");
        std::vector<KivVision3DPoseFrameV1265> frames;
        frames.reserve(document.size());  // bounded by the parsed text, not by a count field
        for (const auto& item : document) frames.push_back(plat::readRecord<KivVision3DPoseFrameV1265>(item));
        return frames;
    });
}

// One full sine cycle over 30 frames. Time runs from 0 to 29/30; the frame at 1 would repeat the
// first pose, so it is left out.
std::vector<KivVision3DPoseFrameV1265> selfTestFrames() {
    constexpr float pi = std::numbers::pi_v<float>;
    std::vector<KivVision3DPoseFrameV1265> frames;
    frames.reserve(30);
    for (int i = 0; i < 30; ++i) {
        const float t = static_cast<float>(i) / 30.0f;
        const float a = 2.0f * (t * pi);
        const float s = std::sin(a);
        const float c = std::cos(a);
        KivVision3DPoseFrameV1265 frame;
        frame.timeSec = t;
        // The absolute value makes the pelvis rise twice per cycle, staying between 0.94 and 0.98.
        frame.pelvisPos = {0.0f, 0.94f + 0.04f * std::fabs(s), 0.0f};
        // Gives the frame all 16 joints before the indexed writes below, which need them to exist;
        // joints not set there stay at zero rotation.
        frame.jointEulerRad16.assign(16, plat::float3{0.0f});
        frame.jointEulerRad16[1] = {0.08f * s, 0.0f, 0.04f * c};
        frame.jointEulerRad16[4] = {-0.35f * s - 0.45f, 0.15f, -0.2f};
        frame.jointEulerRad16[5] = {0.25f * s - 0.32f, -0.1f, 0.12f};
        frame.jointEulerRad16[8] = {0.22f * s, 0.0f, 0.0f};
        frame.jointEulerRad16[9] = {-0.22f * s, 0.0f, 0.0f};
        frames.push_back(std::move(frame));
    }
    return frames;
}

// The rate of 30 matches the frames' own time step of 1/30 s.
KivDVAnimBakeReceiptV1265 runSelfTestMoCapBake(const std::filesystem::path& outputURL) {
    const auto frames = selfTestFrames();
    return compilePoseFramesToDVAnim("mocap_tactical_reload_v1265", frames, 30.0f, outputURL);
}

}  // namespace KivVisionPoseToDVAnimCompilerV1265
