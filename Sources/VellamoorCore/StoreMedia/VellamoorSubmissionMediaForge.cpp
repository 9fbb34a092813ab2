// The store pack: listing texts, the eight posed and audited screenshots, then the trailer.
#include "VellamoorCore/StoreMedia/VellamoorSubmissionMediaForge.hpp"

#include "VellamoorCore/HUD/VellamHUDState.hpp"
#include "VellamoorCore/HUD/VellamTurnByTurnHUDSnapshotter.hpp"
#include "VellamoorCore/World/VellamASCMetadata.hpp"
#include "VellamoorCore/World/VellamoorWorld.hpp"

#include "DrumveilAssetIO/RealismQA/KivVisualPhotorealismAuditorV1310.hpp"
#include "Platform/Core/Files/OpenFolder.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Publishing/StagedFolder.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace VellamoorSubmissionMediaForge {
namespace {

// A fresh two-seat match on the jungle board, seen from the orbit: where four of the shots start.
void resetToJungleOrbit(VellamoorWorld& world, float yaw, float pitch, float distance) {
    // The match is set up before the realm and camera fields are written, so whatever the setup
    // leaves in those fields, the values given here are the ones that stand.
    world.configureTwoPlayerClassicBoardGame();
    world.realm = VellamWorldRealm::jadeCanopy;
    world.cameraMode = VellamCameraMode::tabletopOrbit;
    world.orbitYaw = yaw;
    world.orbitPitch = pitch;
    world.orbitDistance = distance;
}

// Calling an empty std::function throws std::bad_function_call, and the header allows an empty
// ProgressLine, so progress goes through this check.
void report(const ProgressLine& progress, const std::string& line) {
    if (progress) progress(line);
}

}  // namespace

// A shot's place in this table is also its index in poseStoreShot, so moving or inserting a row
// means changing the switch there too. The size inside each file name is plain text that nothing
// derives from width and height; all three are edited together. Dividing by the scale gives the
// HUD's size in points: 2796 x 1290 at scale 3 is 932 x 430, and 2880 x 1800 at scale 2 is 1440 x
// 900.
const std::array<StoreShot, 8>& storeShots() {
    using L = VellamLanguage;
    // Built once, on the first call, and alive until the program ends, so callers may keep the
    // returned reference.
    static const std::array<StoreShot, 8> shots{{
        {"iPad_13in_01_2P_TurnByTurn_Jungle_Shrine_2752x2064.png", "iPad Pro 13-inch", 2752, 2064, 2, L::english, true},
        {"iPad_13in_02_50mm_Macro_Carved_Dice_2752x2064.png", "iPad Pro 13-inch", 2752, 2064, 2, L::english, false},
        {"iPad_13in_03_Serpientes_Y_Escaleras_ES_2752x2064.png", "iPad Pro 13-inch (es-MX)", 2752, 2064, 2, L::spanish,
         false},
        {"iPhone_6_7in_01_2P_PassAndPlay_2796x1290.png", "iPhone 6.7-inch", 2796, 1290, 3, L::english, true},
        {"iPhone_6_7in_02_Emperor_Cobra_Viper_Chase_2796x1290.png", "iPhone 6.7-inch", 2796, 1290, 3, L::english, false},
        {"iPhone_6_7in_03_Step100_Golden_Idol_Victory_2796x1290.png", "iPhone 6.7-inch", 2796, 1290, 3, L::english, false},
        {"Mac_Retina_01_Living_Jungle_Tabletop_2880x1800.png", "Mac Retina 16:10", 2880, 1800, 2, L::english, false},
        {"Mac_Retina_02_Moonlit_Canopy_Sanctuary_2880x1800.png", "Mac Retina 16:10", 2880, 1800, 2, L::english, false},
    }};
    return shots;
}

// The whole array is built in memory before the file is touched, so an error while turning a
// locale into JSON leaves no half-written listing.
void writeListingMetadata(const plat::OpenFolder& folder, const std::filesystem::path& file) {
    plat::json list = plat::json::array();
    for (const auto& locale : VellamASCMetadataCatalog::allFourLanguages()) {
        list.push_back(plat::json(plat::writeRecord(locale)));
    }
    folder.writeFile(file, plat::dumpChecked(list, 2));
}

