/*
 * Converts the virtual-camera state to and from JSON through its own jsonFields table.
 */
#include "VellamoorCore/World/CinemaCamera.hpp"

plat::ordered_json toCodedForm(const VellamLiveVCamState& state) { return plat::writeRecord(state); }

VellamLiveVCamState liveVCamStateFromCodedForm(const plat::ordered_json& coded) {
    return plat::readRecord<VellamLiveVCamState>(coded);
}
