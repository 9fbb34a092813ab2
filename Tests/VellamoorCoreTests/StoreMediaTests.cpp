// The store media pack: the listing file, the records' pass rules, the trailer's script, captions and score,
// opaque PNGs, a shot that cannot be rendered, one real screenshot and a short trailer through the same
// writer and read-back as the store's.
#include "VellamoorCore/StoreMedia/VellamoorSubmissionMediaForge.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Image.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/UnicodeText.hpp"
#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"
#include "Platform/Video/VideoWriter.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"
#include "VellamoorCore/World/VellamASCMetadata.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "RenderedBoardSuite.hpp"
#include "Tests/Support/FileSizeLimit.hpp"
#include "Tests/Support/SwappedDestination.hpp"
#include "Tests/Support/TreeSnapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace storemediatests {
namespace {

namespace forge = VellamoorSubmissionMediaForge;

// Empties the folder before handing it out, so files left by an earlier run cannot make a test
// pass. A second call with the same name deletes what the first one produced, so tests that need
// separate files must use separate names.
std::filesystem::path scratch(const std::string& name) {
    const auto dir = std::filesystem::path(VELLAM_BINARY_DIR) / "store-media-tests" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A stand-in frame: a smooth gradient, so the encoder has real picture to code.
VellamOffscreenFrame gradientFrame(int width, int height) {
    // Bytes run blue, green, red, alpha. Only the first three are written below.
    plat::Image image(width, height, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            uint8_t* p = image.pixel(x, y);
            // Multiplying before dividing keeps the integer gradient from collapsing to zero. At
            // width 160 the last column gives 40 + 150 * 159 / 160 = 189, so the byte never
            // overflows.
            p[0] = uint8_t(40 + 150 * x / image.width);
            p[1] = uint8_t(60 + 120 * y / image.height);
            p[2] = 90;
        }
    }
    return {std::move(image), 1.0};
}

// A receipt that passes the default plan, used as the baseline from which tests change one or two
// fields. Its numbers agree with each other: 15 seconds at 60 frames per second make 900 frames.
VellamTrailerReceipt storeTrailer() {
    VellamTrailerReceipt r;
    r.filename = forge::kTrailerFileName;
    r.width = 1920;
    r.height = 1080;
    r.durationSeconds = 15.0;
    r.nominalFPS = 60.0;
    r.hasAudioTrack = true;
    r.fileSizeBytes = 9'000'000;
    r.videoFrameCount = 900;
    return r;
}

// A screenshot record that meets the pack rule. The size is a parameter so that records can be
// told apart or moved below the floor.
VellamPromoScreenshotSpec goodShot(int64_t bytes = 2'000'000) {
    VellamPromoScreenshotSpec s;
    s.filename = "shot.png";
    s.deviceClass = "Mac Retina 16:10";
    s.width = 2880;
    s.height = 1800;
    s.hasAlphaChannel = false;
    s.fileSizeBytes = bytes;
    s.photorealPassed = true;
    return s;
}

TEST(StoreMediaListing, FourLocalesInOrderEachWithTheSixKeysSorted) {
    const auto file = scratch("listing") / forge::kMetadataFileName;
    forge::writeListingMetadata(file);
    const auto bytes = plat::readFileBytes(file);
    ASSERT_TRUE(bytes);
    // Read back keeping the file's own key order, which must be the sorted one.
    const auto list = plat::parseOrderedJson(std::string(bytes->begin(), bytes->end()));
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 4u);
    const std::vector<std::string> locales{"en-US", "es-MX", "hi", "pt-BR"};
    const std::vector<std::string> sortedKeys{"appName", "description", "keywords", "localeCode", "promotionalText", "subtitle"};
    // Walks the entries by position because the order of locales is fixed too. Collecting the keys
    // as they come and comparing with the sorted list catches a missing, extra or misplaced key at
    // once. The last check ties the file's values to the catalogue entry at the same index.
    for (size_t i = 0; i < list.size(); ++i) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : list[i].items()) {
            keys.push_back(key);
            EXPECT_TRUE(value.is_string()) << key;
        }
        EXPECT_EQ(keys, sortedKeys) << "locale " << i;
        EXPECT_EQ(list[i]["localeCode"], locales[i]);
        EXPECT_EQ(vellamLocalizedASCMetadataFromJSON(list[i]), VellamASCMetadataCatalog::allFourLanguages()[i]);
    }
}

