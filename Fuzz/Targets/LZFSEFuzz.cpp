// The LZFSE decoder over any stream: into a growing buffer under a limit and into a fixed buffer, the
// two agreeing; and the input as plain data through the encoder and back.

#include "FuzzTarget.hpp"

#include "Platform/LZFSE/LZFSE.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr size_t kGrowLimit = size_t(256) << 10;
constexpr size_t kFixedCapacity = 16 << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vellamfuzz::check;
    const std::span<const uint8_t> input(data, size);

    const auto grown = plat::lzfseDecode(input, kGrowLimit);
    if (grown) check(grown->size() <= kGrowLimit, "decoded past the output limit");

    std::vector<uint8_t> fixed(kFixedCapacity);
    const auto produced = plat::lzfseDecode(input, std::span<uint8_t>(fixed));
    if (produced) {
        check(*produced <= fixed.size(), "decoded past the fixed buffer");
        check(grown && grown->size() == *produced && std::equal(grown->begin(), grown->end(), fixed.begin()),
              "fixed-buffer decode differs from the growing one");
    } else {
        check(!grown || grown->size() > fixed.size(), "fixed-buffer decode refused a stream that fits");
    }

    const auto encoded = plat::lzfseEncode(input);
    const auto back = plat::lzfseDecode(encoded, size);
    check(back && *back == std::vector<uint8_t>(input.begin(), input.end()), "encoder output does not decode back");
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    std::string words;
    for (int i = 0; words.size() < 24000; ++i) {
        words += "serpent " + std::to_string(i * 7 % 101) + " ladder carved bone ";
    }
    std::vector<uint8_t> vertices;  // mesh-like: float positions on a grid, repeating normals
    for (int i = 0; i < 2000; ++i) {
        const float record[8] = {float(i % 40) * 0.25f, std::sin(float(i) * 0.1f), float(i / 40) * 0.25f, 0, 1, 0,
                                 float(i % 40) / 40.0f, float(i / 40) / 50.0f};
        const auto* bytes = reinterpret_cast<const uint8_t*>(record);
        vertices.insert(vertices.end(), bytes, bytes + sizeof(record));
    }
    std::vector<uint8_t> noise(3000);
    uint32_t state = 0x9e3779b9u;
    for (auto& b : noise) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }

    std::vector<Input> plain = {
        {},
        bytesOf("Roll the carved bone die turn-by-turn together!"),  // a short LZVN block
        bytesOf(words),                                                 // FSE blocks of text
        vertices,                                                        // FSE blocks of binary records
        noise,                                                           // stored as it is
        Input(20000, 0),                                                 // long matches
    };
    std::vector<Input> out;
    for (const auto& p : plain) out.push_back(plat::lzfseEncode(p));
    return out;
}
