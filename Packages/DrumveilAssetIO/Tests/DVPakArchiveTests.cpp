// The pack archive: the writer's exact bytes and what it leaves out, the receipt and its JSON, and the
// reader's name lookup, foreign manifests, damaged or lying archives and entry limit.
#include "DrumveilAssetIO/Pack/DVPakArchive.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"
#include "Platform/LZFSE/LZFSE.hpp"
#include "Support/CraftedArchive.hpp"
#include "Support/LargestAllocation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace dvpak = KivDVPakBinaryArchiveStreamerV1085;

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace dvpakarchivetests {
namespace {

using Bytes = std::vector<uint8_t>;

// A reader that takes entries of any size: the archive's own checks alone decide.
constexpr uint64_t kAnySize = UINT64_MAX;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Owns a folder of its own for one test and deletes it with its contents at the end of the scope.
// Two random numbers in the name keep tests that run at the same time apart.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("dvpak_test_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The error code overload keeps a failed deletion from throwing out of the destructor,
        // which would end the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // The name may contain a subfolder, but that folder must already exist; the test that writes
    // x/Tile.dvmesh creates x first.
    fs::path write(const std::string& name, const Bytes& bytes) const {
        const fs::path p = path_ / name;
        plat::writeFileInPlace(p, bytes);
        return p;
    }

private:
    fs::path path_;
};

// An archive from a manifest text and a payload area, as another writer might have made it.
Bytes assemble(const std::string& manifest, const Bytes& payloads) {
    Bytes out = bytesOf("DVAK");
    const uint32_t n = static_cast<uint32_t>(manifest.size());
    // Writes the manifest length as four bytes, lowest first: 75 becomes 4b 00 00 00. The manifest
    // follows at byte 8 and the payloads straight after it, so payload offsets count from the end
    // of the manifest.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), manifest.begin(), manifest.end());
    out.insert(out.end(), payloads.begin(), payloads.end());
    return out;
}

// Members stand in the writer's own order, because one test compares whole archives byte for byte.
// The name goes in unescaped, so it must not hold quotes, backslashes or other characters that
// JSON escapes.
std::string entryJson(const std::string& name, size_t raw, size_t packed, size_t offset, const std::string& sha) {
    return "{\"name\":\"" + name + "\",\"uncompressedBytes\":" + std::to_string(raw) +
           ",\"compressedBytes\":" + std::to_string(packed) + ",\"payloadOffset\":" + std::to_string(offset) +
           ",\"sha256Hex\":\"" + sha + "\"}";
}

// ---- writing -------------------------------------------------------------------------------------

TEST(DVPakWriter, SmallArchiveHasExactBytes) {
    TempDir dir;
    const Bytes meshBytes = bytesOf("DVMS mesh mesh mesh mesh mesh mesh mesh");
    const Bytes noteBytes = bytesOf("n");
    const fs::path mesh = dir.write("Vellam_ZigguratTile_V1.dvmesh", meshBytes);
    const fs::path note = dir.write("a+b.txt", noteBytes);
    // The folder "out" does not exist yet, so packing has to create it.
    const fs::path archive = dir.path() / "out" / "JungleRelicVault.dvpak";

    // Without a device the receipt reports a fixed latency of 0.2 ms and takes the whole archive
    // as streamed.
    const auto receipt = dvpak::packFilesToDVPak({mesh, note}, archive, nullptr);

    const Bytes meshPayload = plat::lzfseEncode(meshBytes);
    const Bytes notePayload = plat::lzfseEncode(noteBytes);
    // Pins the hash function to a known digest. The manifest below is built with that same
    // function, so a wrong digest would otherwise appear on both sides and match.
    ASSERT_EQ(dvpak::sha256Hex(noteBytes), "1b16b1df538ba12dc3f97edbb85caa7050d46c148134290feba80f8236c83db9");
    // The manifest is compact, with no spaces, and entries follow the order of the input files.
    // The second payload's offset is the first one's packed length.
    const std::string manifest =
        "{\"magic\":\"DVAK\",\"version\":1165,\"compressionAlgorithm\":\"LZFSE\",\"entries\":[" +
        entryJson("Vellam_ZigguratTile_V1.dvmesh", meshBytes.size(), meshPayload.size(), 0, dvpak::sha256Hex(meshBytes)) +
        "," + entryJson("a+b.txt", 1, notePayload.size(), meshPayload.size(), dvpak::sha256Hex(noteBytes)) + "]}";
    Bytes payloads = meshPayload;
    payloads.insert(payloads.end(), notePayload.begin(), notePayload.end());

    const auto written = plat::readFileBytes(archive);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, assemble(manifest, payloads));

    EXPECT_EQ(receipt.archivePath, archive.string());
    EXPECT_EQ(receipt.entryCount, 2);
    EXPECT_EQ(receipt.totalRawBytes, int64_t(meshBytes.size() + 1));
    // The compressed total is the size of the whole archive file, magic, length and manifest
    // included, not the sum of the payloads.
    EXPECT_EQ(receipt.totalCompressedBytes, int64_t(written->size()));
    EXPECT_TRUE(receipt.allSHA256Verified);
    EXPECT_EQ(receipt.mtlIOStreamBytes, int64_t(written->size()));
    EXPECT_EQ(receipt.mtlIOLatencyMs, 0.2);
}