TEST(StoreMediaRecords, ReceiptRoundTripsThroughJSON) {
    VellamASCSubmissionMediaReceipt receipt;
    receipt.outputDirectory = "/tmp/pack";
    // The second shot gets an error and another size, so the round trip covers the optional field
    // both set and unset, and an exchange of the two shots would be noticed.
    receipt.screenshots = {goodShot(), goodShot(12)};
    receipt.screenshots[1].error = "the frame could not be rendered";
    receipt.trailer = storeTrailer();
    receipt.trailer.droppedFrames = 2;
    const auto text = plat::dumpChecked(receipt.toJSON(), 2);
    EXPECT_EQ(VellamASCSubmissionMediaReceipt::fromJSON(plat::parseOrderedJson(text)), receipt);
    // An unset error must leave its key out altogether. A null in its place would count as one and
    // fail.
    EXPECT_EQ(receipt.toJSON()["screenshots"][0].count("error"), 0u) << "no error key on a written shot";
}

TEST(StoreMediaRecords, TrailerRuleTrustsTheVideoTrackNotTheFile) {
    struct Case {
        const char* name;
        void (*change)(VellamTrailerReceipt&);
        bool passes;
    };
    // Rows come in pairs around the limits: three dropped frames pass and four fail, 1,500,000
    // bytes fail and 1,500,001 pass. The row with 120 frames keeps a duration of 14.98 s, so
    // duration alone cannot carry a trailer. Lambdas without captures convert to the plain
    // function pointer in the table.
    const Case cases[] = {
        {"the store trailer", [](VellamTrailerReceipt&) {}, true},
        {"three frames short still passes", [](VellamTrailerReceipt& r) { r.videoFrameCount = 897; r.droppedFrames = 3; }, true},
        {"most frames missing, though the audio keeps the file at 15 s",
         [](VellamTrailerReceipt& r) { r.videoFrameCount = 120; r.durationSeconds = 14.98; }, false},
        {"four frames dropped", [](VellamTrailerReceipt& r) { r.droppedFrames = 4; r.videoFrameCount = 896; }, false},
        {"video track too short", [](VellamTrailerReceipt& r) { r.durationSeconds = 14.49; }, false},
        {"below 58 frames per second", [](VellamTrailerReceipt& r) { r.nominalFPS = 57.9; }, false},
        {"no audio", [](VellamTrailerReceipt& r) { r.hasAudioTrack = false; }, false},
        {"wrong size", [](VellamTrailerReceipt& r) { r.height = 1088; }, false},
        {"file at the floor", [](VellamTrailerReceipt& r) { r.fileSizeBytes = 1'500'000; }, false},
        {"file above the floor", [](VellamTrailerReceipt& r) { r.fileSizeBytes = 1'500'001; }, true},
    };
    for (const Case& c : cases) {
        // Starts from a fresh baseline in each round, so one row's change cannot leak into the
        // next.
        VellamTrailerReceipt r = storeTrailer();
        c.change(r);
        EXPECT_EQ(VellamTrailerPlan{}.passes(r), c.passes) << c.name;
    }
}

