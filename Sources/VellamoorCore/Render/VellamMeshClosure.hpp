#pragma once
// Whether a triangle list encloses space, so that its back faces can never be seen from outside.
// - Vertices are first welded by position (split vertices along colour, normal or uv seams become one;
//   positions within a millionth of the mesh's size count as one), then the list is closed when every edge is shared by exactly two triangles running it in opposite
//   directions. Triangles that weld down to a line or a point are ignored: they cover no pixel.
// - The winding of a closed list is the one its triangles show when seen from outside, from the sign of
//   the volume each connected piece encloses; pieces that disagree make the list count as open.
// - Pure function, computed once per mesh when it is loaded.

#include <cstdint>
#include <span>

#include "Platform/Core/MathTypes.hpp"

enum class VellamSurfaceClosure {
    open,                      // some back face may be seen: draw both sides
    counterClockwiseOutside,   // closed; front faces turn counter-clockwise seen from outside
    clockwiseOutside,          // closed; front faces turn clockwise seen from outside
};

// Any index past the positions, or a count that is not a whole number of triangles, gives open.
VellamSurfaceClosure vellamSurfaceClosure(std::span<const plat::float3> positions, std::span<const uint32_t> indices);
