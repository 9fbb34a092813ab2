// The mesh vault: packing the bespoke meshes, loading from the archive or loose files, the landmark
// meshes, GPU buffers, and folder resolution.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <vector>

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/ByteIO.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/GPU/GPU.hpp"
#include "Platform/LZFSE/LZFSE.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"
#include "Support/CraftedArchive.hpp"
#include "Support/FailedFileSteps.hpp"
#include "Support/LargestAllocation.hpp"
#include "VellamoorCore/Render/VellamResourceFolders.hpp"
#include "VellamoorCore/Render/VellamoorMeshVault.hpp"

using namespace plat::gpu;

namespace {

// A version-1 mesh of `triangles` triangles in one meshlet, lifted off the ground (y from -1).
std::vector<uint8_t> meshBytes(uint32_t triangles) {
    // Triangle t uses vertices t, t + 1 and t + 2, so neighbours share two of them: 3 triangles
    // need 5 vertices.
    const uint32_t vertices = triangles + 2;
    plat::ByteWriter w;
    w.writeText("DVMS");
    w.write<uint32_t>(1);
    w.write<uint32_t>(1);
    w.write<uint32_t>(vertices);
    w.write<uint32_t>(triangles * 3);
    w.write<uint32_t>(0);  // vOff
    w.write<uint32_t>(0);
    w.write<uint32_t>(0);  // iOff
    w.write<uint32_t>(triangles);
    for (int i = 0; i < 4; ++i) w.write<uint32_t>(0);
    for (uint32_t v = 0; v < vertices; ++v) {
        // x alternates between 2 and 4 while y climbs by one, so no three neighbours lie on a
        // line. The lowest y is -1 whatever the count, which makes a mesh that was set on the
        // ground easy to tell: its lowest y becomes 0.
        const float p[8] = {2.0f + static_cast<float>(v % 2) * 2.0f, -1.0f + static_cast<float>(v), 0.0f, 0, 1, 0, 0, 0};
        for (float f : p) w.write<float>(f);
    }
    for (uint32_t t = 0; t < triangles; ++t) {
        // Indices are stored as single bytes, so the last one, t + 2, must stay at or below 255.
        // That limits this helper to 254 triangles.
        w.write<uint8_t>(static_cast<uint8_t>(t));
        w.write<uint8_t>(static_cast<uint8_t>(t + 1));
        w.write<uint8_t>(static_cast<uint8_t>(t + 2));
    }
    return std::move(w).take();
}

// A scratch root for one test, with the process id in its name so that test programs running side
// by side do not meet. The constructor clears leftovers but creates no folder, which is how some
// tests get a missing one. Pass it by reference: a copy would delete the folders when it ends.
struct VaultFolders {
    std::filesystem::path root, jungle, golden;
    explicit VaultFolders(const std::string& name) {
        root = std::filesystem::temp_directory_path() / ("vellam_vault_" + name + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        jungle = root / "JungleVault";
        golden = root / "GoldenVaultPack";
    }
    ~VaultFolders() { std::filesystem::remove_all(root); }
    void writeBespoke(size_t count) const {
        // Writes the first `count` stems in the order of the forge's list, so a count of 14 leaves
        // out the stem at index 14. Each file holds one triangle; tests write other triangle
        // counts to tell an edited mesh from a packed one.
        for (size_t i = 0; i < count; ++i) {
            plat::writeFileAtomically(jungle / (std::string(VellamoorDVMSForge::bespokeVellamStems[i]) + ".dvmesh"),
                                      meshBytes(1));
        }
    }
};

// What a start could change of a file: which file stands at the name, and its time to the nanosecond.
struct FileStamp {
    // An atomic write puts a new file under the old name, so the inode shows a replacement even
    // where the time was set back to what it was.
    ino_t inode = 0;
    std::chrono::nanoseconds modified{};
    bool operator==(const FileStamp&) const = default;
    friend void PrintTo(const FileStamp& stamp, std::ostream* out) {
        *out << "inode " << stamp.inode << ", modified " << stamp.modified.count() << " ns";
    }
};

FileStamp stampOf(const std::filesystem::path& path) {
    struct stat entry {};
    // A path that cannot be looked up gives the default stamp. Its inode of 0 is what the tests
    // take to mean that no file is there.
    if (::stat(path.c_str(), &entry) != 0) return {};
    return {entry.st_ino, std::chrono::seconds(entry.st_mtim.tv_sec) + std::chrono::nanoseconds(entry.st_mtim.tv_nsec)};
}

void setModified(const std::filesystem::path& path, std::chrono::nanoseconds sinceEpoch) {
    // Rounded down, not toward zero, so that the remainder is never negative, as utimensat
    // requires: one nanosecond before the epoch becomes second -1 and 999999999 ns. The access
    // time is left as it is.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds.count(), (sinceEpoch - seconds).count()}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
}

std::filesystem::path bespokeFile(const VaultFolders& folders, size_t index) {
    return folders.jungle / (std::string(VellamoorDVMSForge::bespokeVellamStems[index]) + ".dvmesh");
}

// Copies a buffer into a shared one and returns its bytes, since a gpuPrivate buffer has no
// contents the CPU can read.
std::vector<uint8_t> readBack(const std::shared_ptr<Device>& device, const std::shared_ptr<Buffer>& buffer) {
    auto out = device->newBuffer(buffer->length(), StorageMode::shared);
    auto commandBuffer = device->newCommandQueue()->commandBuffer();
    auto blit = commandBuffer->blitCommandEncoder();
    blit->copyBuffer(buffer, 0, out, 0, buffer->length());
    blit->endEncoding();
    commandBuffer->commit();
    // The copy runs on the GPU after commit returns; reading before it is done would see
    // unfinished memory.
    commandBuffer->waitUntilCompleted();
    const auto* p = static_cast<const uint8_t*>(out->contents());
    // The bytes are copied out here because the shared buffer ends with this function.
    return {p, p + buffer->length()};
}

}  // namespace

// The complete path: fifteen loose files are packed, the archive is checked and read, and the
// meshes come out of it into GPU buffers. One more mesh in the golden folder shows that files
// there are loaded without passing through the archive.
TEST(MeshVault, AllFifteenLooseFilesArePackedAndLoadedFromTheArchive) {
    VELLAM_REQUIRE_GPU(device);
    VaultFolders folders("fifteen");
    folders.writeBespoke(15);
    plat::writeFileAtomically(folders.golden / "Hero_BeachRock_V2.dvmesh", meshBytes(2));
    VellamoorMeshVault vault(device, folders.jungle, folders.golden);

    ASSERT_TRUE(vault.dvpakStreamReceipt().has_value());
    const auto& receipt = *vault.dvpakStreamReceipt();
    EXPECT_EQ(receipt.entryCount, 15);
    EXPECT_TRUE(receipt.allSHA256Verified);
    EXPECT_EQ(receipt.mtlIOStreamBytes, receipt.totalCompressedBytes);  // the GPU read completed
    EXPECT_TRUE(std::filesystem::exists(folders.jungle / "JungleRelicVault.dvpak"));
    EXPECT_EQ(vault.dvpakExtractedCount(), 15);
    // Fifteen board meshes and the beach rock.
    EXPECT_EQ(vault.meshes().size(), 16u);
    for (const auto stem : VellamoorDVMSForge::bespokeVellamStems) {
        auto mesh = vault.mesh(stem);
        ASSERT_NE(mesh, nullptr) << stem;
        EXPECT_TRUE(mesh->loadedFromDVPak);
        EXPECT_EQ(mesh->centeredOrigin, stem == "Vellam_RoyalBevelDie_V1") << stem;
        // The test mesh spans y from -1 to 1. The die keeps its centred origin and so its -1; the
        // others are raised by one to stand at 0.
        EXPECT_FLOAT_EQ(mesh->minBounds.y, stem == "Vellam_RoyalBevelDie_V1" ? -1.0f : 0.0f) << stem;
        // Private buffers of the mesh's exact lengths, holding the mesh.
        ASSERT_NE(mesh->vertexBuffer, nullptr);
        EXPECT_EQ(mesh->vertexBuffer->storageMode(), StorageMode::gpuPrivate);
        // Three vertices of 64 bytes, though the file stores eight floats, 32 bytes, for each.
        // Indices likewise grow from one byte in the file to four in the buffer.
        EXPECT_EQ(mesh->vertexBuffer->length(), 3u * 64u);
        EXPECT_EQ(mesh->indexBuffer->length(), 3u * 4u);
    }
    auto die = vault.mesh("Vellam_RoyalBevelDie_V1");
    // Goes through readBack, as the lengths alone would not show that the upload reached the
    // private buffers.
    const auto indices = readBack(device, die->indexBuffer);
    const uint32_t expected[3] = {0, 1, 2};
    EXPECT_EQ(std::memcmp(indices.data(), expected, 12), 0);
    const auto vertices = readBack(device, die->vertexBuffer);
    EXPECT_EQ(std::memcmp(vertices.data(), die->vertices.data(), vertices.size()), 0);

    auto rock = vault.mesh("Hero_BeachRock_V2");
    ASSERT_NE(rock, nullptr);
    EXPECT_FALSE(rock->loadedFromDVPak);
    EXPECT_FALSE(rock->centeredOrigin);
    EXPECT_EQ(rock->triangleCount, 2);
    // A stem whose file is absent and a stem nobody knows are both answered with null, so callers
    // have to check.
    EXPECT_EQ(vault.mesh("Landmark_RealAlphaOakTree_V2"), nullptr);
    EXPECT_EQ(vault.mesh("no such stem"), nullptr);
    ASSERT_NE(vault.pbrBank(), nullptr);
}

// One board mesh short of the set is enough to stop the packing. With no earlier archive either,
// the fourteenth and last file written is still loaded and the stem at index 14 is simply absent.
TEST(MeshVault, FourteenLooseFilesAreLoadedWithoutPacking) {
    VELLAM_REQUIRE_GPU(device);
    VaultFolders folders("fourteen");
    folders.writeBespoke(14);
    VellamoorMeshVault vault(device, folders.jungle, folders.golden);
    EXPECT_FALSE(vault.dvpakStreamReceipt().has_value());
    EXPECT_FALSE(std::filesystem::exists(folders.jungle / "JungleRelicVault.dvpak"));
    EXPECT_EQ(vault.dvpakExtractedCount(), 0);
    EXPECT_EQ(vault.meshes().size(), 14u);
    EXPECT_EQ(vault.mesh(VellamoorDVMSForge::bespokeVellamStems[14]), nullptr);
    for (const auto& [stem, mesh] : vault.meshes()) EXPECT_FALSE(mesh->loadedFromDVPak) << stem;
}

TEST(MeshVault, AnEarlierArchiveServesMissingFilesButNeverOutranksANewerLooseFile) {
    VELLAM_REQUIRE_GPU(device);
    VaultFolders folders("stale");
    folders.writeBespoke(15);
    { VellamoorMeshVault first(device, folders.jungle, folders.golden); }
    // The edited file is dated from the archive's own time and not from the clock, so the order of
    // the two does not depend on how fast the test runs.
    const auto archiveTime = std::filesystem::last_write_time(folders.jungle / "JungleRelicVault.dvpak");
    // One loose file goes away (so nothing is repacked), another is edited after the archive.
    std::filesystem::remove(folders.jungle / "Vellam_ZigguratTile_V1.dvmesh");
    const auto edited = folders.jungle / "Vellam_CobraHead_V1.dvmesh";
    // Three triangles, where the archive still holds this mesh with one, so the count shows which
    // copy was loaded.
    plat::writeFileAtomically(edited, meshBytes(3));
    std::filesystem::last_write_time(edited, archiveTime + std::chrono::seconds(5));

    VellamoorMeshVault vault(device, folders.jungle, folders.golden);
    EXPECT_FALSE(vault.dvpakStreamReceipt().has_value());
    EXPECT_EQ(vault.meshes().size(), 15u);
    // All but the cobra head: thirteen meshes whose loose files are unchanged and the one whose
    // file is gone.
    EXPECT_EQ(vault.dvpakExtractedCount(), 14);
    auto missing = vault.mesh("Vellam_ZigguratTile_V1");
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->loadedFromDVPak);
    auto cobra = vault.mesh("Vellam_CobraHead_V1");
    ASSERT_NE(cobra, nullptr);
    EXPECT_FALSE(cobra->loadedFromDVPak);
    EXPECT_EQ(cobra->triangleCount, 3);
}

