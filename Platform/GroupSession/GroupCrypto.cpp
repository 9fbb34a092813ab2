/*
 * Wraps OpenSSL libcrypto for the group-session layer and builds the keyring on top of it. Key
 * text goes through PBKDF2 into a root secret, and HKDF expands that root into the discovery,
 * handshake and traffic keys. Library failures throw a DomainError, except in open, where a cipher
 * failure gives an empty optional like any other input that cannot be opened.
 */
#include "Platform/GroupSession/GroupCrypto.hpp"

#include "Platform/Core/DomainError.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>
#include <string>

namespace plat {
namespace {

// Fixed, because every holder has to reach the same root from the key text alone; changing one
// byte here changes the root and every key derived from it.
constexpr std::string_view kStretchSalt = "vellamoor.groupsession.root.v1";

[[noreturn]] void fail(const char* what) { throw DomainError("plat.groupsession.crypto", 1, what); }

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

}  // namespace

namespace groupcrypto {

void randomBytes(std::span<uint8_t> out) {
    if (out.empty()) return;
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) fail("random generator failed");
}

GroupSecret hkdf(const GroupSecret& inputKey, std::span<const uint8_t> salt, std::string_view info) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    GroupSecret out{};
    size_t outLen = out.size();
    // An empty span may carry a null pointer, so a real address is passed with length 0; HKDF
    // treats an empty salt like a block of zero bytes.
    static const uint8_t kNoSalt[1] = {0};
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), inputKey.data(), static_cast<int>(inputKey.size())) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.empty() ? kNoSalt : salt.data(),
                                    static_cast<int>(salt.size())) <= 0 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                    static_cast<int>(info.size())) <= 0 ||
        EVP_PKEY_derive(ctx.get(), out.data(), &outLen) <= 0 || outLen != out.size()) {
        fail("key derivation failed");
    }
    return out;
}

std::array<uint8_t, 32> hmacSha256(const GroupSecret& key, std::span<const uint8_t> data) {
    std::array<uint8_t, 32> out{};
    unsigned int outLen = 0;
    static const uint8_t kEmpty[1] = {0};
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.empty() ? kEmpty : data.data(),
              data.size(), out.data(), &outLen) ||
        outLen != out.size()) {
        fail("message authentication failed");
    }
    return out;
}

// Sizes are compared first and openly; only the contents are compared without stopping at the
// first difference, so timing does not show how many leading bytes match.
bool equalConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

void wipe(std::span<uint8_t> secret) {
    // Unlike a plain memset just before destruction, OPENSSL_cleanse is not optimised away.
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
}

// The nonce must never repeat under the same key, which is a rule of GCM that the caller has to
// keep. The aad is authenticated but not stored in the result, so open needs the same bytes again.
// Five bytes of plaintext give 21 bytes: ciphertext at 0 to 4, tag at 5 to 20.
std::vector<uint8_t> seal(const GroupSecret& key, const GroupNonce& nonce, std::span<const uint8_t> aad,
                          std::span<const uint8_t> plaintext) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    std::vector<uint8_t> out(plaintext.size() + kGroupTagSize);
    int len = 0;
    int total = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
        fail("cipher set-up failed");
    }
    if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
        fail("cipher failed");
    }
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
            fail("cipher failed");
        }
        total = len;
    }
    // GCM adds no bytes here, but the tag can only be read once the final call has run.
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) fail("cipher failed");
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGroupTagSize), out.data() + total) != 1) {
        fail("cipher failed");
    }
    return out;
}

std::optional<std::vector<uint8_t>> open(const GroupSecret& key, const GroupNonce& nonce,
                                         std::span<const uint8_t> aad, std::span<const uint8_t> sealed) {
    // Exactly 16 bytes is a valid input: a tag over an empty body, which opens to an empty vector
    // rather than to nothing.
    if (sealed.size() < kGroupTagSize) return std::nullopt;
    const size_t bodySize = sealed.size() - kGroupTagSize;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    std::vector<uint8_t> out(bodySize);
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
        return std::nullopt;
    }
    if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
        return std::nullopt;
    }
    if (bodySize > 0 &&
        EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(bodySize)) != 1) {
        return std::nullopt;
    }
    // The control call takes a non-const pointer, so the tag is copied out of the read-only input.
    std::array<uint8_t, kGroupTagSize> tag{};
    std::copy(sealed.end() - kGroupTagSize, sealed.end(), tag.begin());
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGroupTagSize), tag.data()) != 1) {
        return std::nullopt;
    }
    uint8_t finalBlock[16];
    // This is where the tag is checked. Until it succeeds, out holds unauthenticated plaintext, so
    // a mismatch wipes it before returning.
    if (EVP_DecryptFinal_ex(ctx.get(), finalBlock, &len) != 1) {
        wipe(out);
        return std::nullopt;
    }
    return out;
}

}  // namespace groupcrypto

// The length is counted in bytes, and a round count of 0 is raised to 1. Holders must use the same
// count, since another one yields another root.
std::optional<GroupKeyring> GroupKeyring::fromGroupKey(std::string_view groupKey, uint32_t stretchRounds) {
    if (groupKey.size() < kMinimumKeyLength) return std::nullopt;
    GroupKeyring ring;
    if (PKCS5_PBKDF2_HMAC(groupKey.data(), static_cast<int>(groupKey.size()),
                          reinterpret_cast<const unsigned char*>(kStretchSalt.data()),
                          static_cast<int>(kStretchSalt.size()), static_cast<int>(stretchRounds < 1 ? 1 : stretchRounds),
                          EVP_sha256(), static_cast<int>(ring.root_.size()), ring.root_.data()) != 1) {
        fail("key stretching failed");
    }
    ring.discovery_ = groupcrypto::hkdf(ring.root_, {}, "vellamoor.groupsession.discovery.v1");
    ring.handshake_ = groupcrypto::hkdf(ring.root_, {}, "vellamoor.groupsession.handshake.v1");
    // The declared copy constructor leaves the class without a move, so the result is a copy and
    // the local ring wipes its own bytes on the way out.
    return ring;
}

GroupKeyring::~GroupKeyring() {
    groupcrypto::wipe(root_);
    groupcrypto::wipe(discovery_);
    groupcrypto::wipe(handshake_);
}

GroupSecret GroupKeyring::trafficKey(std::span<const uint8_t> transcript, std::string_view direction) const {
    // The direction completes the label while the transcript serves as the salt, so a different
    // value for either gives a different key.
    std::string info = "vellamoor.groupsession.traffic.v1.";
    info += direction;
    return groupcrypto::hkdf(root_, transcript, info);
}

}  // namespace plat
