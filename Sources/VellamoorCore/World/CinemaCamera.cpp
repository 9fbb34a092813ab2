#include "VellamoorCore/World/CinemaCamera.hpp"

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
    out.devicePitchRad = plat::readFloat(coded, "devicePitchRad");
    out.deviceRollRad = plat::readFloat(coded, "deviceRollRad");
    out.deviceYawRad = plat::readFloat(coded, "deviceYawRad");
    out.headParallaxX = plat::readFloat(coded, "headParallaxX");
    out.headParallaxY = plat::readFloat(coded, "headParallaxY");
    out.anamorphicScopeEnabled = plat::readBool(coded, "anamorphicScopeEnabled");
    if (coded.contains("manualLensOverrideMm")) out.manualLensOverrideMm = plat::readFloat(coded, "manualLensOverrideMm");
    return out;
}