// What the archive recorded of one mesh's file, by its entry's name.
std::optional<KivDVPakSourceV1085> recordedFor(const std::filesystem::path& archive, const std::string& name) {
    // Empty stands for several things: an archive that cannot be read, one without a manifest, no
    // entry of this name, or an entry without a record. Callers assert on the result where the
    // difference matters.
    const auto bytes = plat::readFileBytes(archive);
    const auto manifest = bytes ? KivDVPakBinaryArchiveStreamerV1085::readManifest(*bytes) : std::nullopt;
    if (!manifest) return std::nullopt;
    for (const auto& entry : manifest->entries) {
        if (entry.name == name) return entry.source;
    }
    return std::nullopt;
}

// Each row packs an archive, changes something, then starts a second and a third time. The second
// start must pack again exactly when the row says so, and the third must find nothing to do. No
// device is needed, since packing works without one.
TEST(MeshVault, AnArchiveIsPackedAgainWhenALooseMeshIsNotWhatItRecorded) {
    using namespace std::chrono_literals;
    // Read once, so that the row working an hour ahead uses the same moment for its file times and
    // for the record it expects.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    struct Case {
        const char* what;
        // Works on the mesh at index 4 and on the archive, after the first start has packed and
        // before the second.
        std::function<void(const std::filesystem::path& mesh, const std::filesystem::path& archive)> change;
        bool packed;
    };
    const auto keepTime = [](const std::filesystem::path& mesh, const std::vector<uint8_t>& bytes) {
        // The time is read before the write, which gives the file a new one; putting it back
        // leaves the size as the recorded fact that differs.
        const auto before = stampOf(mesh).modified;
        plat::writeFileAtomically(mesh, bytes);
        setModified(mesh, before);
    };
    const Case cases[] = {
        {"a second start", [](auto&, auto&) {}, false},
        {"its time a nanosecond later", [](auto& mesh, auto&) { setModified(mesh, stampOf(mesh).modified + 1ns); }, true},
        {"its time set back a nanosecond", [](auto& mesh, auto&) { setModified(mesh, stampOf(mesh).modified - 1ns); }, true},
        {"its time set back a day (a clock set back)",
         [](auto& mesh, auto&) { plat::writeFileAtomically(mesh, meshBytes(4)); setModified(mesh, stampOf(mesh).modified - 24h); }, true},
        {"only its size changed", [&](auto& mesh, auto&) { keepTime(mesh, meshBytes(2)); }, true},
        {"dated an hour ahead of the clock, packed, then changed now",
         [&](auto& mesh, auto& archive) {
             // A file dated ahead is packed with that date, and a later edit then carries an
             // earlier time than the record. A check for newer files would pass over it; a check
             // for any difference does not.
             setModified(mesh, now + 1h);
             { VellamoorMeshVault ahead(nullptr, mesh.parent_path(), std::filesystem::path()); ASSERT_TRUE(ahead.dvpakStreamReceipt()); }
             // The record must hold the time in the future as it stands, or the rest of the row
             // would prove nothing.
             ASSERT_EQ(recordedFor(archive, mesh.filename().string())->modifiedNs, (now + 1h).count());
             plat::writeFileAtomically(mesh, meshBytes(5));
             setModified(mesh, now);
         },
         true},
        {"the archive removed", [](auto&, auto& archive) { std::filesystem::remove(archive); }, true},
        {"the archive repacked without records, as other packers write it",
         [](auto& mesh, auto& archive) {
             std::vector<std::filesystem::path> files;
             for (const auto stem : VellamoorDVMSForge::bespokeVellamStems) {
                 files.push_back(mesh.parent_path() / (std::string(stem) + ".dvmesh"));
             }
             // Called directly, the packer writes an archive that verifies but holds no source
             // records. Nothing then shows that the loose files are the ones packed, so the next
             // start has to pack again.
             ASSERT_TRUE(KivDVPakBinaryArchiveStreamerV1085::packFilesToDVPak(files, archive, nullptr).allSHA256Verified);
             ASSERT_FALSE(recordedFor(archive, mesh.filename().string()));
         },
         true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VaultFolders folders("when" + std::to_string(index++));
        folders.writeBespoke(15);
        // The first start below makes this archive, and its inode is checked afterwards so that a
        // row cannot go on without one.
        const auto archive = folders.jungle / std::string(VellamoorMeshVault::kArchiveName);
        { VellamoorMeshVault first(nullptr, folders.jungle, folders.golden); ASSERT_TRUE(first.dvpakStreamReceipt()); }
        const FileStamp packed = stampOf(archive);
        ASSERT_NE(packed.inode, 0u);
        c.change(bespokeFile(folders, 4), archive);
        // Taken after the change, because some rows remove or rewrite the archive themselves; only
        // what the second start does to it is to be judged.
        const FileStamp changed = stampOf(archive);

        { VellamoorMeshVault second(nullptr, folders.jungle, folders.golden);
          EXPECT_EQ(second.dvpakStreamReceipt().has_value(), c.packed); }
        if (!c.packed) {
            EXPECT_EQ(stampOf(archive), changed);  // the very file, untouched
        }
        // Whatever happened, the archive now holds every mesh as it stands, with its file's record.
        const auto archiveBytes = plat::readFileBytes(archive);
        ASSERT_TRUE(archiveBytes);
        const auto manifest = KivDVPakBinaryArchiveStreamerV1085::readManifest(*archiveBytes);
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->version, 1165);  // the one version others read
        EXPECT_EQ(manifest->entries.size(), 15u);
        // All fifteen are compared, not only the changed one, since packing again rewrites the
        // whole archive.
        for (size_t i = 0; i < 15; ++i) {
            const auto file = bespokeFile(folders, i);
            const auto name = file.filename().string();
            EXPECT_EQ(KivDVPakBinaryArchiveStreamerV1085::extractEntryData(name, *archiveBytes, UINT64_MAX),
                      plat::readFileBytes(file)) << name;
            const auto record = recordedFor(archive, name);
            // Asserted before use: the row without records must have gained them from the second
            // start.
            ASSERT_TRUE(record) << name;
            EXPECT_EQ(record->modifiedNs, stampOf(file).modified.count()) << name;
            EXPECT_EQ(record->bytes, int64_t(std::filesystem::file_size(file))) << name;
        }
        // Up to date now: the next start only reads it.
        const FileStamp now2 = stampOf(archive);
        { VellamoorMeshVault third(nullptr, folders.jungle, folders.golden); EXPECT_FALSE(third.dvpakStreamReceipt()); }
        EXPECT_EQ(stampOf(archive), now2);
        // Fifteen meshes and the archive.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folders.jungle), {}), 16);  // no temporary left
    }
}

