#pragma once
// Random (version 4) UUIDs from libuuid, with their canonical 36-character text.

#include <array>
#include <cstdint>
#include <string>

namespace plat {

struct Uuid {
    std::array<uint8_t, 16> bytes{};

    static Uuid random();
    // Canonical text, lower-case hexadecimal: 8-4-4-4-12 digits.
    std::string text() const;

    bool operator==(const Uuid&) const = default;
};

}  // namespace plat
