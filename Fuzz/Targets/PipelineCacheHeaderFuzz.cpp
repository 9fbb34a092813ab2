// Saved pipeline-cache archives are checked against the device's identity before the driver sees them:
// the check reads only inside the bytes and accepts only a whole version-one header of this identity.

#include "FuzzTarget.hpp"

#include "Platform/GPU/PipelineCacheHeader.hpp"

#include <cstring>

namespace {

plat::gpu::PipelineCacheIdentity identity() {
    plat::gpu::PipelineCacheIdentity id;
    id.vendorID = 0x10005;
    id.deviceID = 0;
    for (uint8_t i = 0; i < VK_UUID_SIZE; ++i) id.pipelineCacheUUID[i] = static_cast<uint8_t>(0xA0 + i);
    return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so a read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    const auto id = identity();
    if (plat::gpu::pipelineCacheDataMatches(bytes, id)) {
        uint32_t headerSize = 0;
        std::memcpy(&headerSize, bytes.data(), 4);
        vellamfuzz::check(size >= 32 && headerSize >= 32 && headerSize <= size, "a header that does not fit was accepted");
        vellamfuzz::check(std::memcmp(bytes.data() + 16, id.pipelineCacheUUID, VK_UUID_SIZE) == 0, "another cache UUID was accepted");
    }
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    const auto id = identity();
    auto header = [&](uint32_t headerSize, size_t size) {
        Input bytes(size, 0x5c);
        const uint32_t words[4] = {headerSize, VK_PIPELINE_CACHE_HEADER_VERSION_ONE, id.vendorID, id.deviceID};
        std::memcpy(bytes.data(), words, sizeof words);
        std::memcpy(bytes.data() + 16, id.pipelineCacheUUID, VK_UUID_SIZE);
        return bytes;
    };
    // Accepted: the bare header, and a longer one followed by the driver's own data. Refused: cut short,
    // a header longer than the data, and this device's header with another cache UUID, which the fuzzer
    // cannot find by coverage (the comparison's result takes no branch of its own).
    Input otherUUID = header(32, 48);
    otherUUID[31] ^= 1;
    const Input whole = header(32, 48);
    return {whole, header(40, 96), Input(whole.begin(), whole.begin() + 31), header(49, 48), otherUUID};
}
