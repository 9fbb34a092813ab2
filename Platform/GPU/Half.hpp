#pragma once
// 16-bit floats on the host: GCC's _Float16, rounding to nearest even as the GPU does.

#include <bit>
#include <cstdint>

namespace plat::gpu {

inline uint16_t floatToHalf(float value) { return std::bit_cast<uint16_t>(static_cast<_Float16>(value)); }
inline float halfToFloat(uint16_t bits) { return static_cast<float>(std::bit_cast<_Float16>(bits)); }

}  // namespace plat::gpu
