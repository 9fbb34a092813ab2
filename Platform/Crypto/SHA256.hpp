#pragma once
// Platform/Crypto — SHA-256 (FIPS 180-4) through OpenSSL's libcrypto.
// - Pure functions of their input: no state, safe from any thread, never fail on any input.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace plat {

using SHA256Digest = std::array<uint8_t, 32>;

SHA256Digest sha256(std::span<const uint8_t> bytes);

// The digest as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::span<const uint8_t> bytes);

// Any byte string as lower-case hexadecimal, two digits per byte.
std::string hexLower(std::span<const uint8_t> bytes);

}  // namespace plat
