#pragma once
// Plausibility of a log of gore events (body parts launched by dismemberment effects): launch height
// and speed, head and skull-shard sizes, and impossible counts per actor.
// - Stateless, pure, any thread; never throws: malformed values become findings.
// - Findings: per-event findings in event order, then per-actor findings in ascending actor order.

#include "DrumveilAssetIO/RealismQA/KivRealismQARecords.hpp"

#include <string>
#include <vector>

class KivAnatomicalRealismAuditorV1310 {
public:
    KivAnatomicalRealismAuditorV1310() = delete;

    struct TrapResult {
        bool caughtMultiHeadBug = false;
        bool caughtMutualExclusionBug = false;
        std::string summary;
    };

    static KivAnatomicalAuditReportV1310 audit(const std::vector<KivAnatomicalEventRecordV1310>& events);
    // Two logs with known faults (three heads of one actor; a head and a shard of one actor).
    static TrapResult runHeadDuplicationTrapSelfTest();
};
