/*
 * Holds the data that passes between the auditors, the live-device runs and their JSON files. An
 * auditor fills a report, a run nests or condenses reports into a scorecard, and the functions at
 * the end convert each written record by its `jsonFields` table. A member and its table entry
 * belong together: a member missing from the table would be neither saved nor restored. Verdicts
 * start out as failed, apart from the gore audit's, which starts as passed. Equality compares all
 * members, so a record can be checked against its copy read back from JSON.
 */
#pragma once
// The quality gates' records: what the frame gates, the gore-event auditor and the two text critics
// report, and the gore events the auditor reads.
// - Plain values, each with its field table: JSON keys are exactly the field names; reports are written
//   with sorted keys (`plat::json`), the layout critic's records in declaration order (`plat::ordered_json`).
// - Readers are strict (every key present, of its type) and throw plat::JsonError only; writers throw
//   plat::JsonError for a non-finite number, so a report holding one is never written.
// - A text critic whose recogniser could not run says why in `recognitionFailure` (left out of the JSON
//   when absent) and does not pass.

#include "Platform/Core/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One recognised text box of the OCR critic; never written.
struct KivDeepOCRBoxV1310 {
    std::string text;
    double x = 0, y = 0, width = 0, height = 0;
    // Higher means the text stands out more from its background; the critic's caller sets the
    // lowest ratio it accepts.
    double estimatedContrastRatio = 0;
    bool overlapsCentralPlayZone = false;
    bool operator==(const KivDeepOCRBoxV1310&) const = default;
};

// The OCR critic's result for one image. The live-device runs take the overlap count, the number
// of leaks and the verdict from it. A default one does not pass, which suits a reading that never
// took place.
struct KivDeepVisionOCRReportV1310 {
    std::string imageName;
    int64_t recognizedCount = 0;
    // Counts pairs of boxes, not boxes: three boxes that all overlap each other make 3 pairs, four
    // make 6.
    int64_t overlapPairs = 0;
    int64_t safeAreaViolations = 0;
    int64_t lowContrastBoxes = 0;
    // Starts at 21, the contrast ratio of black on white, (1.0 + 0.05) / (0.0 + 0.05), and so the
    // top of the scale. A report without measured boxes therefore doesn't look like one with poor
    // contrast.
    double minContrastRatio = 21.0;
    // A fraction, not a percentage; the live-device runs give the critic 0.16 as the maximum.
    double centralViewportClutterFraction = 0;
    // The live-device summary and the checkpoint records keep only the size of this list, so the
    // leaked terms themselves are found here.
    std::vector<std::string> forbiddenJargonLeaks;
    std::vector<std::string> recognizedStrings;
    bool passed = false;
    // Look here before reading `recognizedCount`: a count of 0 means a frame without text only
    // when this is absent.
    std::optional<std::string> recognitionFailure;
    static constexpr auto jsonFields() {
        using R = KivDeepVisionOCRReportV1310;
        // Pairs each JSON key with its member. The table asks for sorted order, so the sequence of
        // the entries doesn't shape the written file, but renaming a key makes the strict reader
        // reject older files.
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("imageName", &R::imageName),
                                plat::field("recognizedCount", &R::recognizedCount),
                                plat::field("overlapPairs", &R::overlapPairs),
                                plat::field("safeAreaViolations", &R::safeAreaViolations),
                                plat::field("lowContrastBoxes", &R::lowContrastBoxes),
                                plat::field("minContrastRatio", &R::minContrastRatio),
                                plat::field("centralViewportClutterFraction", &R::centralViewportClutterFraction),
                                plat::field("forbiddenJargonLeaks", &R::forbiddenJargonLeaks),
                                plat::field("recognizedStrings", &R::recognizedStrings),
                                plat::field("passed", &R::passed),
                                plat::field("recognitionFailure", &R::recognitionFailure));
    }
    // Doubles are compared exactly, with no tolerance, and a report holding a NaN is not even
    // equal to itself.
    bool operator==(const KivDeepVisionOCRReportV1310&) const = default;
};

