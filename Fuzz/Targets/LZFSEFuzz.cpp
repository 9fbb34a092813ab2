// The LZFSE decoder over any stream: into a growing buffer under a limit and into a fixed buffer, the
// two agreeing; and the input as plain data through the encoder and back. A changed byte here mostly
// meets a length field that no longer fits; LZFSEBlockFuzz changes blocks with their lengths kept.

#include "LZFSEFuzzSupport.hpp"

#include "Platform/LZFSE/LZFSE.hpp"

#include <string>

namespace {

constexpr size_t kGrowLimit = size_t(256) << 10;
constexpr size_t kFixedCapacity = 16 << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vellamfuzz::check;
    const std::span<const uint8_t> input(data, size);
    (void)vellamfuzz::decodeBothWays(input, kGrowLimit, kFixedCapacity);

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
    std::vector<Input> plain = {
        {},
        bytesOf("Roll the carved bone die turn-by-turn together!"),  // a short LZVN block
        bytesOf(words),                                                 // FSE blocks of text
        meshLikeRecords(2000),                                           // FSE blocks of binary records
        noiseBytes(3000),                                                // stored as it is
        Input(20000, 0),                                                 // long matches
    };
    std::vector<Input> out;
    for (const auto& p : plain) out.push_back(plat::lzfseEncode(p));
    return out;
}
