/*
 * Hashes a byte span in one libcrypto call and spells bytes as hexadecimal, with sha256Hex
 * chaining the two.
 */
#include "Platform/Crypto/SHA256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace plat {

SHA256Digest sha256(std::span<const uint8_t> bytes) {
    SHA256Digest digest{};
    unsigned int length = 0;
    // EVP_Digest fails only when the library itself is broken; nothing sensible remains then.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        std::abort();
    }
    return digest;
}

std::string hexLower(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // The high half goes first: 0xa0 gives 'a' (index 10), then '0'. Both indexes stay within
        // 0…15, so the array's closing null is not reached.
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

std::string sha256Hex(std::span<const uint8_t> bytes) { return hexLower(sha256(bytes)); }

}  // namespace plat
