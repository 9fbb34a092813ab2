#pragma once
// DrumveilAssetIO — the pack archive (".dvpak", magic "DVAK").
// - Layout: "DVAK", a 32-bit little-endian manifest length, a compact JSON manifest, then each
//   entry's LZFSE payload back to back; every entry carries the SHA-256 of its unpacked bytes.
// - An entry may also record the file it was packed from (an optional `source`: its size and
//   modification time as its descriptor gave them), so a reader can tell whether a file still is what
//   was packed. The manifest stays version 1165: readers pass over a member they do not know, and an
//   entry without it simply has no record.
// - Everything runs synchronously on the caller's thread and keeps no state between calls.
// - Writing throws plat::DomainError (folder, manifest encoding, file write); reading never throws
//   and gives nothing for any damaged, foreign or mismatching archive.
// - Outside bytes are never trusted: sizes from the manifest are checked against the file before
//   any copy, output memory grows only with bytes really decoded, and entry names must be plain
//   file names both when packing and when extracting.
// - The GPU-direct read the receipt times goes through KivDVPakGPUStreamDevice, which the GPU layer
//   implements; without one the receipt records the no-device figures.

#include "Platform/Core/Json.hpp"
#include "Platform/Core/Files/OpenFolder.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The file an entry was packed from, as fstat gave it for the descriptor its bytes were read through.
struct KivDVPakSourceV1085 {
    int64_t bytes = 0;
    int64_t modifiedNs = 0;  // modification time, nanoseconds since the epoch

    bool operator==(const KivDVPakSourceV1085&) const = default;

    static constexpr auto jsonFields() {
        using R = KivDVPakSourceV1085;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("bytes", &R::bytes),
                                plat::field("modifiedNs", &R::modifiedNs));
    }
};

struct KivDVPakEntryV1085 {
    std::string name;
    int64_t uncompressedBytes = 0;
    int64_t compressedBytes = 0;
    int64_t payloadOffset = 0;
    std::string sha256Hex;
    std::optional<KivDVPakSourceV1085> source;  // written only by packSourcesToDVPak

    bool operator==(const KivDVPakEntryV1085&) const = default;

    static constexpr auto jsonFields() {
        using R = KivDVPakEntryV1085;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("name", &R::name),
                                plat::field("uncompressedBytes", &R::uncompressedBytes),
                                plat::field("compressedBytes", &R::compressedBytes),
                                plat::field("payloadOffset", &R::payloadOffset),
                                plat::field("sha256Hex", &R::sha256Hex),
                                plat::field("source", &R::source));
    }
};

struct KivDVPakManifestV1085 {
    std::string magic;
    int64_t version = 0;
    std::string compressionAlgorithm;
    std::vector<KivDVPakEntryV1085> entries;

    bool operator==(const KivDVPakManifestV1085&) const = default;

    static constexpr auto jsonFields() {
        using R = KivDVPakManifestV1085;
        return plat::jsonFields(plat::declaredOrder,
                                plat::field("magic", &R::magic),
                                plat::field("version", &R::version),
                                plat::field("compressionAlgorithm", &R::compressionAlgorithm),
                                plat::field("entries", &R::entries));
    }
};

struct KivDVPakStreamReceiptV1085 {
    std::string archivePath;
    int64_t entryCount = 0;
    int64_t totalRawBytes = 0;
    int64_t totalCompressedBytes = 0;
    double compressionSavingsPct = 0;
    bool allSHA256Verified = false;
    int64_t mtlIOStreamBytes = 0;
    double mtlIOLatencyMs = 0;
    double mtlIOBandwidthMBps = 0;

    static constexpr auto jsonFields() {
        using R = KivDVPakStreamReceiptV1085;
        return plat::jsonFields(plat::sortedOrder,
                                plat::field("archivePath", &R::archivePath),
                                plat::field("entryCount", &R::entryCount),
                                plat::field("totalRawBytes", &R::totalRawBytes),
                                plat::field("totalCompressedBytes", &R::totalCompressedBytes),
                                plat::field("compressionSavingsPct", &R::compressionSavingsPct),
                                plat::field("allSHA256Verified", &R::allSHA256Verified),
                                plat::field("mtlIOStreamBytes", &R::mtlIOStreamBytes),
                                plat::field("mtlIOLatencyMs", &R::mtlIOLatencyMs),
                                plat::field("mtlIOBandwidthMBps", &R::mtlIOBandwidthMBps));
    }

    bool operator==(const KivDVPakStreamReceiptV1085&) const = default;

    // Keys sorted. Strict: every field present with its type; throws plat::JsonError otherwise.
    plat::json toJson() const { return plat::writeRecord(*this); }
    static KivDVPakStreamReceiptV1085 fromJson(const plat::json& object) {
        return plat::readRecord<KivDVPakStreamReceiptV1085>(object);
    }
};

// One timed read of a whole file straight into a GPU-only staging buffer.
class KivDVPakGPUStreamDevice {
public:
    struct Read {
        bool completed = false;  // the read's command finished with success
        double seconds = 0;      // from encoding the load to its completion
    };

    virtual ~KivDVPakGPUStreamDevice() = default;

    // Loads `length` bytes from offset 0 of `file` into a private buffer of max(length, 4096) bytes and
    // waits for it. Nothing when the IO queue, the file handle or the buffer cannot be made.
    virtual std::optional<Read> streamWholeFile(const std::filesystem::path& file, uint64_t length) = 0;
};