void writeListingMetadata(const std::filesystem::path& file) {
    writeListingMetadata(plat::OpenFolder::made(file.parent_path()), file.filename());
}

void poseStoreShot(VellamoorWorld& world, int index) {
    using Realm = VellamWorldRealm;
    using Camera = VellamCameraMode;
    // Shots 0, 2, 3, 5 and 6 begin with a fresh match, while 1, 4 and 7 change only some fields
    // and inherit the rest. Shot 4, for example, sets no seats and so starts from the 51 and 38
    // placed for shot 3. Posing one of those three alone, or out of order, gives a different
    // picture.
    switch (index) {
        case 0:
            resetToJungleOrbit(world, 0.27f, 0.45f, 23.6f);
            world.placeSeat(0, 38);
            world.placeSeat(1, 26);
            world.activePlayerIndex = 0;
            world.activeBannerText = "REAL 3D SNAKES & LADDERS · ZERO FORCED ADS";
            // Recomputed last, after the seats and the active player are set, so that the figures
            // belong to this pose and not to the one before it.
            world.recomputeAllWinOddsAndNextRollTelemetry();
            break;
        case 1:
            world.realm = Realm::maharajaGold;
            world.cameraMode = Camera::actionDirector;
            world.turnPhase = VellamTurnPhase::awaitingRoll();
            world.throw3DDice(plat::float2{0.32f, -0.48f});
            // Twenty steps of 1/60 s put the picture a third of a second after the throw. The
            // count is fixed, so it does not depend on how fast frames are rendered.
            for (int i = 0; i < 20; ++i) world.step(1.0f / 60.0f);
            world.activeBannerText = "50MM F/1.4 CARVED BONE DICE · HONEST 1–6 PHYSICS";
            break;
        case 2:
            resetToJungleOrbit(world, -0.24f, 0.46f, 23.8f);
            // The point as given: the computed top of tile 42 is one float step off and moves the totem's edges.
            world.placeSeat(0, 42, {-7.28f, 3.74f, 1.04f});
            world.placeSeat(1, 67);
            world.activePlayerIndex = 1;
            world.activeBannerText = "¡SERPIENTES Y ESCALERAS EN 3D · 2 JUGADORES POR TURNOS!";
            world.recomputeAllWinOddsAndNextRollTelemetry();
            break;
        case 3:
            resetToJungleOrbit(world, 0.25f, 0.44f, 24.0f);
            world.placeSeat(0, 51);
            world.placeSeat(1, 38);
            world.activePlayerIndex = 0;
            world.activeBannerText = "PASS & PLAY OR TWO-DEVICE PLAY · ZERO ADS";
            world.recomputeAllWinOddsAndNextRollTelemetry();
            break;
        case 4:
            world.realm = Realm::obsidianCaldera;
            world.cameraMode = Camera::actionDirector;
            world.activePlayerIndex = 1;
            // Serpent 7, counted from zero, is the last row of the table in BoardLayout.cpp, the
            // Ancient Emperor Cobra from 98 to 28, which is the one the banner names. Reordering
            // that table means changing this number.
            world.turnPhase = VellamTurnPhase::slidingSerpent(7, 0.24f);
            world.step(1.0f / 60.0f);
            world.activeBannerText = "STEP 98 EMPEROR COBRA · CINEMA VIPER CHASE CAM";
            break;
        case 5:
            // This shot resets the match directly and not through resetToJungleOrbit, because it
            // uses the summit camera and has no orbit values to give.
            world.configureTwoPlayerClassicBoardGame();
            world.realm = Realm::jadeCanopy;
            world.cameraMode = Camera::summitCrown;
            world.placeSeat(0, 100);
            world.placeSeat(1, 91);
            world.turnPhase = VellamTurnPhase::matchVictory(0);
            world.activeBannerText = "FIRST TO STEP 100 CLAIMS THE GOLDEN IDOL!";
            world.recomputeAllWinOddsAndNextRollTelemetry();
            break;
        case 6:
            resetToJungleOrbit(world, 0.3f, 0.45f, 23.4f);
            world.placeSeat(0, 84);
            world.placeSeat(1, 67);
            world.activePlayerIndex = 0;
            world.activeBannerText = "NATIVE LINUX VULKAN · FAMILY TABLETOP EDITION";
            world.recomputeAllWinOddsAndNextRollTelemetry();
            break;
        case 7:
            world.realm = Realm::astralStarlight;
            world.cameraMode = Camera::summitCrown;
            // Only the yaw is written here; the pitch of 0.45 and the distance of 23.4 are those
            // set for shot 6.
            world.orbitYaw = 0.2f;
            world.placeSeat(0, 96);
            world.placeSeat(1, 91);
            world.activeBannerText = "MOONLIT CANOPY SANCTUARY · 4 LIVING REALMS";
            world.recomputeAllWinOddsAndNextRollTelemetry();
            break;
        // An index outside 0 to 7 returns before the camera call below, so the world stays exactly
        // as it was.
        default: return;
    }
    // Puts the camera at its place for the new pose at once; otherwise the next render could catch
    // it still on its way from the previous shot.
    world.convergeCameraImmediately();
}

