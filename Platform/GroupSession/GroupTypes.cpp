/*
 * Draws 128-bit ids at random, redrawing an all-zero result so that zero never names anything, and
 * writes them as 32 lowercase hex digits.
 */
#include "Platform/GroupSession/GroupTypes.hpp"

#include "Platform/GroupSession/GroupCrypto.hpp"

#include <algorithm>

namespace plat {

GroupId GroupId::random() {
    GroupId id;
    do {
        groupcrypto::randomBytes(id.bytes);
    } while (id.isZero());
    return id;
}

std::string GroupId::hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (const uint8_t b : bytes) {
        // High nibble first: the byte 0x3a gives 3, then a.
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

bool GroupId::isZero() const {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace plat