// The photometric auditor's result for one frame: measurements, the violations found, and a
// verdict. The live-device runs go by `passed` and don't judge the measurements again.
struct KivPhotorealismFrameReportV1310 {
    std::string imageName;
    int64_t width = 0;
    int64_t height = 0;
    double meanLuminance = 0;
    double dynamicRangeP95MinusP05 = 0;
    // A fraction of 1. The summary line multiplies it by 100 (0.012 becomes 1.2%), while the
    // checkpoint record keeps the fraction.
    double blownOutWhiteFraction = 0;
    double crushedBlackFraction = 0;
    double missingTextureMagentaFraction = 0;
    // Shown with three decimals as "Detail" in the summary line and copied to `microDetail` in a
    // checkpoint's record.
    double microTextureGradientScore = 0;
    double meanColorSaturation = 0;
    std::vector<std::string> violations;
    bool passed = false;
    static constexpr auto jsonFields() {
        using R = KivPhotorealismFrameReportV1310;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("imageName", &R::imageName),
                                plat::field("width", &R::width),
                                plat::field("height", &R::height),
                                plat::field("meanLuminance", &R::meanLuminance),
                                plat::field("dynamicRangeP95MinusP05", &R::dynamicRangeP95MinusP05),
                                plat::field("blownOutWhiteFraction", &R::blownOutWhiteFraction),
                                plat::field("crushedBlackFraction", &R::crushedBlackFraction),
                                plat::field("missingTextureMagentaFraction", &R::missingTextureMagentaFraction),
                                plat::field("microTextureGradientScore", &R::microTextureGradientScore),
                                plat::field("meanColorSaturation", &R::meanColorSaturation),
                                plat::field("violations", &R::violations),
                                plat::field("passed", &R::passed));
    }
    bool operator==(const KivPhotorealismFrameReportV1310&) const = default;
};

// One gore event, the input of the anatomical auditor. It is read from a caller's log, where the
// strict reader requires all five keys.
struct KivAnatomicalEventRecordV1310 {
    // The audit report holds per-actor maxima, so events of one actor must share this number for
    // those to mean anything.
    int64_t actorID = 0;
    // Free text and not an enumeration, so reading accepts a kind the auditor may not know.
    std::string partKind;
    // The three measurements are single precision. A 0.1 in a log becomes the nearest float, which
    // equals 0.1f but not the double 0.1.
    float originY = 0;
    float speedMPS = 0;
    float approximateDiameterM = 0;
    static constexpr auto jsonFields() {
        using R = KivAnatomicalEventRecordV1310;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("actorID", &R::actorID),
                                plat::field("partKind", &R::partKind),
                                plat::field("originY", &R::originY),
                                plat::field("speedMPS", &R::speedMPS),
                                plat::field("approximateDiameterM", &R::approximateDiameterM));
    }
    bool operator==(const KivAnatomicalEventRecordV1310&) const = default;
};

// The auditor's result over a whole list of events. A live-device run audits the events once,
// however many checkpoints it has.
struct KivAnatomicalAuditReportV1310 {
    int64_t totalEventsAudited = 0;
    int64_t uniqueActorsAudited = 0;
    // The maxima are the worst single actor's counts, not totals: actors with 1, 0 and 2 give 2,
    // not 3.
    int64_t maxWholeHeadsForAnyActor = 0;
    int64_t maxShardsForAnyActor = 0;
    std::vector<std::string> violations;
    // Starts as true, unlike the other verdicts, so a default report reads as a pass.
    // `totalEventsAudited` tells whether there were events behind it.
    bool passed = true;
    static constexpr auto jsonFields() {
        using R = KivAnatomicalAuditReportV1310;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("totalEventsAudited", &R::totalEventsAudited),
                                plat::field("uniqueActorsAudited", &R::uniqueActorsAudited),
                                plat::field("maxWholeHeadsForAnyActor", &R::maxWholeHeadsForAnyActor),
                                plat::field("maxShardsForAnyActor", &R::maxShardsForAnyActor),
                                plat::field("violations", &R::violations),
                                plat::field("passed", &R::passed));
    }
    bool operator==(const KivAnatomicalAuditReportV1310&) const = default;
};

// A text box of the layout critic. Unlike the OCR critic's box it has a field table, so it can be
// written to JSON.
struct KivVisionTextBoxV1075 {
    std::string text;
    double x = 0, y = 0, width = 0, height = 0;
    static constexpr auto jsonFields() {
        using R = KivVisionTextBoxV1075;
        // Declared order makes the sequence of these entries the key order of the file; moving a
        // line changes the output.
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("text", &R::text),
                                plat::field("x", &R::x),
                                plat::field("y", &R::y),
                                plat::field("width", &R::width),
                                plat::field("height", &R::height));
    }
    bool operator==(const KivVisionTextBoxV1075&) const = default;
};