// Breaks one condition at a time in an otherwise passing pack, each at a different index, so a
// rule that looks only at the first shot would be caught.
TEST(StoreMediaRecords, PackPassesOnlyWithEightGoodShotsAndAGoodTrailer) {
    const std::vector<VellamPromoScreenshotSpec> eight(8, goodShot());
    EXPECT_TRUE(VellamASCSubmissionMediaReceipt::computeAllPassed(eight, storeTrailer()));
    auto atFloor = eight;
    // The floor itself is too small: 250,000 bytes fail and 250,001 pass.
    atFloor[3].fileSizeBytes = 250'000;
    EXPECT_FALSE(VellamASCSubmissionMediaReceipt::computeAllPassed(atFloor, storeTrailer()));
    atFloor[3].fileSizeBytes = 250'001;
    EXPECT_TRUE(VellamASCSubmissionMediaReceipt::computeAllPassed(atFloor, storeTrailer()));
    // The other fields stay good, so the error alone must sink the pack.
    auto failedShot = eight;
    failedShot[5].error = "the frame could not be rendered";
    EXPECT_FALSE(VellamASCSubmissionMediaReceipt::computeAllPassed(failedShot, storeTrailer()));
    // The iterator pair builds a vector of the first seven shots. Each is good, so only the count
    // can fail it.
    EXPECT_FALSE(VellamASCSubmissionMediaReceipt::computeAllPassed({eight.begin(), eight.end() - 1}, storeTrailer()));
    auto alpha = eight;
    alpha[0].hasAlphaChannel = true;
    EXPECT_FALSE(VellamASCSubmissionMediaReceipt::computeAllPassed(alpha, storeTrailer()));
    auto gates = eight;
    gates[7].photorealPassed = false;
    EXPECT_FALSE(VellamASCSubmissionMediaReceipt::computeAllPassed(gates, storeTrailer()));
}

// Plays every frame in order on one world, as the script poses a world that carries over from
// frame to frame. The opening pose has to be set before frame 0.
TEST(StoreTrailerScript, CaptionsChangeAtTheirFramesAndTheOrbitFollowsItsFormulas) {
    VellamoorWorld world(0x7A11E);
    forge::poseTrailerOpening(world);
    std::vector<int> captionChanges;
    // Starting at 0 means the first caption is not recorded as a change, so the list holds only
    // the later switches.
    int previous = 0;
    for (int i = 0; i < VellamTrailerPlan::kStoreFrameCount; ++i) {
        const int caption = forge::applyTrailerTimelineRow(world, i);
        if (caption != previous) captionChanges.push_back(i);
        previous = caption;
        if (i == 0) {
            EXPECT_FLOAT_EQ(world.orbitYaw, -0.35f);
        } else if (i == 224) {
            // Frame 224 is the last of a 225-frame segment. Progress is the frame's offset divided
            // by the segment length, so it reaches 224/225 and not 1.
            EXPECT_FLOAT_EQ(world.orbitYaw, -0.35f + 0.68f * 224.0f / 225.0f);
        } else if (i == 690) {
            EXPECT_FLOAT_EQ(world.orbitYaw, 0.15f);
        }
    }
    // Four segments of 225, 225, 240 and 210 frames. The last frame is 899, which lies 899 - 690 =
    // 209 frames into the final segment, hence the 209/210 in the next check.
    EXPECT_EQ(captionChanges, (std::vector<int>{225, 450, 690}));
    EXPECT_FLOAT_EQ(world.orbitYaw, 0.15f + 0.55f * 209.0f / 210.0f);
    // Left in the victory pose of the last frame.
    EXPECT_EQ(world.realm, VellamWorldRealm::astralStarlight);
    EXPECT_EQ(world.cameraMode, VellamCameraMode::summitCrown);
    EXPECT_EQ(world.players.at(0).currentTile, 100);
    EXPECT_EQ(world.turnPhase, VellamTurnPhase::matchVictory(0));
}