// One board mesh is replaced by something that is not a plain file. The vault must load the other
// fourteen, write no archive and report one failure that names the file. Opening a named pipe to
// read can wait for a writer without end, so that row would also show a vault that opens before it
// looks.
TEST(MeshVault, ALooseNameThatIsNotAPlainFileStopsThePackingAndIsSaid) {
    VELLAM_REQUIRE_GPU(device);
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& at, const std::filesystem::path& elsewhere)> put;
    };
    const Case cases[] = {
        {"a named pipe", [](auto& at, auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0) << std::strerror(errno); }},
        {"a link to a mesh", [](auto& at, auto& elsewhere) { std::filesystem::create_symlink(elsewhere, at); }},
        {"a folder", [](auto& at, auto&) { std::filesystem::create_directory(at); }},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VaultFolders folders("odd" + std::to_string(index++));
        folders.writeBespoke(15);
        const auto archive = folders.jungle / std::string(VellamoorMeshVault::kArchiveName);
        const auto odd = bespokeFile(folders, 7);
        const auto elsewhere = folders.root / "elsewhere.dvmesh";
        // The real mesh goes to the root, outside the vault folder, so that it can serve as the
        // target of the link and be put back later.
        std::filesystem::rename(odd, elsewhere);
        c.put(odd, elsewhere);

        // The count covers the whole process, so the tests compare it with its value before, never
        // with a fixed number.
        const uint64_t before = plat::failureCount("vellam.meshVault");
        {
            VellamoorMeshVault vault(device, folders.jungle, folders.golden);
            EXPECT_FALSE(vault.dvpakStreamReceipt().has_value());
            EXPECT_EQ(vault.meshes().size(), 14u);  // what can be loaded is loaded
            EXPECT_EQ(vault.mesh(VellamoorDVMSForge::bespokeVellamStems[7]), nullptr);
        }
        // An archive made from fourteen meshes would pass for a complete one at a later start.
        EXPECT_FALSE(std::filesystem::exists(archive));  // never from a partial set
        ASSERT_EQ(plat::failureCount("vellam.meshVault"), before + 1);
        const auto reason = plat::recentFailures().back().reason;
        // rfind with position 0 can match only at the beginning, so this asks whether the reason
        // starts with the text.
        EXPECT_EQ(reason.rfind("the mesh archive was not packed: ", 0), 0u) << reason;
        EXPECT_NE(reason.find(odd.filename().string()), std::string::npos) << reason;

        // The real mesh back: all fifteen packed, and the archive up to date from then on.
        std::filesystem::remove(odd);
        // Removing a link leaves its target alone, so the mesh is still there to be moved back in
        // all three rows.
        std::filesystem::rename(elsewhere, odd);
        { VellamoorMeshVault vault(nullptr, folders.jungle, folders.golden);
          ASSERT_TRUE(vault.dvpakStreamReceipt());
          EXPECT_EQ(vault.dvpakStreamReceipt()->entryCount, 15); }
        { VellamoorMeshVault vault(nullptr, folders.jungle, folders.golden); EXPECT_FALSE(vault.dvpakStreamReceipt()); }
    }
}