// The layout critic's result. It shares the leak list, the strings and the failure reason with the
// OCR critic's report, but has no contrast or clutter figures and names its counts differently, so
// the two JSON forms are not interchangeable.
struct KivVisionCriticReportV1075 {
    std::string imageName;
    int64_t recognizedTextCount = 0;
    int64_t overlapPairsDetected = 0;
    int64_t edgeClippedBoxes = 0;
    std::vector<std::string> forbiddenJargonLeaks;
    // Placed between the leaks and the strings here and in the table; the table's place is the one
    // that decides where the key is written.
    bool passedCleanLayoutGate = false;
    std::vector<std::string> recognizedStrings;
    std::optional<std::string> recognitionFailure;
    static constexpr auto jsonFields() {
        using R = KivVisionCriticReportV1075;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("imageName", &R::imageName),
                                plat::field("recognizedTextCount", &R::recognizedTextCount),
                                plat::field("overlapPairsDetected", &R::overlapPairsDetected),
                                plat::field("edgeClippedBoxes", &R::edgeClippedBoxes),
                                plat::field("forbiddenJargonLeaks", &R::forbiddenJargonLeaks),
                                plat::field("passedCleanLayoutGate", &R::passedCleanLayoutGate),
                                plat::field("recognizedStrings", &R::recognizedStrings),
                                plat::field("recognitionFailure", &R::recognitionFailure));
    }
    bool operator==(const KivVisionCriticReportV1075&) const = default;
};

// The three-frame motion check around an impact.
struct KivTemporalRealismReportV1310 {
    // 0 is also the starting value, so it proves two frames alike only when `featurePrintFailure`
    // is absent.
    float featureDistancePreToImpact = 0;
    float featureDistanceImpactToPost = 0;
    int64_t largeDeltaBlobCountInUpperImpactZone = 0;
    // The vector doesn't fix a length, so code that expects one report for each of the three
    // frames must check the size before indexing.
    std::vector<KivPhotorealismFrameReportV1310> frameReports;
    std::vector<std::string> violations;
    bool passed = false;
    // Why a frame had no feature print (the distances are then unmeasured and the check fails).
    std::optional<std::string> featurePrintFailure;
    static constexpr auto jsonFields() {
        using R = KivTemporalRealismReportV1310;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("featureDistancePreToImpact", &R::featureDistancePreToImpact),
                                plat::field("featureDistanceImpactToPost", &R::featureDistanceImpactToPost),
                                plat::field("largeDeltaBlobCountInUpperImpactZone", &R::largeDeltaBlobCountInUpperImpactZone),
                                plat::field("frameReports", &R::frameReports),
                                plat::field("violations", &R::violations),
                                plat::field("passed", &R::passed),
                                plat::field("featurePrintFailure", &R::featurePrintFailure));
    }
    bool operator==(const KivTemporalRealismReportV1310&) const = default;
};

// Every realism auditor over one set of inputs, condensed into a score.
struct KivUniversalRealismSuiteReportV1310 {
    std::string gameTitle;
    std::string harnessVersion;
    // This nested report starts as passed, so the suite's own verdict below, which starts as
    // failed, is the one to go by.
    KivAnatomicalAuditReportV1310 anatomicalReport;
    std::vector<KivDeepVisionOCRReportV1310> ocrReports;
    std::vector<KivPhotorealismFrameReportV1310> frameReports;
    // Absent means there is no motion result, which differs from a motion check that ran and
    // failed.
    std::optional<KivTemporalRealismReportV1310> temporalReport;
    bool selfTestTrapsPassed = false;
    // A whole number stored beside the verdict; neither is derived from the other in this record,
    // so a reader must not take a high score for a pass.
    int64_t realismScore100 = 0;
    bool passedAllRealismGates = false;
    static constexpr auto jsonFields() {
        using R = KivUniversalRealismSuiteReportV1310;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("gameTitle", &R::gameTitle),
                                plat::field("harnessVersion", &R::harnessVersion),
                                plat::field("anatomicalReport", &R::anatomicalReport),
                                plat::field("ocrReports", &R::ocrReports),
                                plat::field("frameReports", &R::frameReports),
                                plat::field("temporalReport", &R::temporalReport),
                                plat::field("selfTestTrapsPassed", &R::selfTestTrapsPassed),
                                plat::field("realismScore100", &R::realismScore100),
                                plat::field("passedAllRealismGates", &R::passedAllRealismGates));
    }
    bool operator==(const KivUniversalRealismSuiteReportV1310&) const = default;
};

