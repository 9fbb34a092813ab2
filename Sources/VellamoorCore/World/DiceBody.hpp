#pragma once
// One physical die in the tray: a cube of edge 1 simulated by the world's dice step. Pip faces in die
// space: 1 +Y, 2 +Z, 3 +X, 4 −X, 5 −Z, 6 −Y; the value shown is faces(kind)[pip − 1].

#include "VellamoorCore/World/GameVocabulary.hpp"

#include "Platform/Core/MathTypes.hpp"

#include <cstdint>

struct VellamDieBody {
    static constexpr float halfSize = 0.5f;

    plat::float3 position{0.0f};
    plat::float3 velocity{0.0f};
    plat::quatf orientation{1.0f, 0.0f, 0.0f, 0.0f};  // glm order (w, x, y, z): identity
    plat::float3 angularVelocity{0.0f};                // world frame, rad/s
    VellamTacticalDieKind dieKind = VellamTacticalDieKind::ivoryClassic;
    bool isSettled = true;
    int64_t settledValue = 1;
    int64_t bounceCount = 0;
    float settleTimer = 0.0f;

    VellamDieBody() = default;
    // A resting die: no motion, identity orientation, settled showing 1.
    VellamDieBody(plat::float3 position, VellamTacticalDieKind dieKind) : position(position), dieKind(dieKind) {}

    // Pip number 1…6 of the face pointing most nearly up; ties go to the lower pip.
    int64_t readPhysicalTopPipFace() const;
    // The value of the top face now.
    int64_t effectiveRollValue() const;
    // Resting orientation with `pip` up, turned `currentYaw` radians about the world vertical.
    static plat::quatf snapQuaternion(int64_t pip, float currentYaw);

    bool operator==(const VellamDieBody&) const = default;
};

// Quaternion helpers in the (x, y, z, w) order the board uses; glm's constructor takes w first.
inline plat::quatf quatXYZW(float x, float y, float z, float w) { return plat::quatf(w, x, y, z); }