// The score is interleaved stereo, so 15 seconds at 44,100 Hz hold 1,323,000 values and the first
// two are the left and right samples of one instant. The peak bound of 30145 stays below the int16
// maximum of 32767, while the lower bound on the peak keeps an all-zero buffer from passing.
TEST(StoreTrailerScore, StartsSilentStaysWithinTheLimitAndSlicesCut) {
    const auto score = forge::synthesizeStereoTrailerSamplesInt16(15.0);
    ASSERT_EQ(score.size(), size_t(15 * 44100 * 2));
    EXPECT_EQ(score[0], 0);
    EXPECT_EQ(score[1], 0);
    const auto [lo, hi] = std::minmax_element(score.begin(), score.end());
    EXPECT_GE(*lo, -30145);
    EXPECT_LE(*hi, 30145);
    EXPECT_GT(*hi, 3000) << "the score is not silence";

    // Start and length count stereo frames, and the result holds two values for each. Starting 100
    // frames into the last second leaves 44,000 frames, so 88,000 values come back. A start at or
    // past the end gives an empty chunk rather than padding.
    EXPECT_EQ(forge::audioChunkInt16(score, 14 * 44100, 44100).size(), size_t(44100 * 2));
    EXPECT_EQ(forge::audioChunkInt16(score, 14 * 44100 + 100, 44100).size(), size_t((44100 - 100) * 2)) << "cut at the end";
    EXPECT_TRUE(forge::audioChunkInt16(score, 15 * 44100, 44100).empty());
    EXPECT_TRUE(forge::audioChunkInt16(score, 16 * 44100, 44100).empty());
}

TEST(StoreTrailerCaption, CardSitsInItsPanelAndScalesWithTheWidth) {
    const auto& caption = forge::trailerCaptions()[0];
    for (const int width : {1920, 480}) {
        const int height = width * 9 / 16;
        // Positions below are given for a 1920-wide picture and multiplied by this factor. At
        // width 480 it is 0.25, so an offset of 100 from the bottom becomes 25.
        const double s = width / 1920.0;
        const auto card = forge::makeTrailerCaptionOverlay(width, height, caption.headline, caption.subline);
        // The card is optional, so this has to stop the test before the pointer is used.
        ASSERT_TRUE(card) << width;
        ASSERT_EQ(card->width, width);
        // Inside the panel, left of the text: 0.78 of the fill; above the panel: nothing.
        const auto* inside = card->pixel(uint32_t(275 * s), uint32_t(height - 1 - 45 * s));
        // Alpha is the panel's opacity in bytes: 0.78 * 255 = 198.9, with a tolerance of 2 for
        // rounding.
        EXPECT_NEAR(inside[3], 199, 2) << width;
        EXPECT_EQ(card->pixel(uint32_t(width / 2), uint32_t(height - 1 - 200 * s))[3], 0) << width;
        // The headline's gold lands across the middle of its line, centred.
        int goldLeft = 0, goldRight = 0;
        // Rows count from the top while the layout is measured from the bottom, hence height - 1
        // minus the offset. That gives row 979 at 1920 wide and row 244 at 480.
        const auto row = int(height - 1 - 100 * s);
        for (int x = 0; x < card->width; ++x) {
            const auto* p = card->pixel(x, row);
            // Gold is high in red, at byte 2, and low in blue, at byte 0. Counting each half
            // separately shows text on both sides of the middle, so a headline pushed to one side
            // fails.
            if (p[2] > 200 && p[0] < 120) (x < card->width / 2 ? goldLeft : goldRight)++;
        }
        EXPECT_GT(goldLeft, 0) << width;
        EXPECT_GT(goldRight, 0) << width;
    }
}

