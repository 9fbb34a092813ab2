/*
 * Converts the audit records to JSON and back, with a writer and a reader per record that use the
 * same keys. Each single-record reader first checks that it was given an object, then fills a
 * local record key by key, so an exception on the way leaves the caller with no half-filled
 * record. The verdicts and counts are carried as stored; nothing here recomputes them. The V1075
 * records use ordered_json, which keeps keys in the order they were added, and the V1310 records
 * use plain json, so the small helpers are templates that serve both.
 */
#include "DrumveilAssetIO/KivRealismQARecords.hpp"

namespace {

// Starts from J::array() because a default-constructed value is null: an empty list has to come
// out as [] for the reader to find an array again.
template <typename J>
J stringsToJSON(const std::vector<std::string>& texts) {
    J array = J::array();
    for (const std::string& text : texts) array.push_back(text);
    return array;
}

// Keeps order and duplicates. The items have no key of their own, so the list's key is passed
// along with each one.
template <typename J>
std::vector<std::string> readStrings(const J& object, std::string_view key) {
    std::vector<std::string> texts;
    for (const J& item : plat::readArray(object, key)) texts.push_back(plat::asString(item, key));
    return texts;
}

// A missing key gives nullopt, the state the writers express by leaving the key out. A key that is
// present, even one holding null, goes to readString and is not counted as absent.
template <typename J>
std::optional<std::string> readOptionalString(const J& object, std::string_view key) {
    if (!object.is_object() || !object.contains(key)) return std::nullopt;
    return plat::readString(object, key);
}

// `what` begins the error text, as in "OCR report is not an object". The single-record readers
// call this before their first key lookup.
template <typename J>
void requireObject(const J& j, const char* what) {
    if (!j.is_object()) throw plat::JsonError(plat::JsonErrorCode::wrongType, std::string(what) + " is not an object");
}

}  // namespace

// Measured fractions and ratios go through plat::jsonDouble, while counts and flags are assigned
// directly.
plat::json toJSON(const KivDeepVisionOCRReportV1310& r) {
    plat::json j;
    j["imageName"] = r.imageName;
    j["recognizedCount"] = r.recognizedCount;
    j["overlapPairs"] = r.overlapPairs;
    j["safeAreaViolations"] = r.safeAreaViolations;
    j["lowContrastBoxes"] = r.lowContrastBoxes;
    j["minContrastRatio"] = plat::jsonDouble(r.minContrastRatio);
    j["centralViewportClutterFraction"] = plat::jsonDouble(r.centralViewportClutterFraction);
    j["forbiddenJargonLeaks"] = stringsToJSON<plat::json>(r.forbiddenJargonLeaks);
    j["recognizedStrings"] = stringsToJSON<plat::json>(r.recognizedStrings);
    j["passed"] = r.passed;
    // Written only when recognition failed. The reader turns the missing key back into nullopt, so
    // both states survive a round trip.
    if (r.recognitionFailure) j["recognitionFailure"] = *r.recognitionFailure;
    return j;
}

// `passed` is read like the other fields and not derived from the counts, so a caller that edits a
// stored report has to keep the two in step.
KivDeepVisionOCRReportV1310 deepVisionOCRReportFromJSON(const plat::json& j) {
    requireObject(j, "OCR report");
    KivDeepVisionOCRReportV1310 r;
    r.imageName = plat::readString(j, "imageName");
    r.recognizedCount = plat::readInt64(j, "recognizedCount");
    r.overlapPairs = plat::readInt64(j, "overlapPairs");
    r.safeAreaViolations = plat::readInt64(j, "safeAreaViolations");
    r.lowContrastBoxes = plat::readInt64(j, "lowContrastBoxes");
    r.minContrastRatio = plat::readDouble(j, "minContrastRatio");
    r.centralViewportClutterFraction = plat::readDouble(j, "centralViewportClutterFraction");
    r.forbiddenJargonLeaks = readStrings(j, "forbiddenJargonLeaks");
    r.recognizedStrings = readStrings(j, "recognizedStrings");
    r.passed = plat::readBool(j, "passed");
    r.recognitionFailure = readOptionalString(j, "recognitionFailure");
    return r;
}