namespace KivDVPakBinaryArchiveStreamerV1085 {

// The one version written, with or without the entries' records: other readers rely on it.
inline constexpr int64_t kManifestVersion = 1165;

// Packs the readable, non-empty files in order, writes the archive atomically, verifies it by
// reading every entry back and times one GPU-direct read when a device is given.
KivDVPakStreamReceiptV1085 packFilesToDVPak(const std::vector<std::filesystem::path>& fileURLs,
                                            const std::filesystem::path& archiveURL,
                                            KivDVPakGPUStreamDevice* device);
// The same with the archive written as the file `archiveName` of the open folder `folder`, and read back
// and streamed from there; the receipt names it as the folder names itself.
KivDVPakStreamReceiptV1085 packFilesToDVPak(const std::vector<std::filesystem::path>& fileURLs, const plat::OpenFolder& folder,
                                            const std::filesystem::path& archiveName, KivDVPakGPUStreamDevice* device);

// One file read for packing: its entry name, its bytes and what its descriptor said of it.
struct PackSource {
    std::string name;
    std::vector<uint8_t> bytes;
    KivDVPakSourceV1085 file;
};
// Packs every source in order into an archive whose entries record their files, written,
// read back and streamed as packFilesToDVPak does. All or nothing: a source that cannot be packed (a name
// that is not a plain file name, no bytes, bytes that do not compress) throws plat::DomainError before
// anything is written.
KivDVPakStreamReceiptV1085 packSourcesToDVPak(const std::vector<PackSource>& sources, const plat::OpenFolder& folder,
                                              const std::filesystem::path& archiveName, KivDVPakGPUStreamDevice* device);

// The manifest of archive bytes: magic, length word and manifest checked; nothing for anything else.
std::optional<KivDVPakManifestV1085> readManifest(std::span<const uint8_t> archive);

// The unpacked bytes of the first entry named `name` (or `name` + ".dvmesh"), or nothing. The caller
// gives the most its reader can use: an entry whose manifest claims more is refused before any byte is
// decoded, and decoding stops as soon as the stream passes the size the manifest claims, so a small
// archive never costs more than maxEntryBytes of output.
std::optional<std::vector<uint8_t>> extractEntryData(std::string_view name, const std::filesystem::path& archiveURL,
                                                     uint64_t maxEntryBytes);
// The same over archive bytes already in memory.
std::optional<std::vector<uint8_t>> extractEntryData(std::string_view name, std::span<const uint8_t> archive,
                                                     uint64_t maxEntryBytes);

std::optional<std::vector<uint8_t>> compressLZFSE(std::span<const uint8_t> bytes);
// Succeeds only when the stream decodes to exactly expectedSize bytes; decoding stops past that size.
std::optional<std::vector<uint8_t>> decompressLZFSE(std::span<const uint8_t> bytes, int64_t expectedSize);
std::string sha256Hex(std::span<const uint8_t> bytes);

// The manifest as the writer stores it: compact, members in declared order, "/" escaped.
// Throws plat::DomainError when it cannot be encoded (text that is not UTF-8).
std::string encodeManifest(const KivDVPakManifestV1085& manifest);
// Any JSON object with the four members (and five per entry, `source` optional) of the right types,
// other members passed over; nothing otherwise.
std::optional<KivDVPakManifestV1085> decodeManifest(std::span<const uint8_t> bytes);

// The receipt's figures from what a pack run measured; `read` is empty when no read was made, and the
// latency is then `noReadLatencyMs`.
KivDVPakStreamReceiptV1085 makeStreamReceipt(std::string archivePath, int64_t entryCount, int64_t totalRawBytes,
                                             int64_t archiveBytes, bool verified,
                                             std::optional<KivDVPakGPUStreamDevice::Read> read,
                                             double noReadLatencyMs = 0.2);

// An archive assembled in memory, for the writers.
struct PackedArchive {
    KivDVPakManifestV1085 manifest;
    std::vector<uint8_t> bytes;  // the whole archive file
    int64_t totalRawBytes = 0;
};
// Packs (entry name, file) pairs in order; files that cannot be read, are empty or do not compress are
// left out, as are names that are not plain file names. Throws plat::DomainError when the manifest
// cannot be encoded or stored.
PackedArchive assembleArchive(const std::vector<std::pair<std::string, std::filesystem::path>>& namedFiles,
                              int64_t manifestVersion);
// Creates the archive's folder and opens it; throws plat::DomainError when it cannot.
plat::OpenFolder createArchiveFolder(const std::filesystem::path& archiveURL);
// Times the read of the file `file` of `folder` through `device`: the very file written there, through
// the descriptor it is opened by, whatever its folders' names lead to meanwhile. Nothing when it cannot
// be opened or the device makes no read.
std::optional<KivDVPakGPUStreamDevice::Read> streamWrittenFile(KivDVPakGPUStreamDevice& device, const plat::OpenFolder& folder,
                                                               const std::filesystem::path& file, uint64_t length);

// The hero kit's verification over archive bytes: L from offset 4, the manifest from bytes 8 up to
// 8 + L, then every entry's payload unpacked and its digest compared, in manifest order. False when the
// manifest does not list exactly `packedCount` (> 0) entries or any entry fails; an entry whose range
// does not lie inside the bytes fails. Throws plat::DomainError when the length word or the manifest
// cannot be read.
bool verifyHeroKitArchive(std::span<const uint8_t> archive, size_t packedCount);

}  // namespace KivDVPakBinaryArchiveStreamerV1085
