/*
 * Packs files into one archive and reads entries back out. An archive is the four bytes "DVAK", a
 * 32-bit manifest length, the JSON manifest, then the LZFSE payloads end to end. Packing adds
 * entries one by one, lays out the bytes once the manifest is complete, then writes the file,
 * reads it back to verify it and fills a receipt. Extraction locates the manifest, checks the
 * entry's range and size, decompresses, and compares the hash. Payload offsets count from the end
 * of the manifest, so they are known before the manifest's own length is. Extraction answers a bad
 * archive with nullopt, while packing reports its errors as DomainError.
 */
#include "DrumveilAssetIO/Pack/DVPakArchive.hpp"

#include "Platform/Core/UnicodeText.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Files/FileSteps.hpp"
#include "Platform/Core/ByteIO.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Rounding.hpp"
#include "Platform/Crypto/SHA256.hpp"
#include "Platform/LZFSE/LZFSE.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <limits>

namespace KivDVPakBinaryArchiveStreamerV1085 {
namespace {

constexpr std::string_view kMagic = "DVAK";
constexpr std::string_view kMeshExtension = ".dvmesh";
constexpr char kErrorDomain[] = "DrumveilAssetIO.dvpak";

// Thrown in a DomainError under kErrorDomain. The two not-readable codes come only from
// verifyHeroKitArchive; the other readers return nullopt for the same conditions.
enum ErrorCode : int64_t {
    folderNotCreated = 1,
    manifestNotEncodable = 2,
    manifestTooLarge = 3,
    archiveNotReadable = 4,
    manifestNotReadable = 5,
    sourceNotPackable = 6,
};

// Reads whole archives up to the 32-bit manifest length plus a generous payload area.
constexpr uint64_t kMaxArchiveBytes = uint64_t(1) << 34;

// A view, not a copy: the text must outlive the returned span.
std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The size test comes first because the subtraction would wrap for a text shorter than the suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Empty input gives an empty vector, not nullopt, so callers can tell it from a failed encode.
std::optional<std::vector<uint8_t>> compressLZFSE(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return std::vector<uint8_t>{};
    return plat::lzfseEncode(bytes);
}

// Succeeds only when the stream decodes to exactly `expectedSize` bytes.
std::optional<std::vector<uint8_t>> decompressLZFSE(std::span<const uint8_t> bytes, int64_t expectedSize) {
    // Tested before the cast to size_t, which would turn a negative size into a huge limit.
    if (expectedSize < 0 || static_cast<uint64_t>(expectedSize) > std::numeric_limits<size_t>::max()) {
        return std::nullopt;
    }
    // The limit is the expected size, but memory grows only with what the stream really holds.
    auto out = plat::lzfseDecode(bytes, static_cast<size_t>(expectedSize));
    // The limit alone stops only streams that are too long. This also refuses short ones: 90 bytes
    // decoded where 100 were claimed is a failure.
    if (!out || out->size() != static_cast<uint64_t>(expectedSize)) return std::nullopt;
    return out;
}

std::string sha256Hex(std::span<const uint8_t> bytes) { return plat::sha256Hex(bytes); }

std::string encodeManifest(const KivDVPakManifestV1085& manifest) {
    const plat::ordered_json object = plat::writeRecord(manifest);
    std::string text;
    // dump() throws when a string is not valid UTF-8, which a file name can be. The error is
    // passed on under this archive's own domain.
    try {
        text = object.dump();
    } catch (const plat::ordered_json::exception& e) {
        throw plat::DomainError(kErrorDomain, manifestNotEncodable, std::string("manifest cannot be encoded: ") + e.what());
    }
    // The archive's writers escape the solidus; outside strings JSON has no "/" to disturb.
    std::string escaped;
    escaped.reserve(text.size() + 8);
    // A name such as "a/b" becomes "a\/b", which a JSON parser reads back as "a/b".
    for (char c : text) {
        if (c == '/') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

// Only JsonError becomes nullopt; any other exception, such as a failed allocation, passes through
// to the caller.
std::optional<KivDVPakManifestV1085> decodeManifest(std::span<const uint8_t> bytes) {
    try {
        return plat::decodeRecord<KivDVPakManifestV1085>(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const plat::JsonError&) {
        return std::nullopt;
    }
}

namespace {

// The manifest and where the payload area starts; lengths checked against the bytes.
struct ManifestAt {
    KivDVPakManifestV1085 manifest;
    uint64_t payloadArea = 0;
};

// The size test covers the magic and the length field, 8 bytes together, so the length can be read
// below without a check of its own.
std::optional<ManifestAt> manifestAt(std::span<const uint8_t> archive) {
    if (archive.size() < 12 || std::string_view(reinterpret_cast<const char*>(archive.data()), 4) != kMagic) {
        return std::nullopt;
    }
    plat::ByteReader reader(archive);
    reader.skip(4);
    const uint32_t manifestLength = *reader.read<uint32_t>();
    const auto manifestBytes = reader.bytes(manifestLength);
    // The length comes from the archive and may claim more bytes than follow it.
    if (!manifestBytes) return std::nullopt;
    auto manifest = decodeManifest(*manifestBytes);
    if (!manifest) return std::nullopt;
    // The 8 is the magic plus the length field: a 300-byte manifest puts the payload area at byte
    // 308.
    return ManifestAt{std::move(*manifest), 8 + uint64_t(manifestLength)};
}

}  // namespace

std::optional<KivDVPakManifestV1085> readManifest(std::span<const uint8_t> archive) {
    auto found = manifestAt(archive);
    if (!found) return std::nullopt;
    return std::move(found->manifest);
}

// The checks run from cheap to costly: name, manifest, entry, range, size limit, and only then
// decoding and hashing. Each failure gives the same nullopt, so a caller cannot tell a missing
// entry from a damaged one.
std::optional<std::vector<uint8_t>> extractEntryData(std::string_view name, std::span<const uint8_t> archive,
                                                     uint64_t maxEntryBytes) {
    // Only plain file names name entries; anything with a path in it is refused outright.
    if (!plat::isPlainFileName(name)) return std::nullopt;
    const auto found = manifestAt(archive);
    if (!found) return std::nullopt;
    const auto& manifest = found->manifest;

    const std::string exact(name);
    // Lets a mesh be asked for without its extension: "hero" matches "hero" or "hero.dvmesh". The
    // first match in manifest order wins, even if a later entry has the exact name.
    const std::string withExtension = endsWith(name, kMeshExtension) ? exact : exact + std::string(kMeshExtension);
    const auto it = std::find_if(manifest.entries.begin(), manifest.entries.end(), [&](const KivDVPakEntryV1085& e) {
        return e.name == exact || e.name == withExtension;
    });
    if (it == manifest.entries.end()) return std::nullopt;

    // Offsets from a foreign manifest may be negative or huge: check in 64 bits against the file.
    const uint64_t payloadArea = found->payloadArea;
    if (it->payloadOffset < 0 || it->compressedBytes < 0) return std::nullopt;
    // Cannot wrap: manifestAt returned a value, so the header and manifest fit inside the archive.
    const uint64_t available = archive.size() - payloadArea;
    // The first test keeps the subtraction in the second from wrapping. With 1000 bytes available
    // and an offset of 900, a payload of 200 is refused because only 100 remain.
    if (uint64_t(it->payloadOffset) > available || uint64_t(it->compressedBytes) > available - uint64_t(it->payloadOffset)) {
        return std::nullopt;
    }
    // What the reader cannot use is refused before decoding; the decoder itself stops at the claimed size.
    if (it->uncompressedBytes < 0 || uint64_t(it->uncompressedBytes) > maxEntryBytes) return std::nullopt;
    const auto payload = archive.subspan(static_cast<size_t>(payloadArea + uint64_t(it->payloadOffset)),
                                         static_cast<size_t>(it->compressedBytes));
    auto bytes = decompressLZFSE(payload, it->uncompressedBytes);
    // The stored hash is of the uncompressed bytes, as addEntry computes it, so it can be compared
    // only after decoding.
    if (!bytes || sha256Hex(*bytes) != it->sha256Hex) return std::nullopt;
    return bytes;
}

// Loads the whole archive for a single entry; a caller that wants several does better to read the
// file once and use the span overload. The name is tested here as well, so that a bad one costs no
// file access.
std::optional<std::vector<uint8_t>> extractEntryData(std::string_view name, const std::filesystem::path& archiveURL,
                                                     uint64_t maxEntryBytes) {
    if (!plat::isPlainFileName(name)) return std::nullopt;
    const auto archive = plat::readFileBytes(archiveURL, kMaxArchiveBytes);
    if (!archive) return std::nullopt;
    return extractEntryData(name, std::span<const uint8_t>(*archive), maxEntryBytes);
}

// `archiveBytes` is the whole file, header and manifest included, and is what the receipt calls
// compressed bytes. Without a `read`, the latency is `noReadLatencyMs` and the full archive size
// still counts as streamed.
KivDVPakStreamReceiptV1085 makeStreamReceipt(std::string archivePath, int64_t entryCount, int64_t totalRawBytes,
                                             int64_t archiveBytes, bool verified,
                                             std::optional<KivDVPakGPUStreamDevice::Read> read, double noReadLatencyMs) {
    KivDVPakStreamReceiptV1085 r;
    r.archivePath = std::move(archivePath);
    r.entryCount = entryCount;
    r.totalRawBytes = totalRawBytes;
    r.totalCompressedBytes = archiveBytes;
    // 4000 raw bytes in a 1000-byte archive give 75.0. Small inputs can go negative, since the
    // manifest counts too: 100 raw bytes in 150 give -50.0. No raw bytes gives 0 and avoids the
    // division.
    r.compressionSavingsPct =
        totalRawBytes < 1 ? 0.0 : plat::roundToDecimals((1.0 - double(archiveBytes) / double(totalRawBytes)) * 100.0, 1);
    r.allSHA256Verified = verified;
    double latencyMs = noReadLatencyMs;
    r.mtlIOStreamBytes = archiveBytes;
    if (read) {
        latencyMs = std::max(read->seconds * 1000.0, 0.02);
        // An unfinished read counts as zero bytes, which makes the bandwidth below zero as well.
        if (!read->completed) r.mtlIOStreamBytes = 0;
    }
    r.mtlIOLatencyMs = plat::roundMeasured(latencyMs, 2);
    // Uses the unrounded latency, with a floor that prevents division by zero when the latency
    // passed in is 0. For example, 10485760 bytes in 5 ms are 10 / 0.005 = 2000.
    r.mtlIOBandwidthMBps =
        plat::roundMeasured(double(r.mtlIOStreamBytes) / 1048576.0 / std::max(latencyMs / 1000.0, 0.00001), 1);
    return r;
}

namespace {

// Adds one entry to `packed` and its payload to `payloadArea`; false (nothing added) when the name is not
// a plain file name or the bytes are empty or do not compress.
bool addEntry(PackedArchive& packed, std::vector<uint8_t>& payloadArea, const std::string& name,
              std::span<const uint8_t> bytes, std::optional<KivDVPakSourceV1085> source) {
    if (!plat::isPlainFileName(name) || bytes.empty()) return false;  // "dir/.." and "dir/" name no file of their own
    const auto compressed = compressLZFSE(bytes);
    if (!compressed) return false;
    // Must come before the insert below, because the offset is the size of the payload area so
    // far. Payloads of 500 and 300 bytes get offsets 0 and 500.
    packed.manifest.entries.push_back(KivDVPakEntryV1085{name, static_cast<int64_t>(bytes.size()),
                                                         static_cast<int64_t>(compressed->size()),
                                                         static_cast<int64_t>(payloadArea.size()), sha256Hex(bytes), source});
    payloadArea.insert(payloadArea.end(), compressed->begin(), compressed->end());
    packed.totalRawBytes += static_cast<int64_t>(bytes.size());
    return true;
}

// Declared ahead because assembleArchive calls it before its definition.
void finishArchive(PackedArchive& packed, const std::vector<uint8_t>& payloadArea);

}  // namespace

// Leaves out, without an error, files that have no plain name, cannot be read, are empty or do not
// compress. Callers see this only in the number of entries; packSourcesToDVPak is the strict
// counterpart.
PackedArchive assembleArchive(const std::vector<std::pair<std::string, std::filesystem::path>>& namedFiles,
                              int64_t manifestVersion) {
    PackedArchive packed;
    packed.manifest = KivDVPakManifestV1085{std::string(kMagic), manifestVersion, "LZFSE", {}};
    std::vector<uint8_t> payloadArea;
    for (const auto& [name, url] : namedFiles) {
        // addEntry tests the name too, but testing it here avoids reading a file that would be
        // refused.
        if (!plat::isPlainFileName(name)) continue;
        const auto bytes = plat::readFileBytes(url);
        if (bytes) addEntry(packed, payloadArea, name, *bytes, std::nullopt);
    }
    finishArchive(packed, payloadArea);
    return packed;
}

namespace {

// Call once, after the last addEntry: the manifest text is fixed here, and an entry added later
// would be missing from the bytes.
void finishArchive(PackedArchive& packed, const std::vector<uint8_t>& payloadArea) {
    const std::string manifestText = encodeManifest(packed.manifest);
    // The cast below would silently cut a longer length, and readers would then look for payloads
    // in the wrong place.
    if (manifestText.size() > std::numeric_limits<uint32_t>::max()) {
        throw plat::DomainError(kErrorDomain, manifestTooLarge, "manifest of " + std::to_string(manifestText.size()) +
                                                                    " bytes does not fit its 32-bit length");
    }
    plat::ByteWriter writer;
    writer.reserve(8 + manifestText.size() + payloadArea.size());
    writer.writeText(kMagic);
    writer.write<uint32_t>(static_cast<uint32_t>(manifestText.size()));
    writer.writeBytes(bytesOf(manifestText));
    writer.writeBytes(payloadArea);
    packed.bytes = std::move(writer).take();
}

// Writes `packed` atomically as `archiveName` of `folder`, reads it back from there to verify every entry
// and times one GPU-direct read of it when a device is given.
KivDVPakStreamReceiptV1085 writeArchive(const PackedArchive& packed, const plat::OpenFolder& folder,
                                        const std::filesystem::path& archiveName, KivDVPakGPUStreamDevice* device) {
    // The bytes go to a pending file and take the archive's name only at the commit. If writing
    // throws, the commit is not reached and an archive already there is not replaced.
    const auto pending = folder.pendingFile(archiveName);
    plat::filesteps::writeAll(pending->descriptor(), packed.bytes, pending->path());
    pending->commit(plat::PendingFile::Placement::replaceExisting);

    // Read back from the folder it was written into; a file grown since is not the one written.
    const auto written = folder.readFile(archiveName, packed.bytes.size());
    // An archive with no entries counts as unverified, since the loop below would have nothing to
    // disprove it.
    bool verified = written && !packed.manifest.entries.empty();
    for (const auto& entry : packed.manifest.entries) {
        if (!verified) break;
        // Looks entries up by name, so two entries that share a name but differ in content leave
        // `verified` false: the second is compared with the first one's bytes.
        const auto back = extractEntryData(entry.name, *written, static_cast<uint64_t>(entry.uncompressedBytes));
        // extractEntryData has checked the hash against the manifest in the file. This compares
        // with the manifest in memory, so a different but consistent archive under the same name
        // also fails.
        verified = back && static_cast<int64_t>(back->size()) == entry.uncompressedBytes && sha256Hex(*back) == entry.sha256Hex;
    }

    std::optional<KivDVPakGPUStreamDevice::Read> read;
    if (device != nullptr) read = streamWrittenFile(*device, folder, archiveName, packed.bytes.size());

    // A failed verification does not throw and the file stays in place; the receipt's flag is how
    // the caller learns of it.
    return makeStreamReceipt((folder.shownAs() / archiveName).string(), static_cast<int64_t>(packed.manifest.entries.size()),
                             packed.totalRawBytes, static_cast<int64_t>(packed.bytes.size()), verified, read);
}

}  // namespace

// Rethrows with this archive's domain and code but keeps the original message, so callers have one
// domain to test for.
plat::OpenFolder createArchiveFolder(const std::filesystem::path& archiveURL) {
    try {
        return plat::OpenFolder::made(archiveURL.parent_path());
    } catch (const plat::DomainError& e) {
        throw plat::DomainError(kErrorDomain, folderNotCreated, e.message());
    }
}

// `opened` has to stay alive until the read returns, because the /proc path stops naming the file
// once the descriptor is closed. A file that cannot be opened gives nullopt, which the receipt
// treats as no read.
std::optional<KivDVPakGPUStreamDevice::Read> streamWrittenFile(KivDVPakGPUStreamDevice& device, const plat::OpenFolder& folder,
                                                               const std::filesystem::path& file, uint64_t length) {
    const plat::UniqueFd opened = folder.openFile(file);
    if (!opened) return std::nullopt;
    // The name of the open descriptor itself: the device's own open reaches this file and no other.
    return device.streamWholeFile("/proc/self/fd/" + std::to_string(opened.get()), length);
}

// Has two kinds of failure: it throws when the header or manifest cannot be read, and returns
// false when the manifest is readable but the count, a range, a size or a hash does not match.
bool verifyHeroKitArchive(std::span<const uint8_t> archive, size_t packedCount) {
    plat::ByteReader reader(archive);
    if (!reader.skip(4)) throw plat::DomainError(kErrorDomain, archiveNotReadable, "archive ends before its manifest length");
    const auto manifestLength = reader.read<uint32_t>();
    if (!manifestLength) throw plat::DomainError(kErrorDomain, archiveNotReadable, "archive ends before its manifest length");
    const auto manifestBytes = reader.bytes(*manifestLength);
    const auto manifest = manifestBytes ? decodeManifest(*manifestBytes) : std::nullopt;
    if (!manifest) throw plat::DomainError(kErrorDomain, manifestNotReadable, "the written archive's manifest cannot be read");

    // Zero is refused even if the manifest is empty too, so an archive of nothing does not pass.
    if (packedCount == 0 || manifest->entries.size() != packedCount) return false;
    const uint64_t payloadArea = 8 + uint64_t(*manifestLength);
    // Cannot wrap, because the manifest bytes were read from this same archive just above.
    const uint64_t available = archive.size() - payloadArea;
    for (const auto& entry : manifest->entries) {
        // The file may have changed since it was written: a range outside it fails the check.
        if (entry.payloadOffset < 0 || entry.compressedBytes < 0 || uint64_t(entry.payloadOffset) > available ||
            uint64_t(entry.compressedBytes) > available - uint64_t(entry.payloadOffset)) {
            return false;
        }
        const auto payload = archive.subspan(static_cast<size_t>(payloadArea + uint64_t(entry.payloadOffset)),
                                             static_cast<size_t>(entry.compressedBytes));
        const auto bytes = decompressLZFSE(payload, entry.uncompressedBytes);
        if (!bytes || sha256Hex(*bytes) != entry.sha256Hex) return false;
    }
    return true;
}

// Splits the path into its folder, created if needed, and its file name, then hands over to the
// overload below.
KivDVPakStreamReceiptV1085 packFilesToDVPak(const std::vector<std::filesystem::path>& fileURLs,
                                            const std::filesystem::path& archiveURL,
                                            KivDVPakGPUStreamDevice* device) {
    return packFilesToDVPak(fileURLs, createArchiveFolder(archiveURL), archiveURL.filename(), device);
}

// Entries are named by the last path component alone, so a/x.dvmesh and b/x.dvmesh both become
// "x.dvmesh". Files that cannot be packed are left out, so compare the receipt's entryCount with
// the number of files passed in.
KivDVPakStreamReceiptV1085 packFilesToDVPak(const std::vector<std::filesystem::path>& fileURLs, const plat::OpenFolder& folder,
                                            const std::filesystem::path& archiveName, KivDVPakGPUStreamDevice* device) {
    std::vector<std::pair<std::string, std::filesystem::path>> namedFiles;
    namedFiles.reserve(fileURLs.size());
    for (const auto& url : fileURLs) namedFiles.emplace_back(url.filename().string(), url);
    return writeArchive(assembleArchive(namedFiles, kManifestVersion), folder, archiveName, device);
}

// Packs bytes already in memory and records each source's `file` in its entry. The first source
// that is refused throws before writeArchive is reached, so an earlier archive of that name stays
// as it was.
KivDVPakStreamReceiptV1085 packSourcesToDVPak(const std::vector<PackSource>& sources, const plat::OpenFolder& folder,
                                              const std::filesystem::path& archiveName, KivDVPakGPUStreamDevice* device) {
    PackedArchive packed;
    packed.manifest = KivDVPakManifestV1085{std::string(kMagic), kManifestVersion, "LZFSE", {}};
    std::vector<uint8_t> payloadArea;
    for (const auto& source : sources) {
        // An archive short of one of its files would stand for all of them: nothing is written instead.
        if (!addEntry(packed, payloadArea, source.name, source.bytes, source.file)) {
            throw plat::DomainError(kErrorDomain, sourceNotPackable,
                                    "\"" + source.name + "\" cannot be packed (" +
                                        (source.bytes.empty() ? "it is empty" : "not a plain name, or it does not compress") + ")");
        }
    }
    finishArchive(packed, payloadArea);
    return writeArchive(packed, folder, archiveName, device);
}

}  // namespace KivDVPakBinaryArchiveStreamerV1085