// Reported even without a device, and the reason has to contain the folder's path, so that a wrong
// folder can be recognised from the message.
TEST(MeshVault, AMissingFolderIsSaidAndNotMade) {
    VaultFolders folders("missing");
    const uint64_t before = plat::failureCount("vellam.meshVault");
    VellamoorMeshVault vault(nullptr, folders.jungle, folders.golden);
    EXPECT_FALSE(std::filesystem::exists(folders.root));
    EXPECT_FALSE(vault.dvpakStreamReceipt().has_value());
    ASSERT_EQ(plat::failureCount("vellam.meshVault"), before + 1);
    const auto reason = plat::recentFailures().back().reason;
    EXPECT_NE(reason.find(folders.jungle.string()), std::string::npos) << reason;
}

// Every way a board mesh fails to load is said, naming the folder looked in and each mesh; a vault that
// loads all fifteen (a removed one from the archive) says nothing. Without a device only what cannot be
// read is said, as nothing is decoded.
TEST(MeshVault, BoardMeshesThatDoNotLoadAreSaidNamingTheFolder) {
    VELLAM_REQUIRE_GPU(device);
    constexpr auto& stems = VellamoorDVMSForge::bespokeVellamStems;
    const auto name = [&](size_t i) { return std::string(stems[i]) + ".dvmesh"; };
    const auto archiveOf = [](const VaultFolders& f) { return f.jungle / std::string(VellamoorMeshVault::kArchiveName); };
    // The shared opening of the messages, for two meshes "2 of the board's 15 meshes cannot be
    // loaded from", then the folder and a colon. The number must match the meshes that failed,
    // even where a row spells out only some of them.
    const auto fromThe = [](size_t count, const VaultFolders& f) {
        return std::to_string(count) + " of the board's 15 meshes cannot be loaded from " + f.jungle.string() + ": ";
    };
    struct Case {
        const char* what;
        std::function<void(const VaultFolders&)> arrange;
        // What is said with a device and without, each as its start and end; nothing when both are empty.
        std::function<std::pair<std::string, std::string>(const VaultFolders&)> said, saidWithoutDevice;
    };
    const auto nothing = [](const VaultFolders&) { return std::pair<std::string, std::string>(); };
    const auto gone = [&](const VaultFolders& f) {
        return std::pair{fromThe(2, f) + name(0) + " is missing; " + name(1) + " is missing", std::string()};
    };
    // With fifteen names the message is long, so only the first two and the last are compared, the
    // last together with the remark about the archive.
    const auto noneRead = [&](const VaultFolders& f) {
        return std::pair{fromThe(15, f) + name(0) + " is missing; " + name(1) + " is missing; ",
                         name(14) + " is missing; the archive JungleRelicVault.dvpak is not a mesh archive this game reads"};
    };
    const Case cases[] = {
        {"no folder", [](const VaultFolders&) {},
         [](const VaultFolders& f) { return std::pair{"cannot open the folder " + f.jungle.string() + ": No such file or directory", std::string()}; },
         [](const VaultFolders& f) { return std::pair{"cannot open the folder " + f.jungle.string() + ": No such file or directory", std::string()}; }},
        {"all fifteen", [](const VaultFolders& f) { f.writeBespoke(15); }, nothing, nothing},
        {"one removed, the archive serving it",
         [&](const VaultFolders& f) {
             f.writeBespoke(15);
             { VellamoorMeshVault packing(nullptr, f.jungle, f.golden); }
             // Removed only after the archive was packed with it, so the archive can stand in for
             // the missing file and the message stays empty.
             std::filesystem::remove(bespokeFile(f, 0));
         },
         nothing, nothing},
        {"two missing, no archive",
         [&](const VaultFolders& f) {
             f.writeBespoke(15);
             std::filesystem::remove(bespokeFile(f, 0));
             std::filesystem::remove(bespokeFile(f, 1));
         },
         gone, gone},
        {"one that is not a mesh",
         [&](const VaultFolders& f) {
             f.writeBespoke(15);
             // A plain file that can be read but not decoded: with a device it is said, without
             // one nothing tries to decode it.
             plat::writeFileAtomically(bespokeFile(f, 3), std::string_view("not a mesh"));
         },
         [&](const VaultFolders& f) { return std::pair{fromThe(1, f) + name(3) + " is not a mesh this game reads", std::string()}; },
         nothing},
        {"one not a plain file",
         [&](const VaultFolders& f) {
             f.writeBespoke(15);
             std::filesystem::remove(bespokeFile(f, 7));
             std::filesystem::create_directory(bespokeFile(f, 7));
         },
         [&](const VaultFolders& f) { return std::pair{fromThe(1, f) + name(7) + " is not a plain file that can be read (", std::string(")")}; },
         [&](const VaultFolders& f) { return std::pair{fromThe(1, f) + name(7) + " is not a plain file that can be read (", std::string(")")}; }},
        {"an archive that does not read, no mesh beside it",
         [&](const VaultFolders& f) { plat::writeFileAtomically(archiveOf(f), std::string_view("not a pack archive")); }, noneRead, noneRead},
        {"a damaged entry, its mesh gone",
         [&](const VaultFolders& f) {
             // Here the manifest can be read and names the first mesh, so that mesh is called
             // damaged and not missing. The others have neither a file nor an entry, which makes
             // fifteen in all.
             const auto mesh = meshBytes(1);
             plat::writeFileAtomically(archiveOf(f), vellamtest::oneEntryArchive(name(0), plat::lzfseEncode(mesh), int64_t(mesh.size()),
                                                                              std::string(64, '0')));
         },
         [&](const VaultFolders& f) { return std::pair{fromThe(15, f) + name(0) + " is damaged in the archive; " + name(1) + " is missing; ", std::string()}; },
         [&](const VaultFolders& f) { return std::pair{fromThe(15, f) + name(0) + " is damaged in the archive; " + name(1) + " is missing; ", std::string()}; }},
    };
    int index = 0;
    for (const auto& c : cases) {
        for (const bool withDevice : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (withDevice ? "" : ", without a device"));
            // The running number gives each case two separate folders, one with a device and one
            // without, so the second run does not meet an archive the first has packed.
            VaultFolders folders("said" + std::to_string(index++));
            c.arrange(folders);
            const VellamoorMeshVault vault(withDevice ? device : nullptr, folders.jungle, folders.golden);
            const auto [start, end] = (withDevice ? c.said : c.saidWithoutDevice)(folders);
            // A reference into the vault, which stays alive to the end of this round.
            const std::string& said = vault.missingBoardMeshes();
            if (start.empty()) {
                EXPECT_EQ(said, "");
                // Without a device no mesh is loaded even when nothing is wrong, so the count says
                // something only with one.
                if (withDevice) {
                    EXPECT_EQ(vault.meshes().size(), 15u);
                }
                continue;
            }
            EXPECT_TRUE(said.starts_with(start)) << said;
            // An empty end matches any text; for those rows the start carries the whole check.
            EXPECT_TRUE(said.ends_with(end)) << said;
            if (withDevice) {
                EXPECT_LT(vault.meshes().size(), 15u);
            }
        }
    }
}

