// The hero kit: its catalogue and lookup, the mesh loader's checks, the audit record, the hero archives
// and their receipts, and the showcase render and its PNG.
#include "DrumveilAssetIO/Pack/DVPakGPUStream.hpp"
#include "DrumveilAssetIO/HeroKit/DVPakHeroArchives.hpp"
#include "DrumveilAssetIO/HeroKit/KivBlenderHeroKitCatalogV1040.hpp"
#include "DrumveilAssetIO/HeroKit/KivMetal4HeroShowcaseRendererV1040.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/ByteIO.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/Image.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"
#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"
#include "Support/LargestAllocation.hpp"
#include "Support/ScratchFolder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace catalog = KivBlenderHeroKitCatalogV1040;
namespace dvpak = KivDVPakBinaryArchiveStreamerV1085;

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace herokittests {
namespace {

using Bytes = std::vector<uint8_t>;

using TempDir = vellamtest::ScratchFolder;

// A version-2 mesh file laid out by hand, so every header field and offset can be made to lie.
struct HeroFile {
    // The loader adds vOff to each index byte it reads, and iOff is a byte offset into the index
    // area. Over the bytes 0, 1, 2, a meshlet of {1, 0, 1} therefore yields the corners 1, 2, 3.
    struct Meshlet {
        uint32_t vOff = 0, iOff = 0, triCount = 0;
    };
    uint32_t version = 2;
    // The defaults make one valid triangle on three vertices, so a test changes just the field it
    // is about and a refusal can be laid to that change.
    std::vector<Meshlet> meshlets{{0, 0, 1}};
    std::vector<float> vertexYs{0.0f, 0.5f, 1.0f};
    Bytes indexArea{0, 1, 2};
    Bytes trailing;
    std::optional<uint32_t> indexByteCount;  // the header's claim; the area's length when unset

    // Nearly all of the varying fields follow k, so a vertex read from the wrong offset or in the
    // wrong order compares unequal. For k = 2 the first field is 2, the third is -2 and the last
    // is 39. The height is passed in apart, because the audit's lowest and highest points are
    // measured from it.
    static KivHeroVertexV1040 vertex(size_t k, float y) {
        const float f = float(k);
        return {f, y, -f, 0, 1, 0, 0.25f * f, 0.5f, 0.8f, 0.6f, 0.4f, 37.0f + f};
    }

    // Writes a 20-byte header, 32 bytes for each meshlet, 48 for each vertex, then the index area
    // and whatever trails it. The default file is 20 + 32 + 144 + 3 = 199 bytes. The tests that
    // cut or overwrite bytes rely on this layout.
    Bytes bytes() const {
        plat::ByteWriter w;
        w.writeText("DVMS");
        w.write<uint32_t>(version);
        w.write<uint32_t>(uint32_t(meshlets.size()));
        w.write<uint32_t>(uint32_t(vertexYs.size()));
        // Only the claim in the header changes here; the area itself is still written whole
        // further down. That lets a test make the two disagree.
        w.write<uint32_t>(indexByteCount.value_or(uint32_t(indexArea.size())));
        for (const auto& m : meshlets) {
            w.write<uint32_t>(m.vOff);
            w.write<uint32_t>(0xDEADBEEF);  // not interpreted
            w.write<uint32_t>(m.iOff);
            w.write<uint32_t>(m.triCount);
            // These four words fill the meshlet record up to its 32 bytes. The vertices start
            // straight after the last record, so dropping a word would shift everything that
            // follows.
            for (int i = 0; i < 4; ++i) w.write<uint32_t>(0xFFFFFFFF);
        }
        for (size_t k = 0; k < vertexYs.size(); ++k) {
            float fields[12];
            const auto v = vertex(k, vertexYs[k]);
            // A vertex is copied out as twelve floats, 48 bytes, and each is then written on its
            // own. A field added to the vertex type needs a change here and in the 48-byte sizes
            // the device test expects.
            std::memcpy(fields, &v, sizeof fields);
            for (float f : fields) w.write<float>(f);
        }
        w.writeBytes(indexArea);
        w.writeBytes(trailing);
        return std::move(w).take();
    }
};

// ---- catalog and loader ---------------------------------------------------------------------------

TEST(HeroKitCatalog, NamesTheSixHeroFilesInOrder) {
    // Spelled out instead of taken from the catalogue, since the order matters as much as the
    // names: archive entries and the showcase's placement rows both follow it.
    const std::vector<std::string_view> expected{
        "Hero_GrandPiano_V1040.dvmesh",     "Hero_CrystalChandelier_V1040.dvmesh", "Hero_CoopMoverBot_V1040.dvmesh",
        "Hero_PlasmaCoreTank_V1040.dvmesh", "Hero_GolfProAvatar_V1040.dvmesh",     "Hero_SiliconDiePackage_V1040.dvmesh"};
    EXPECT_EQ(std::vector<std::string_view>(catalog::canonicalFilenames.begin(), catalog::canonicalFilenames.end()),
              expected);
}

// Files are added from the weakest place to the strongest and the earlier ones stay, so each step
// shows the new file winning over those already there: the bundle's root, then its GoldenVaultPack
// folder, then the developer folder.
TEST(HeroKitCatalog, LookupPrefersTheDeveloperCopyThenTheBundlesPackFolder) {
    TempDir dir;
    const KivHeroAssetFolders folders{dir.path() / "dev", std::nullopt, dir.path() / "bundle"};
    const std::string name = "Hero_GrandPiano_V1040.dvmesh";
    EXPECT_FALSE(catalog::locateHeroAsset(name, folders));
    plat::writeFileInPlace(dir.path() / "bundle" / name, Bytes{1});
    EXPECT_EQ(catalog::locateHeroAsset(name, folders), dir.path() / "bundle" / name);
    plat::writeFileInPlace(dir.path() / "bundle" / "GoldenVaultPack" / name, Bytes{2});
    EXPECT_EQ(catalog::locateHeroAsset(name, folders), dir.path() / "bundle" / "GoldenVaultPack" / name);
    plat::writeFileInPlace(dir.path() / "dev" / name, Bytes{3});
    EXPECT_EQ(catalog::locateHeroAsset(name, folders), dir.path() / "dev" / name);
    // Only plain names are joined to a folder.
    EXPECT_FALSE(catalog::locateHeroAsset("../dev/" + name, KivHeroAssetFolders{dir.path() / "bundle", {}, {}}));
    // An empty name joined to a folder gives the folder itself, which may well exist, so it has to
    // be refused as a name.
    EXPECT_FALSE(catalog::locateHeroAsset("", folders));
}

TEST(HeroKitLoader, ReadsVerticesByteForByteAndMeasuresTheMesh) {
    HeroFile file;
    file.vertexYs = {0.01f, 1.5f, 0.7f, 1.5f};
    // The second meshlet reads the same first three bytes as the first one but with vOff 1. The
    // bytes 0, 1, 2 become 1, 2, 3, which makes nine indices, or three triangles, in all.
    file.meshlets = {{0, 0, 2}, {1, 0, 1}};
    file.indexArea = {0, 1, 2, 2, 1, 0};
    file.trailing = {9, 9, 9};
    const Bytes bytes = file.bytes();
    const auto mesh = catalog::decodeDVMSv2(bytes, "piano.dvmesh");
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->vertices.size(), 4u);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(mesh->vertices[k], HeroFile::vertex(k, file.vertexYs[k]));
    EXPECT_EQ(mesh->indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 0, 1, 2, 3}));
    // The size in the audit is that of the whole file, trailing bytes included: 20 + 64 + 192 + 6
    // + 3 = 285.
    EXPECT_EQ(mesh->audit, (KivHeroKitAuditV1040{"piano.dvmesh", 2, 4, 3, 0.01f, 1.5f, int64_t(bytes.size()), true}));
}

