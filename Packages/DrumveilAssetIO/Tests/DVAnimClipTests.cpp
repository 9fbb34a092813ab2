// The pose-to-DVAN clip compiler: the header and records byte for byte, the self-test clip, the
// verification, and the refusal of a frame count the header cannot hold.
#include "DrumveilAssetIO/Authoring/KivVisionPoseToDVAnimCompilerV1265.hpp"

#include "Support/ScratchFolder.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/ByteIO.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace dvanimcliptests {
namespace {

namespace fs = std::filesystem;
namespace Clip = KivVisionPoseToDVAnimCompilerV1265;

// A file that cannot be read comes back empty, so the size assertion that follows in the test
// reports it.
std::vector<uint8_t> fileBytes(const fs::path& path) { return plat::readFileBytes(path).value_or(std::vector<uint8_t>{}); }

// Reading past the end gives NaN, which equals nothing, so a clip that is too short fails the
// comparison instead of matching by chance.
std::vector<float> floatsAt(const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
    plat::ByteReader reader(bytes);
    reader.seek(offset);
    std::vector<float> out;
    for (size_t i = 0; i < count; ++i) out.push_back(reader.read<float>().value_or(NAN));
    return out;
}

// A record is 52 floats: the time, three for the pelvis and 16 joints of three angles, so 208
// bytes. Thirty records after a 24-byte header make 24 + 30 × 208 = 6264.
TEST(DVAnimClip, SelfTestWritesTheHeaderAndFirstRecordExactly) {
    vellamtest::ScratchFolder scratch;
    // Neither folder exists yet, so the bake has to create both.
    const fs::path path = scratch / "new" / "folders" / "reload.dvan";
    const auto receipt = Clip::runSelfTestMoCapBake(path);
    EXPECT_EQ(receipt, (KivDVAnimBakeReceiptV1265{"mocap_tactical_reload_v1265", 16, 30, 30.0f, 6264, true, path.string()}));

    const auto bytes = fileBytes(path);
    ASSERT_EQ(bytes.size(), 6264u);
    // After the magic come little-endian 32-bit fields. Among them are the 16 joints, the 30
    // frames and the rate 30.0f, whose bits 0x41F00000 are stored as 00 00 F0 41.
    const std::vector<uint8_t> header{'D', 'V', 'A', 'N', 1, 0, 0, 0, 16, 0, 0, 0, 30, 0, 0, 0, 0x00, 0x00, 0xF0, 0x41, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 24), header);

    // The first record: time 0, pelvis (0, 0.94, 0); at angle 0 joint 1 is (0, 0, 0.04) and joint 4 (−0.45, 0.15, −0.2).
    std::vector<float> first(52, 0.0f);
    first[2] = 0.94f;
    const std::vector<std::pair<int, std::array<float, 3>>> joints{
        {1, {0.0f, 0.0f, 0.04f}}, {4, {-0.45f, 0.15f, -0.2f}}, {5, {-0.32f, -0.1f, 0.12f}}};
    for (const auto& [j, v] : joints) {
        // The angles of joint j start at float 4 + 3j, after the time and pelvis; joint 4 fills
        // floats 16 to 18.
        for (int a = 0; a < 3; ++a) first[4 + 3 * j + a] = v[a];
    }
    EXPECT_EQ(floatsAt(bytes, 24, 52), first);
    // The second record's time is 1/30 s.
    EXPECT_EQ(floatsAt(bytes, 24 + 208, 1)[0], 1.0f / 30.0f);
}

