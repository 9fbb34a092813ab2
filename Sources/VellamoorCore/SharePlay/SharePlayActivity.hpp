#pragma once
// The two records that carry a two-device match: the activity one player offers to the group, and
// the sync message the devices exchange while the match runs. Their coded forms are the contract
// between the two devices:
// - activity: {"initialSeed": UInt64, "ruleset": text}
// - message:  exactly one key, the case name, holding the case's values, e.g.
//   {"turnRoll":{"turnNumber":3,"actorSeat":0,"rngStateBeforeThrow":…,"swipeX":0,"swipeY":-1.5,"dieKind":"Carved Bone"}}
// Enumerations travel as their exact texts. Decoding is strict and throws plat::JsonError; encoding
// throws only for a non-finite float.

#include "VellamoorCore/World/GameVocabulary.hpp"

#include "Platform/Core/Json.hpp"
#include "Platform/GroupSession/GroupTypes.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

struct VellamoorSharePlayActivity {
    uint64_t initialSeed = 0;
    VellamRulesetMode ruleset = VellamRulesetMode::classicPure;

    static constexpr std::string_view activityIdentifier = "com.drumveil.vellamoor.tabletop2p";
    // Built afresh on every call.
    plat::GroupActivityMetadata metadata() const;

    plat::ordered_json codedForm() const;
    static VellamoorSharePlayActivity fromCodedForm(const plat::json& coded);
    std::string encodedCompactJSON() const;
    static VellamoorSharePlayActivity decodeCompactJSON(std::string_view json);

    bool operator==(const VellamoorSharePlayActivity&) const = default;

    static constexpr auto jsonFields() {
        using R = VellamoorSharePlayActivity;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("initialSeed", &R::initialSeed),
                                plat::field("ruleset", &R::ruleset, VellamEnumTexts<VellamRulesetMode>::table));
    }
};

struct VellamSharePlaySyncMessage {
    struct MatchReset {
        uint64_t seed = 0;
        VellamRulesetMode ruleset = VellamRulesetMode::classicPure;
        VellamWorldRealm realm = VellamWorldRealm::jadeCanopy;
        bool operator==(const MatchReset&) const = default;

        static constexpr auto jsonFields() {
            return plat::jsonFields(plat::declaredOrder,
                                    plat::field("seed", &MatchReset::seed),
                                    plat::field("ruleset", &MatchReset::ruleset, VellamEnumTexts<VellamRulesetMode>::table),
                                    plat::field("realm", &MatchReset::realm, VellamEnumTexts<VellamWorldRealm>::table));
        }
    };
    struct TurnRoll {
        int64_t turnNumber = 0;
        int64_t actorSeat = 0;
        uint64_t rngStateBeforeThrow = 0;
        float swipeX = 0.0f;
        float swipeY = 0.0f;
        VellamTacticalDieKind dieKind = VellamTacticalDieKind::ivoryClassic;
        // Floats compare as numbers.
        bool operator==(const TurnRoll&) const = default;

        static constexpr auto jsonFields() {
            using R = TurnRoll;
            return plat::jsonFields(plat::declaredOrder,
                                    plat::field("turnNumber", &R::turnNumber),
                                    plat::field("actorSeat", &R::actorSeat),
                                    plat::field("rngStateBeforeThrow", &R::rngStateBeforeThrow),
                                    plat::field("swipeX", &R::swipeX),
                                    plat::field("swipeY", &R::swipeY),
                                    plat::field("dieKind", &R::dieKind, VellamEnumTexts<VellamTacticalDieKind>::table));
        }
    };

    using Value = std::variant<MatchReset, TurnRoll>;
    Value value = MatchReset{};

    static VellamSharePlaySyncMessage matchReset(uint64_t seed, VellamRulesetMode ruleset, VellamWorldRealm realm) {
        return {MatchReset{seed, ruleset, realm}};
    }
    static VellamSharePlaySyncMessage turnRoll(int64_t turnNumber, int64_t actorSeat, uint64_t rngStateBeforeThrow,
                                               float swipeX, float swipeY, VellamTacticalDieKind dieKind) {
        return {TurnRoll{turnNumber, actorSeat, rngStateBeforeThrow, swipeX, swipeY, dieKind}};
    }

    template <typename Case>
    const Case* as() const { return std::get_if<Case>(&value); }

    // Throws plat::JsonError for a non-finite swipe.
    plat::ordered_json codedForm() const;
    // Throws plat::JsonError: "Invalid number of keys found, expected one." unless exactly one case
    // key is present; otherwise naming the key that is missing, mistyped or out of range.
    static VellamSharePlaySyncMessage fromCodedForm(const plat::json& coded);

    std::string encodedCompactJSON() const;
    static VellamSharePlaySyncMessage decodeCompactJSON(std::string_view json);

    bool operator==(const VellamSharePlaySyncMessage&) const = default;
};