TEST(HeroKitLoader, RefusesWhatIsNotAVersionTwoMeshWithIndices) {
    struct Case {
        const char* name;
        std::function<Bytes()> make;
    };
    // Wraps a change to the default file as a maker: each call builds a new HeroFile, applies the
    // change and returns the bytes, so no case sees another's edits.
    const auto with = [](auto change) {
        return [change] {
            HeroFile f;
            change(f);
            return f.bytes();
        };
    };
    // Some cases are padded so that only the intended rule can refuse them. The 2-byte index area
    // sits in a file with seven bytes after the vertices, so the file is not too short; the claim
    // is just less than one triangle. With indices 3, 4 and 200 on three vertices the layout is
    // sound, but no index is left once the bad ones are dropped.
    const std::vector<Case> cases{
        {"header only", [] { auto b = HeroFile().bytes(); b.resize(20); return b; }},
        {"one byte short of the index area", [] { auto b = HeroFile().bytes(); b.pop_back(); return b; }},
        {"bad magic", [] { auto b = HeroFile().bytes(); b[3] = 'X'; return b; }},
        {"magic not ASCII", [] { auto b = HeroFile().bytes(); b[0] = 0xC4; return b; }},
        {"version 1 of the main format", with([](HeroFile& f) { f.version = 1; })},
        {"version 3", with([](HeroFile& f) { f.version = 3; })},
        {"no meshlets", with([](HeroFile& f) { f.meshlets.clear(); })},
        {"no vertices", with([](HeroFile& f) { f.vertexYs.clear(); f.indexArea = {0, 0, 0}; })},
        {"index area of 2 bytes in a long file",
         with([](HeroFile& f) { f.indexByteCount = 2; f.trailing = {0, 0, 0, 0}; })},
        {"every index out of range", with([](HeroFile& f) { f.indexArea = {3, 4, 200}; })},
        {"index area claimed past the file", with([](HeroFile& f) { f.indexByteCount = 0x7FFFFFFF; })},
    };
    for (const auto& c : cases) EXPECT_FALSE(catalog::decodeDVMSv2(c.make(), "x.dvmesh")) << c.name;
}

