// The quality gates over the HUD laid on a frame, as the live-device check hands it to them: the
// frame passes the photometric gates, the OCR critic reads the HUD's words, and a developer text in the
// banner fails it.
#include "HUDTestSupport.hpp"
#include "Support/TextReading.hpp"

#include "VellamoorCore/HUD/VellamTurnByTurnHUDSnapshotter.hpp"

#include "DrumveilAssetIO/KivDeepVisionOCRRealismCriticV1310.hpp"
#include "DrumveilAssetIO/KivVisualPhotorealismAuditorV1310.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::optional<plat::draw2d::Image> hudFrame(const VellamHUDStateSnapshot& state) {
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

}  // namespace
