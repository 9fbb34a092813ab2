#pragma once
// The camera director's input (virtual-camera state written by the session) and its output (the
// evaluated camera the renderer and the HUD read).

#include "VellamoorCore/World/GameVocabulary.hpp"

#include "Platform/Core/Json.hpp"
#include "Platform/Core/MathTypes.hpp"

#include <optional>

struct VellamLiveVCamState {
    bool isSimulcamActive = false;
    float devicePitchRad = 0.0f;
    float deviceRollRad = 0.0f;
    float deviceYawRad = 0.0f;
    float headParallaxX = 0.0f;
    float headParallaxY = 0.0f;
    bool anamorphicScopeEnabled = false;
    std::optional<float> manualLensOverrideMm;

    bool operator==(const VellamLiveVCamState&) const = default;

    // Keys are the field names in declared order; `manualLensOverrideMm` is written only when present
    // and may be missing when read.
    static constexpr auto jsonFields() {
        using R = VellamLiveVCamState;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("isSimulcamActive", &R::isSimulcamActive),
                                plat::field("devicePitchRad", &R::devicePitchRad),
                                plat::field("deviceRollRad", &R::deviceRollRad),
                                plat::field("deviceYawRad", &R::deviceYawRad),
                                plat::field("headParallaxX", &R::headParallaxX),
                                plat::field("headParallaxY", &R::headParallaxY),
                                plat::field("anamorphicScopeEnabled", &R::anamorphicScopeEnabled),
                                plat::field("manualLensOverrideMm", &R::manualLensOverrideMm));
    }
};

// The field table's form; a missing or mistyped key throws plat::JsonError.
plat::ordered_json toCodedForm(const VellamLiveVCamState& state);
VellamLiveVCamState liveVCamStateFromCodedForm(const plat::ordered_json& coded);

struct VellamEvaluatedCinemaCamera {
    VellamCinemaShotKind shotKind = VellamCinemaShotKind::establishingJungleCrane;
    plat::float3 eye{6.2f, 16.5f, 27.5f};
    plat::float3 target{0.0f, 3.4f, 2.0f};
    plat::float3 up{0.0f, 1.0f, 0.0f};
    float focalLengthMm = 28.0f;
    float fStop = 2.4f;
    float focusDistanceM = 22.0f;
    float rollDeg = 0.0f;

    bool operator==(const VellamEvaluatedCinemaCamera&) const = default;
};