TEST(StoreScreenshotPNG, TransparentPixelsBecomeTheFillAndTheFileHasNoAlpha) {
    const auto file = scratch("opaque") / "shot.png";
    plat::Image image(6, 4);  // transparent
    // Writes blue and alpha of the first pixel only. The other pixels keep alpha 0 and must come
    // out as the fill colour.
    image.pixels[0] = 255, image.pixels[3] = 255;  // one opaque blue pixel
    ASSERT_TRUE(forge::saveOpaqueAppStorePNG(image, file));
    const auto shape = forge::verifyPNGFileHasNoAlpha(file);
    EXPECT_EQ(shape.width, 6);
    EXPECT_EQ(shape.height, 4);
    EXPECT_FALSE(shape.hasAlpha);
    const auto back = plat::readPNG(file);
    ASSERT_TRUE(back);
    // rgbaAt gives red first, so the blue byte written at index 0 is read back in third place.
    EXPECT_EQ(back->rgbaAt(0, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(back->rgbaAt(5, 3), (std::array<uint8_t, 4>{10, 20, 15, 255}));

    // Overwrites the same path with a file that does carry alpha, so the detector is shown to give
    // both answers.
    ASSERT_TRUE(plat::writePNG(image, file));  // an RGBA file
    EXPECT_TRUE(forge::verifyPNGFileHasNoAlpha(file).hasAlpha);
    // An unreadable file reports zero width and an alpha channel. Both values fail the store's
    // rules, so a lost file cannot look like a good one.
    const auto missing = forge::verifyPNGFileHasNoAlpha(file.parent_path() / "none.png");
    EXPECT_EQ(missing.width, 0);
    EXPECT_TRUE(missing.hasAlpha);
}

TEST(StoreScreenshot, AFailedRenderIsAnErrorNeverAFile) {
    const auto dir = scratch("failed-render");
    const auto& shot = forge::storeShots()[2];
    // Plants an older file under the shot's own name. A failed render must remove it, or the old
    // picture would pass for the result of this run.
    plat::writeFileAtomically(dir / shot.filename, std::string_view("an earlier run's screenshot"));
    VellamoorWorld world(0x5E7);
    // A default-constructed frame is how a renderer reports that it has no picture.
    const forge::FrameRenderer fails = [](int, int) { return VellamOffscreenFrame{}; };
    const auto record = forge::captureStoreShot(world, fails, dir, shot);
    ASSERT_TRUE(record.error.has_value());
    EXPECT_EQ(record.filename, shot.filename);
    EXPECT_FALSE(record.photorealPassed);
    EXPECT_FALSE(std::filesystem::exists(dir / shot.filename));
}

// Of 60 frames, the 20 at indices 20 to 39 come back empty, so 40 reach the video track. The run
// goes on past the losses and returns a receipt instead of throwing, leaving the verdict to the
// plan's rule.
TEST(StoreTrailer, LostFramesAreCountedAndFailTheTrailer) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 and AAC encoders in this FFmpeg";
    const auto file = scratch("dropped") / forge::kTrailerFileName;
    const VellamTrailerPlan plan{160, 90, 60};
    VellamoorWorld world(0xD20);
    // Lives outside the lambda and is captured by reference, so the count holds across calls. It
    // matches the frame index only because the trailer asks for each frame once and in order.
    int call = 0;
    // Frames 20 to 39 never render: the file keeps its full second of audio.
    const forge::FrameRenderer flaky = [&call](int w, int h) {
        const int index = call++;
        return index >= 20 && index < 40 ? VellamOffscreenFrame{} : gradientFrame(w, h);
    };
    const auto receipt = forge::render1080p60AppPreviewTrailer(world, flaky, file, plan);
    EXPECT_EQ(receipt.droppedFrames, 20);
    EXPECT_EQ(receipt.videoFrameCount, 40);
    EXPECT_TRUE(receipt.hasAudioTrack);
    EXPECT_EQ(receipt.width, 160);
    EXPECT_FALSE(plan.passes(receipt));
}

TEST(StoreTrailer, AWriterThatCannotBeMadeRaises) {
    const auto dir = scratch("no-writer") / forge::kTrailerFileName;
    // Makes a folder at the exact path where the trailer file should go, so the writer cannot open
    // its output.
    std::filesystem::create_directories(dir);
    VellamoorWorld world(0xBAD);
    int renders = 0;
    const forge::FrameRenderer counting = [&renders](int w, int h) { return ++renders, gradientFrame(w, h); };
    // The destination is a folder, which is neither removed nor written into.
    EXPECT_THROW(forge::render1080p60AppPreviewTrailer(world, counting, dir, VellamTrailerPlan{160, 90, 10}),
                 plat::DomainError);
    // No frame may have been drawn: the output must be opened before the costly rendering begins.
    EXPECT_EQ(renders, 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST(StorePack, AFolderTheReceiptCannotHoldIsRefusedBeforeAnything) {
    // The byte 0xff cannot occur in UTF-8, so the path cannot be stored as a JSON string in the
    // receipt. scratch makes only the parent, so the final check on dir shows that the run created
    // nothing.
    const auto dir = scratch("bad-name") / "pack\xff";
    VellamoorWorld world(0xBAD);
    int renders = 0;
    const forge::FrameRenderer counting = [&renders](int w, int h) { return ++renders, gradientFrame(w, h); };
    EXPECT_THROW(forge::generatePack(world, counting, dir, VellamTrailerPlan{160, 90, 10}, {}), plat::JsonError);
    EXPECT_EQ(renders, 0);
    EXPECT_FALSE(std::filesystem::exists(dir));
}

// The error must come before the listing is written and before the first render, so both pack
// folders have to be made first. Each round blocks one of them, and the blocking file must survive
// as a regular file.
TEST(StorePack, AFolderThatCannotBeMadeIsRaisedBeforeTheListingAndAnyRender) {
    // A file stands where each of the pack's folders must go in turn.
    for (const char* taken : {forge::kScreenshotsFolder, forge::kTrailerFolder}) {
        const auto dir = scratch(std::string("taken-") + taken);
        plat::writeFileAtomically(dir / taken, std::string_view("not a folder"));
        VellamoorWorld world(0xBAD);
        int renders = 0;
        const forge::FrameRenderer counting = [&renders](int w, int h) { return ++renders, gradientFrame(w, h); };
        EXPECT_THROW(forge::generatePack(world, counting, dir, VellamTrailerPlan{160, 90, 10}, {}), plat::DomainError)
            << taken;
        EXPECT_EQ(renders, 0) << taken;
        EXPECT_FALSE(std::filesystem::exists(dir / forge::kMetadataFileName)) << taken;
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / taken)) << taken;
    }
}

// Each way a pack run can fail, over an earlier pack: the folder is byte for byte as it was (no stage
// left, the earlier trailer and screenshot kept, the folder's other files untouched), and a message
// names the folder, never the hidden stage.
TEST(StorePack, AFailedRunLeavesTheEarlierPackAsItWas) {
    namespace fs = std::filesystem;
    const auto& shots = forge::storeShots();
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> arrange;
        std::function<VellamOffscreenFrame(int call, int w, int h)> render;
        rlim_t fileSizeLimit;  // 0: none
        int64_t thrownCode;    // 0: returns a failing receipt instead
        std::string said;      // in the thrown message or the progress
    };
    // Gives no picture for any call, which is enough for the rows that fail for want of frames or
    // before drawing starts.
    const auto noFrame = [](int, int, int) { return VellamOffscreenFrame{}; };
    // An empty arrange leaves the earlier pack as planted. Only the first row returns a receipt;
    // the others must throw the listed code. The two blocked paths need different codes: EISDIR
    // where a folder occupies a file's name, ENOTDIR where a file occupies a folder's name. The
    // last row caps files at 512 bytes, which is too little for the listing.
    const Case cases[] = {
        {"screenshots that cannot be rendered", {}, noFrame, 0, 0, "nothing published"},
        {"a folder in the way of a screenshot",
         [&](const fs::path& dir) { fs::create_directories(dir / forge::kScreenshotsFolder / shots[7].filename); }, noFrame,
         0, EISDIR, "a folder stands in the way of the file"},
        {"a file in the way of the trailer's folder",
         [&](const fs::path& dir) {
             fs::remove_all(dir / forge::kTrailerFolder);
             plat::writeFileAtomically(dir / forge::kTrailerFolder, std::string_view("a file"));
         },
         noFrame, 0, ENOTDIR, "a file stands in the way of the folder"},
        {"a render that throws during the trailer",
         {},
         [](int call, int, int) -> VellamOffscreenFrame {
             // Calls 0 to 12 return no frame and the fourteenth is the first to throw. That is
             // late enough to leave the eight screenshots behind if each takes one render.
             if (call > 12) throw plat::DomainError("test", 1, "interrupted");
             return {};
         },
         0, 1, "interrupted"},
        {"the listing cut by the file size limit", {}, noFrame, 512, EFBIG, "File too large"},
    };
    for (const Case& c : cases) {
        // scratch clears the parent in each round, so every case starts from the same planted pack
        // and not from what the previous case left.
        const auto dir = scratch("failed-pack") / "pack";
        plat::writeFileAtomically(dir / forge::kMetadataFileName, std::string_view("an earlier listing"));
        plat::writeFileAtomically(dir / forge::kScreenshotsFolder / shots[0].filename, std::string_view("an earlier shot"));
        plat::writeFileAtomically(dir / forge::kTrailerFolder / forge::kTrailerFileName, std::string_view("an earlier trailer"));
        plat::writeFileAtomically(dir / "notes.txt", std::string_view("theirs"));
        // Calling an empty std::function would throw, so rows without an arrangement are skipped.
        if (c.arrange) c.arrange(dir);
        // Taken after the arrangement, so the obstacle itself belongs to the state that must
        // survive.
        const auto before = vellamtest::treeSnapshot(dir);
        VellamoorWorld world(0xFA11);
        int calls = 0;
        const forge::FrameRenderer render = [&](int w, int h) { return c.render(calls++, w, h); };
        std::vector<std::string> progress;
        int64_t code = 0;
        std::string said;
        try {
            // The limit object lives only inside the try block. It is destroyed before the checks
            // and the second snapshot, also when generatePack throws.
            std::optional<vellamtest::FileSizeLimit> limit;
            if (c.fileSizeLimit > 0) limit.emplace(c.fileSizeLimit);
            const auto receipt = forge::generatePack(world, render, dir, VellamTrailerPlan{160, 90, 30},
                                                     [&](const std::string& line) { progress.push_back(line); });
            EXPECT_FALSE(receipt.allPassed) << c.name;
            // A run that returns gives its reason in the last progress line, so that line is held
            // to the same text checks as a thrown message.
            said = progress.empty() ? "" : progress.back();
        } catch (const plat::DomainError& e) {
            code = e.code();
            said = e.message();
        }
        // code stays 0 when nothing was thrown, which is what the first row expects.
        EXPECT_EQ(code, c.thrownCode) << c.name << ": " << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.name << ": " << said;
        // Code 1 is the renderer's own exception, passed on with its own text, so it cannot be
        // expected to name the folder.
        if (c.thrownCode != 1) {
            EXPECT_NE(said.find(plat::shownText(dir.string())), std::string::npos) << c.name << ": " << said;
        }
        EXPECT_EQ(said.find(".part-"), std::string::npos) << c.name << ": " << said;
        EXPECT_EQ(vellamtest::treeSnapshot(dir), before) << c.name;
        // Both obstacles can be found from the paths alone, so no time may be spent on rendering
        // before the refusal.
        if (c.thrownCode == EISDIR || c.thrownCode == ENOTDIR) {
            EXPECT_EQ(calls, 0) << c.name << ": refused before any render";
        }
    }
}

