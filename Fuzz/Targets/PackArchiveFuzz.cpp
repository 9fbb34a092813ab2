// The pack archive reader: an entry it gives has the size and digest its manifest names, and never
// more than the reader's limit; the manifest read on its own (with the records of the files entries were
// packed from) is the one the length word frames.

#include "FuzzTarget.hpp"

#include "DrumveilAssetIO/Pack/DVPakArchive.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace dvpak = KivDVPakBinaryArchiveStreamerV1085;

constexpr uint64_t kLimit = uint64_t(1) << 20;
// The names the seeds hold, looked up as a reader would (with and without the mesh extension).
constexpr std::string_view kNames[] = {"Vellam_ZigguratTile_V1.dvmesh", "Vellam_ZigguratTile_V1", "notes.txt",
                                       "Vellam_CobraHead_V1"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vellamfuzz::check;
    const std::span<const uint8_t> archive(data, size);
    if (const auto manifest = dvpak::readManifest(archive)) {
        check(size >= 12, "manifest from an archive too short to hold one");
        const uint32_t length = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                                uint32_t(data[7]) << 24;
        check(uint64_t(length) <= size - 8, "manifest past the archive's end");
        check(dvpak::decodeManifest(archive.subspan(8, length)) == manifest, "manifest other than the framed one");
    }
    for (const auto name : kNames) {
        const auto entry = dvpak::extractEntryData(name, archive, kLimit);
        if (!entry) continue;
        check(entry->size() <= kLimit, "entry past the reader's limit");
        // The manifest that named it must decode and hold an entry of that size and digest.
        check(size >= 8, "entry from an archive without a manifest");
        const uint32_t length = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                                uint32_t(data[7]) << 24;
        const auto manifest = dvpak::decodeManifest(archive.subspan(8, length));
        check(manifest.has_value(), "entry from a manifest that does not decode");
        const std::string digest = dvpak::sha256Hex(*entry);
        bool named = false;
        for (const auto& e : manifest->entries) {
            named = named || (e.uncompressedBytes == static_cast<int64_t>(entry->size()) && e.sha256Hex == digest);
        }
        check(named, "entry that no manifest entry describes");
    }
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    // The writer packs files from disk: a scratch folder holds them while the seeds are made.
    const auto dir = std::filesystem::temp_directory_path() / ("vellam-fuzz-pack-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = [&](const std::string& name, const Input& bytes) {
        plat::writeFileAtomically(dir / name, bytes);
        return dir / name;
    };
    std::string mesh = "DVMS";
    for (int i = 0; i < 300; ++i) mesh += std::to_string(i % 17) + " vertex ";
    const auto tile = file("Vellam_ZigguratTile_V1.dvmesh", bytesOf(mesh));
    const auto cobra = file("Vellam_CobraHead_V1.dvmesh", Input(5000, 7));
    const auto notes = file("notes.txt", bytesOf("carved bone"));

    std::vector<Input> out;
    const std::vector<std::vector<std::filesystem::path>> sets = {{tile}, {tile, notes}, {notes, cobra, tile}};
    for (size_t i = 0; i < sets.size(); ++i) {
        const auto archive = dir / ("seed" + std::to_string(i) + ".dvpak");
        dvpak::packFilesToDVPak(sets[i], archive, nullptr);
        if (auto bytes = plat::readFileBytes(archive)) out.push_back(std::move(*bytes));
    }
    // Entries with the records of their files, as the mesh vault packs them.
    const auto folder = plat::OpenFolder::existing(dir);
    dvpak::packSourcesToDVPak({{"Vellam_ZigguratTile_V1.dvmesh", bytesOf(mesh), {int64_t(mesh.size()), 1700000000123456789}},
                               {"notes.txt", bytesOf("carved bone"), {11, -1}}},
                              folder, "recorded.dvpak", nullptr);
    if (auto bytes = plat::readFileBytes(dir / "recorded.dvpak")) out.push_back(std::move(*bytes));
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    return out;
}
