// The quality reports' JSON: exactly the field names, strict readers, and no non-finite number written.
#include "DrumveilAssetIO/KivRealismQARecords.hpp"
#include "DrumveilAssetIO/RealismQAReportFiles.hpp"

#include "Platform/Core/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdlib.h>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>

namespace {

template <typename J>
std::set<std::string> keysOf(const J& j) {
    std::set<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.insert(it.key());
    return keys;
}

template <typename J, typename Record, typename Read>
void expectStrictRoundTrip(const Record& record, Read read, const std::set<std::string>& keys) {
    const J j = toJSON(record);
    EXPECT_EQ(keysOf(j), keys);
    EXPECT_EQ(read(j), record);
    for (const std::string& key : keys) {
        J missing = j;
        missing.erase(key);
        EXPECT_THROW(read(missing), plat::JsonError) << "without " << key;
        J wrong = j;
        wrong[key] = nullptr;
        EXPECT_THROW(read(wrong), plat::JsonError) << key << " as null";
    }
    EXPECT_THROW(read(J::array()), plat::JsonError);
}

TEST(RealismQARecords, KeysAreTheFieldNamesAndReadersAreStrict) {
    KivDeepVisionOCRReportV1310 ocr{"hud.png", 3, 1, 0, 2, 1.8, 0.04, {"TODO in 'TODO'"}, {"A", "B", "TODO"}, false, {}};
    expectStrictRoundTrip<plat::json>(ocr, deepVisionOCRReportFromJSON,
                                      {"imageName", "recognizedCount", "overlapPairs", "safeAreaViolations", "lowContrastBoxes",
                                       "minContrastRatio", "centralViewportClutterFraction", "forbiddenJargonLeaks",
                                       "recognizedStrings", "passed"});
    KivPhotorealismFrameReportV1310 frame{"f", 2266, 1488, 0.4, 0.5, 0.01, 0.02, 0.0, 0.05, 0.3, {}, true};
    expectStrictRoundTrip<plat::json>(frame, photorealismFrameReportFromJSON,
                                      {"imageName", "width", "height", "meanLuminance", "dynamicRangeP95MinusP05",
                                       "blownOutWhiteFraction", "crushedBlackFraction", "missingTextureMagentaFraction",
                                       "microTextureGradientScore", "meanColorSaturation", "violations", "passed"});
    expectStrictRoundTrip<plat::json>(KivAnatomicalEventRecordV1310{42, "severedHead", 1.62f, 5.4f, 0.24f},
                                      anatomicalEventRecordFromJSON,
                                      {"actorID", "partKind", "originY", "speedMPS", "approximateDiameterM"});
    expectStrictRoundTrip<plat::json>(KivAnatomicalAuditReportV1310{3, 1, 3, 0, {"X"}, false}, anatomicalAuditReportFromJSON,
                                      {"totalEventsAudited", "uniqueActorsAudited", "maxWholeHeadsForAnyActor",
                                       "maxShardsForAnyActor", "violations", "passed"});
    expectStrictRoundTrip<plat::ordered_json>(KivVisionTextBoxV1075{"Lens", 0.1, 0.2, 0.3, 0.04}, visionTextBoxFromJSON,
                                              {"text", "x", "y", "width", "height"});
    KivVisionCriticReportV1075 layout{"f", 2, 1, 0, {}, false, {"a", "b"}, {}};
    expectStrictRoundTrip<plat::ordered_json>(layout, visionCriticReportFromJSON,
                                              {"imageName", "recognizedTextCount", "overlapPairsDetected", "edgeClippedBoxes",
                                               "forbiddenJargonLeaks", "passedCleanLayoutGate", "recognizedStrings"});
}

TEST(RealismQARecords, FloatsAreShortestAndFailuresTravelOnlyWhenPresent) {
    EXPECT_EQ(plat::dumpChecked(toJSON(KivAnatomicalEventRecordV1310{1, "x", 1.62f, 0.2f, 0.24f})),
              R"({"actorID":1,"approximateDiameterM":0.24,"originY":1.62,"partKind":"x","speedMPS":0.2})");
    KivDeepVisionOCRReportV1310 failed;
    failed.recognitionFailure = "no data";
    EXPECT_EQ(toJSON(failed)["recognitionFailure"], "no data");
    EXPECT_EQ(deepVisionOCRReportFromJSON(toJSON(failed)), failed);
    // The ordered layout report keeps its declared key order.
    EXPECT_EQ(toJSON(KivVisionCriticReportV1075{}).begin().key(), "imageName");
}

TEST(RealismQARecords, NonFiniteNumbersAreRefused) {
    KivPhotorealismFrameReportV1310 frame;
    frame.meanLuminance = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(toJSON(frame), plat::JsonError);
    EXPECT_THROW(toJSON(KivAnatomicalEventRecordV1310{1, "x", std::numeric_limits<float>::infinity(), 1, 1}), plat::JsonError);
    EXPECT_THROW(anatomicalEventRecordFromJSON(plat::parseJson(
                     R"({"actorID":1,"approximateDiameterM":0.24,"originY":1e39,"partKind":"x","speedMPS":0.2})")),
                 plat::JsonError);
    EXPECT_THROW(anatomicalEventsFromJSON(plat::parseJson(R"([{"actorID":1}])")), plat::JsonError);
}

// Saved reports: atomic, pretty-printed with sorted keys, in a per-user folder, never from a non-finite
// report and never outside their folder.
TEST(RealismQAReportFiles, SavesInAPerUserFolder) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vellam_qa_XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(tmpl.data());
    KivAnatomicalAuditReportV1310 report;
    const auto path = writeRealismQAReport(toJSON(report), "a.json", folder / "QA");
    const auto bytes = plat::readFileBytes(path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), plat::dumpChecked(toJSON(report), 2) + "\n");
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 25), "{\n  \"maxShardsForAnyActor");
    KivPhotorealismFrameReportV1310 broken;
    broken.meanLuminance = std::numeric_limits<double>::infinity();
    EXPECT_THROW(writeRealismQAReport(toJSON(KivAnatomicalAuditReportV1310{}), "../escape.json", folder / "QA"), plat::DomainError);
    EXPECT_THROW(toJSON(broken), plat::JsonError);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "QA"), {}), 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "escape.json"));

    const char* home = std::getenv("HOME");
    const std::optional<std::string> savedHome = home ? std::optional<std::string>(home) : std::nullopt;
    setenv("HOME", folder.c_str(), 1);
    EXPECT_EQ(realismQAFolder(), plat::documentsFolder() / "DrumveilRealismQA");
    // A home in the shared temporary folder is no one's own: the user's own temporary folder instead.
    setenv("HOME", "/tmp", 1);
    const auto own = plat::userTemporaryFolder();
    ASSERT_TRUE(own);
    EXPECT_EQ(realismQAFolder(), *own / "DrumveilRealismQA");
    if (savedHome) setenv("HOME", savedHome->c_str(), 1); else unsetenv("HOME");
    std::filesystem::remove_all(folder);
}

}  // namespace