TEST(DVPakWriter, SolidusIsEscapedInTheManifest) {
    // The slash sits in the algorithm name because escaping applies to any string in the manifest,
    // not just to entry names. The expected text holds \/, which JSON readers take as a plain
    // slash.
    const KivDVPakManifestV1085 m{"DVAK", 1165, "LZ/FSE", {}};
    EXPECT_EQ(dvpak::encodeManifest(m),
              "{\"magic\":\"DVAK\",\"version\":1165,\"compressionAlgorithm\":\"LZ\\/FSE\",\"entries\":[]}");
}

TEST(DVPakWriter, MissingEmptyAndPathLikeFilesAreLeftOut) {
    TempDir dir;
    const fs::path empty = dir.write("empty.dvmesh", {});
    fs::create_directories(dir.path() / "sub");
    // The last two paths end in ".." and in nothing, so neither gives a usable file name. Such
    // inputs are passed over without an error, and an archive with no entries is still written.
    const std::vector<fs::path> files = {dir.path() / "missing.dvmesh", empty, dir.path() / "sub" / "..",
                                         dir.path() / "sub/"};
    const fs::path archive = dir.path() / "a.dvpak";
    const auto receipt = dvpak::packFilesToDVPak(files, archive, nullptr);

    const auto written = plat::readFileBytes(archive);
    ASSERT_TRUE(written.has_value());
    // 0x4b is 75, the length of the manifest text. The explicit count of 4 keeps the zero bytes,
    // at which a plain C string would stop.
    EXPECT_EQ(std::string(written->begin(), written->end()),
              std::string("DVAK") + std::string("\x4b\0\0\0", 4) +
                  "{\"magic\":\"DVAK\",\"version\":1165,\"compressionAlgorithm\":\"LZFSE\",\"entries\":[]}");
    EXPECT_EQ(receipt.entryCount, 0);
    EXPECT_EQ(receipt.totalRawBytes, 0);
    // With no raw bytes there is nothing to divide by, so the savings are 0. Verification reports
    // false, since no entry was there to be verified.
    EXPECT_EQ(receipt.compressionSavingsPct, 0.0);
    EXPECT_FALSE(receipt.allSHA256Verified);
}