// A user moving the folder, or the one holding it, while a pack makes and fills its stage: the listing, the
// screenshots and the trailer are written into the folder the run opened, nothing through the link put in
// its place, and the run fails, saying where they went. Every frame renders, at most at the trailer's
// 160 x 90, so every file of the pack is written and the run goes on to publish it: the failure is its
// commit's, which finds that the folder's name no longer leads where the files went.
TEST(StorePack, AFolderSwappedForALinkAsTheStageIsMadeOrFilledGetsNothingWrittenThrough) {
    if (!plat::VideoWriter::encodersAvailable()) {
        GTEST_SKIP() << "no H.264 and AAC encoders in this FFmpeg: without a trailer no pack is published";
    }
    const VellamTrailerPlan plan{160, 90, 10};
    const forge::FrameRenderer small = [&plan](int w, int h) {
        return gradientFrame(std::min(w, plan.width), std::min(h, plan.height));
    };
    vellamtest::expectNoWriteThroughASwap(
        [&](const std::filesystem::path& dir, std::string& why) {
            // World and progress are made anew in each call, so a repeated run starts from the
            // same seed and reports only its own lines.
            VellamoorWorld world(0xFA11);
            std::vector<std::string> progress;
            forge::generatePack(world, small, dir, plan, [&](const std::string& line) { progress.push_back(line); });
            for (const auto& line : progress) why += line + "\n";
            // Published, as far as the run can tell: a pack it holds back says so. (Shots of 160 x 90 never
            // pass the store's rules, so the receipt's verdict would say nothing of the commit.)
            return why.find("nothing published") == std::string::npos;
        },
        forge::kMetadataFileName);
}