// A bad index costs only itself, not its triangle or its meshlet, and the limit for reading is the
// end of the file, not the end of the index area. Both are part of what the loader promises, so
// tightening either would change which meshes load and how.
TEST(HeroKitLoader, DropsBadIndicesOneByOneAndReadsPastTheIndexArea) {
    struct Case {
        const char* name;
        HeroFile file;
        std::vector<uint32_t> indices;
    };
    const auto file = [](std::vector<HeroFile::Meshlet> meshlets, Bytes area, Bytes trailing) {
        HeroFile f;
        f.meshlets = std::move(meshlets);
        f.indexArea = std::move(area);
        f.trailing = std::move(trailing);
        return f;
    };
    // In the third case nine corners are asked for from offset 1, but only the bytes 1, 2, 0 are
    // left. In the fourth, 0xFFFFFFFF + 1 would wrap round to vertex 0 in 32-bit arithmetic and
    // look valid, so the sum must not be allowed to wrap.
    const std::vector<Case> cases{
        // 5 reaches the vertex count: dropped alone, the indices after it close up.
        {"out-of-range index closes up", file({{0, 0, 2}}, {0, 1, 5, 2, 0, 1}, {}), {0, 1, 2, 0, 1}},
        {"iOff past the area reads the trailing bytes", file({{0, 3, 1}}, {0, 1, 2}, {2, 1, 0}), {2, 1, 0}},
        {"corners past the end of the file are skipped", file({{0, 1, 3}}, {0, 1, 2}, {0}), {1, 2, 0}},
        {"vOff near the 32-bit limit is dropped, the rest loads", file({{0xFFFFFFFF, 0, 1}, {0, 0, 1}}, {0, 1, 2}, {}),
         {0, 1, 2}},
        {"two meshlets on the same bytes", file({{0, 0, 1}, {1, 0, 1}}, {0, 1, 1}, {}), {0, 1, 1, 1, 2, 2}},
    };
    for (const auto& c : cases) {
        const auto mesh = catalog::decodeDVMSv2(c.file.bytes(), "x.dvmesh");
        ASSERT_TRUE(mesh) << c.name;
        EXPECT_EQ(mesh->indices, c.indices) << c.name;
        // The count is rounded down: the first case keeps five indices, which is one triangle with
        // two corners left over.
        EXPECT_EQ(mesh->audit.triangleCount, int64_t(c.indices.size() / 3)) << c.name;
    }
}

TEST(HeroKitLoader, HugeTriangleCountsNeitherSpinNorAllocate) {
    // One meshlet claiming 4 billion triangles reads only the bytes the file holds.
    HeroFile one;
    // Three corners for each claimed triangle come to 12,884,901,885, more than 32 bits hold,
    // while the file has six index bytes. Neither a loop nor a reservation may be sized from the
    // claim.
    one.meshlets = {{0, 0, 0xFFFFFFFF}};
    one.indexArea = {0, 1, 2, 1, 2, 0};
    {
        // The watch covers building the file as well as decoding it. The 64 KB bound is far above
        // what six indices need and far below any buffer sized from the claimed count. Where
        // allocations are not being counted, only the decoded result is checked.
        vellamtest::LargestAllocationWatch watch;
        const auto mesh = catalog::decodeDVMSv2(one.bytes(), "x.dvmesh");
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->indices, (std::vector<uint32_t>{0, 1, 2, 1, 2, 0}));
        if (vellamtest::LargestAllocationWatch::counting()) {
            EXPECT_LT(watch.largestBytes(), size_t(1) << 16);
        }
    }
    // Thousands of meshlets re-reading the same kilobytes are a crafted file: refused, not looped over.
    HeroFile many;
    // Each of the 2000 meshlets could read all 30,000 bytes, giving 60 million indices, about 240
    // MB, from a file of roughly 94 KB. The byte value 1 is a valid vertex, so the refusal comes
    // from the amount of work and not from a bad index.
    many.indexArea = Bytes(30000, 1);
    many.meshlets.assign(2000, HeroFile::Meshlet{0, 0, 0xFFFFFFFF});
    EXPECT_FALSE(catalog::decodeDVMSv2(many.bytes(), "x.dvmesh"));
}