// A file in the way of the archive's folder, or of one of its parents, is the writer's own error.
TEST(DVPakWriter, UnwritableFolderThrows) {
    TempDir dir;
    const fs::path blocker = dir.write("file", bytesOf("x"));
    // The file blocks the archive's grandparent in the first path and its direct parent in the
    // second; both must end in the same domain and code.
    for (const fs::path& archive : {blocker / "inside" / "a.dvpak", blocker / "a.dvpak"}) {
        try {
            dvpak::packFilesToDVPak({}, archive, nullptr);
            ADD_FAILURE() << "no error for " << archive;
        } catch (const plat::DomainError& e) {
            EXPECT_EQ(e.domain(), "DrumveilAssetIO.dvpak") << archive;
            EXPECT_EQ(e.code(), 1) << archive;
        }
        // Only the blocking file may remain, so a failed pack leaves neither a folder nor a
        // partial archive behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1) << archive;
    }
}

// Sources packed with their files' records: each entry keeps its record in a manifest of the one version
// other readers know (they pass the member over); one source that cannot be packed writes nothing at all.
TEST(DVPakWriter, SourcesArePackedWithTheirRecordsOrNotAtAll) {
    TempDir dir;
    // The archive is written by name into this opened folder, not to a full path as in
    // packFilesToDVPak.
    const plat::OpenFolder folder = plat::OpenFolder::existing(dir.path());
    const Bytes mesh = bytesOf("DVMS mesh mesh mesh"), note = bytesOf("n");
    // The first field is the source's size and the second its time in nanoseconds, as the manifest
    // text below shows. The later time is 4102444800000000007, too large for a double to hold
    // exactly, so its last digit survives only if the number stays an integer all the way.
    const KivDVPakSourceV1085 meshFile{19, -5}, noteFile{1, int64_t(4102444800) * 1000000000 + 7};  // before 1970, in 2100
    const auto receipt = dvpak::packSourcesToDVPak({{"Tile.dvmesh", mesh, meshFile}, {"a.txt", note, noteFile}}, folder,
                                                   "a.dvpak", nullptr);
    EXPECT_EQ(receipt.entryCount, 2);
    EXPECT_TRUE(receipt.allSHA256Verified);
    const auto written = plat::readFileBytes(dir.path() / "a.dvpak");
    ASSERT_TRUE(written);
    const auto manifest = dvpak::readManifest(*written);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->version, 1165);
    ASSERT_EQ(manifest->entries.size(), 2u);
    EXPECT_EQ(manifest->entries[0].source, std::optional(meshFile));
    EXPECT_EQ(manifest->entries[1].source, std::optional(noteFile));
    EXPECT_EQ(dvpak::extractEntryData("Tile", *written, kAnySize), mesh);
    // Skips the 8 bytes of magic and length so that the text starts with the manifest. Finding the
    // expected opening at position 0 also fixes the order of the leading members.
    const std::string text(written->begin() + 8, written->end());
    EXPECT_EQ(text.find("{\"magic\":\"DVAK\",\"version\":1165,\"compressionAlgorithm\":\"LZFSE\",\"entries\":[{"), 0u) << text;
    EXPECT_NE(text.find("\"source\":{\"bytes\":19,\"modifiedNs\":-5}"), std::string::npos) << text;

    // An archive packed from paths records nothing, in the same version.
    const auto earlier = dvpak::packFilesToDVPak({dir.write("Tile.dvmesh", mesh)}, dir.path() / "old.dvpak", nullptr);
    ASSERT_TRUE(earlier.allSHA256Verified);
    const auto old = dvpak::readManifest(*plat::readFileBytes(dir.path() / "old.dvpak"));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->version, dvpak::kManifestVersion);
    EXPECT_FALSE(old->entries.at(0).source.has_value());

    // Contents of zero bytes and a name with a path in it. packFilesToDVPak passes over such
    // files, whereas here they are errors. Each follows a good source, so the good one must not
    // reach the disk either.
    for (const auto& bad : std::vector<dvpak::PackSource>{{"empty.dvmesh", {}, {0, 0}}, {"x/../y", mesh, meshFile}}) {
        SCOPED_TRACE(bad.name);
        EXPECT_THROW(dvpak::packSourcesToDVPak({{"Tile.dvmesh", mesh, meshFile}, bad}, folder, "b.dvpak", nullptr),
                     plat::DomainError);
        EXPECT_FALSE(fs::exists(dir.path() / "b.dvpak"));
    }
    // The three are a.dvpak, Tile.dvmesh and old.dvpak.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 3);  // no temporary left
}

