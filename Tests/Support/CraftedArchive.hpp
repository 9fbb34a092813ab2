#pragma once
// Small pack archives that unpack to far more than they hold, built in memory for the tests of the
// readers' size limits (nothing binary is committed).

#include "DrumveilAssetIO/Pack/DVPakArchive.hpp"
#include "Platform/LZFSE/LZFSE.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellamtest {

// An LZFSE stream decoding to `mebibytes` MiB of zero bytes followed by `tail`: a few hundred bytes per
// MiB. The blocks of one encoded MiB are repeated; their matches only reach back into zeros.
inline std::vector<uint8_t> zeroHeavyStream(size_t mebibytes, std::span<const uint8_t> tail = {}) {
    static const std::vector<uint8_t> mebibyteBlocks = [] {
        const auto stream = plat::lzfseEncode(std::vector<uint8_t>(size_t(1) << 20, 0));
        const std::string end = "bvx$";
        if (stream.size() < 4 || !std::equal(end.begin(), end.end(), stream.end() - 4)) {
            throw std::logic_error("an encoded stream ends with its end-of-stream block");
        }
        return std::vector<uint8_t>(stream.begin(), stream.end() - 4);
    }();
    std::vector<uint8_t> out;
    for (size_t i = 0; i < mebibytes; ++i) out.insert(out.end(), mebibyteBlocks.begin(), mebibyteBlocks.end());
    if (!tail.empty()) {
        // A stored block: "bvx-", its length, its bytes.
        const uint32_t n = static_cast<uint32_t>(tail.size());
        for (const char c : std::string("bvx-")) out.push_back(static_cast<uint8_t>(c));
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
        out.insert(out.end(), tail.begin(), tail.end());
    }
    for (const char c : std::string("bvx$")) out.push_back(static_cast<uint8_t>(c));
    return out;
}

// An archive of one entry whose manifest claims `claimedBytes` unpacked, with the given payload and digest.
inline std::vector<uint8_t> oneEntryArchive(const std::string& name, const std::vector<uint8_t>& payload,
                                            int64_t claimedBytes, const std::string& sha256Hex) {
    const KivDVPakManifestV1085 manifest{
        "DVAK", KivDVPakBinaryArchiveStreamerV1085::kManifestVersion, "LZFSE",
        {KivDVPakEntryV1085{name, claimedBytes, static_cast<int64_t>(payload.size()), 0, sha256Hex, std::nullopt}}};
    const std::string text = KivDVPakBinaryArchiveStreamerV1085::encodeManifest(manifest);
    std::vector<uint8_t> out = {'D', 'V', 'A', 'K'};
    const uint32_t n = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace vellamtest
