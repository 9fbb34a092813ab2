#pragma once
// The pure half of the telemetry client: events, the token sanitiser, the session distiller and the two
// message bodies. Nothing here has state or fails.

#include "Platform/Core/Json.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What the user did. `screen`, `coreAction` and `friction` carry a text; `onboardingComplete` none.
struct DrumveilTelemetryEvent {
    enum class Kind { screen, onboardingComplete, coreAction, friction };

    Kind kind = Kind::onboardingComplete;
    std::string text;

    static DrumveilTelemetryEvent screen(std::string name) { return {Kind::screen, std::move(name)}; }
    static DrumveilTelemetryEvent onboardingComplete() { return {Kind::onboardingComplete, {}}; }
    static DrumveilTelemetryEvent coreAction(std::string name) { return {Kind::coreAction, std::move(name)}; }
    static DrumveilTelemetryEvent friction(std::string kind) { return {Kind::friction, std::move(kind)}; }

    bool operator==(const DrumveilTelemetryEvent&) const = default;
};

template <>
struct std::hash<DrumveilTelemetryEvent> {
    size_t operator()(const DrumveilTelemetryEvent& e) const noexcept {
        return std::hash<std::string>{}(e.text) * 31 + static_cast<size_t>(e.kind);
    }
};

// The distilled summary of a session, posted to "api/app-signal".
struct CompressedSessionSignal {
    std::string app;
    std::string ver;
    std::string platform;
    std::string stage;
    std::string hook;
    std::string friction;
    std::string durBucket;

    static constexpr auto jsonFields() {
        using R = CompressedSessionSignal;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("app", &R::app),
                                plat::field("ver", &R::ver),
                                plat::field("platform", &R::platform),
                                plat::field("stage", &R::stage),
                                plat::field("hook", &R::hook),
                                plat::field("friction", &R::friction),
                                plat::field("durBucket", &R::durBucket));
    }

    // Keys are the field names in declared order; reading requires all seven texts.
    plat::ordered_json toJSON() const { return plat::writeRecord(*this); }
    static CompressedSessionSignal fromJSON(const plat::ordered_json& object) {
        return plat::readRecord<CompressedSessionSignal>(object);
    }

    bool operator==(const CompressedSessionSignal&) const = default;
};

// The periodic liveness message, posted to "api/heartbeat".
struct HeartbeatBody {
    std::string sessionKey;
    std::string app;
    std::string platform;
    std::string ver;
    std::string screen;

    static constexpr auto jsonFields() {
        using R = HeartbeatBody;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("sessionKey", &R::sessionKey),
                                plat::field("app", &R::app),
                                plat::field("platform", &R::platform),
                                plat::field("ver", &R::ver),
                                plat::field("screen", &R::screen));
    }

    plat::ordered_json toJSON() const { return plat::writeRecord(*this); }

    bool operator==(const HeartbeatBody&) const = default;
};

struct DrumveilSessionDistiller {
    DrumveilSessionDistiller() = delete;

    // Trimmed, lower-cased, every character that is not a letter, a number, "_" or "-" replaced by "_",
    // underscores stripped from both ends, at most 48 characters; "unknown" when nothing is left.
    // Characters are user-perceived characters (grapheme clusters) judged by Unicode properties.
    static std::string sanitizeToken(std::string_view text);

    static CompressedSessionSignal distill(std::string_view app, std::string_view version, std::string_view platform,
                                           const std::vector<DrumveilTelemetryEvent>& events,
                                           double durationSeconds);
};