TEST(HeroKitLoader, GroundedRule) {
    struct Case {
        float minY, maxY;
        bool grounded;
    };
    // The limits are exclusive: a lowest point of exactly -0.025 fails, and so does a top of
    // exactly 0.2. The mesh from 0.024 to 0.21 is only 0.186 tall and still passes, so it is the
    // height of the top that counts, not the span.
    for (const auto& c : std::vector<Case>{{0.01f, 1.5f, true}, {-0.03f, 1.5f, false}, {0.0f, 0.2f, false},
                                           {0.024f, 0.21f, true}, {-0.025f, 1.0f, false}}) {
        HeroFile f;
        f.vertexYs = {c.minY, c.maxY, c.maxY};
        const auto mesh = catalog::decodeDVMSv2(f.bytes(), "x.dvmesh");
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->audit.minY, c.minY);
        EXPECT_EQ(mesh->audit.maxY, c.maxY);
        EXPECT_EQ(mesh->audit.groundedOK, c.grounded) << c.minY << " " << c.maxY;
    }
}

TEST(HeroKitAudit, RecordPassesTheStrictRecordChecks) {
    plat::expectStrictRecord(KivHeroKitAuditV1040{"Hero_GrandPiano_V1040.dvmesh", 3, 400, 120, -0.01f, 1.25f, 20000, true});
}

TEST(HeroKitLoader, LoadsIntoSharedBuffersOnTheDevice) {
    VELLAM_REQUIRE_GPU(device);
    TempDir dir;
    HeroFile file;
    file.vertexYs = {0.0f, 0.4f, 0.9f};
    plat::writeFileInPlace(dir.path() / "GoldenVaultPack" / "a.dvmesh", file.bytes());
    const KivHeroAssetFolders folders{std::nullopt, std::nullopt, dir.path()};
    // The file is there to be found, so the missing device alone causes this refusal; the next
    // call has a device but no file.
    EXPECT_FALSE(catalog::loadDVMSv2("a.dvmesh", nullptr, folders));
    EXPECT_FALSE(catalog::loadDVMSv2("missing.dvmesh", device, folders));
    const auto mesh = catalog::loadDVMSv2("a.dvmesh", device, folders);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->indexCount, 3);
    ASSERT_EQ(mesh->vertexBuffer->length(), 3u * 48);
    // The file keeps each index in one byte, but the buffer holds them as 32-bit values, hence 4
    // bytes apiece. A draw from this buffer must use the 32-bit index type.
    ASSERT_EQ(mesh->indexBuffer->length(), 3u * 4);
    EXPECT_EQ(mesh->vertexBuffer->storageMode(), plat::gpu::StorageMode::shared);
    const auto decoded = catalog::decodeDVMSv2(file.bytes(), "a.dvmesh");
    // Shared storage is what allows the CPU to read the buffers here. They must equal the plain
    // decode of the same bytes, so the device path adds no conversion of its own.
    EXPECT_EQ(std::memcmp(mesh->vertexBuffer->contents(), decoded->vertices.data(), 3 * 48), 0);
    EXPECT_EQ(std::memcmp(mesh->indexBuffer->contents(), decoded->indices.data(), 3 * 4), 0);
    EXPECT_EQ(mesh->audit, decoded->audit);
}

// ---- hero-archive pack tools ----------------------------------------------------------------------

// The build writes every hero mesh into its resources folder; tests copy them into folders of their own.
fs::path builtMesh(std::string_view name) { return fs::path(VELLAM_RESOURCES_DIR) / "GoldenVaultPack" / name; }

// Only the bundle folder is set in the result, so a lookup cannot pick up a developer's copy from
// the machine running the tests. With no names given, the folder is not even created.
KivHeroAssetFolders bundleWith(const fs::path& bundle, const std::vector<std::string_view>& names) {
    for (const auto name : names) {
        fs::create_directories(bundle / "GoldenVaultPack");
        fs::copy_file(builtMesh(name), bundle / "GoldenVaultPack" / name, fs::copy_options::overwrite_existing);
    }
    return {std::nullopt, std::nullopt, bundle};
}

std::vector<std::string_view> heroKitNames() { return {catalog::canonicalFilenames.begin(), catalog::canonicalFilenames.end()}; }

// Answers every read with the preset result, whatever file is asked for; an empty result stands
// for a read that could not be made. This lets the receipt's figures be checked without a GPU.
struct FakeDevice final : KivDVPakGPUStreamDevice {
    std::optional<Read> result;
    std::optional<Read> streamWholeFile(const fs::path&, uint64_t) override { return result; }
};

