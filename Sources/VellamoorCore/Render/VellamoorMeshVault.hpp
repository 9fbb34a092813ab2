#pragma once
// The mesh vault: finds the game's mesh folders, loads every mesh the board needs into GPU buffers
// and owns the PBR texture bank and sky.
// - Made once by the renderer, on the thread that builds it (the main thread); all loading happens
//   synchronously in the constructor, and afterwards the vault is only read. It never reloads.
// - The fifteen bespoke meshes live as loose files in the bespoke folder. The archive
//   "JungleRelicVault.dvpak" beside them records, for each mesh, the size and modification time of the
//   file it was packed from; it is packed again (atomically) when all fifteen are plain files and it is
//   missing or not packed from exactly the files that stand there now. A mesh loads out of the archive
//   when its loose file is what was packed or is gone, else from the loose file. A loose name that is
//   not a plain file (a pipe, a link, a folder) stops the packing and is said. Nothing else is written:
//   an up-to-date archive is only read, a missing folder is said and not made, and a folder that cannot
//   be written loads from what is there.
// - The three curated landmark meshes are loose files of the landmark folder, never packed.
// - Nothing fails outward: every failure leaves a gap (a missing mesh, no bank) the renderer copes
//   with. Without a device there are no buffers, so no meshes and no bank.
// - A board mesh that cannot be loaded is a board drawn without it: `missingBoardMeshes` says which and
//   where they were looked for, for every caller to say (a tool refuses, the game shows it).

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "DrumveilAssetIO/Pack/DVPakArchive.hpp"
#include "DrumveilAssetIO/Pack/KivEngineResourceFolders.hpp"
#include "VellamoorCore/Render/VellamKivPBRAndIBLBank.hpp"
#include "VellamoorCore/Render/VellamMeshFormat.hpp"

namespace plat::gpu {
class Device;
class CommandQueue;
}  // namespace plat::gpu

namespace VellamoorDVMSForge {

inline constexpr std::array<std::string_view, 15> bespokeVellamStems{
    "Vellam_ZigguratTile_V1",      "Vellam_CobraHead_V1",         "Vellam_SerpentScaleCoil_V1",
    "Vellam_GildedLadderRung_V1",  "Vellam_RoyalBevelDie_V1",     "Vellam_AdventurerPawn_V1",
    "Totem_CarvedElephant_V1",     "Totem_CarvedRhino_V1",        "Totem_CarvedPanther_V1",
    "Totem_CarvedFalcon_V1",       "Vellam_SummitCrownShrine_V1", "Vellam_JungleCenterDome_V1",
    "Vellam_TorchBrazier_V1",      "Vellam_MonsteraCluster_V1",   "Vellam_ElementalRuneCrystal_V1",
};

inline constexpr std::array<std::string_view, 3> curatedGoldenVaultStems{
    "Landmark_RealAlphaOakTree_V2", "Landmark_RealAlphaPalmTree_V2", "Hero_BeachRock_V2"};

}  // namespace VellamoorDVMSForge

class VellamoorMeshVault final {
public:
    static constexpr std::string_view kArchiveName = "JungleRelicVault.dvpak";
    // The die is drawn about its own centre; every other mesh stands on y = 0.
    static constexpr std::string_view kCenteredStem = "Vellam_RoyalBevelDie_V1";
    // No mesh of the game comes near this: a larger mesh file is not read, and a packed mesh that would
    // unpack to more is refused before it is decoded.
    static constexpr uint64_t kMaxMeshBytes = uint64_t(256) << 20;

    VellamoorMeshVault(std::shared_ptr<plat::gpu::Device> device,
                       std::optional<std::filesystem::path> customJungleDir = std::nullopt,
                       std::optional<std::filesystem::path> customGoldenVaultDir = std::nullopt);
    VellamoorMeshVault(const VellamoorMeshVault&) = delete;
    VellamoorMeshVault& operator=(const VellamoorMeshVault&) = delete;

    // The mesh stored under the stem, or nothing.
    std::shared_ptr<const VellamLoadedMesh> mesh(std::string_view stem) const;

    // The running program's folders (see VellamResourceFolders): an installed program's own, whether or
    // not they are there; empty when the program's resources cannot be placed.
    static std::filesystem::path resolveJungleVaultDirectory();
    static std::filesystem::path resolveGoldenVaultDirectory();
    // The same for a program whose resources are at `place`.
    static std::filesystem::path jungleVaultDirectoryFor(const KivEngineResourceFolders::ResourcePlace& place);
    static std::filesystem::path goldenVaultDirectoryFor(const KivEngineResourceFolders::ResourcePlace& place);

    // Reads one mesh file into GPU buffers: shared buffers, moved into private ones through one
    // blocking copy when a command queue is given (kept shared if that copy cannot be made).
    // Nothing when the bytes are not a valid mesh or a shared buffer cannot be made.
    static std::shared_ptr<VellamLoadedMesh> decodeDVMS(std::span<const uint8_t> data, const std::string& stem,
                                                        const std::shared_ptr<plat::gpu::Device>& device,
                                                        const std::shared_ptr<plat::gpu::CommandQueue>& commandQueue,
                                                        bool fromDVPak, bool groundNormalize);

    const std::shared_ptr<plat::gpu::Device> device;
    const std::filesystem::path jungleVaultDirectory;
    const std::filesystem::path goldenVaultDirectory;

    const std::map<std::string, std::shared_ptr<const VellamLoadedMesh>, std::less<>>& meshes() const { return meshes_; }
    // The receipt of the packing this vault did; nothing when the archive was up to date or not packed.
    const std::optional<KivDVPakStreamReceiptV1085>& dvpakStreamReceipt() const { return dvpakStreamReceipt_; }
    int64_t dvpakExtractedCount() const { return dvpakExtractedCount_; }
    const VellamKivPBRAndIBLBank* pbrBank() const { return pbrBank_.get(); }
    // Why not all fifteen board meshes were loaded, naming the folder they were looked for in and each one
    // missing ("cannot open the folder …: No such file or directory", "2 of the board's 15 meshes cannot
    // be loaded from …: … is missing; …"); empty when all were. Without a device only what could not be
    // read counts, as nothing is decoded.
    const std::string& missingBoardMeshes() const { return missingBoardMeshes_; }

private:
    void loadVellamMeshesAndPBR();

    std::map<std::string, std::shared_ptr<const VellamLoadedMesh>, std::less<>> meshes_;
    std::optional<KivDVPakStreamReceiptV1085> dvpakStreamReceipt_;
    int64_t dvpakExtractedCount_ = 0;
    std::unique_ptr<VellamKivPBRAndIBLBank> pbrBank_;
    std::string missingBoardMeshes_;
};
