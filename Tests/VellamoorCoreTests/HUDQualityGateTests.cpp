// The quality gates over the HUD laid on a frame, as the live-device check hands it to them: the
// frame passes the photometric gates, the OCR critic reads the HUD's words, and a developer text in the
// banner fails it.
#include "HUDTestSupport.hpp"
#include "RenderedBoardSuite.hpp"
#include "Support/TextReading.hpp"

#include "VellamoorCore/HUD/VellamTurnByTurnHUDSnapshotter.hpp"

#include "DrumveilAssetIO/RealismQA/KivDeepVisionOCRRealismCriticV1310.hpp"
#include "DrumveilAssetIO/RealismQA/KivVisualPhotorealismAuditorV1310.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace hudqualitygatetests {
namespace {

std::optional<plat::Image> hudFrame(const VellamHUDStateSnapshot& state) {
    return VellamTurnByTurnHUDSnapshotter::compositeLiveSwiftUIHUD(hudtest::syntheticFrame(2266, 1488), state, 2.0, true);
}

TEST(HUDQualityGates, TheCriticReadsTheHudAndCatchesADeveloperBanner) {
    const plat::TextRecognizer& recognizer = *plat::TesseractTextRecognizer::shared();
    const auto state = hudtest::defaultMatch();
    const auto frame = hudFrame(state);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(KivVisualPhotorealismAuditorV1310::auditFrame(*frame, "hud").passed);

    const auto report = KivDeepVisionOCRRealismCriticV1310::auditImage(*frame, "hud", true, 2.6, 0.16, true, recognizer);
    if (report.recognitionFailure) GTEST_SKIP() << *report.recognitionFailure;
    std::string read;
    for (const std::string& text : report.recognizedStrings) read += text + "\n";
    const std::string haystack = testsupport::normalisedForReading(read);
    for (const std::string& text : {std::string("Realm"), std::string("Sound"), state.playerCards[0].name, state.calloutText,
                                    state.leadSummaryText, std::string("Classic Snakes & Ladders")}) {
        const std::string wanted = testsupport::normalisedForReading(text);
        EXPECT_LE(testsupport::editsToFind(wanted, haystack), wanted.size() / 8) << "not read: " << text << "\nread:\n" << read;
    }
    EXPECT_TRUE(report.passed) << read;
    EXPECT_TRUE(report.forbiddenJargonLeaks.empty());

    auto leaking = state;
    leaking.calloutText = "TODO PLACEHOLDER BANNER";
    const auto leakFrame = hudFrame(leaking);
    ASSERT_TRUE(leakFrame);
    const auto leak = KivDeepVisionOCRRealismCriticV1310::auditImage(*leakFrame, "hud-todo", true, 2.6, 0.16, true, recognizer);
    EXPECT_FALSE(leak.passed);
    EXPECT_EQ(leak.forbiddenJargonLeaks,
              (std::vector<std::string>{"TODO in 'TODO PLACEHOLDER BANNER'", "PLACEHOLDER in 'TODO PLACEHOLDER BANNER'"}));
}

// The critics' main case is the game's own frame: the board drawn by the renderer at the live check's
// size with the HUD laid over it, as the live report audits it.
class HUDOverCapturedFrames : public RenderedBoardSuite<20240611> {
protected:
    // The board of `realm` at 2266 × 1488, as the renderer hands it over.
    static std::optional<plat::Image> capture(VellamWorldRealm realm) {
        world_->realm = realm;
        for (int i = 0; i < 30; ++i) world_->step(1.0f / 60.0f);
        return renderer_->renderOffscreenRetinaFrame(2266, 1488).image;
    }
};

// Letters of a reading as the reading helpers compare them, digits left out (figures change from turn to turn).
std::string lettersForReading(const std::string& text) {
    std::string letters;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) letters.push_back(c);
    }
    return testsupport::normalisedForReading(letters);
}

// Each realm's board under the English HUD: the title reads as drawn (not with the leaf beside it
// taken for a letter), every reading is one of the HUD's texts or a tile's number (no two-letter
// fragments of the board's texture), and the frame passes.
TEST_F(HUDOverCapturedFrames, TheHudReadsAsDrawnAndTheBoardAddsNoFragments) {
    const plat::TextRecognizer& recognizer = *plat::TesseractTextRecognizer::shared();
    for (const VellamWorldRealm realm : {VellamWorldRealm::jadeCanopy, VellamWorldRealm::obsidianCaldera,
                                         VellamWorldRealm::astralStarlight}) {
        const auto board = capture(realm);
        ASSERT_TRUE(board);
        const VellamHUDStateSnapshot state(*world_, VellamLanguage::english, false, false, false, false, false, false, false, std::nullopt);
        const auto frame = VellamTurnByTurnHUDSnapshotter::compositeLiveSwiftUIHUD(*board, state, 2.0, false);
        ASSERT_TRUE(frame);
        const auto report = KivDeepVisionOCRRealismCriticV1310::auditImage(*frame, "board", true, 2.6, 0.16, true, recognizer);
        if (report.recognitionFailure) GTEST_SKIP() << *report.recognitionFailure;
        std::string read;
        for (const std::string& text : report.recognizedStrings) read += text + "\n";
        SCOPED_TRACE("realm " + std::to_string(static_cast<int>(realm)) + ", read:\n" + read);
        EXPECT_NE(std::find(report.recognizedStrings.begin(), report.recognizedStrings.end(), "VELLAMOOR"),
                  report.recognizedStrings.end());
        const std::string hudTexts = lettersForReading(
            "VELLAMOOR 28mm f/2.4 Flip Lens Cam Tilt Realm Mode Sound 2P Classic Living Curse vs AI " + state.playerCards[0].name + " " +
            state.playerCards[1].name + " Step 1/100 YOUR TURN " + state.calloutText + " " + state.leadSummaryText +
            " Ladder Snake Classic Snakes & Ladders Honest 1-6 Die Click, Flick or Space 2-Player Turn-by-Turn First to Step 100 wins! "
            "PLAYER 1'S TURN ROLL THE CARVED DIE (1-6) ROLL DIE TIED AT STEP 1 Player Elephant Panther");
        // A tile's number has no letters; anything else should be one of the HUD's texts. The board's
        // texture once added about thirty short fragments a frame; a stray reading or two remains.
        std::vector<std::string> strays;
        for (const std::string& text : report.recognizedStrings) {
            const std::string wanted = lettersForReading(text);
            if (testsupport::editsToFind(wanted, hudTexts) > wanted.size() / 8) strays.push_back(text);
        }
        EXPECT_LE(strays.size(), 2u);
        EXPECT_TRUE(report.passed);
    }
}

}  // namespace
}  // namespace hudqualitygatetests
