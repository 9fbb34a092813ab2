/*
 * Checks a list of body-part events in two passes and gathers every breach as a text code in one
 * report. The first pass judges each event by itself and, for actors with an id of 1 or more,
 * tallies its part kind. The second walks those tallies for counts that one body cannot produce.
 * The report passes only when neither pass added a code. The self-test feeds two faulty logs
 * through the same audit and looks for the expected codes.
 */
#include "DrumveilAssetIO/RealismQA/KivAnatomicalRealismAuditorV1310.hpp"

#include "DrumveilAssetIO/RealismQA/RealismQAPixels.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace {

// The shortest text that reads back as the same float, a whole number keeping one decimal (-2.0),
// exponent form for very small or large magnitudes (1e-05), and nan, inf, -inf.
std::string heightText(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char text[48];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    std::string out(text, ec == std::errc() ? end : text);
    // A text with neither point nor exponent is a whole number: 2 becomes 2.0, while 1e-05 stays
    // as it is.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// Tallies for one actor, filled during the event pass and judged only after the last event.
struct PartCounts {
    int64_t heads = 0, shards = 0, arms = 0, legs = 0;
};

}  // namespace

KivAnatomicalAuditReportV1310 KivAnatomicalRealismAuditorV1310::audit(const std::vector<KivAnatomicalEventRecordV1310>& events) {
    // Ordered by actor, which is the order of the per-actor findings.
    std::map<int64_t, PartCounts> actors;
    KivAnatomicalAuditReportV1310 report;
    const auto actorText = [](int64_t id) { return "_ACTOR_" + std::to_string(id); };
    for (const KivAnatomicalEventRecordV1310& e : events) {
        // Events with an id below 1 still get the per-event checks, but they join no tally, so
        // unrelated parts without a real actor are not added up as one body.
        const bool counted = e.actorID >= 1;
        // Looking the actor up creates its entry, so an actor whose part kinds are all unknown
        // still counts in uniqueActorsAudited. Below, the pointer is used only where counted is
        // true.
        PartCounts* counts = counted ? &actors[e.actorID] : nullptr;
        // NaN compares false with everything, so it needs its own test; the range check alone
        // would let it through.
        if (std::isnan(e.originY) || std::isinf(e.originY) || e.originY < 0.0f) {
            report.violations.push_back("SUBTERRANEAN_OR_NAN_ORIGIN_Y_" + heightText(e.originY) + actorText(e.actorID));
        }
        if (std::isnan(e.speedMPS) || std::isinf(e.speedMPS) || e.speedMPS < 0.2f || e.speedMPS > 25.0f) {
            report.violations.push_back("UNPHYSICAL_BALLISTIC_SPEED_" + realismqa::fixed(e.speedMPS, 2) + actorText(e.actorID));
        }
        if (e.partKind == "severedHead") {
            if (counted) ++counts->heads;
            // Both limits are allowed sizes: 0.14 and 0.42 pass, 0.43 is reported.
            if (e.approximateDiameterM < 0.14f || e.approximateDiameterM > 0.42f) {
                report.violations.push_back("UNREALISTIC_HEAD_SCALE_" + realismqa::fixed(e.approximateDiameterM, 2) + "M");
            }
        } else if (e.partKind == "cranialShard") {
            if (counted) ++counts->shards;
            if (e.approximateDiameterM > 0.16f) {
                report.violations.push_back("OVERSIZED_SHARD_LOOKS_LIKE_WHOLE_HEAD_" + realismqa::fixed(e.approximateDiameterM, 2) +
                                            "M" + actorText(e.actorID));
            }
        } else if (e.partKind == "severedArm") {
            if (counted) ++counts->arms;
        } else if (e.partKind == "severedLeg") {
            if (counted) ++counts->legs;
        }
    }
    for (const auto& [id, c] : actors) {
        const std::string forActor = "_FOR_1" + actorText(id);
        report.maxWholeHeadsForAnyActor = std::max(report.maxWholeHeadsForAnyActor, c.heads);
        report.maxShardsForAnyActor = std::max(report.maxShardsForAnyActor, c.shards);
        if (c.heads > 1) report.violations.push_back("ANATOMICAL_DUPLICATION_HEADS_" + std::to_string(c.heads) + forActor);
        // One head and one shard are each allowed alone; together they mean the same head was both
        // kept whole and shattered.
        if (c.heads >= 1 && c.shards >= 1) {
            report.violations.push_back("ANATOMICAL_MUTUAL_EXCLUSION_WHOLE_HEAD_AND_SHARDS" + actorText(id));
        }
        // Eight shards pass and the ninth is reported; for arms and legs two pass and the third is
        // reported.
        if (c.shards > 8) report.violations.push_back("EXCESSIVE_CRANIAL_SHARD_SPAM_" + std::to_string(c.shards) + actorText(id));
        if (c.arms >= 3) report.violations.push_back("ANATOMICAL_DUPLICATION_ARMS_" + std::to_string(c.arms) + forActor);
        if (c.legs >= 3) report.violations.push_back("ANATOMICAL_DUPLICATION_LEGS_" + std::to_string(c.legs) + forActor);
    }
    report.totalEventsAudited = static_cast<int64_t>(events.size());
    report.uniqueActorsAudited = static_cast<int64_t>(actors.size());
    report.passed = report.violations.empty();
    return report;
}

// Heights, speeds and sizes in both logs lie inside the per-event limits, so each log yields just
// one finding, from the per-actor pass. The first tallies three heads for actor 42 and gives
// ANATOMICAL_DUPLICATION_HEADS_3_FOR_1_ACTOR_42, which contains the code searched for.
KivAnatomicalRealismAuditorV1310::TrapResult KivAnatomicalRealismAuditorV1310::runHeadDuplicationTrapSelfTest() {
    const auto caseA = audit({{42, "severedHead", 1.62f, 5.4f, 0.24f},
                              {42, "severedHead", 1.63f, 6.1f, 0.24f},
                              {42, "severedHead", 1.61f, 4.8f, 0.24f}});
    const auto caseB = audit({{99, "severedHead", 1.60f, 5.0f, 0.24f}, {99, "cranialShard", 1.61f, 6.2f, 0.11f}});
    const auto found = [](const KivAnatomicalAuditReportV1310& r, const std::string& code) {
        return !r.passed && std::any_of(r.violations.begin(), r.violations.end(),
                                        [&](const std::string& v) { return v.find(code) != std::string::npos; });
    };
    const auto first = [](const KivAnatomicalAuditReportV1310& r) { return r.violations.empty() ? std::string("none") : r.violations.front(); };
    TrapResult result;
    result.caughtMultiHeadBug = found(caseA, "ANATOMICAL_DUPLICATION_HEADS_3_FOR_1_ACTOR");
    result.caughtMutualExclusionBug = found(caseB, "ANATOMICAL_MUTUAL_EXCLUSION");
    result.summary = std::string("multiHeadTrap=") + (result.caughtMultiHeadBug ? "true" : "false") + " (" + first(caseA) +
                     ") | mutualExclTrap=" + (result.caughtMutualExclusionBug ? "true" : "false") + " (" + first(caseB) + ")";
    return result;
}
