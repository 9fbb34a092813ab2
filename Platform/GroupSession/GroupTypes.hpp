#pragma once
// Identifiers and states shared by the group-session service and its transports.

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace plat {

// 128 random bits naming a participant or a session.
struct GroupId {
    std::array<uint8_t, 16> bytes{};

    static GroupId random();
    std::string hex() const;
    bool isZero() const;
    auto operator<=>(const GroupId&) const = default;
    bool operator==(const GroupId&) const = default;
};

using GroupParticipantId = GroupId;
using GroupSessionId = GroupId;

enum class GroupActivationResult { activationPreferred, activationDisabled, cancelled };

// Why a transport is switched off.
struct GroupDisabledReason {
    // No group key is set at all: the usual state of a machine nobody has set up for play together.
    bool noGroupKey = false;
    // One line naming the setting and what is wrong with it.
    std::string text;

    bool operator==(const GroupDisabledReason&) const = default;
};

enum class GroupSessionState { waiting, joined, invalidated };

// What an activity tells people about itself when it is offered.
enum class GroupActivityType { generic, playTogether };

struct GroupActivityMetadata {
    std::string title;
    std::string subtitle;
    GroupActivityType type = GroupActivityType::generic;
    bool supportsContinuationOnTV = false;
    bool operator==(const GroupActivityMetadata&) const = default;
};

}  // namespace plat