// Width and height are written as whole numbers and read back with readInt64; the seven measured
// values use jsonDouble and readDouble.
plat::json toJSON(const KivPhotorealismFrameReportV1310& r) {
    plat::json j;
    j["imageName"] = r.imageName;
    j["width"] = r.width;
    j["height"] = r.height;
    j["meanLuminance"] = plat::jsonDouble(r.meanLuminance);
    j["dynamicRangeP95MinusP05"] = plat::jsonDouble(r.dynamicRangeP95MinusP05);
    j["blownOutWhiteFraction"] = plat::jsonDouble(r.blownOutWhiteFraction);
    j["crushedBlackFraction"] = plat::jsonDouble(r.crushedBlackFraction);
    j["missingTextureMagentaFraction"] = plat::jsonDouble(r.missingTextureMagentaFraction);
    j["microTextureGradientScore"] = plat::jsonDouble(r.microTextureGradientScore);
    j["meanColorSaturation"] = plat::jsonDouble(r.meanColorSaturation);
    j["violations"] = stringsToJSON<plat::json>(r.violations);
    j["passed"] = r.passed;
    return j;
}

// A key renamed here must be renamed in the writer above too, since the strings are the only link
// between the two.
KivPhotorealismFrameReportV1310 photorealismFrameReportFromJSON(const plat::json& j) {
    requireObject(j, "frame report");
    KivPhotorealismFrameReportV1310 r;
    r.imageName = plat::readString(j, "imageName");
    r.width = plat::readInt64(j, "width");
    r.height = plat::readInt64(j, "height");
    r.meanLuminance = plat::readDouble(j, "meanLuminance");
    r.dynamicRangeP95MinusP05 = plat::readDouble(j, "dynamicRangeP95MinusP05");
    r.blownOutWhiteFraction = plat::readDouble(j, "blownOutWhiteFraction");
    r.crushedBlackFraction = plat::readDouble(j, "crushedBlackFraction");
    r.missingTextureMagentaFraction = plat::readDouble(j, "missingTextureMagentaFraction");
    r.microTextureGradientScore = plat::readDouble(j, "microTextureGradientScore");
    r.meanColorSaturation = plat::readDouble(j, "meanColorSaturation");
    r.violations = readStrings(j, "violations");
    r.passed = plat::readBool(j, "passed");
    return r;
}

// The three measurements are floats, so they use jsonFloat here and readFloat on the way back, not
// the double versions.
plat::json toJSON(const KivAnatomicalEventRecordV1310& e) {
    plat::json j;
    j["actorID"] = e.actorID;
    j["partKind"] = e.partKind;
    j["originY"] = plat::jsonFloat(e.originY);
    j["speedMPS"] = plat::jsonFloat(e.speedMPS);
    j["approximateDiameterM"] = plat::jsonFloat(e.approximateDiameterM);
    return j;
}

KivAnatomicalEventRecordV1310 anatomicalEventRecordFromJSON(const plat::json& j) {
    requireObject(j, "gore event");
    KivAnatomicalEventRecordV1310 e;
    e.actorID = plat::readInt64(j, "actorID");
    e.partKind = plat::readString(j, "partKind");
    e.originY = plat::readFloat(j, "originY");
    e.speedMPS = plat::readFloat(j, "speedMPS");
    e.approximateDiameterM = plat::readFloat(j, "approximateDiameterM");
    return e;
}

// All or nothing: if the second of three items is a string, requireObject throws there and the
// first event is dropped with the list. An empty array gives an empty vector.
std::vector<KivAnatomicalEventRecordV1310> anatomicalEventsFromJSON(const plat::json& j) {
    // Needed before the loop, because iterating over a JSON object visits its values: {"a": {...}}
    // would otherwise pass as a list of one event.
    if (!j.is_array()) throw plat::JsonError(plat::JsonErrorCode::wrongType, "gore events are not an array");
    std::vector<KivAnatomicalEventRecordV1310> events;
    events.reserve(j.size());
    for (const plat::json& item : j) events.push_back(anatomicalEventRecordFromJSON(item));
    return events;
}