// One measurement of the machine under test, filled by the game for the live-device check.
struct KivLiveDeviceTelemetryV1340 {
    std::string gameTitle;
    std::string bundleID;
    std::string deviceModel;
    std::string osVersion;
    // Passes the frame-rate gate when it is at least the caller's minimum. Left at 0, it fails
    // against every positive minimum.
    double measuredFPS = 0;
    // Compared letter for letter: only "nominal" and "fair" pass the thermal gate, so an empty
    // text or "Nominal" fails.
    std::string thermalState;
    double physicalFootprintMB = 0;
    // Stored as plain text; reading it back checks that it is a string, not that it is a valid
    // time.
    std::string capturedAtISO;
    static constexpr auto jsonFields() {
        using R = KivLiveDeviceTelemetryV1340;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("gameTitle", &R::gameTitle),
                                plat::field("bundleID", &R::bundleID),
                                plat::field("deviceModel", &R::deviceModel),
                                plat::field("osVersion", &R::osVersion),
                                plat::field("measuredFPS", &R::measuredFPS),
                                plat::field("thermalState", &R::thermalState),
                                plat::field("physicalFootprintMB", &R::physicalFootprintMB),
                                plat::field("capturedAtISO", &R::capturedAtISO));
    }
    bool operator==(const KivLiveDeviceTelemetryV1340&) const = default;
};

// The audited result of one live frame.
struct KivLiveDeviceRealismScorecardV1340 {
    // A full copy of the caller's measurements, so the saved scorecard shows what the gates were
    // judged on.
    KivLiveDeviceTelemetryV1340 telemetry;
    KivDeepVisionOCRReportV1310 ocrReport;
    KivPhotorealismFrameReportV1310 photorealReport;
    KivAnatomicalAuditReportV1310 anatomicalReport;
    // Only the outcome is kept. The minimum rate is an argument of the run and isn't stored, so
    // the gate can't be recomputed from the record alone.
    bool fpsGatePassed = false;
    bool thermalGatePassed = false;
    // True only when the text, photometric and gore reports and both gates pass; one failure among
    // the five is enough to make it false.
    bool passedAllLiveDeviceGates = false;
    // Derived from the other fields once the verdict is known. Changing a field afterwards leaves
    // this text stale.
    std::string summaryLine;
    static constexpr auto jsonFields() {
        using R = KivLiveDeviceRealismScorecardV1340;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("telemetry", &R::telemetry),
                                plat::field("ocrReport", &R::ocrReport),
                                plat::field("photorealReport", &R::photorealReport),
                                plat::field("anatomicalReport", &R::anatomicalReport),
                                plat::field("fpsGatePassed", &R::fpsGatePassed),
                                plat::field("thermalGatePassed", &R::thermalGatePassed),
                                plat::field("passedAllLiveDeviceGates", &R::passedAllLiveDeviceGates),
                                plat::field("summaryLine", &R::summaryLine));
    }
    bool operator==(const KivLiveDeviceRealismScorecardV1340&) const = default;
};

// One checkpoint of a multi-checkpoint run.
struct KivCheckpointAuditV1470 {
    std::string checkpointName;
    // The cleaned name, with the checkpoint's position counted from 1: the second checkpoint "boss
    // fight" gives "kiv_live_ckpt_2_boss_fight.png". It is set even when the PNG could not be
    // saved, so it doesn't prove that the file exists.
    std::string pngFilename;
    double blowoutFraction = 0;
    double microDetail = 0;
    int64_t ocrOverlaps = 0;
    int64_t ocrLeaks = 0;
    // Covers the text and photometric verdicts of this frame only. The gore events, frame rate and
    // thermal state belong to the whole run and are judged in the report that holds it.
    bool passed = false;
    static constexpr auto jsonFields() {
        using R = KivCheckpointAuditV1470;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("checkpointName", &R::checkpointName),
                                plat::field("pngFilename", &R::pngFilename),
                                plat::field("blowoutFraction", &R::blowoutFraction),
                                plat::field("microDetail", &R::microDetail),
                                plat::field("ocrOverlaps", &R::ocrOverlaps),
                                plat::field("ocrLeaks", &R::ocrLeaks),
                                plat::field("passed", &R::passed));
    }
    bool operator==(const KivCheckpointAuditV1470&) const = default;
};