TEST(DVPakWriter, ManifestThatIsNotUTF8CannotBeEncoded) {
    // The byte 0xff cannot occur in UTF-8, so the name has no JSON form and encoding must throw,
    // not replace the byte.
    const KivDVPakManifestV1085 m{"DVAK", 1165, "LZFSE", {{"bad\xff.dvmesh", 1, 1, 0, "00", std::nullopt}}};
    EXPECT_THROW(dvpak::encodeManifest(m), plat::DomainError);
}

// ---- receipt --------------------------------------------------------------------------------------

TEST(DVPakReceipt, Arithmetic) {
    // Sizes are in bytes, and a read holds whether it completed and its time in seconds. Savings
    // are the percentage by which the archive is smaller than the raw data, to one decimal: 65536
    // of 100000 saves 34.464, shown as 34.5. An archive larger than its input gives a negative
    // figure, as 1001 of 1000 gives -0.1.
    struct Case {
        int64_t raw, archive;
        std::optional<KivDVPakGPUStreamDevice::Read> read;
        double savings;
        int64_t streamBytes;
        double latency, bandwidth;
    };
    // Bandwidth counts in units of 1048576 bytes per second, to one decimal: 65536 bytes in 0.2 ms
    // are 327680000 bytes a second, or 312.5. At the slow end, 10 bytes in 10 seconds would round
    // to 0 and are held at 0.1.
    const Case cases[] = {
        {1000, 300, std::nullopt, 70.0, 300, 0.2, 1.4},
        {1000, 1001, std::nullopt, -0.1, 1001, 0.2, 4.8},
        {0, 80, std::nullopt, 0.0, 80, 0.2, 0.4},
        {100000, 65536, std::nullopt, 34.5, 65536, 0.2, 312.5},
        // A read too quick to measure counts as 0.02 ms.
        {100000, 65536, KivDVPakGPUStreamDevice::Read{true, 0.0}, 34.5, 65536, 0.02, 3125.0},
        {100000, 1048576, KivDVPakGPUStreamDevice::Read{true, 0.5}, -948.6, 1048576, 500.0, 2.0},
        // A slow read of a few bytes is still a measured bandwidth, never 0.
        {100, 10, KivDVPakGPUStreamDevice::Read{true, 10.0}, 90.0, 10, 10000.0, 0.1},
        // A read that did not complete streamed nothing.
        {100000, 65536, KivDVPakGPUStreamDevice::Read{false, 0.001}, 34.5, 0, 1.0, 0.0},
    };
    for (const auto& c : cases) {
        const auto r = dvpak::makeStreamReceipt("x.dvpak", 1, c.raw, c.archive, true, c.read);
        EXPECT_EQ(r.totalCompressedBytes, c.archive);
        EXPECT_DOUBLE_EQ(r.compressionSavingsPct, c.savings) << c.raw << " " << c.archive;
        EXPECT_EQ(r.mtlIOStreamBytes, c.streamBytes);
        EXPECT_DOUBLE_EQ(r.mtlIOLatencyMs, c.latency);
        EXPECT_DOUBLE_EQ(r.mtlIOBandwidthMBps, c.bandwidth);
    }
}

