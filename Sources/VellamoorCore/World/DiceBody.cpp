/*
 * Finds a die's top pip from its orientation, turns that pip into a score through the kind's face
 * table, and conversely builds the resting orientation for a wanted pip.
 */
#include "VellamoorCore/World/DiceBody.hpp"

#include "VellamoorCore/World/QuaternionMath.hpp"

#include <cmath>

int64_t VellamDieBody::readPhysicalTopPipFace() const {
    // Face directions in die space, in the order of pips 1 to 6.
    static const plat::float3 kFaceDirections[6] = {
        {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f},
        {-1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, {0.0f, -1.0f, 0.0f},
    };
    int64_t best = 1;
    // Below -1, the lowest height a rotated unit vector can have, so pip 1 becomes the first
    // candidate.
    float bestY = -2.0f;
    for (int64_t pip = 1; pip <= 6; ++pip) {
        const float y = vellamRotate(orientation, kFaceDirections[pip - 1]).y;
        if (y > bestY) {  // strictly higher: ties keep the lower pip
            bestY = y;
            best = pip;
        }
    }
    return best;
}

int64_t VellamDieBody::effectiveRollValue() const {
    // An emberHighRoller with pip 3 up reads index 2 and counts 5.
    return faces(dieKind)[static_cast<size_t>(readPhysicalTopPipFace() - 1)];
}

plat::quatf VellamDieBody::snapQuaternion(int64_t pip, float currentYaw) {
    constexpr float h = 0.70710678f;  // √½
    plat::quatf face;
    switch (pip) {
        case 1: face = quatXYZW(0.0f, 0.0f, 0.0f, 1.0f); break;
        case 2: face = quatXYZW(-h, 0.0f, 0.0f, h); break;
        case 3: face = quatXYZW(0.0f, 0.0f, h, h); break;
        case 4: face = quatXYZW(0.0f, 0.0f, -h, h); break;
        case 5: face = quatXYZW(h, 0.0f, 0.0f, h); break;
        default: face = quatXYZW(1.0f, 0.0f, 0.0f, 0.0f); break;
    }
    // Applied after the face turn and about the vertical, the yaw leaves the chosen pip on top.
    const plat::quatf heading = quatXYZW(0.0f, std::sin(currentYaw / 2.0f), 0.0f, std::cos(currentYaw / 2.0f));
    return vellamNormalizeOrIdentity(vellamMultiply(heading, face));
}
