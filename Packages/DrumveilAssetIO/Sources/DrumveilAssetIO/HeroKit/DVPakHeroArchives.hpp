#pragma once
// Pack archives of showcase meshes: the hero kit's six meshes through a writer variant of their own
// (entries named as the catalog names them, manifest version 1085, verified by parsing the written
// file), the sibling title's three hero props through the standard writer, and the lookup of the
// sibling title's hero archive.
// - Synchronous on the caller's thread; nothing is kept between calls.
// - Writing throws plat::DomainError (folder, manifest, file write, and for the hero kit reading the
//   written archive back or decoding its manifest); a payload that fails to unpack or to match its
//   digest only marks the receipt unverified.
// - The hero kit's receipt times a real read of the archive through the GPU device; the fixed
//   0.25 ms stands in only when the device cannot make the read (no IO queue, file handle or buffer).

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "DrumveilAssetIO/Pack/DVPakArchive.hpp"
#include "DrumveilAssetIO/HeroKit/KivBlenderHeroKitCatalogV1040.hpp"

namespace KivDVPakBinaryArchiveStreamerV1085 {

inline constexpr std::array<std::string_view, 3> gloamfallV90HeroFilenames{
    "Arch_MercyWalkInLobby_V1150.dvmesh", "Prop_ConEdPowerCore_V1150.dvmesh", "Prop_ConEdSubstationSocket_V1150.dvmesh"};
inline constexpr std::string_view kGloamfallHeroArchiveName = "GloamfallV90_Heroes.dvpak";
inline constexpr int64_t kHeroKitManifestVersion = 1085;
inline constexpr double kHeroKitNoReadLatencyMs = 0.25;

// The first existing of: `directoryOverride`/GloamfallV90_Heroes.dvpak, the bundle's "GoldenVaultPack",
// "Assets3D" and top level, the engine developer folder's "GoldenVaultPack"; nothing when none exists.
std::optional<std::filesystem::path> resolveDefaultGloamfallDVPakURL(
    const std::optional<std::filesystem::path>& directoryOverride,
    const KivHeroAssetFolders& folders = KivHeroAssetFolders::standard());

// The three sibling hero props that can be found, packed with the standard writer (version 1165).
KivDVPakStreamReceiptV1085 packGloamfallV90HeroesArchive(KivDVPakGPUStreamDevice* device,
                                                         const std::filesystem::path& archiveURL,
                                                         const KivHeroAssetFolders& folders = KivHeroAssetFolders::standard());

// The hero kit's meshes that can be found, packed under their catalog names (version 1085), verified by
// parsing the written file and timed through `device`.
KivDVPakStreamReceiptV1085 packVerifyAndStreamHeroKits(KivDVPakGPUStreamDevice& device,
                                                       const std::filesystem::path& archiveURL,
                                                       const KivHeroAssetFolders& folders = KivHeroAssetFolders::standard());

// The same two, each archive written as the file `archiveName` of the open folder `into`.
KivDVPakStreamReceiptV1085 packGloamfallV90HeroesArchive(KivDVPakGPUStreamDevice* device, const plat::OpenFolder& into,
                                                         const std::filesystem::path& archiveName,
                                                         const KivHeroAssetFolders& folders = KivHeroAssetFolders::standard());
KivDVPakStreamReceiptV1085 packVerifyAndStreamHeroKits(KivDVPakGPUStreamDevice& device, const plat::OpenFolder& into,
                                                       const std::filesystem::path& archiveName,
                                                       const KivHeroAssetFolders& folders = KivHeroAssetFolders::standard());

}  // namespace KivDVPakBinaryArchiveStreamerV1085