TEST(DVPakReceipt, JsonRoundTripWithFieldNamesAsKeys) {
    const auto r = dvpak::makeStreamReceipt("/tmp/a.dvpak", 15, 4000, 1000, true, std::nullopt);
    const plat::json j = r.toJson();
    EXPECT_EQ(j.size(), 9u);
    EXPECT_EQ(j.at("compressionSavingsPct").get<double>(), 75.0);
    EXPECT_EQ(KivDVPakStreamReceiptV1085::fromJson(j), r);
    plat::json missing = j;
    // Removing a single member must make the reader throw, so a receipt is never completed with a
    // default value.
    missing.erase("mtlIOLatencyMs");
    EXPECT_THROW(KivDVPakStreamReceiptV1085::fromJson(missing), plat::JsonError);
}

// Answers with whatever the test put in result and remembers the length it was asked to stream. An
// empty result plays a device that could not start the read.
class FakeDevice : public KivDVPakGPUStreamDevice {
public:
    std::optional<Read> result;
    uint64_t seenLength = 0;
    std::optional<Read> streamWholeFile(const fs::path&, uint64_t length) override {
        seenLength = length;
        return result;
    }
};

TEST(DVPakReceipt, DeviceReadIsTimedOverTheWholeArchive) {
    TempDir dir;
    const fs::path f = dir.write("x.dvmesh", Bytes(5000, 7));
    FakeDevice device;
    device.result = KivDVPakGPUStreamDevice::Read{true, 0.004};
    const auto r = dvpak::packFilesToDVPak({f}, dir.path() / "a.dvpak", &device);
    // The device is asked for the size of the finished archive, not of the source file. Its 0.004
    // seconds appear in the receipt as 4 ms.
    EXPECT_EQ(device.seenLength, uint64_t(r.totalCompressedBytes));
    EXPECT_DOUBLE_EQ(r.mtlIOLatencyMs, 4.0);

    device.result.reset();  // no queue, handle or buffer: the no-device figures
    const auto r2 = dvpak::packFilesToDVPak({f}, dir.path() / "a.dvpak", &device);
    EXPECT_DOUBLE_EQ(r2.mtlIOLatencyMs, 0.2);
    EXPECT_EQ(r2.mtlIOStreamBytes, r2.totalCompressedBytes);
}

// ---- reading --------------------------------------------------------------------------------------

struct Packed {
    Bytes payload;
    std::string sha;
};

// The digest is taken over the unpacked content, so a reader can check it only after decoding.
Packed pack(const Bytes& content) { return {plat::lzfseEncode(content), dvpak::sha256Hex(content)}; }

TEST(DVPakReader, NameLookupRules) {
    const Bytes a = bytesOf("first tile"), b = bytesOf("second tile"), c = bytesOf("plain");
    const Packed pa = pack(a), pb = pack(b), pc = pack(c);
    Bytes payloads = pa.payload;
    payloads.insert(payloads.end(), pb.payload.begin(), pb.payload.end());
    payloads.insert(payloads.end(), pc.payload.begin(), pc.payload.end());
    // Offsets are running sums in payload order: the first entry at 0, the second after the first
    // payload, the third after both.
    const size_t offB = pa.payload.size(), offC = offB + pb.payload.size();
    const std::string manifest = "{\"magic\":\"DVAK\",\"version\":1165,\"compressionAlgorithm\":\"LZFSE\",\"entries\":[" +
                                 entryJson("Tile.dvmesh", a.size(), pa.payload.size(), 0, pa.sha) + "," +
                                 entryJson("Tile.dvmesh", b.size(), pb.payload.size(), offB, pb.sha) + "," +
                                 entryJson("Tile", c.size(), pc.payload.size(), offC, pc.sha) + "]}";
    const Bytes archive = assemble(manifest, payloads);

    struct Case {
        const char* name;
        std::optional<Bytes> expected;
    };
    // The third entry is named exactly Tile, yet asking for Tile gives the first one: lookup takes
    // the first entry that fits and does not prefer an exact name. The suffix is added to the
    // request at most once, and names with path parts or no characters find nothing.
    const Case cases[] = {
        {"Tile.dvmesh", a},       // the exact name; the first of two duplicates wins
        {"Tile", a},              // the first entry named X or X.dvmesh, in manifest order
        {"Tile.dvmesh.dvmesh", std::nullopt},
        {"tile.dvmesh", std::nullopt},  // case matters
        {"Missing", std::nullopt},
        {"../Tile.dvmesh", std::nullopt},  // not a plain file name
        {"sub/Tile.dvmesh", std::nullopt},
        {"", std::nullopt},
        {"..", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dvpak::extractEntryData(c.name, archive, kAnySize), c.expected) << c.name;
    }
}