// The result of a multi-checkpoint run: one short record per frame plus the results that count for
// the run as a whole.
struct KivMultiCheckpointRealismReportV1470 {
    KivLiveDeviceTelemetryV1340 telemetry;
    // In the order the checkpoints were given, so the entry at index 0 belongs to the file
    // numbered 1.
    std::vector<KivCheckpointAuditV1470> checkpoints;
    int64_t passedCount = 0;
    // Equals the size of `checkpoints` when the run fills it. It is stored separately, so code
    // that edits the list must update both counts.
    int64_t totalCount = 0;
    bool anatomicalPassed = false;
    bool fpsGatePassed = false;
    bool thermalGatePassed = false;
    // Needs more than the name says: at least five checkpoints, all of them passed, and the gore,
    // frame-rate and thermal results passed too.
    bool allCheckpointsPassed = false;
    static constexpr auto jsonFields() {
        using R = KivMultiCheckpointRealismReportV1470;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("telemetry", &R::telemetry),
                                plat::field("checkpoints", &R::checkpoints),
                                plat::field("passedCount", &R::passedCount),
                                plat::field("totalCount", &R::totalCount),
                                plat::field("anatomicalPassed", &R::anatomicalPassed),
                                plat::field("fpsGatePassed", &R::fpsGatePassed),
                                plat::field("thermalGatePassed", &R::thermalGatePassed),
                                plat::field("allCheckpointsPassed", &R::allCheckpointsPassed));
    }
    bool operator==(const KivMultiCheckpointRealismReportV1470&) const = default;
};

// Writers can share one name because the record type tells them apart. Readers of the same JSON
// type differ only in what they return, which C++ cannot overload on, so each has its own name.
plat::json toJSON(const KivDeepVisionOCRReportV1310& report);
KivDeepVisionOCRReportV1310 deepVisionOCRReportFromJSON(const plat::json& j);

plat::json toJSON(const KivPhotorealismFrameReportV1310& report);
KivPhotorealismFrameReportV1310 photorealismFrameReportFromJSON(const plat::json& j);

plat::json toJSON(const KivAnatomicalEventRecordV1310& event);
KivAnatomicalEventRecordV1310 anatomicalEventRecordFromJSON(const plat::json& j);
// A JSON array of events, as a caller hands a log to the auditor.
std::vector<KivAnatomicalEventRecordV1310> anatomicalEventsFromJSON(const plat::json& j);

plat::json toJSON(const KivAnatomicalAuditReportV1310& report);
KivAnatomicalAuditReportV1310 anatomicalAuditReportFromJSON(const plat::json& j);

// The layout critic's functions take and return the ordered JSON type; passing its records through
// the sorted type would lose the declared key order.
plat::ordered_json toJSON(const KivVisionTextBoxV1075& box);
KivVisionTextBoxV1075 visionTextBoxFromJSON(const plat::ordered_json& j);

plat::ordered_json toJSON(const KivVisionCriticReportV1075& report);
KivVisionCriticReportV1075 visionCriticReportFromJSON(const plat::ordered_json& j);

plat::json toJSON(const KivLiveDeviceTelemetryV1340& telemetry);
KivLiveDeviceTelemetryV1340 liveDeviceTelemetryFromJSON(const plat::json& j);

plat::json toJSON(const KivLiveDeviceRealismScorecardV1340& scorecard);
KivLiveDeviceRealismScorecardV1340 liveDeviceScorecardFromJSON(const plat::json& j);

plat::json toJSON(const KivMultiCheckpointRealismReportV1470& report);
KivMultiCheckpointRealismReportV1470 multiCheckpointReportFromJSON(const plat::json& j);

plat::json toJSON(const KivTemporalRealismReportV1310& report);
KivTemporalRealismReportV1310 temporalReportFromJSON(const plat::json& j);

// Nested records make this all or nothing: a non-finite number in one frame report makes the
// conversion of the whole suite throw.
plat::json toJSON(const KivUniversalRealismSuiteReportV1310& report);
KivUniversalRealismSuiteReportV1310 universalSuiteReportFromJSON(const plat::json& j);
