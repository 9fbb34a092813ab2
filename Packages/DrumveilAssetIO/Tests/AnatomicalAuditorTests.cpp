// The gore-event auditor's verdicts as a table, and its self-test traps.
#include "DrumveilAssetIO/RealismQA/KivAnatomicalRealismAuditorV1310.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace anatomicalauditortests {
namespace {

using Events = std::vector<KivAnatomicalEventRecordV1310>;
using Strings = std::vector<std::string>;

// Both non-finite values are needed because a plain "below zero" test treats them differently:
// -inf is below zero, while a comparison with NaN is false, so NaN has to be caught in its own
// right.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The defaults raise no finding for a head, arm or leg, so a row spells out only the value it is
// about. A cranialShard is the exception: 0.2 already counts as oversized, which is why rows that
// want unremarkable shards pass 0.1.
KivAnatomicalEventRecordV1310 part(int64_t actor, const char* kind, float originY = 1.5f, float speed = 5.0f, float diameter = 0.2f) {
    return {actor, kind, originY, speed, diameter};
}

Events many(int count, const KivAnatomicalEventRecordV1310& event) { return Events(static_cast<size_t>(count), event); }

// Keeps the lists in the order given, which matters because per-event findings are reported in
// event order.
Events joined(std::initializer_list<Events> lists) {
    Events out;
    for (const Events& l : lists) out.insert(out.end(), l.begin(), l.end());
    return out;
}

// The violations are the complete expected list in report order; an empty list also means that the
// audit must pass.
struct VerdictCase {
    const char* behaviour;
    Events events;
    Strings violations;
};

TEST(AnatomicalAuditor, Verdicts) {
    // Number formats are part of the expected text. Heights use the shortest form that names the
    // float, so -0.01f reads -0.01 and -2 reads -2.0, while speeds and diameters have two
    // decimals, so 25.5 reads 25.50. Limits are tried on both sides: 8 shards pass and 9 fail, 2
    // arms pass and 3 fail, and a speed of exactly 25 passes.
    const VerdictCase cases[] = {
        {"an empty log passes", {}, {}},
        {"heights of 0 and -0 pass", {part(7, "severedArm", 0.0f), part(7, "severedArm", -0.0f)}, {}},
        {"a height below ground fails with its shortest text", {part(7, "severedArm", -0.01f)},
         {"SUBTERRANEAN_OR_NAN_ORIGIN_Y_-0.01_ACTOR_7"}},
        {"whole, tiny, non-finite heights", {part(3, "x", -2.0f), part(3, "x", -1e-05f), part(3, "x", kNaN), part(3, "x", -kInf)},
         {"SUBTERRANEAN_OR_NAN_ORIGIN_Y_-2.0_ACTOR_3", "SUBTERRANEAN_OR_NAN_ORIGIN_Y_-1e-05_ACTOR_3",
          "SUBTERRANEAN_OR_NAN_ORIGIN_Y_nan_ACTOR_3", "SUBTERRANEAN_OR_NAN_ORIGIN_Y_-inf_ACTOR_3"}},
        {"speeds of 0.2 and 25 pass, 25.5 fails", {part(1, "x", 1, 0.2f), part(1, "x", 1, 25.0f), part(1, "x", 1, 25.5f)},
         {"UNPHYSICAL_BALLISTIC_SPEED_25.50_ACTOR_1"}},
        {"a huge head names no actor, even actor 0", {part(0, "severedHead", 1, 5, 0.5f)}, {"UNREALISTIC_HEAD_SCALE_0.50M"}},
        {"a head diameter that is not a number raises no size finding", {part(4, "severedHead", 1, 5, kNaN)}, {}},
        {"an oversized shard", {part(5, "cranialShard", 1, 5, 0.2f)}, {"OVERSIZED_SHARD_LOOKS_LIKE_WHOLE_HEAD_0.20M_ACTOR_5"}},
        {"two heads and a shard: duplication, then mutual exclusion",
         {part(9, "severedHead"), part(9, "severedHead"), part(9, "cranialShard", 1, 5, 0.1f)},
         {"ANATOMICAL_DUPLICATION_HEADS_2_FOR_1_ACTOR_9", "ANATOMICAL_MUTUAL_EXCLUSION_WHOLE_HEAD_AND_SHARDS_ACTOR_9"}},
        {"eight shards pass", many(8, part(2, "cranialShard", 1, 5, 0.1f)), {}},
        {"nine shards are spam", many(9, part(2, "cranialShard", 1, 5, 0.1f)), {"EXCESSIVE_CRANIAL_SHARD_SPAM_9_ACTOR_2"}},
        {"two arms pass, three arms and three legs do not",
         joined({many(2, part(6, "severedArm")), many(3, part(8, "severedArm")), many(3, part(8, "severedLeg"))}),
         {"ANATOMICAL_DUPLICATION_ARMS_3_FOR_1_ACTOR_8", "ANATOMICAL_DUPLICATION_LEGS_3_FOR_1_ACTOR_8"}},
        {"part kinds are case-sensitive", many(3, part(6, "severedhead")), {}},
        {"parts of no actor are checked but never counted", joined({many(3, part(0, "severedHead")), {part(-1, "x", -1.0f)}}),
         {"SUBTERRANEAN_OR_NAN_ORIGIN_Y_-1.0_ACTOR_-1"}},
        {"per-event findings first, then actors in ascending order",
         {part(12, "severedHead"), part(12, "severedHead"), part(3, "severedHead"), part(3, "severedHead"), part(12, "x", 1, 30)},
         {"UNPHYSICAL_BALLISTIC_SPEED_30.00_ACTOR_12", "ANATOMICAL_DUPLICATION_HEADS_2_FOR_1_ACTOR_3",
          "ANATOMICAL_DUPLICATION_HEADS_2_FOR_1_ACTOR_12"}},
    };
    for (const VerdictCase& c : cases) {
        const auto report = KivAnatomicalRealismAuditorV1310::audit(c.events);
        // Comparing the whole vector makes an extra, missing or reordered finding fail, not just a
        // wrong text.
        EXPECT_EQ(report.violations, c.violations) << c.behaviour;
        EXPECT_EQ(report.passed, c.violations.empty()) << c.behaviour;
        // The total covers every event in the log, including those without an actor and those that
        // raise nothing.
        EXPECT_EQ(report.totalEventsAudited, static_cast<int64_t>(c.events.size())) << c.behaviour;
    }
}

// Actor 0 stands for no actor and is left out, which leaves 4, 5 and 6. Actor 6 counts although it
// lost only an arm. The maxima are taken per actor: one head for actor 4 and two shards for actor
// 5, not the three shards of the whole log.
TEST(AnatomicalAuditor, CountsActorsAndTheirHighestHeadAndShardCounts) {
    const auto report = KivAnatomicalRealismAuditorV1310::audit(
        {part(0, "severedHead"), part(4, "severedHead"), part(4, "cranialShard", 1, 5, 0.1f), part(5, "cranialShard", 1, 5, 0.1f),
         part(5, "cranialShard", 1, 5, 0.1f), part(6, "severedArm")});
    EXPECT_EQ(report.uniqueActorsAudited, 3);
    EXPECT_EQ(report.maxWholeHeadsForAnyActor, 1);
    EXPECT_EQ(report.maxShardsForAnyActor, 2);
}

TEST(AnatomicalAuditor, SelfTestCatchesBothTraps) {
    const auto trap = KivAnatomicalRealismAuditorV1310::runHeadDuplicationTrapSelfTest();
    EXPECT_TRUE(trap.caughtMultiHeadBug);
    EXPECT_TRUE(trap.caughtMutualExclusionBug);
    // The summary quotes the finding behind each trap, so this also checks that each was caught
    // for its own reason: three heads on actor 42, and a head together with shards on actor 99.
    EXPECT_EQ(trap.summary,
              "multiHeadTrap=true (ANATOMICAL_DUPLICATION_HEADS_3_FOR_1_ACTOR_42) | "
              "mutualExclTrap=true (ANATOMICAL_MUTUAL_EXCLUSION_WHOLE_HEAD_AND_SHARDS_ACTOR_99)");
}

}  // namespace
}  // namespace anatomicalauditortests