TEST(DVPakReader, ForeignButWellFormedManifestsAreRead) {
    const Bytes content = bytesOf("mesh bytes mesh bytes");
    const Packed p = pack(content);
    const std::string entry = "{\"sha256Hex\":\"" + p.sha + "\",\"extra\":[1,2],\"payloadOffset\":0,\"compressedBytes\":" +
                              std::to_string(p.payload.size()) + ",\"name\":\"M.dvmesh\",\"uncompressedBytes\":" +
                              std::to_string(content.size()) + "}";
    // Member order, spaces and unknown members make no difference. The magic and algorithm named
    // inside the JSON are not held against the archive either: the payload is LZFSE although the
    // text says zlib. The magic in the first four bytes does count, as the damaged archives below
    // show.
    const std::string manifest = "{ \"entries\" : [ " + entry +
                                 " ], \"compressionAlgorithm\":\"zlib\", \"version\":1085, \"magic\":\"XXXX\", \"more\":null }";
    EXPECT_EQ(dvpak::extractEntryData("M", assemble(manifest, p.payload), kAnySize), content);
}

TEST(DVPakReader, DamagedOrLyingArchivesGiveNothing) {
    const Bytes content = bytesOf("a mesh that is long enough to compress a mesh that is long enough");
    const Packed p = pack(content);
    // Builds a one-entry archive around the same payload, so that each case can falsify a single
    // claim. The sizes are signed to let a case write negative numbers.
    auto withEntry = [&](int64_t raw, int64_t packed, int64_t offset, const std::string& sha) {
        const std::string m = "{\"magic\":\"DVAK\",\"version\":1165,\"compressionAlgorithm\":\"LZFSE\",\"entries\":[{"
                              "\"name\":\"M.dvmesh\",\"uncompressedBytes\":" + std::to_string(raw) +
                              ",\"compressedBytes\":" + std::to_string(packed) + ",\"payloadOffset\":" +
                              std::to_string(offset) + ",\"sha256Hex\":\"" + sha + "\"}]}";
        return assemble(m, p.payload);
    };
    const int64_t raw = int64_t(content.size()), packed = int64_t(p.payload.size());
    std::string upper = p.sha;
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    // The unaltered archive must be readable first; otherwise the cases below could fail for a
    // reason they share and prove nothing.
    ASSERT_EQ(dvpak::extractEntryData("M", withEntry(raw, packed, 0, p.sha), kAnySize), content);
    struct Case {
        const char* what;
        Bytes archive;
    };
    Bytes badMagic = withEntry(raw, packed, 0, p.sha);
    badMagic[3] = 'X';
    Bytes longManifest = withEntry(raw, packed, 0, p.sha);
    // Byte 6 is the third byte of the little-endian length, so 0x7f there adds 127 × 65536 =
    // 8323072 to the manifest length.
    longManifest[6] = 0x7f;  // manifest length far past the file
    Bytes damagedPayload = withEntry(raw, packed, 0, p.sha);
    // The payload is the last part of the archive, so the archive size less the payload size is
    // where it starts.
    damagedPayload[damagedPayload.size() - p.payload.size() + 14] ^= 0x55;  // a literal byte
    // The claimed unpacked size must match exactly, one byte either way being refused, and the
    // digest must be in lower case. Claiming one more packed byte runs past the end of the file,
    // because the payload is the last thing in it.
    const Case cases[] = {
        {"wrong magic", badMagic},
        {"too short", bytesOf("DVAK\0\0\0")},
        {"manifest length past the end", longManifest},
        {"manifest not JSON", assemble("{not json", p.payload)},
        {"manifest member mistyped", assemble("{\"magic\":\"DVAK\",\"version\":\"1165\",\"compressionAlgorithm\":\"LZFSE\",\"entries\":[]}", {})},
        {"manifest member missing", assemble("{\"magic\":\"DVAK\",\"version\":1165,\"entries\":[]}", {})},
        {"a number beyond any double", assemble("{\"magic\":\"DVAK\",\"version\":1e400,\"compressionAlgorithm\":\"LZFSE\",\"entries\":[]}", {})},
        {"a version with a fraction", assemble("{\"magic\":\"DVAK\",\"version\":1e30,\"compressionAlgorithm\":\"LZFSE\",\"entries\":[]}", {})},
        {"upper-case digest", withEntry(raw, packed, 0, upper)},
        {"one byte too many claimed", withEntry(raw + 1, packed, 0, p.sha)},
        {"one byte too few claimed", withEntry(raw - 1, packed, 0, p.sha)},
        {"a huge size claimed", withEntry(int64_t(1) << 40, packed, 0, p.sha)},
        {"negative size claimed", withEntry(-1, packed, 0, p.sha)},
        {"negative offset", withEntry(raw, packed, -4, p.sha)},
        {"negative payload length", withEntry(raw, -1, 0, p.sha)},
        {"payload past the end", withEntry(raw, packed + 1, 0, p.sha)},
        {"offset past the end", withEntry(raw, packed, int64_t(1) << 62, p.sha)},
        {"damaged payload", damagedPayload},
    };
    for (const auto& c : cases) {
        // Damage is answered with an empty result, not an exception; one thrown here would fail
        // the test.
        EXPECT_FALSE(dvpak::extractEntryData("M", c.archive, kAnySize).has_value()) << c.what;
    }
}