// The vault has to serve all fifteen meshes although it cannot write the archive: unchanged ones
// from the archive, an edited one from its loose file. The edited rows date the mesh after, before
// and exactly at the archive's time, so the choice cannot rest on which of the two is newer.
TEST(MeshVault, AFolderThatCannotBeWrittenLoadsFromWhatIsThere) {
    VELLAM_REQUIRE_GPU(device);
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        // Empty means that no mesh is touched and the archive is up to date.
        std::optional<std::chrono::nanoseconds> editedAt;  // one mesh rewritten (3 triangles), its time against the archive's
    };
    // An archive up to date, and a mesh changed since it was packed, whichever way its time went.
    const Case cases[] = {{"an archive up to date", std::nullopt},
                          {"a mesh changed later", 1s},
                          {"a mesh changed with its time set back", -1h},
                          {"a mesh changed keeping the archive's time", 0ns}};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VaultFolders folders("readonly" + std::to_string(index++));
        folders.writeBespoke(15);
        const auto archive = folders.jungle / std::string(VellamoorMeshVault::kArchiveName);
        { VellamoorMeshVault first(nullptr, folders.jungle, folders.golden); }
        const FileStamp packed = stampOf(archive);
        const auto edited = bespokeFile(folders, 1);
        if (c.editedAt) {
            plat::writeFileAtomically(edited, meshBytes(3));
            // Counted from the archive's time, so 0ns gives both files the same time to the
            // nanosecond.
            setModified(edited, packed.modified + *c.editedAt);
        }
        const uint64_t before = plat::failureCount("vellam.meshVault");
        {
            // Read-only, as an installed folder is; for a user whose writes permissions do not stop, the
            // file system answers so.
            std::filesystem::permissions(folders.jungle, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
            // Makes the rename step fail with EROFS, the step that would put a new archive in
            // place. It lasts to the end of the block and so covers the whole start of the vault.
            testsupport::FailedFileSteps readOnly({{plat::filesteps::Step::rename, EROFS}});
            VellamoorMeshVault vault(device, folders.jungle, folders.golden);
            // Given back before anything else is checked: without write permission the folder
            // could not be emptied when the test ends, even after a failed check.
            std::filesystem::permissions(folders.jungle, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
            EXPECT_EQ(vault.meshes().size(), 15u);
            // The edited mesh comes from its loose file, which leaves fourteen for the archive.
            EXPECT_EQ(vault.dvpakExtractedCount(), c.editedAt ? 14 : 15);
            ASSERT_NE(vault.mesh(VellamoorDVMSForge::bespokeVellamStems[1]), nullptr);
            EXPECT_EQ(vault.mesh(VellamoorDVMSForge::bespokeVellamStems[1])->triangleCount, c.editedAt ? 3 : 1);
        }
        // Only a stale archive is tried, and the failure said; an archive up to date is read without a word.
        EXPECT_EQ(plat::failureCount("vellam.meshVault"), before + (c.editedAt ? 1 : 0));
        // Same inode and same time: the failed attempt left the earlier archive in place.
        EXPECT_EQ(stampOf(archive), packed);
    }
}

