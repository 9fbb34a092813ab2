/*
 * Codes the device configuration as JSON in both directions through the type's own field table.
 */
#include "DrumveilSiliconRuntime/Receipts/DSRDeviceOptimalConfig.hpp"

plat::json DSRDeviceOptimalConfig::toJSON() const { return plat::writeRecord(*this); }

DSRDeviceOptimalConfig DSRDeviceOptimalConfig::fromJSON(const plat::json& object) {
    return plat::readRecord<DSRDeviceOptimalConfig>(object);
}