namespace {

// The image laid over the pack's dark green, every pixel opaque; nothing when it is malformed.
std::optional<plat::Image> opaqueOverFill(const plat::Image& image, std::string* whyNot) {
    // An empty picture is refused along with a malformed one and gets the same message, so the
    // code below has at least one pixel to work on.
    if (image.empty() || !image.isWellFormed()) {
        if (whyNot) *whyNot = "the image is malformed";
        return std::nullopt;
    }
    // Premultiplied BGRA over the fill: what shows through transparent pixels is the fill.
    const plat::Image source = image.converted(plat::PixelOrder::bgra, plat::AlphaMode::premultiplied);
    plat::Image opaque(image.width, image.height, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
    // The order is blue, green, red, to match the BGRA bytes that the loop indexes with c. The
    // values come to 15.3, 20.4 and 10.2 out of 255.
    constexpr std::array<double, 3> fillBGR{0.06 * 255, 0.08 * 255, 0.04 * 255};
    for (size_t i = 0; i < source.pixels.size(); i += 4) {
        // The share of the fill that shows through. The colours are already multiplied by alpha,
        // so they are added as they are and only the fill is weighted. With alpha 128 the cover is
        // about 0.498, and a blue of 64 becomes 64 + 0.498 x 15.3 = 71.6, stored as 72. Alpha 0
        // gives the plain fill, 15, 20, 10.
        const double cover = 1.0 - source.pixels[i + 3] / 255.0;
        for (size_t c = 0; c < 3; ++c) {
            // The clamp matters when a colour byte is larger than its alpha, where the sum can
            // pass 255; converting an out-of-range double to uint8_t is undefined behaviour.
            opaque.pixels[i + c] = uint8_t(std::clamp(std::round(source.pixels[i + c] + cover * fillBGR[c]), 0.0, 255.0));
        }
        opaque.pixels[i + 3] = 255;
    }
    return opaque;
}

// The most pixels the PNG reader is asked to accept, 67,108,864. The largest shot, 2752 x 2064,
// has 5,680,128, so the table can grow a good deal before this limit matters.
constexpr uint64_t kMaxStorePNGPixels = uint64_t(1) << 26;

// No picture gives the default shape, 0 x 0 with alpha, so an unreadable file can never look like
// an opaque one of the right size.
PngShape shapeOf(const std::optional<plat::Image>& image) {
    // The reader marks a picture opaque exactly when the file has neither an alpha channel nor transparency.
    if (!image) return {};
    return {image->width, image->height, image->alpha != plat::AlphaMode::opaque};
}

}  // namespace

bool saveOpaqueAppStorePNG(const plat::Image& image, const std::filesystem::path& url, std::string* whyNot) {
    // When flattening fails, whyNot is already filled and the && skips the write, so the first
    // reason is the one the caller sees and no file is touched.
    const auto opaque = opaqueOverFill(image, whyNot);
    return opaque && plat::writePNG(*opaque, url, whyNot);
}

bool saveOpaqueAppStorePNG(const plat::Image& image, const plat::OpenFolder& folder, const std::filesystem::path& file,
                           std::string* whyNot) {
    const auto opaque = opaqueOverFill(image, whyNot);
    return opaque && plat::writePNG(*opaque, folder, file, whyNot);
}

PngShape verifyPNGFileHasNoAlpha(const std::filesystem::path& url) { return shapeOf(plat::readPNG(url, kMaxStorePNGPixels)); }

VellamPromoScreenshotSpec captureStoreShot(VellamoorWorld& world, const FrameRenderer& render,
                                           const std::filesystem::path& screenshotsDir, const StoreShot& shot) {
    try {
        // The folder is made inside the try, so a folder that cannot be made becomes this record's
        // error, as any other failed shot does, and the caller can carry on.
        return captureStoreShot(world, render, plat::OpenFolder::made(screenshotsDir), shot);
    } catch (const plat::DomainError& e) {
        VellamPromoScreenshotSpec record;
        record.filename = shot.filename;
        record.deviceClass = shot.deviceClass;
        record.error = "the PNG could not be written: " + std::string(e.what());
        return record;
    }
}

// The steps run in a fixed order: render, lay the HUD over, write, read back, audit. Size and
// alpha in the record are taken from the bytes on disk and not from the shot's table row, so the
// receipt describes the file that was really made.
VellamPromoScreenshotSpec captureStoreShot(VellamoorWorld& world, const FrameRenderer& render,
                                           const plat::OpenFolder& screenshots, const StoreShot& shot) {
    VellamPromoScreenshotSpec record;
    record.filename = shot.filename;
    record.deviceClass = shot.deviceClass;
    const auto failed = [&](const std::string& why) {
        // An earlier run's file of this name would otherwise pass for this one; never a folder.
        ::unlinkat(screenshots.descriptor(), shot.filename, 0);
        record.error = why;
        return record;
    };
    const VellamOffscreenFrame frame = render(shot.width, shot.height);
    if (!frame.image || !frame.image->isWellFormed() || frame.image->empty()) return failed("the frame could not be rendered");
    // The snapshot reads the same world that was just rendered, with no step in between, so the
    // HUD's figures agree with the board in the picture.
    const VellamHUDStateSnapshot state(world, shot.language, shot.sharePlayBadge, false, false, false, false, false, false,
                                       std::nullopt);
    const auto composite =
        VellamTurnByTurnHUDSnapshotter::compositeLiveSwiftUIHUD(*frame.image, state, shot.scale, true);
    if (!composite) return failed("the HUD could not be laid over the frame");
    if (std::string why; !saveOpaqueAppStorePNG(*composite, screenshots, shot.filename, &why)) {
        return failed("the PNG could not be written: " + why);
    }
    // Read back from the folder it was written into, never by its path.
    const auto written = screenshots.readFile(shot.filename, kMaxStorePNGPixels * 4 + (uint64_t(1) << 20));
    record.fileSizeBytes = written ? int64_t(written->size()) : 0;
    // If the file cannot be read back or decoded, the record shows zero width and height and an
    // alpha channel.
    const PngShape shape = written ? shapeOf(plat::decodePNG(*written, kMaxStorePNGPixels)) : PngShape{};
    record.width = shape.width;
    record.height = shape.height;
    record.hasAlphaChannel = shape.hasAlpha;
    // The audit looks at the composite in memory, before it is flattened onto the fill. A failed
    // audit sets no error: the file stays, and only this flag tells of it.
    record.photorealPassed = KivVisualPhotorealismAuditorV1310::auditFrame(*composite, shot.filename).passed;
    return record;
}

namespace {

// Why a pack cannot be published: a file of it that was not written. Nothing when every file was.
std::optional<std::string> missingFile(const VellamASCSubmissionMediaReceipt& receipt) {
    for (const auto& shot : receipt.screenshots) {
        if (shot.error) return shot.filename + ": " + *shot.error;
    }
    if (receipt.trailer.fileSizeBytes == 0) return std::string(kTrailerFileName) + ": the trailer was not written";
    return std::nullopt;
}

}  // namespace

// Publishing and passing are separate questions. A missing file stops the publishing, whereas a
// pack whose files all exist is published even when a gate failed, and then allPassed is what
// tells the caller.
VellamASCSubmissionMediaReceipt generatePack(VellamoorWorld& world, const FrameRenderer& render,
                                             const std::filesystem::path& outputDir, const VellamTrailerPlan& trailerPlan,
                                             const ProgressLine& progress) {
    // The receipt names every file under the folder: a name it cannot hold is refused before the first
    // file is written and before minutes of rendering, not when the receipt is printed.
    plat::requireJsonText(outputDir.string(), "outputDirectory");
    // The pack is written aside and published whole once every file is there, so a failed or interrupted
    // run leaves the folder as it was; what would stand in the way of the pack is refused before any render.
    plat::StagedFolder stage(outputDir);
    // These paths are relative to outputDir and must name each file that the fill step below
    // writes. A file added to the pack has to be added here too, or a clash with it would not be
    // found before the renders.
    std::vector<std::filesystem::path> files{kMetadataFileName,
                                             std::filesystem::path(kTrailerFolder) / kTrailerFileName};
    for (const auto& shot : storeShots()) files.push_back(std::filesystem::path(kScreenshotsFolder) / shot.filename);
    stage.requireRoomFor(files);

    VellamASCSubmissionMediaReceipt receipt;
    receipt.outputDirectory = outputDir.string();
    receipt.localizedMetadataCount = 4;
    stage.fill([&](const plat::OpenFolder& staged) {
        const plat::OpenFolder screenshots = staged.makeFolder(kScreenshotsFolder);
        const plat::OpenFolder trailer = staged.makeFolder(kTrailerFolder);
        // Written through the open staged folder, while the progress line names the final path
        // under outputDir, where the file will be once the pack is published.
        writeListingMetadata(staged, kMetadataFileName);
        report(progress, "listing: " + plat::shownText((outputDir / kMetadataFileName).string()));
        for (size_t i = 0; i < storeShots().size(); ++i) {
            // Pose and capture share the index i, and the loop must run upward from 0 because some
            // poses rely on the one before them.
            poseStoreShot(world, int(i));
            receipt.screenshots.push_back(captureStoreShot(world, render, screenshots, storeShots()[i]));
            // This reference holds only until the next push_back, which may move the vector's
            // elements, so it is taken afresh on each pass.
            const auto& shot = receipt.screenshots.back();
            std::string line = "screenshot " + std::to_string(i + 1) + " of 8: " + shot.filename;
            if (shot.error) {
                line += " FAILED (" + *shot.error + ")";
            } else {
                line += " " + std::to_string(shot.width) + " x " + std::to_string(shot.height) + ", " +
                        std::to_string(shot.fileSizeBytes) + " bytes" + (shot.photorealPassed ? "" : ", gates failed");
            }
            report(progress, line);
        }
        receipt.trailer = render1080p60AppPreviewTrailer(world, render, trailer, kTrailerFileName, trailerPlan, progress);
    });
    receipt.allPassed = VellamASCSubmissionMediaReceipt::computeAllPassed(receipt.screenshots, receipt.trailer, trailerPlan);
    if (const auto missing = missingFile(receipt)) {
        // Set after computeAllPassed so that a pack that was not published cannot be reported as
        // passed, whatever that function returned.
        receipt.allPassed = false;
        report(progress, "nothing published, " + plat::shownText(outputDir.string()) + " is as it was: " + *missing);
        return receipt;
    }
    stage.commit();
    return receipt;
}

VellamASCSubmissionMediaReceipt generateCompleteSubmissionPack(VellamoorWorld& world, VellamoorMetalRenderer& renderer,
                                                               const std::filesystem::path& outputDir,
                                                               const ProgressLine& progress) {
    // The renderer is captured by reference. That holds because generatePack makes all its renders
    // before it returns and the lambda does not outlive this call.
    const FrameRenderer render = [&renderer](int width, int height) {
        return renderer.renderOffscreenRetinaFrame(width, height);
    };
    return generatePack(world, render, outputDir, VellamTrailerPlan{}, progress);
}

}  // namespace VellamoorSubmissionMediaForge