// An empty vault is a valid state and not an error for the caller: the texture bank is still
// built, with a sky texture 256 wide, and both directories are kept as given.
TEST(MeshVault, NoFilesAnywhereGivesNoMeshesButABankWithTheProceduralSky) {
    VELLAM_REQUIRE_GPU(device);
    VaultFolders folders("empty");
    VellamoorMeshVault vault(device, folders.jungle, folders.golden);
    EXPECT_FALSE(std::filesystem::exists(folders.root));  // a missing folder is not made
    EXPECT_TRUE(vault.meshes().empty());
    EXPECT_EQ(vault.dvpakExtractedCount(), 0);
    EXPECT_FALSE(vault.dvpakStreamReceipt().has_value());
    ASSERT_NE(vault.pbrBank(), nullptr);
    EXPECT_EQ(vault.pbrBank()->hdriEnvTexture->width(), 256u);
    EXPECT_EQ(vault.jungleVaultDirectory, folders.jungle);
    EXPECT_EQ(vault.goldenVaultDirectory, folders.golden);
}

// Packing needs only the files, while meshes and the texture bank need a device. The receipt is
// therefore there and everything meant for the GPU is absent.
TEST(MeshVault, WithoutADeviceNothingLoadsButTheArchiveIsStillWritten) {
    VaultFolders folders("nodevice");
    folders.writeBespoke(15);
    VellamoorMeshVault vault(nullptr, folders.jungle, folders.golden);
    ASSERT_TRUE(vault.dvpakStreamReceipt().has_value());
    // There is no device whose read could be timed, so the receipt carries this set figure.
    EXPECT_DOUBLE_EQ(vault.dvpakStreamReceipt()->mtlIOLatencyMs, 0.2);
    EXPECT_TRUE(vault.meshes().empty());
    EXPECT_EQ(vault.pbrBank(), nullptr);
}

