// The pack manifest reader: what it reads, the writer writes back to the same manifest.

#include "FuzzTarget.hpp"

#include "DrumveilAssetIO/Pack/DVPakArchive.hpp"

namespace {
namespace dvpak = KivDVPakBinaryArchiveStreamerV1085;
}

// Takes the input from bytes to manifest to text and back; input the reader refuses ends the run
// early, with nothing to compare.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto manifest = dvpak::decodeManifest(std::span<const uint8_t>(data, size));
    if (!manifest) return 0;
    // Read text is valid UTF-8, so the writer cannot refuse it.
    const std::string text = dvpak::encodeManifest(*manifest);
    const auto again = dvpak::decodeManifest(vellamfuzz::bytesOf(text));
    // Both sides are optionals and the first holds a value here, so a failed second read compares
    // unequal and is caught too. Manifests are compared, not text, so the input may be laid out
    // differently from the writer's output.
    vellamfuzz::check(again == manifest, "manifest does not survive its writer");
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    const KivDVPakEntryV1085 tile{"Vellam_ZigguratTile_V1.dvmesh", 48000, 9100, 0, std::string(64, 'a'), std::nullopt};
    const KivDVPakEntryV1085 note{"notes/a.txt", 1, 12, 9100, "1b16b1df538ba12dc3f97edbb85caa7050d46c148134290feba80f8236c83db9", std::nullopt};
    // Differs from tile only in having a source, so the seeds hold entries both with and without
    // that optional record.
    KivDVPakEntryV1085 recorded = tile;
    recorded.source = KivDVPakSourceV1085{48000, 1700000000123456789};
    // Also covers an empty entry list, the same entry twice, and a negative version beside a
    // non-ASCII letter.
    const std::vector<KivDVPakManifestV1085> manifests = {
        {"DVAK", dvpak::kManifestVersion, "LZFSE", {recorded, note}},
        {"DVAK", dvpak::kManifestVersion, "LZFSE", {}},
        {"DVAK", dvpak::kManifestVersion, "LZFSE", {tile}},
        {"DVAK", dvpak::kManifestVersion, "LZFSE", {tile, note, tile}},
        {"XXXX", -1, "LZ/FSE \u00e9", {note}},
    };
    std::vector<Input> out;
    for (const auto& m : manifests) out.push_back(bytesOf(dvpak::encodeManifest(m)));
    return out;
}
