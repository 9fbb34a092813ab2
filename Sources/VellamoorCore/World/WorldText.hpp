#pragma once
// Helpers for the fixed English texts the world writes (banners, rhymes, summaries, standings).

#include <string>
#include <string_view>

// Upper case of the ASCII letters; other bytes (the UTF-8 of "·", "—", "→") pass unchanged.
inline std::string vellamUpperCased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}