// Holds only whole numbers, strings and a flag, so no floating-point conversion is involved.
plat::json toJSON(const KivAnatomicalAuditReportV1310& r) {
    plat::json j;
    j["totalEventsAudited"] = r.totalEventsAudited;
    j["uniqueActorsAudited"] = r.uniqueActorsAudited;
    j["maxWholeHeadsForAnyActor"] = r.maxWholeHeadsForAnyActor;
    j["maxShardsForAnyActor"] = r.maxShardsForAnyActor;
    j["violations"] = stringsToJSON<plat::json>(r.violations);
    j["passed"] = r.passed;
    return j;
}

KivAnatomicalAuditReportV1310 anatomicalAuditReportFromJSON(const plat::json& j) {
    requireObject(j, "anatomical report");
    KivAnatomicalAuditReportV1310 r;
    r.totalEventsAudited = plat::readInt64(j, "totalEventsAudited");
    r.uniqueActorsAudited = plat::readInt64(j, "uniqueActorsAudited");
    r.maxWholeHeadsForAnyActor = plat::readInt64(j, "maxWholeHeadsForAnyActor");
    r.maxShardsForAnyActor = plat::readInt64(j, "maxShardsForAnyActor");
    r.violations = readStrings(j, "violations");
    r.passed = plat::readBool(j, "passed");
    return r;
}

// The order of these assignments is the order of the keys in the output, so moving a line changes
// the written text.
plat::ordered_json toJSON(const KivVisionTextBoxV1075& b) {
    plat::ordered_json j;
    j["text"] = b.text;
    j["x"] = plat::jsonDouble(b.x);
    j["y"] = plat::jsonDouble(b.y);
    j["width"] = plat::jsonDouble(b.width);
    j["height"] = plat::jsonDouble(b.height);
    return j;
}

KivVisionTextBoxV1075 visionTextBoxFromJSON(const plat::ordered_json& j) {
    requireObject(j, "text box");
    KivVisionTextBoxV1075 b;
    b.text = plat::readString(j, "text");
    b.x = plat::readDouble(j, "x");
    b.y = plat::readDouble(j, "y");
    b.width = plat::readDouble(j, "width");
    b.height = plat::readDouble(j, "height");
    return b;
}

// Key order matters here as well: the gate's verdict stands between the two string lists, and
// recognitionFailure, when present, comes last.
plat::ordered_json toJSON(const KivVisionCriticReportV1075& r) {
    plat::ordered_json j;
    j["imageName"] = r.imageName;
    j["recognizedTextCount"] = r.recognizedTextCount;
    j["overlapPairsDetected"] = r.overlapPairsDetected;
    j["edgeClippedBoxes"] = r.edgeClippedBoxes;
    j["forbiddenJargonLeaks"] = stringsToJSON<plat::ordered_json>(r.forbiddenJargonLeaks);
    j["passedCleanLayoutGate"] = r.passedCleanLayoutGate;
    j["recognizedStrings"] = stringsToJSON<plat::ordered_json>(r.recognizedStrings);
    if (r.recognitionFailure) j["recognitionFailure"] = *r.recognitionFailure;
    return j;
}

// Fields are looked up by key, so reading does not depend on the order the writer keeps.
KivVisionCriticReportV1075 visionCriticReportFromJSON(const plat::ordered_json& j) {
    requireObject(j, "layout report");
    KivVisionCriticReportV1075 r;
    r.imageName = plat::readString(j, "imageName");
    r.recognizedTextCount = plat::readInt64(j, "recognizedTextCount");
    r.overlapPairsDetected = plat::readInt64(j, "overlapPairsDetected");
    r.edgeClippedBoxes = plat::readInt64(j, "edgeClippedBoxes");
    r.forbiddenJargonLeaks = readStrings(j, "forbiddenJargonLeaks");
    r.passedCleanLayoutGate = plat::readBool(j, "passedCleanLayoutGate");
    r.recognizedStrings = readStrings(j, "recognizedStrings");
    r.recognitionFailure = readOptionalString(j, "recognitionFailure");
    return r;
}
