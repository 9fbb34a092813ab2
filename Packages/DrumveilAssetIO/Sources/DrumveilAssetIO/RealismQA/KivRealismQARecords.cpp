/*
 * Converts the gate records to and from JSON. Each function hands its record to the platform's
 * generic writer or reader, which works from the field table the record declares in the header, so
 * a new field is added there and not here. The layout critic's two records go through the
 * key-order-preserving JSON type, the others through the sorted one. The event list is the one
 * reader with a loop and a check of its own.
 */
#include "DrumveilAssetIO/RealismQA/KivRealismQARecords.hpp"

plat::json toJSON(const KivDeepVisionOCRReportV1310& report) { return plat::writeRecord(report); }

// The template argument selects the field table to read by, since the JSON value itself does not
// say which record it holds.
KivDeepVisionOCRReportV1310 deepVisionOCRReportFromJSON(const plat::json& j) {
    return plat::readRecord<KivDeepVisionOCRReportV1310>(j);
}

plat::json toJSON(const KivPhotorealismFrameReportV1310& report) { return plat::writeRecord(report); }

KivPhotorealismFrameReportV1310 photorealismFrameReportFromJSON(const plat::json& j) {
    return plat::readRecord<KivPhotorealismFrameReportV1310>(j);
}

plat::json toJSON(const KivAnatomicalEventRecordV1310& event) { return plat::writeRecord(event); }

KivAnatomicalEventRecordV1310 anatomicalEventRecordFromJSON(const plat::json& j) {
    return plat::readRecord<KivAnatomicalEventRecordV1310>(j);
}

// Reads a whole event log or nothing: an exception from one bad event leaves the function and
// discards those read before it. An empty array gives an empty list.
std::vector<KivAnatomicalEventRecordV1310> anatomicalEventsFromJSON(const plat::json& j) {
    // Checked before the loop, so an object or null is refused as the wrong type instead of being
    // walked as a list.
    if (!j.is_array()) throw plat::JsonError(plat::JsonErrorCode::wrongType, "gore events are not an array");
    std::vector<KivAnatomicalEventRecordV1310> events;
    events.reserve(j.size());  // bounded by the parsed document
    for (const plat::json& item : j) events.push_back(plat::readRecord<KivAnatomicalEventRecordV1310>(item));
    return events;
}

plat::json toJSON(const KivAnatomicalAuditReportV1310& report) { return plat::writeRecord(report); }

KivAnatomicalAuditReportV1310 anatomicalAuditReportFromJSON(const plat::json& j) {
    return plat::readRecord<KivAnatomicalAuditReportV1310>(j);
}

// Returns the ordered type so that the keys keep the sequence of the field table.
plat::ordered_json toJSON(const KivVisionTextBoxV1075& box) { return plat::writeRecord(box); }

KivVisionTextBoxV1075 visionTextBoxFromJSON(const plat::ordered_json& j) { return plat::readRecord<KivVisionTextBoxV1075>(j); }

plat::ordered_json toJSON(const KivVisionCriticReportV1075& report) { return plat::writeRecord(report); }

KivVisionCriticReportV1075 visionCriticReportFromJSON(const plat::ordered_json& j) {
    return plat::readRecord<KivVisionCriticReportV1075>(j);
}

plat::json toJSON(const KivLiveDeviceTelemetryV1340& telemetry) { return plat::writeRecord(telemetry); }

KivLiveDeviceTelemetryV1340 liveDeviceTelemetryFromJSON(const plat::json& j) {
    return plat::readRecord<KivLiveDeviceTelemetryV1340>(j);
}

// The scorecard nests the telemetry and three reports, so one non-finite number in any of them
// stops the whole scorecard from being written.
plat::json toJSON(const KivLiveDeviceRealismScorecardV1340& scorecard) { return plat::writeRecord(scorecard); }

KivLiveDeviceRealismScorecardV1340 liveDeviceScorecardFromJSON(const plat::json& j) {
    return plat::readRecord<KivLiveDeviceRealismScorecardV1340>(j);
}

plat::json toJSON(const KivMultiCheckpointRealismReportV1470& report) { return plat::writeRecord(report); }

KivMultiCheckpointRealismReportV1470 multiCheckpointReportFromJSON(const plat::json& j) {
    return plat::readRecord<KivMultiCheckpointRealismReportV1470>(j);
}

plat::json toJSON(const KivTemporalRealismReportV1310& report) { return plat::writeRecord(report); }

KivTemporalRealismReportV1310 temporalReportFromJSON(const plat::json& j) { return plat::readRecord<KivTemporalRealismReportV1310>(j); }

plat::json toJSON(const KivUniversalRealismSuiteReportV1310& report) { return plat::writeRecord(report); }

KivUniversalRealismSuiteReportV1310 universalSuiteReportFromJSON(const plat::json& j) {
    return plat::readRecord<KivUniversalRealismSuiteReportV1310>(j);
}
