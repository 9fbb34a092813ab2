/*
 * Checks sha256Hex against fixed digests of four inputs, and hexLower against a short byte string.
 */
#include "Platform/Crypto/SHA256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The span borrows the string's storage, so the string must outlive it.
std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(SHA256, KnownAnswers) {
    struct Case {
        std::string input;
        const char* hex;
    };
    // The inputs hold 0, 3, 56 and 1,000,000 bytes. At 56 the padding no longer fits the same
    // 64-byte block (56 + 1 + 8 = 65), so a second block is needed.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::sha256Hex(bytesOf(c.input)), c.hex) << c.input.size() << " bytes";
    }
}

TEST(SHA256, HexIsLowerCaseTwoDigitsPerByte) {
    // 0x00 and 0x0f show that leading zero digits are kept.
    const std::vector<uint8_t> bytes = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(plat::hexLower(bytes), "000fa0ff");
}

}  // namespace