// Adds nothing to its base. It gives these tests a suite name of their own while they use the
// base's device_ and vault_.
class StoreMediaGPU : public MeshVaultSuite {
protected:
};

TEST_F(StoreMediaGPU, OneStoreScreenshotIsOpaqueAtItsSizeAndPassesTheGates) {
    // Declared before the renderer that is made from it, so it is destroyed after it.
    VellamoorWorld world(0x5C4EE, device_);
    auto renderer = VellamoorMetalRenderer::create(device_, world, vault_);
    ASSERT_TRUE(renderer);
    const forge::FrameRenderer render = [&](int w, int h) { return renderer->renderOffscreenRetinaFrame(w, h); };
    // The Mac tabletop shot: its pose starts from a reset, so no earlier pose is needed.
    forge::poseStoreShot(world, 6);
    // The same index 6 must be used for the pose and for the shot, or the record would describe a
    // different picture from the one posed.
    const auto& shot = forge::storeShots()[6];
    const auto record = forge::captureStoreShot(world, render, scratch("screenshot"), shot);
    EXPECT_FALSE(record.error.has_value()) << record.error.value_or("");
    EXPECT_EQ(record.width, shot.width);
    EXPECT_EQ(record.height, shot.height);
    EXPECT_FALSE(record.hasAlphaChannel);
    // Strictly greater, as in the pack rule, where a file exactly at the floor fails.
    EXPECT_GT(record.fileSizeBytes, VellamASCSubmissionMediaReceipt::kMinScreenshotBytes);
    EXPECT_TRUE(record.photorealPassed);
}

