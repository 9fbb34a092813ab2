#include "VellamoorCore/World/CinemaCamera.hpp"

#include <cmath>
#include <limits>

namespace {

// A number too large for a 32-bit float would turn into infinity: refuse it like any non-finite value.
float readFiniteFloat(const plat::ordered_json& coded, std::string_view key) {
    const double value = plat::readDouble(coded, key);
    if (!(std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max()))) {
        throw plat::JsonError(plat::JsonErrorCode::notFinite, "key \"" + std::string(key) + "\" is out of range");
    }
    return static_cast<float>(value);
}

}  // namespace

plat::ordered_json toCodedForm(const VellamLiveVCamState& state) {
    plat::ordered_json out;
    out["isSimulcamActive"] = state.isSimulcamActive;
    out["devicePitchRad"] = plat::jsonFloat(state.devicePitchRad);
    out["deviceRollRad"] = plat::jsonFloat(state.deviceRollRad);
    out["deviceYawRad"] = plat::jsonFloat(state.deviceYawRad);
    out["headParallaxX"] = plat::jsonFloat(state.headParallaxX);
    out["headParallaxY"] = plat::jsonFloat(state.headParallaxY);
    out["anamorphicScopeEnabled"] = state.anamorphicScopeEnabled;
    if (state.manualLensOverrideMm) out["manualLensOverrideMm"] = plat::jsonFloat(*state.manualLensOverrideMm);
    return out;
}

VellamLiveVCamState liveVCamStateFromCodedForm(const plat::ordered_json& coded) {
    VellamLiveVCamState out;
    out.isSimulcamActive = plat::readBool(coded, "isSimulcamActive");
    out.devicePitchRad = readFiniteFloat(coded, "devicePitchRad");
    out.deviceRollRad = readFiniteFloat(coded, "deviceRollRad");
    out.deviceYawRad = readFiniteFloat(coded, "deviceYawRad");
    out.headParallaxX = readFiniteFloat(coded, "headParallaxX");
    out.headParallaxY = readFiniteFloat(coded, "headParallaxY");
    out.anamorphicScopeEnabled = plat::readBool(coded, "anamorphicScopeEnabled");
    if (coded.contains("manualLensOverrideMm")) out.manualLensOverrideMm = readFiniteFloat(coded, "manualLensOverrideMm");
    return out;
}
