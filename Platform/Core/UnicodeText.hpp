#pragma once
// Unicode text as this system compares it: two texts are equal when they are canonically equivalent
// (equal after NFC), so a precomposed "é" equals "e" followed by a combining acute accent.
// Texts are UTF-8; text that is not well-formed UTF-8 is compared and kept byte for byte.

#include <string>
#include <string_view>

namespace plat {

bool isWellFormedUTF8(std::string_view text);

// The canonical composition (NFC) of `text`; ill-formed text comes back unchanged.
std::string toNFC(std::string_view text);

// Equal after NFC. Identical bytes and differing plain ASCII are decided without normalising.
bool canonicallyEquivalent(std::string_view a, std::string_view b);

}  // namespace plat