TEST(DVAnimClip, JointListsAreCutOrPaddedToSixteen) {
    // Each value in a list is different, such as (2, 20, 200) for the second joint, so swapped
    // axes or shifted joints show up.
    const auto joints = [](size_t n) {
        std::vector<plat::float3> out;
        for (size_t i = 0; i < n; ++i) out.push_back(plat::float3(float(i + 1), float(i + 1) * 10, float(i + 1) * 100));
        return out;
    };
    const std::vector<KivVision3DPoseFrameV1265> frames{{0.5f, {1, 2, 3}, joints(3)}, {0.75f, {4, 5, 6}, joints(20)}};
    const auto bytes = Clip::bakeClipBytes(frames, 24.0f);
    ASSERT_EQ(bytes.size(), 24u + 2 * 208);
    std::vector<float> expected;
    for (size_t f = 0; f < 2; ++f) {
        expected.push_back(frames[f].timeSec);
        for (int a = 0; a < 3; ++a) expected.push_back(frames[f].pelvisPos[a]);
        for (size_t j = 0; j < 16; ++j) {
            // The 3-joint frame gets zeros for joints 3 to 15, and the 20-joint frame loses its
            // last four, so both records keep the same length.
            for (int a = 0; a < 3; ++a) expected.push_back(j < frames[f].jointEulerRad16.size() ? frames[f].jointEulerRad16[j][a] : 0.0f);
        }
    }
    EXPECT_EQ(floatsAt(bytes, 24, 104), expected);
}

TEST(DVAnimClip, NoFramesGiveAHeaderOnlyClip) {
    vellamtest::ScratchFolder scratch;
    const auto receipt = Clip::compilePoseFramesToDVAnim("empty", {}, 60.0f, scratch / "empty.dvan");
    // No frames is valid input: 24 + 0 × 208 leaves the header alone, and its magic still
    // verifies.
    EXPECT_EQ(receipt.fileBytes, 24);
    EXPECT_EQ(receipt.frameCount, 0);
    EXPECT_TRUE(receipt.magicValid);
}

TEST(DVAnimClip, VerificationNeedsTheMagicAndTheWrittenLength) {
    const std::vector<uint8_t> clip = Clip::bakeClipBytes({}, 30.0f);
    EXPECT_TRUE(Clip::clipLooksWritten(clip, 24));
    // 232 is the length of a clip with one frame, so the magic is right here but a record is
    // missing. The three-byte input below has the stated length but is too short to hold the
    // magic.
    EXPECT_FALSE(Clip::clipLooksWritten(clip, 232));
    EXPECT_FALSE(Clip::clipLooksWritten(std::vector<uint8_t>{'D', 'V', 'A'}, 3));
    std::vector<uint8_t> wrongMagic = clip;
    wrongMagic[0] = 'X';
    EXPECT_FALSE(Clip::clipLooksWritten(wrongMagic, 24));
}

// The header's frame count is 32 bits: one frame more is refused before any folder or byte is made.
TEST(DVAnimClip, FrameCountsBeyondTheHeaderFieldAreRefused) {
    // The largest 32-bit count is still accepted, and its byte count, far beyond 32 bits, must
    // come out in full.
    EXPECT_EQ(Clip::clipByteCount(0xFFFFFFFFull), 24 + 208 * 0xFFFFFFFFull);
    try {
        Clip::clipByteCount(0x100000000ull);
        // Reached only when nothing was thrown. The try block stands in for EXPECT_THROW because
        // the domain and code of the error are checked too.
        ADD_FAILURE() << "2^32 frames accepted";
    } catch (const plat::DomainError& e) {
        EXPECT_EQ(e.domain(), "plat.file");
        EXPECT_EQ(e.code(), ERANGE);
    }
}

TEST(DVAnimClip, AnUnwritableTargetFailsWithTheFileError) {
    vellamtest::ScratchFolder scratch;
    // Two different obstacles are tried: a folder that already has the clip's name, and below, a
    // plain file where the clip's parent folder would have to be.
    fs::create_directories(scratch / "taken.dvan");
    EXPECT_THROW(Clip::runSelfTestMoCapBake(scratch / "taken.dvan"), plat::DomainError);
    plat::writeFileAtomically(scratch / "file", std::string_view("x"));
    EXPECT_THROW(Clip::runSelfTestMoCapBake(scratch / "file" / "clip.dvan"), plat::DomainError);
}

TEST(DVAnimClip, RecordKeysAreTheFieldNamesAndReadersAreStrict) {
    plat::expectStrictRecord(KivVision3DPoseFrameV1265{0.5f, {0.0f, 0.94f, 0.0f}, {{0.1f, 0.2f, 0.3f}}});
    plat::expectStrictRecord(KivDVAnimBakeReceiptV1265{"clip", 16, 30, 30.0f, 6264, true, "/x/clip.dvan"});
}

}  // namespace
}  // namespace dvanimcliptests
