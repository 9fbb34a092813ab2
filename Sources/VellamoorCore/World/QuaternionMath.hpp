#pragma once
// Quaternion arithmetic written out term by term, so that every peer computes the dice in the same
// order of operations (glm's own formulas are free to change between versions).

#include "Platform/Core/MathTypes.hpp"

#include <cmath>

// Hamilton product a ⊗ b (apply b, then a).
inline plat::quatf vellamMultiply(const plat::quatf& a, const plat::quatf& b) {
    plat::quatf r;
    r.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
    r.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
    r.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
    r.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    return r;
}

inline float vellamDot(const plat::quatf& a, const plat::quatf& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// Unit quaternion in the same direction; a zero-length (or non-finite) one becomes the identity.
inline plat::quatf vellamNormalizeOrIdentity(const plat::quatf& q) {
    const float len = std::sqrt(vellamDot(q, q));
    if (!(len > 0.0f) || !std::isfinite(len)) return plat::quatf(1.0f, 0.0f, 0.0f, 0.0f);
    plat::quatf r;
    r.x = q.x / len;
    r.y = q.y / len;
    r.z = q.z / len;
    r.w = q.w / len;
    return r;
}

// v turned by the unit quaternion q: v + 2w(u × v) + 2u × (u × v), u = (x, y, z).
inline plat::float3 vellamRotate(const plat::quatf& q, const plat::float3& v) {
    const plat::float3 u{q.x, q.y, q.z};
    const plat::float3 uv{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const plat::float3 uuv{u.y * uv.z - u.z * uv.y, u.z * uv.x - u.x * uv.z, u.x * uv.y - u.y * uv.x};
    return v + (uv * q.w) * 2.0f + uuv * 2.0f;
}