// The archive opens with four bytes, then the manifest's length in the next four, then the
// manifest itself from byte 8. It is read here by hand so that the tests can see the version and
// the entry names.
KivDVPakManifestV1085 manifestOf(const fs::path& archive) {
    const auto bytes = plat::readFileBytes(archive);
    uint32_t length = 0;
    std::memcpy(&length, bytes->data() + 4, 4);
    return *dvpak::decodeManifest(std::span<const uint8_t>(*bytes).subspan(8, length));
}

TEST(HeroArchives, HeroKitArchiveNamesItsEntriesFromTheCatalogAndVerifies) {
    TempDir dir;
    auto names = heroKitNames();
    const auto folders = bundleWith(dir.path() / "bundle", names);
    FakeDevice device;
    // The device reports seconds and the receipt holds milliseconds, so 0.5 must come out as 500.
    device.result = KivDVPakGPUStreamDevice::Read{true, 0.5};
    const fs::path archive = dir.path() / "out" / "heroes.dvpak";
    const auto receipt = dvpak::packVerifyAndStreamHeroKits(device, archive, folders);
    const auto manifest = manifestOf(archive);
    EXPECT_EQ(manifest.version, 1085);
    ASSERT_EQ(manifest.entries.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(manifest.entries[i].name, names[i]);
    EXPECT_EQ(receipt.entryCount, 6);
    EXPECT_TRUE(receipt.allSHA256Verified);
    // The total is the size of the archive file itself, header and manifest included, not the sum
    // of the payloads.
    EXPECT_EQ(receipt.totalCompressedBytes, int64_t(fs::file_size(archive)));
    // The IO figure is the device's own read, not a fixed stand-in.
    EXPECT_DOUBLE_EQ(receipt.mtlIOLatencyMs, 500.0);
    EXPECT_EQ(receipt.mtlIOStreamBytes, receipt.totalCompressedBytes);
    // The standard reader reads it whatever its version says.
    for (const auto name : names) {
        EXPECT_EQ(dvpak::extractEntryData(name, archive, UINT64_MAX), plat::readFileBytes(builtMesh(name))) << name;
    }

    // A missing file leaves five entries that still verify; a read the device cannot make gives 0.25 ms.
    fs::remove(dir.path() / "bundle" / "GoldenVaultPack" / names[2]);
    // With no read made, the latency falls back to a fixed 0.25 ms, but the streamed byte count is
    // still the archive's size. Those bytes alone therefore do not show that a read took place.
    device.result.reset();
    const auto five = dvpak::packVerifyAndStreamHeroKits(device, archive, folders);
    EXPECT_EQ(five.entryCount, 5);
    EXPECT_TRUE(five.allSHA256Verified);
    EXPECT_DOUBLE_EQ(five.mtlIOLatencyMs, 0.25);
    EXPECT_EQ(five.mtlIOStreamBytes, five.totalCompressedBytes);

    // No folder is set, so no mesh is found. Nothing fails to match in an empty archive, yet it
    // must not be reported as verified.
    const auto none = dvpak::packVerifyAndStreamHeroKits(device, archive, KivHeroAssetFolders{});
    EXPECT_EQ(none.entryCount, 0);
    EXPECT_FALSE(none.allSHA256Verified);
}

TEST(HeroArchives, HeroKitReceiptTimesARealReadOnTheGPU) {
    VELLAM_REQUIRE_GPU(gpu);
    TempDir dir;
    const auto folders = bundleWith(dir.path() / "bundle", {catalog::canonicalFilenames[0]});
    KivDVPakVulkanStreamDevice device(gpu);
    const auto receipt = dvpak::packVerifyAndStreamHeroKits(device, dir.path() / "h.dvpak", folders);
    EXPECT_EQ(receipt.mtlIOStreamBytes, receipt.totalCompressedBytes);
    EXPECT_GT(receipt.mtlIOBandwidthMBps, 0.0);
    // 0.25 is the figure given when the device could not read, so any other value shows that the
    // time was measured.
    EXPECT_NE(receipt.mtlIOLatencyMs, 0.25);
}

TEST(HeroArchives, SiblingArchiveUsesTheStandardWriter) {
    TempDir dir;
    std::vector<std::string_view> names(dvpak::gloamfallV90HeroFilenames.begin(), dvpak::gloamfallV90HeroFilenames.end());
    const auto folders = bundleWith(dir.path() / "bundle", names);
    const fs::path archive = dir.path() / dvpak::kGloamfallHeroArchiveName;
    // A null device is accepted: the archive is still written and verified, and the latency in the
    // receipt is then a fixed 0.2 ms.
    const auto receipt = dvpak::packGloamfallV90HeroesArchive(nullptr, archive, folders);
    EXPECT_EQ(manifestOf(archive).version, 1165);
    EXPECT_EQ(receipt.entryCount, 3);
    EXPECT_TRUE(receipt.allSHA256Verified);
    EXPECT_DOUBLE_EQ(receipt.mtlIOLatencyMs, 0.2);
    for (const auto name : names) EXPECT_TRUE(dvpak::extractEntryData(name, archive, UINT64_MAX)) << name;
}

TEST(HeroArchives, SiblingArchiveLookupFallsThroughItsCandidates) {
    TempDir dir;
    const fs::path bundle = dir.path() / "bundle", engine = dir.path() / "engine", override_ = dir.path() / "override";
    const KivHeroAssetFolders folders{std::nullopt, engine, bundle};
    const auto name = dvpak::kGloamfallHeroArchiveName;
    EXPECT_FALSE(dvpak::resolveDefaultGloamfallDVPakURL(override_, folders));
    // Later candidates first, so each new file must win over the ones before it.
    for (const fs::path& candidate : {engine / "GoldenVaultPack" / name, bundle / name, bundle / "Assets3D" / name,
                                      bundle / "GoldenVaultPack" / name, override_ / name}) {
        plat::writeFileInPlace(candidate, Bytes{1});
        EXPECT_EQ(dvpak::resolveDefaultGloamfallDVPakURL(override_, folders), candidate);
    }
    // All five files exist by now. Without the override folder, the choice falls to the next in
    // rank, the bundle's GoldenVaultPack copy.
    EXPECT_EQ(dvpak::resolveDefaultGloamfallDVPakURL(std::nullopt, folders), bundle / "GoldenVaultPack" / name);
}

TEST(HeroArchives, VerificationOfDamagedBytes) {
    TempDir dir;
    const auto folders = bundleWith(dir.path() / "bundle", {catalog::canonicalFilenames[0], catalog::canonicalFilenames[1]});
    // No result is set, so the device's read fails throughout; verification must still succeed,
    // because it depends on the archive's bytes and not on the streaming.
    FakeDevice device;
    const fs::path archive = dir.path() / "h.dvpak";
    ASSERT_TRUE(dvpak::packVerifyAndStreamHeroKits(device, archive, folders).allSHA256Verified);
    const Bytes good = *plat::readFileBytes(archive);
    EXPECT_TRUE(dvpak::verifyHeroKitArchive(good, 2));
    EXPECT_FALSE(dvpak::verifyHeroKitArchive(good, 3));  // not the count that was packed
    Bytes cut = good;
    cut.resize(cut.size() - 10);  // the last payload's range now ends past the file
    EXPECT_FALSE(dvpak::verifyHeroKitArchive(cut, 2));
    Bytes flipped = good;
    // The length and the manifest stay as they were, so only the payload's digest can reveal this
    // change.
    flipped.back() ^= 0x5A;
    EXPECT_FALSE(dvpak::verifyHeroKitArchive(flipped, 2));
    // Damage to payloads gives false, but an archive whose structure cannot be read throws. Six
    // bytes end inside the manifest's length field, and forty end inside the manifest.
    EXPECT_THROW(dvpak::verifyHeroKitArchive(Bytes(good.begin(), good.begin() + 6), 2), plat::DomainError);
    EXPECT_THROW(dvpak::verifyHeroKitArchive(Bytes(good.begin(), good.begin() + 40), 2), plat::DomainError);
}

// ---- showcase renderer ----------------------------------------------------------------------------

using Renderer = KivMetal4HeroShowcaseRendererV1040;

TEST(HeroShowcase, MatricesMatchTheirDefinitions) {
    // The second diagonal term is 1 / tan(22°), half of the 44° view angle, and the first is that
    // divided by 16/9. The depth terms are 80 / (0.1 - 80) and 0.1 times that, which map the near
    // plane to 0 and the far plane to 1.
    const auto p = Renderer::makePerspective(44.0f, 1600.0f / 900.0f, 0.1f, 80.0f);
    EXPECT_FLOAT_EQ(p[0][0], 1.3922362f);
    EXPECT_FLOAT_EQ(p[1][1], 2.4750867f);
    EXPECT_FLOAT_EQ(p[2][2], -1.0012516f);
    EXPECT_FLOAT_EQ(p[3][2], -0.10012516f);
    EXPECT_EQ(p[2][3], -1.0f);
    // The look-at takes the eye to the origin and the target onto -z.
    const auto v = Renderer::makeLookAt(Renderer::kEye, Renderer::kTarget, {0, 1, 0});
    const plat::float4 eye = v * plat::float4(Renderer::kEye, 1);
    const plat::float4 target = v * plat::float4(Renderer::kTarget, 1);
    EXPECT_NEAR(glm::length(plat::float3(eye)), 0.0f, 1e-5f);
    EXPECT_NEAR(target.x, 0.0f, 1e-5f);
    EXPECT_NEAR(target.y, 0.0f, 1e-5f);
    EXPECT_LT(target.z, 0.0f);
    // Scale comes first, then the turn about y in radians, then the move. The point (1, 0, 0)
    // becomes (2, 0, 0), turns to about (1.755, 0, -0.959) and ends at x 2.755, z 2.041.
    const auto m = Renderer::makeTRS({1, 2, 3}, 0.5f, 2.0f);
    const plat::float4 x = m * plat::float4(1, 0, 0, 1);
    EXPECT_NEAR(x.x, 1 + 2 * std::cos(0.5f), 1e-6f);
    EXPECT_NEAR(x.z, 3 - 2 * std::sin(0.5f), 1e-6f);
}

// The pixel a world point lands on in the showcase image.
std::pair<int, int> project(plat::float3 world) {
    // The view angle, aspect, planes and eye must stay the same as the renderer's own, or the
    // sampled squares would miss the meshes.
    const auto pv = Renderer::makePerspective(44.0f, 1600.0f / 900.0f, 0.1f, 80.0f) *
                    Renderer::makeLookAt(Renderer::kEye, Renderer::kTarget, {0, 1, 0});
    const plat::float4 c = pv * plat::float4(world, 1);
    // Dividing by w gives -1 to 1 on both axes. Image rows run downwards, so y is flipped: a point
    // in the middle of the view lands on pixel (800, 450).
    return {int((c.x / c.w * 0.5f + 0.5f) * 1600), int((0.5f - 0.5f * c.y / c.w) * 900)};
}

// Pixels that differ between two images in a square around a point.
int changedAround(const plat::Image& a, const plat::Image& b, std::pair<int, int> at, int radius) {
    int changed = 0;
    for (int y = at.second - radius; y <= at.second + radius; ++y) {
        for (int x = at.first - radius; x <= at.first + radius; ++x) {
            if (a.rgbaAt(x, y) != b.rgbaAt(x, y)) ++changed;
        }
    }
    return changed;
}

TEST(HeroShowcase, RendersTheLoadedMeshesInLoadOrderOnTheFloor) {
    VELLAM_REQUIRE_GPU(device);
    TempDir dir;
    // Catalog files 2 and 5 only: they take placement rows 1 and 2.
    const auto folders = bundleWith(dir.path() / "bundle", {catalog::canonicalFilenames[1], catalog::canonicalFilenames[4]});
    const auto renderer = Renderer::create(device, folders);
    ASSERT_TRUE(renderer);
    // Neither folder exists yet, so saving the picture has to create them.
    const fs::path png = dir.path() / "new" / "folder" / "showcase.png";
    const auto audits = renderer->auditAndRenderShowcaseProof(png);
    ASSERT_EQ(audits.size(), 2u);
    EXPECT_EQ(audits[0].filename, catalog::canonicalFilenames[1]);
    EXPECT_EQ(audits[1].filename, catalog::canonicalFilenames[4]);
    for (const auto& a : audits) EXPECT_TRUE(a.groundedOK) << a.filename;
    const auto image = plat::readPNG(png);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 1600);
    ASSERT_EQ(image->height, 900);
    EXPECT_EQ(image->alpha, plat::AlphaMode::opaque);
    // Above the horizon: the clear colour (0.04, 0.06, 0.11) in 8 bits.
    EXPECT_EQ(image->rgbaAt(5, 5), (std::array<uint8_t, 4>{10, 15, 28, 255}));

    // A kit with no meshes still renders and saves a picture. That gives the bare floor to compare
    // with, so whatever differs between the two images comes from the meshes.
    const auto empty = Renderer::create(device, KivHeroAssetFolders{});
    const fs::path floorPng = dir.path() / "floor.png";
    EXPECT_TRUE(empty->auditAndRenderShowcaseProof(floorPng).empty());
    const auto floor = plat::readPNG(floorPng);
    ASSERT_TRUE(floor);
    EXPECT_EQ(floor->rgbaAt(5, 5), image->rgbaAt(5, 5));
    // The floor is lit below the horizon; the two meshes stand at rows 1 and 2, nothing at rows 3 to 6.
    EXPECT_NE(floor->rgbaAt(800, 880), floor->rgbaAt(5, 5));
    for (size_t row = 0; row < 6; ++row) {
        const auto& place = Renderer::kPlacements[row];
        // The sample point is 0.3 of the row's scale above its position, to fall on the body of a
        // mesh. Radius 6 gives a 13 by 13 square of 169 pixels, of which more than 20 must change
        // where a mesh stands. Empty rows must match exactly, so the floor has to render the same
        // way each time.
        const int changed = changedAround(*image, *floor, project(place.pos + plat::float3(0, 0.3f * place.scale, 0)), 6);
        if (row < 2) {
            EXPECT_GT(changed, 20) << "row " << row + 1;
        } else {
            EXPECT_EQ(changed, 0) << "row " << row + 1;
        }
    }
}