TEST(MeshVault, AnArchiveThatCannotBePackedIsNoted) {
    VaultFolders folders("unpackable");
    folders.writeBespoke(15);
    // A folder holding a file where the archive belongs: packing cannot replace it.
    const auto archive = folders.jungle / std::string(VellamoorMeshVault::kArchiveName);
    std::filesystem::create_directories(archive);
    // The file inside keeps the folder from being removed as an empty one, and a file cannot be
    // renamed over a folder, so the packing has no way to finish.
    plat::writeFileAtomically(archive / "keep", std::string_view("x"));
    const uint64_t before = plat::failureCount("vellam.meshVault");
    VellamoorMeshVault vault(nullptr, folders.jungle, folders.golden);
    EXPECT_FALSE(vault.dvpakStreamReceipt().has_value());
    EXPECT_EQ(plat::failureCount("vellam.meshVault"), before + 1);
    EXPECT_EQ(plat::recentFailures().back().reason.rfind("the mesh archive was not packed: ", 0), 0u)
        << plat::recentFailures().back().reason;
}

TEST(MeshVault, APackedMeshPastTheSizeLimitIsRefusedBeforeItIsDecoded) {
    // An archive of about 150 KB whose mesh entry unpacks to one byte more than the vault reads.
    VaultFolders folders("limit");
    // The one byte that takes the unpacked mesh past the limit.
    const std::vector<uint8_t> tail = {1};
    // The shift turns the limit from bytes into units of 1 MiB, the measure in which the helper is
    // given the length of the zeros.
    const auto stream = vellamtest::zeroHeavyStream(VellamoorMeshVault::kMaxMeshBytes >> 20, tail);
    ASSERT_LT(stream.size(), size_t(1) << 20);
    const auto archive = vellamtest::oneEntryArchive("Vellam_ZigguratTile_V1.dvmesh", stream,
                                                     int64_t(VellamoorMeshVault::kMaxMeshBytes) + 1, std::string(64, '0'));
    plat::writeFileAtomically(folders.jungle / std::string(VellamoorMeshVault::kArchiveName), archive);

    // Started after the archive has been built, so that only what the vault allocates is measured.
    vellamtest::LargestAllocationWatch watch;
    VellamoorMeshVault vault(nullptr, folders.jungle, folders.golden);
    EXPECT_EQ(vault.dvpakExtractedCount(), 0);
    // The check on the extracted count above has run by now and counts in every build; only the
    // measurement is skipped.
    if (!vellamtest::LargestAllocationWatch::counting()) GTEST_SKIP() << "no allocator hooks in this build to count with";
    // The bound leaves ample room for reading an archive of about 150 KB, but not for a buffer of
    // the size the entry claims to unpack to.
    EXPECT_LT(watch.largestBytes(), size_t(16) << 20);
}

// The queue decides where the buffers live: without one they stay shared and can be read directly,
// with one they are moved to private memory. The lengths are those of two triangles, 2 x 3 indices
// x 4 bytes = 24.
TEST(MeshVault, DecodeKeepsSharedBuffersWithoutAQueue) {
    VELLAM_REQUIRE_GPU(device);
    const auto bytes = meshBytes(2);
    auto shared = VellamoorMeshVault::decodeDVMS(bytes, "m", device, nullptr, false, false);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->vertexBuffer->storageMode(), StorageMode::shared);
    EXPECT_EQ(std::memcmp(shared->indexBuffer->contents(), shared->indices.data(), 24), 0);
    EXPECT_TRUE(shared->centeredOrigin);
    auto gpuOnly = VellamoorMeshVault::decodeDVMS(bytes, "m", device, device->newCommandQueue(), true, true);
    ASSERT_NE(gpuOnly, nullptr);
    EXPECT_EQ(gpuOnly->vertexBuffer->storageMode(), StorageMode::gpuPrivate);
    EXPECT_EQ(gpuOnly->indexBuffer->length(), 24u);
    EXPECT_TRUE(gpuOnly->loadedFromDVPak);
    // One byte short, which cuts only the last index. The mesh is refused as a whole and not
    // loaded with a triangle less.
    std::vector<uint8_t> truncated(bytes.begin(), bytes.end() - 1);
    EXPECT_EQ(VellamoorMeshVault::decodeDVMS(truncated, "m", device, nullptr, false, false), nullptr);
    EXPECT_EQ(VellamoorMeshVault::decodeDVMS(bytes, "m", nullptr, nullptr, false, false), nullptr);
}