TEST(DVPakReader, PackedFilesComeBackAndDuplicatesReadAsTheFirst) {
    TempDir dir;
    const Bytes first = bytesOf("first copy of the tile mesh"), second = bytesOf("second copy, different bytes");
    fs::create_directories(dir.path() / "x");
    const fs::path a = dir.write("Tile.dvmesh", first);
    // Entries are named by file name without the folder, so these two files become entries of the
    // same name. Both are kept.
    const fs::path b = dir.write("x/Tile.dvmesh", second);
    const fs::path archive = dir.path() / "a.dvpak";
    const auto receipt = dvpak::packFilesToDVPak({a, b}, archive, nullptr);
    EXPECT_EQ(receipt.entryCount, 2);
    // The second entry cannot be read by its own name, so verification fails.
    EXPECT_FALSE(receipt.allSHA256Verified);
    // Lookup by path follows the same rule as lookup in memory, and an archive that does not exist
    // gives an empty result instead of an error.
    EXPECT_EQ(dvpak::extractEntryData("Tile", archive, kAnySize), first);
    EXPECT_FALSE(dvpak::extractEntryData("Tile", dir.path() / "missing.dvpak", kAnySize).has_value());
}

// ---- the reader's size limit ---------------------------------------------------------------------

TEST(DVPakEntryLimit, AnEntryPastTheReadersLimitIsRefusedBeforeItIsDecoded) {
    // 1 MiB. The first case unpacks to exactly this size and is still returned, so the limit
    // itself is allowed.
    constexpr uint64_t kLimit = uint64_t(1) << 20;
    const Bytes oneMiB(size_t(1) << 20, 0);
    const Bytes tail = {1};
    Bytes oneMiBAndAByte = oneMiB;
    oneMiBAndAByte.push_back(1);
    struct Case {
        const char* what;
        Bytes payload;     // stream as stored
        int64_t claimed;   // unpacked size the manifest claims
        std::string sha;   // digest the manifest holds
        bool extracted;
    };
    // In the two 64 MiB cases the digest is that of no bytes and could not match the content
    // anyway. There the allocation check below is what shows that the entry was refused without
    // being unpacked in full.
    const Case cases[] = {
        {"an entry at the limit", vellamtest::zeroHeavyStream(1), int64_t(kLimit), dvpak::sha256Hex(oneMiB), true},
        {"one byte past the limit", vellamtest::zeroHeavyStream(1, tail), int64_t(kLimit) + 1,
         dvpak::sha256Hex(oneMiBAndAByte), false},
        // A few kilobytes that unpack to 64 MiB, claimed truthfully or understated.
        {"claims and holds 64 MiB", vellamtest::zeroHeavyStream(64), int64_t(64) << 20, dvpak::sha256Hex({}), false},
        {"claims 4 KiB, holds 64 MiB", vellamtest::zeroHeavyStream(64), 4096, dvpak::sha256Hex({}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The stored streams stay under 64 KiB, so a refusal cannot come from the packed size; it
        // has to come from the claimed or the decoded size.
        ASSERT_LT(c.payload.size(), size_t(64) << 10);
        const Bytes archive = vellamtest::oneEntryArchive("M.dvmesh", c.payload, c.claimed, c.sha);
        // Created after the archive is built and just before extraction, so the large buffers made
        // while preparing the cases are allocated before it exists.
        vellamtest::LargestAllocationWatch watch;
        const auto entry = dvpak::extractEntryData("M", archive, kLimit);
        EXPECT_EQ(entry.has_value(), c.extracted);
        if (entry) {
            EXPECT_EQ(entry->size(), kLimit);
        }
        // Decoding 64 MiB needs a buffer of 64 MiB; growing one up to the limit may at most double it.
        if (vellamtest::LargestAllocationWatch::counting()) {
            // The bound is 2 × 1048576 + 4096 = 2101248 bytes, far below the 64 MiB a full decode
            // would need.
            EXPECT_LE(watch.largestBytes(), 2 * kLimit + 4096);
        }
    }
    // Stands after the loop so that the extraction results are checked in every build; the skip
    // only records that the memory bound was not tested.
    if (!vellamtest::LargestAllocationWatch::counting()) GTEST_SKIP() << "no allocator hooks in this build to count with";
}

TEST(DVPakReceipt, JsonBytesSortTheirKeys) {
    const KivDVPakStreamReceiptV1085 r{"/tmp/a.dvpak", 15, 4000, 1000, 75.0, true, 1000, 0.2, 4.76837158203125};
    // The raw strings join into one line. Keys come out in byte order and not in the order of the
    // fields, 75.0 keeps its decimal, and the bandwidth is printed in full, since rounding belongs
    // to makeStreamReceipt and not to the JSON step.
    EXPECT_EQ(plat::dumpChecked(r.toJson()), R"({"allSHA256Verified":true,"archivePath":"/tmp/a.dvpak","compressionSavingsPct":75.0,"entryCount":15,)"
              R"("mtlIOBandwidthMBps":4.76837158203125,"mtlIOLatencyMs":0.2,"mtlIOStreamBytes":1000,"totalCompressedBytes":1000,)"
              R"("totalRawBytes":4000})");
}

TEST(DVPakManifest, RecordsPassTheStrictRecordChecks) {
    // The second entry takes the values to their edges: the largest 64-bit size, a packed size of
    // 0 and a name with a slash, which the manifest encoder escapes.
    plat::expectStrictRecord(KivDVPakManifestV1085{
        "DVAK", 1165, "LZFSE", {{"a.dvmesh", 10, 5, 0, "ab", std::nullopt}, {"b/c.dvmesh", INT64_MAX, 0, 5, "cd", std::nullopt}}});
    plat::expectStrictRecord(KivDVPakStreamReceiptV1085{"/tmp/a.dvpak", 15, 4000, 1000, 75.0, true, 1000, 0.2, 4.5});
}

}  // namespace
}  // namespace dvpakarchivetests
