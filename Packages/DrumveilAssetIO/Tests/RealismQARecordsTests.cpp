// The quality reports' JSON: exactly the field names, strict readers, and no non-finite number written.
#include "DrumveilAssetIO/RealismQA/KivRealismQARecords.hpp"
#include "DrumveilAssetIO/RealismQA/RealismQAReportFiles.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Folders.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdlib.h>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace realismqarecordstests {
namespace {

// Checks how the quality records are written as JSON and read back, and how a report is saved to
// disk. The tests approach the coding from several sides: round trips with one key damaged at a
// time, pinned bytes, and numbers that must be refused. The last test goes on to the file writer,
// using a temporary folder, and then points HOME elsewhere to see which folder is chosen. HOME
// belongs to the whole process, so that test saves it first and puts it back at the end.
template <typename J>
std::set<std::string> keysOf(const J& j) {
    std::set<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.insert(it.key());
    return keys;
}

// Writes the record, compares its keys, reads it back, then damages one key at a time and expects
// a refusal. J is named by the caller because some records use the key-sorting JSON type and
// others the ordered one. The keys are compared as a set, so their order is not checked here.
template <typename J, typename Record, typename Read>
void expectStrictRoundTrip(const Record& record, Read read, const std::set<std::string>& keys) {
    const J j = toJSON(record);
    EXPECT_EQ(keysOf(j), keys);
    EXPECT_EQ(read(j), record);
    for (const std::string& key : keys) {
        // A fresh copy for each key keeps the damage to one field, so an exception can only be due
        // to the key named in the message.
        J missing = j;
        missing.erase(key);
        EXPECT_THROW(read(missing), plat::JsonError) << "without " << key;
        J wrong = j;
        // Null stands for a value of the wrong type. A reader that treated null as absent and
        // filled in a default would fail here.
        wrong[key] = nullptr;
        EXPECT_THROW(read(wrong), plat::JsonError) << key << " as null";
    }
    EXPECT_THROW(read(J::array()), plat::JsonError);
}

TEST(RealismQARecords, KeysAreTheFieldNamesAndReadersAreStrict) {
    // The failure text is left empty, so its key is not written and is not in the list. It could
    // not be listed: the helper expects a throw when a listed key is removed, and this one may be
    // absent.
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
    // The floats must come back equal to the originals, so the text needs enough digits to restore
    // each one.
    expectStrictRoundTrip<plat::json>(KivAnatomicalEventRecordV1310{42, "severedHead", 1.62f, 5.4f, 0.24f},
                                      anatomicalEventRecordFromJSON,
                                      {"actorID", "partKind", "originY", "speedMPS", "approximateDiameterM"});
    expectStrictRoundTrip<plat::json>(KivAnatomicalAuditReportV1310{3, 1, 3, 0, {"X"}, false}, anatomicalAuditReportFromJSON,
                                      {"totalEventsAudited", "uniqueActorsAudited", "maxWholeHeadsForAnyActor",
                                       "maxShardsForAnyActor", "violations", "passed"});
    // The two V1075 records are written through the ordered type, which keeps the order in which
    // keys were added.
    expectStrictRoundTrip<plat::ordered_json>(KivVisionTextBoxV1075{"Lens", 0.1, 0.2, 0.3, 0.04}, visionTextBoxFromJSON,
                                              {"text", "x", "y", "width", "height"});
    KivVisionCriticReportV1075 layout{"f", 2, 1, 0, {}, false, {"a", "b"}, {}};
    expectStrictRoundTrip<plat::ordered_json>(layout, visionCriticReportFromJSON,
                                              {"imageName", "recognizedTextCount", "overlapPairsDetected", "edgeClippedBoxes",
                                               "forbiddenJargonLeaks", "passedCleanLayoutGate", "recognizedStrings"});
}

TEST(RealismQARecords, FloatsAreShortestAndFailuresTravelOnlyWhenPresent) {
    // The nearest float to 1.62 is about 1.6200000048. Widening it to double before printing would
    // show those extra digits, while the shortest text that restores the float is 1.62.
    EXPECT_EQ(plat::dumpChecked(toJSON(KivAnatomicalEventRecordV1310{1, "x", 1.62f, 0.2f, 0.24f})),
              R"({"actorID":1,"approximateDiameterM":0.24,"originY":1.62,"partKind":"x","speedMPS":0.2})");
    KivDeepVisionOCRReportV1310 failed;
    // With a failure set, the key appears and must survive the way back. The reader therefore
    // accepts the record both with and without it.
    failed.recognitionFailure = "no data";
    EXPECT_EQ(toJSON(failed)["recognitionFailure"], "no data");
    EXPECT_EQ(deepVisionOCRReportFromJSON(toJSON(failed)), failed);
    // The ordered layout report keeps its declared key order.
    EXPECT_EQ(toJSON(KivVisionCriticReportV1075{}).begin().key(), "imageName");
}

// The exact bytes each report is written as, so a change of its coding shows here first.
TEST(RealismQARecords, WrittenBytesArePinned) {
    KivDeepVisionOCRReportV1310 ocr{"hud.png", 3, 1, 0, 2, 1.8, 0.04, {"TODO in 'TODO'"}, {"A", "B"}, false, "no data"};
    KivPhotorealismFrameReportV1310 frame{"f", 2266, 1488, 0.4, 0.5, 0.01, 0.02, 0.0, 0.05, 0.3, {"dark"}, true};
    KivVisionCriticReportV1075 layout{"f", 2, 1, 0, {"x"}, false, {"a", "b"}, "no recogniser"};
    // The layout report and the text box keep their declared key order, and the other records are
    // sorted by key. Whole doubles keep their decimal point, as in 0.0 and 21.0. The
    // default-constructed records pin the default values as well, so changing a default shows up
    // here.
    const struct {
        const char* name;
        std::string written;
        const char* expected;
    } cases[] = {
        {"OCR report", plat::dumpChecked(toJSON(ocr)), R"({"centralViewportClutterFraction":0.04,"forbiddenJargonLeaks":["TODO in 'TODO'"],"imageName":"hud.png","lowContrastBoxes":2,"minContrastRatio":1.8,"overlapPairs":1,"passed":false,"recognitionFailure":"no data","recognizedCount":3,"recognizedStrings":["A","B"],"safeAreaViolations":0})"},
        {"OCR report without failure", plat::dumpChecked(toJSON(KivDeepVisionOCRReportV1310{})), R"({"centralViewportClutterFraction":0.0,"forbiddenJargonLeaks":[],"imageName":"","lowContrastBoxes":0,"minContrastRatio":21.0,"overlapPairs":0,"passed":false,"recognizedCount":0,"recognizedStrings":[],"safeAreaViolations":0})"},
        {"frame report", plat::dumpChecked(toJSON(frame)), R"({"blownOutWhiteFraction":0.01,"crushedBlackFraction":0.02,"dynamicRangeP95MinusP05":0.5,"height":1488,"imageName":"f","meanColorSaturation":0.3,"meanLuminance":0.4,"microTextureGradientScore":0.05,"missingTextureMagentaFraction":0.0,"passed":true,"violations":["dark"],"width":2266})"},
        {"gore event", plat::dumpChecked(toJSON(KivAnatomicalEventRecordV1310{42, "severedHead", 1.62f, 5.4f, 0.24f})), R"({"actorID":42,"approximateDiameterM":0.24,"originY":1.62,"partKind":"severedHead","speedMPS":5.4})"},
        {"anatomical report", plat::dumpChecked(toJSON(KivAnatomicalAuditReportV1310{3, 1, 3, 0, {"X"}, false})), R"({"maxShardsForAnyActor":0,"maxWholeHeadsForAnyActor":3,"passed":false,"totalEventsAudited":3,"uniqueActorsAudited":1,"violations":["X"]})"},
        {"text box", plat::dumpChecked(toJSON(KivVisionTextBoxV1075{"Lens", 0.1, 0.2, 0.3, 0.04})), R"({"text":"Lens","x":0.1,"y":0.2,"width":0.3,"height":0.04})"},
        {"layout report", plat::dumpChecked(toJSON(layout)), R"({"imageName":"f","recognizedTextCount":2,"overlapPairsDetected":1,"edgeClippedBoxes":0,"forbiddenJargonLeaks":["x"],"passedCleanLayoutGate":false,"recognizedStrings":["a","b"],"recognitionFailure":"no recogniser"})"},
        {"layout report without failure", plat::dumpChecked(toJSON(KivVisionCriticReportV1075{})), R"({"imageName":"","recognizedTextCount":0,"overlapPairsDetected":0,"edgeClippedBoxes":0,"forbiddenJargonLeaks":[],"passedCleanLayoutGate":false,"recognizedStrings":[]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
}

TEST(RealismQARecords, PassTheStrictRecordChecks) {
    // The shared checks get this record with its optional failure text filled in, the form that
    // the round trip above leaves out.
    plat::expectStrictRecord(KivDeepVisionOCRReportV1310{"hud.png", 3, 1, 0, 2, 1.8, 0.04, {"TODO"}, {"A"}, false, "no data"});
    plat::expectStrictRecord(KivPhotorealismFrameReportV1310{"f", 2266, 1488, 0.4, 0.5, 0.01, 0.02, 0.0, 0.05, 0.3, {"dark"}, true});
    plat::expectStrictRecord(KivAnatomicalEventRecordV1310{42, "severedHead", 1.62f, 5.4f, 0.24f});
    plat::expectStrictRecord(KivAnatomicalAuditReportV1310{3, 1, 3, 0, {"X"}, false});
    plat::expectStrictRecord(KivVisionTextBoxV1075{"Lens", 0.1, 0.2, 0.3, 0.04});
    plat::expectStrictRecord(KivVisionCriticReportV1075{"f", 2, 1, 0, {"x"}, false, {"a"}, "no recogniser"});
}

TEST(RealismQARecords, NonFiniteNumbersAreRefused) {
    KivPhotorealismFrameReportV1310 frame;
    // JSON has no notation for NaN or infinity, so the refusal has to come while the record is
    // being turned into JSON.
    frame.meanLuminance = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(toJSON(frame), plat::JsonError);
    EXPECT_THROW(toJSON(KivAnatomicalEventRecordV1310{1, "x", std::numeric_limits<float>::infinity(), 1, 1}), plat::JsonError);
    // 1e39 is an ordinary double but lies above the largest float, about 3.4e38. Narrowing it
    // would give infinity, so the reader has to check the range of the float and not just that the
    // number parsed.
    EXPECT_THROW(anatomicalEventRecordFromJSON(plat::parseJson(
                     R"({"actorID":1,"approximateDiameterM":0.24,"originY":1e39,"partKind":"x","speedMPS":0.2})")),
                 plat::JsonError);
    // One event with missing fields makes the whole list fail; it is not skipped.
    EXPECT_THROW(anatomicalEventsFromJSON(plat::parseJson(R"([{"actorID":1}])")), plat::JsonError);
}

// Saved reports: atomic, pretty-printed with sorted keys, in a per-user folder, never from a non-finite
// report and never outside their folder.
TEST(RealismQAReportFiles, SavesInAPerUserFolder) {
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable string and
    // not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vellam_qa_XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(tmpl.data());
    KivAnatomicalAuditReportV1310 report;
    // The QA folder does not exist yet, so this also shows that the writer creates it.
    const auto path = writeRealismQAReport(toJSON(report), "a.json", folder / "QA");
    const auto bytes = plat::readFileBytes(path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), plat::dumpChecked(toJSON(report), 2) + "\n");
    // The 25 bytes are the brace, the newline, two spaces, a quote and the 20 letters of the key.
    // They pin the indent of two and the sorted order independently of dumpChecked, which the line
    // above uses on both sides.
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 25), "{\n  \"maxShardsForAnyActor");
    KivPhotorealismFrameReportV1310 broken;
    broken.meanLuminance = std::numeric_limits<double>::infinity();
    // The name would lead one level up from QA, into the test's own folder, where the last file
    // check looks for it.
    EXPECT_THROW(writeRealismQAReport(toJSON(KivAnatomicalAuditReportV1310{}), "../escape.json", folder / "QA"), plat::DomainError);
    EXPECT_THROW(toJSON(broken), plat::JsonError);
    // A report naming a file in another encoding is the JSON error, never the library's own; a refused
    // file name is shown on one line, its control bytes escaped.
    KivDeepVisionOCRReportV1310 misnamed;
    // 0xE9 is é in Latin-1. In UTF-8 it opens a three-byte sequence that the following dot cannot
    // continue, so the string is invalid.
    misnamed.imageName = "shot\xe9.png";
    EXPECT_THROW(writeRealismQAReport(toJSON(misnamed), "b.json", folder / "QA"), plat::JsonError);
    // Caught by hand instead of with EXPECT_THROW, because the message itself is examined.
    try {
        // ESC [2J clears a terminal's screen and the newline would split a log line, so an error
        // that echoed the name raw would garble the place it is shown.
        writeRealismQAReport(toJSON(report), "../\x1b[2J\n.json", folder / "QA");
        ADD_FAILURE() << "written";
    } catch (const plat::DomainError& e) {
        EXPECT_EQ(std::string(e.what()).find_first_of("\n\x1b"), std::string::npos) << e.what();
        // Requires the escaped form too, since a message that merely dropped the control bytes
        // would pass the check above.
        EXPECT_NE(std::string(e.what()).find("\\x1B[2J\\x0A"), std::string::npos) << e.what();
    }
    // Only a.json may be there. The iterator lists hidden files as well, so a temporary file left
    // by a refused write would also be counted.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "QA"), {}), 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "escape.json"));

    const char* home = std::getenv("HOME");
    // Copied into a string because setenv may invalidate the pointer that getenv returned. The
    // optional keeps an unset HOME apart from an empty one.
    const std::optional<std::string> savedHome = home ? std::optional<std::string>(home) : std::nullopt;
    // Pointing HOME at the scratch folder keeps the result independent of the account running the
    // test. Both sides of the next comparison are worked out under this value.
    setenv("HOME", folder.c_str(), 1);
    EXPECT_EQ(realismQAFolder(), plat::documentsFolder() / "DrumveilRealismQA");
    // A home in the shared temporary folder is no one's own: the user's own temporary folder instead.
    setenv("HOME", "/tmp", 1);
    const auto own = plat::userTemporaryFolder();
    ASSERT_TRUE(own);
    EXPECT_EQ(realismQAFolder(), *own / "DrumveilRealismQA");
    // Later tests in the same process see the same environment, so HOME goes back to its old
    // value, or is removed if it was not set before.
    if (savedHome) setenv("HOME", savedHome->c_str(), 1); else unsetenv("HOME");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace realismqarecordstests