TEST(MeshVaultFolders, FirstExistingCandidateWinsElseTheFallback) {
    VaultFolders folders("resolve");
    // Only the golden folder is made, so the jungle folder serves as a candidate that is named but
    // does not exist.
    std::filesystem::create_directories(folders.golden);
    const auto fallback = folders.root / "fallback";
    using VellamResourceFolders::firstExisting;
    // An empty candidate and a missing folder are both passed over, and the order of the rest
    // decides.
    EXPECT_EQ(firstExisting({std::nullopt, folders.jungle, folders.golden}, fallback), folders.golden);
    EXPECT_EQ(firstExisting({folders.jungle}, fallback), fallback);
    EXPECT_FALSE(std::filesystem::exists(fallback));  // the fallback is not created
    EXPECT_EQ(firstExisting({}, fallback), fallback);
    // The test program runs from the build tree: the resolvers name folders there.
    EXPECT_TRUE(KivEngineResourceFolders::runningResourcePlace().fromBuildTree);
    EXPECT_EQ(VellamoorMeshVault::resolveJungleVaultDirectory().filename(), "JungleVault");
    EXPECT_EQ(VellamoorMeshVault::resolveGoldenVaultDirectory().filename(), "GoldenVaultPack");
}

// Programs laid out as an install or a build lays them out, in a scratch folder with no build above it.
TEST(MeshVaultFolders, AnInstalledProgramKeepsToItsInstallation) {
    namespace fs = std::filesystem;
    VaultFolders folders("places");
    // Looks for a build in each folder above the scratch root. One there would make the installed
    // layouts below look like part of a build, so the test is skipped and does not fail for where
    // it was run.
    for (auto dir = folders.root.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        if (fs::exists(dir / "CMakeCache.txt")) GTEST_SKIP() << "the scratch folder lies in a build tree: " << dir;
    }
    const auto touch = [](const fs::path& file) { plat::writeFileAtomically(file, std::string_view("x")); };
    using Place = KivEngineResourceFolders::ResourcePlace;
    // One layout on disk and the place it must be taken for. The paths are relative to the root,
    // except the bundle inside `place`, which is complete.
    struct Case {
        const char* what;
        std::vector<fs::path> folders, files;  // under the root
        fs::path program;
        Place place;
        fs::path jungle;  // what the vault reads, under the root
    };
    const fs::path share = fs::path("usr") / "share" / "vellamoor";
    const Case cases[] = {
        {"installed whole", {share / "JungleVault", share / "GoldenVaultPack"}, {}, "usr/bin/vellamoor",
         {folders.root / share, false}, share / "JungleVault"},
        {"installed without its meshes", {share / "GoldenVaultPack"}, {}, "usr/bin/vellamoor",
         {folders.root / share, false}, share / "JungleVault"},
        {"installed without any resources", {"usr/bin"}, {}, "usr/bin/vellamoor", {folders.root / share, false},
         share / "JungleVault"},
        {"run from a build tree", {"build/Resources/JungleVault"}, {"build/CMakeCache.txt"},
         "build/Sources/Vellamoor/Vellamoor", {folders.root / "build/Resources", true}, "build/Resources/JungleVault"},
        {"installed inside a build tree", {"build/stage/share/vellamoor"}, {"build/CMakeCache.txt"},
         "build/stage/bin/vellamoor", {folders.root / "build/stage/share/vellamoor", false},
         "build/stage/share/vellamoor/JungleVault"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one root, so it is emptied each time; a CMakeCache.txt left by an earlier
        // row would turn the next layout into a build tree.
        fs::remove_all(folders.root);
        for (const auto& folder : c.folders) fs::create_directories(folders.root / folder);
        for (const auto& file : c.files) touch(folders.root / file);
        // The program itself is never created: the place follows from its path and from the
        // folders and files around it. An install inside a build tree counts as installed, because
        // its own share folder lies beside its bin folder.
        const auto place = KivEngineResourceFolders::resourcePlaceOf(folders.root / c.program);
        EXPECT_EQ(place.bundle, c.place.bundle);
        EXPECT_EQ(place.fromBuildTree, c.place.fromBuildTree);
        // The build's own folders, compiled in, never serve an installed program, even when its own are gone.
        EXPECT_EQ(VellamoorMeshVault::jungleVaultDirectoryFor(place), folders.root / c.jungle);
        if (!place.fromBuildTree) {
            // The bundle can be read without a check here, as each installed row expects one and
            // the comparison above has been made. The developer folders must be empty for these
            // rows, or an install could read resources from the build that made it.
            EXPECT_EQ(VellamoorMeshVault::goldenVaultDirectoryFor(place), *c.place.bundle / "GoldenVaultPack");
            EXPECT_FALSE(VellamResourceFolders::productDeveloperResourceDirectory(place));
            EXPECT_FALSE(VellamResourceFolders::engineDeveloperResourceDirectory(place));
        }
    }
}