TEST(HeroShowcase, TexturePNGIsOpaqueWhateverAlphaTheTextureHeld) {
    VELLAM_REQUIRE_GPU(device);
    plat::gpu::TextureDescriptor d;
    d.format = plat::gpu::PixelFormat::bgra8Unorm;
    d.width = 3;
    d.height = 2;
    auto texture = device->newTexture(d);
    ASSERT_TRUE(texture);
    // The bytes are in blue, green, red, alpha order, two rows of 12 bytes. The first pixel, 10,
    // 20, 30 with alpha 0, must come out as 30, 20, 10, 255: the colour is kept as it is, not
    // multiplied by alpha.
    const Bytes pixels{10, 20, 30, 0, 40, 50, 60, 7, 70, 80, 90, 128, 1, 2, 3, 0, 4, 5, 6, 255, 7, 8, 9, 0};
    ASSERT_TRUE(texture->replaceRegion({0, 0, 3, 2}, 0, 0, pixels.data(), 12));
    TempDir dir;
    const fs::path png = dir.path() / "sub" / "t.png";
    ASSERT_TRUE(Renderer::writeBGRA8TextureToPNG(texture, png));
    const auto image = plat::readPNG(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->alpha, plat::AlphaMode::opaque);
    EXPECT_EQ(image->rgbaAt(0, 0), (std::array<uint8_t, 4>{30, 20, 10, 255}));
    EXPECT_EQ(image->rgbaAt(2, 1), (std::array<uint8_t, 4>{9, 8, 7, 255}));
    std::string why;
    EXPECT_FALSE(Renderer::writeBGRA8TextureToPNG(nullptr, png, &why));
    EXPECT_EQ(why, "not a BGRA8 texture");
    // The PNG written above is a plain file, so using it as a folder makes the save fail with the
    // system's own message.
    EXPECT_FALSE(Renderer::writeBGRA8TextureToPNG(texture, dir.path() / "sub" / "t.png" / "u.png", &why));
    EXPECT_NE(why.find("Not a directory"), std::string::npos) << why;
}