TEST_F(StoreMediaGPU, ShortTrailerReadsBackAsWritten) {
    if (!plat::VideoWriter::encodersAvailable()) GTEST_SKIP() << "no H.264 and AAC encoders in this FFmpeg";
    VellamoorWorld world(0x7A1E, device_);
    auto renderer = VellamoorMetalRenderer::create(device_, world, vault_);
    ASSERT_TRUE(renderer);
    const forge::FrameRenderer render = [&](int w, int h) { return renderer->renderOffscreenRetinaFrame(w, h); };
    const auto file = scratch("short-trailer") / forge::kTrailerFileName;
    // Sixty frames at 60 per second make the 1.0 second expected below. The plan's own size is
    // what passes compares against, so a 320 x 180 trailer can pass here although it would fail
    // the default plan.
    const VellamTrailerPlan plan{320, 180, 60};
    std::vector<std::string> progress;
    const auto receipt = forge::render1080p60AppPreviewTrailer(world, render, file, plan,
                                                               [&](const std::string& line) { progress.push_back(line); });
    EXPECT_EQ(receipt.filename, forge::kTrailerFileName);
    EXPECT_EQ(receipt.width, 320);
    EXPECT_EQ(receipt.height, 180);
    EXPECT_EQ(receipt.videoFrameCount, 60);
    EXPECT_EQ(receipt.droppedFrames, 0);
    EXPECT_DOUBLE_EQ(receipt.durationSeconds, 1.0);
    EXPECT_DOUBLE_EQ(receipt.nominalFPS, 60.0);
    EXPECT_TRUE(receipt.hasAudioTrack);
    EXPECT_TRUE(plan.passes(receipt));
    // A run of 60 frames reports once, on its last frame, so the whole list is compared to catch
    // extra lines too.
    EXPECT_EQ(progress, (std::vector<std::string>{"trailer: frame 60 of 60"}));
}

}  // namespace
}  // namespace storemediatests
