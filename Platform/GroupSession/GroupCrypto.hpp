#pragma once
// Keys and sealing for the group-session layer (OpenSSL libcrypto).
// - The group key text is stretched once with PBKDF2-HMAC-SHA256 into a root secret; every working
//   key (discovery, handshake, per-connection traffic) is an HKDF-SHA256 expansion of that root with
//   its own label, so no key is used for two purposes.
// - Sealing is AES-256-GCM: ciphertext followed by the 16-byte tag. Opening gives nothing on any
//   mismatch; callers drop the input without acting on it.
// - Secrets are wiped when their holder is destroyed and never printed.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace plat {

using GroupSecret = std::array<uint8_t, 32>;
using GroupNonce = std::array<uint8_t, 12>;

inline constexpr size_t kGroupTagSize = 16;

namespace groupcrypto {

void randomBytes(std::span<uint8_t> out);  // throws DomainError when the system generator fails
GroupSecret hkdf(const GroupSecret& inputKey, std::span<const uint8_t> salt, std::string_view info);
std::array<uint8_t, 32> hmacSha256(const GroupSecret& key, std::span<const uint8_t> data);
bool equalConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b);
void wipe(std::span<uint8_t> secret);

std::vector<uint8_t> seal(const GroupSecret& key, const GroupNonce& nonce, std::span<const uint8_t> aad,
                          std::span<const uint8_t> plaintext);
std::optional<std::vector<uint8_t>> open(const GroupSecret& key, const GroupNonce& nonce,
                                         std::span<const uint8_t> aad, std::span<const uint8_t> sealed);

}  // namespace groupcrypto

// The secrets of one group, derived from its key text.
class GroupKeyring {
public:
    // Keys shorter than this are refused: a group key must be hard to guess.
    static constexpr size_t kMinimumKeyLength = 16;
    static constexpr uint32_t kDefaultStretchRounds = 200000;

    // Nothing when the key is shorter than kMinimumKeyLength.
    static std::optional<GroupKeyring> fromGroupKey(std::string_view groupKey,
                                                    uint32_t stretchRounds = kDefaultStretchRounds);

    GroupKeyring(const GroupKeyring&) = default;
    GroupKeyring& operator=(const GroupKeyring&) = default;
    ~GroupKeyring();

    const GroupSecret& discoveryKey() const { return discovery_; }
    const GroupSecret& handshakeKey() const { return handshake_; }
    // A traffic key bound to one connection's transcript and direction label.
    GroupSecret trafficKey(std::span<const uint8_t> transcript, std::string_view direction) const;

private:
    GroupKeyring() = default;
    GroupSecret root_{};
    GroupSecret discovery_{};
    GroupSecret handshake_{};
};

}  // namespace plat