TEST(HeroShowcase, AFrameThatFailsWritesNoPNGAndSaysSo) {
    VELLAM_REQUIRE_GPU(device);
    TempDir dir;
    // Both rounds use the same path, and each takes a new renderer so that the first fault cannot
    // carry over into the second. A frame that was not rendered throws, unlike a finished frame
    // that merely cannot be saved.
    for (const auto fault : {Renderer::InjectedFault::renderEncoder, Renderer::InjectedFault::readback}) {
        auto renderer = Renderer::create(device, KivHeroAssetFolders{});
        ASSERT_TRUE(renderer);
        renderer->injectFaultForTesting(fault);
        const fs::path png = dir.path() / "proof.png";
        EXPECT_THROW(renderer->auditAndRenderShowcaseProof(png), plat::DomainError);
        EXPECT_FALSE(fs::exists(png));
    }
}

// The audits are the result even when the picture cannot be saved; why it was not is in the failure record.
TEST(HeroShowcase, APngThatCannotBeSavedIsNotedWithWhy) {
    VELLAM_REQUIRE_GPU(device);
    TempDir dir;
    // A plain file stands where the picture's folder should be, so the folder cannot be made.
    std::ofstream(dir.path() / "taken").put('x');
    const auto renderer = Renderer::create(device, KivHeroAssetFolders{});
    ASSERT_TRUE(renderer);
    // The count is compared with its earlier value because other tests in the same process may
    // already have noted failures under this name.
    const uint64_t before = plat::failureCount("kiv.heroShowcase");
    EXPECT_TRUE(renderer->auditAndRenderShowcaseProof(dir.path() / "taken" / "proof.png").empty());
    ASSERT_EQ(plat::failureCount("kiv.heroShowcase"), before + 1);
    const std::string reason = plat::recentFailures().back().reason;
    EXPECT_TRUE(reason.starts_with("proof.png not written: ")) << reason;
    EXPECT_NE(reason.find("Not a directory"), std::string::npos) << reason;

    // A caller that asks is told why too, and is told nothing after a PNG that was written.
    std::string why = "stale";
    EXPECT_TRUE(renderer->auditAndRenderShowcaseProof(dir.path() / "taken" / "proof.png", &why).empty());
    EXPECT_NE(why.find("Not a directory"), std::string::npos) << why;
    // The text still holds the last failure here, so a successful save has to clear it and not
    // just leave it alone. The empty audit list only means that no meshes were loaded; it says
    // nothing about the save.
    EXPECT_TRUE(renderer->auditAndRenderShowcaseProof(dir.path() / "proof.png", &why).empty());
    EXPECT_EQ(why, "");
}

}  // namespace
}  // namespace herokittests
