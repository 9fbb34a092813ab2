// How a movie the video writer left reads, from its boxes, by a walk of our own: the file's top-level boxes
// in the order the writer puts them (a fragmented recording: ftyp, moov, then moof and mdat pairs, mfra at
// a finished one's end; a movie written whole: ftyp, free, mdat, moov), each box of the movie and fragment
// headers checked for its place, type and size, the tracks read from the movie header (their ids, which is
// video, their default sample sizes and durations, how long a picture unit's length is) and each
// fragment's samples placed from its runs' offsets and sizes. A fragment is as written only as the writer
// writes it: numbered one after the one before, each track's decode time where its last fragment ended,
// its runs one after another from the first byte of the mdat that follows, which is exactly as large as
// they are, each picture sample filled exactly by its length-prefixed units and each sound frame ending in
// a byte not zero (so zeros written in place are told). Only the last box of each level may run past the
// file's end: that is where a kill cut it. Zeros that end the file end it too where they begin, wherever
// that is (a power cut leaves the blocks it did not write as zeros), but inside a fragment's samples: one
// whose first sample byte comes before them is all in the file and is read as it is. The file is read in
// blocks, each box, sample entry and picture unit once, so the work is linear in the file's bytes whatever
// they hold.

#include "Platform/Video/VideoProbe.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

namespace plat {
namespace {

// A movie or fragment header larger than this is no writer's (they take kilobytes to a few megabytes): not
// read. A file type box larger than kMaxTypeBox is none either.
constexpr int64_t kMaxHeaderBox = int64_t(16) << 20;
constexpr int64_t kMaxTypeBox = 4096;
// Sample places are summed in 64 bits: each kept below this, so that no sum overflows.
constexpr int64_t kFarPastAnyFile = int64_t(1) << 60;
// A descriptor is read a block at a time, at whole multiples of its size.
constexpr int64_t kBlock = int64_t(1) << 20;
// The zeros that end a file are read back from its end in pieces of this.
constexpr int64_t kZeroPiece = int64_t(64) << 10;
// The writer's picture units each begin with their length in this many bytes.
constexpr int kUnitLengthBytes = 4;

constexpr uint32_t fourCC(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 | uint32_t(uint8_t(t[3]));
}

uint32_t bigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]); }

// The file's bytes where they stand: in memory, or read from a descriptor a block at a time.
class FileBytes {
public:
    explicit FileBytes(int64_t size) : size_(size) {}
    virtual ~FileBytes() = default;
    int64_t size() const { return size_; }
    // The `count` bytes at `offset` (inside the file), valid until the next call; nothing when they cannot be read.
    virtual std::optional<std::span<const uint8_t>> at(int64_t offset, size_t count) = 0;

private:
    int64_t size_;
};

class BytesInMemory final : public FileBytes {
public:
    explicit BytesInMemory(std::span<const uint8_t> bytes) : FileBytes(int64_t(bytes.size())), bytes_(bytes) {}
    std::optional<std::span<const uint8_t>> at(int64_t offset, size_t count) override { return bytes_.subspan(size_t(offset), count); }

private:
    std::span<const uint8_t> bytes_;
};

class BytesOfDescriptor final : public FileBytes {
public:
    BytesOfDescriptor(int fd, int64_t size, bool& readFailed) : FileBytes(size), fd_(fd), readFailed_(readFailed) {}
    std::optional<std::span<const uint8_t>> at(int64_t offset, size_t count) override {
        if (offset >= start_ && offset - start_ + int64_t(count) <= int64_t(held_)) return std::span<const uint8_t>(block_.data() + (offset - start_), count);
        // The block the bytes are in, so that reads forward and back alike take each block once; bytes across
        // a block's end, or more than one (a header, bounded by its caller), are read from their own place.
        int64_t from = offset - offset % kBlock;
        if (offset + int64_t(count) > from + kBlock) from = offset;
        const size_t want = size_t(std::max(offset - from + int64_t(count), std::min(kBlock, size() - from)));
        if (block_.size() < want) block_.resize(want);
        held_ = 0;
        size_t done = 0;
        while (done < want) {
            const ssize_t n = ::pread(fd_, block_.data() + done, want - done, from + int64_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                readFailed_ = true;
                return std::nullopt;
            }
            if (n == 0) break;  // cut meanwhile: read as far as it goes
            done += size_t(n);
        }
        start_ = from;
        held_ = done;
        if (offset - from + int64_t(count) > int64_t(done)) return std::nullopt;
        return std::span<const uint8_t>(block_.data() + (offset - from), count);
    }

private:
    int fd_;
    bool& readFailed_;
    std::vector<uint8_t> block_;
    int64_t start_ = 0;
    size_t held_ = 0;
};

// Big-endian fields of one box's body, every read checked against its end.
class Fields {
public:
    explicit Fields(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool has(size_t n) const { return bytes_.size() - at_ >= n; }
    size_t left() const { return bytes_.size() - at_; }
    std::optional<uint32_t> u32() {
        if (!has(4)) return std::nullopt;
        const uint8_t* p = bytes_.data() + at_;
        at_ += 4;
        return bigEndian32(p);
    }
    std::optional<uint64_t> u64() {
        const auto high = u32();
        const auto low = u32();
        if (!high || !low) return std::nullopt;
        return uint64_t(*high) << 32 | *low;
    }
    bool skip(size_t n) {
        if (!has(n)) return false;
        at_ += n;
        return true;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

// The child boxes of `body` (a container's contents, `cut` when the file ends inside it), each handed to
// `use` with its body and whether the file's end cuts it; false when a box's size does not fit, which ends
// the walk, or `use` says one is not as written, which does not: its siblings are still read. Only the
// last child of a cut container may run past its end.
template <class Use>
bool eachChild(std::span<const uint8_t> body, bool cut, int64_t& steps, const Use& use) {
    bool asWritten = true;
    size_t at = 0;
    while (at < body.size()) {
        if (body.size() - at < 8) return cut && asWritten;  // a header the file's end cuts, or bytes that are no box
        ++steps;
        Fields header(body.subspan(at));
        uint64_t size = *header.u32();
        const uint32_t type = *header.u32();
        size_t headerSize = 8;
        if (size == 1) {
            const auto large = header.u64();
            if (!large) return cut && asWritten;
            size = *large;
            headerSize = 16;
        }
        if (size < headerSize) return false;
        if (size > body.size() - at) {
            if (!cut) return false;
            return use(type, body.subspan(at + headerSize), true) && asWritten;
        }
        asWritten = use(type, body.subspan(at + headerSize, size_t(size) - headerSize), false) && asWritten;
        at += size_t(size);
    }
    return asWritten;
}

struct Track {
    bool known = false;  // a trak names it
    bool video = false;
    std::optional<uint32_t> defaultSampleSize;      // the movie's defaults for its fragments (trex)
    std::optional<uint32_t> defaultSampleDuration;
    bool unitsAsWritten = false;  // its pictures' description says units prefixed by lengths of the writer's
    uint64_t samples = 0;         // a movie written whole: its sample table's count
};

// What the movie header says, and whether it is as the writer makes it.
struct Movie {
    std::map<uint32_t, Track> tracks;
    bool fragmented = false;  // it has a movie extends box
    bool asWritten = true;
    // A movie written whole: its chunks' first and last offsets, its samples' bytes summed.
    uint64_t firstChunk = UINT64_MAX, lastChunk = 0, sampleBytes = 0;
};

// The types a container holds, each at most once unless `repeats`, and those it must hold (when whole).
struct Allowed {
    uint32_t type;
    bool required;
    bool repeats;
};

// Checks the children of a container against `allowed`: each one's type known, none repeated that may
// not be, the required ones there when the container is whole. `each` reads a child and says whether it
// is as written.
template <class Each>
bool readContainer(std::span<const uint8_t> body, bool cut, int64_t& steps, std::initializer_list<Allowed> allowed, const Each& each) {
    // How many of each allowed type were met, by its place in `allowed`: no container allows more.
    std::array<uint32_t, 12> seen{};
    assert(allowed.size() <= seen.size());
    const bool fits = eachChild(body, cut, steps, [&](uint32_t type, std::span<const uint8_t> child, bool childCut) {
        const auto rule = std::find_if(allowed.begin(), allowed.end(), [&](const Allowed& a) { return a.type == type; });
        if (rule == allowed.end()) return false;
        if (++seen[size_t(rule - allowed.begin())] > 1 && !rule->repeats) return false;
        return each(type, child, childCut);
    });
    if (!fits) return false;
    if (cut) return true;
    for (size_t i = 0; i < allowed.size(); ++i) {
        if (allowed.begin()[i].required && seen[i] == 0) return false;
    }
    return true;
}

// A full box's version (its first byte).
std::optional<uint8_t> versionOf(std::span<const uint8_t> body) {
    if (body.empty()) return std::nullopt;
    return body[0];
}

// A table of `count` entries of `entryBytes` each after `headerBytes` (version and flags included) fills
// the box exactly.
bool tableFits(std::span<const uint8_t> body, size_t headerBytes, size_t countAt, size_t entryBytes) {
    Fields f(body);
    if (!f.skip(countAt)) return false;
    const auto count = f.u32();
    if (!count || body.size() < headerBytes) return false;
    return (body.size() - headerBytes) % entryBytes == 0 && (body.size() - headerBytes) / entryBytes == *count;
}

// The sample entries of a sample description, or the references of a data reference: a count after version
// and flags, and that many boxes of `types`, filling the box, each handed to `each` (its type, its body,
// whether the file's end cuts it).
template <class Each>
bool readEntries(std::span<const uint8_t> body, bool cut, int64_t& steps, std::initializer_list<uint32_t> types, const Each& each) {
    Fields f(body);
    const auto count = f.skip(4) ? f.u32() : std::nullopt;
    if (!count) return cut;
    uint32_t entries = 0;
    const bool fits = eachChild(body.subspan(8), cut, steps, [&](uint32_t type, std::span<const uint8_t> entry, bool entryCut) {
        ++entries;
        if (std::find(types.begin(), types.end(), type) == types.end()) return false;
        each(type, entry, entryCut);
        return true;
    });
    return fits && (cut ? entries <= *count : entries == *count);
}

bool readEntries(std::span<const uint8_t> body, bool cut, int64_t& steps, std::initializer_list<uint32_t> types) {
    return readEntries(body, cut, steps, types, [](uint32_t, std::span<const uint8_t>, bool) {});
}

// Whether a picture's sample entry (whole) describes units each prefixed by its length in the writer's
// bytes: its configuration box, after the 78 bytes of a visual entry, says so.
bool unitsAsWritten(std::span<const uint8_t> entry, int64_t& steps) {
    constexpr size_t kVisualEntryBytes = 78;
    if (entry.size() < kVisualEntryBytes) return false;
    bool said = false;
    const bool fits = eachChild(entry.subspan(kVisualEntryBytes), false, steps, [&](uint32_t type, std::span<const uint8_t> box, bool) {
        if (type == fourCC("avcC") && box.size() >= 5) said = (box[4] & 0x3) + 1 == kUnitLengthBytes;
        return true;
    });
    return fits && said;
}

// A leaf box of a movie header: whether its size is the one its version and counts give. A cut one is
// taken as it is.
bool leafAsWritten(uint32_t type, std::span<const uint8_t> body, bool cut) {
    if (cut) return true;
    const auto version = versionOf(body);
    if (!version) return false;
    const bool wide = *version == 1;
    if (type == fourCC("mvhd")) return body.size() == (wide ? 112u : 100u);
    if (type == fourCC("tkhd")) return body.size() == (wide ? 96u : 84u);
    if (type == fourCC("mdhd")) return body.size() == (wide ? 36u : 24u);
    if (type == fourCC("mehd")) return body.size() == (wide ? 12u : 8u);
    if (type == fourCC("hdlr")) return body.size() >= 24;
    if (type == fourCC("vmhd")) return body.size() == 12;
    if (type == fourCC("smhd")) return body.size() == 8;
    if (type == fourCC("trex")) return body.size() == 24;
    if (type == fourCC("url ")) return body.size() >= 4;
    if (type == fourCC("elst")) return tableFits(body, 8, 4, wide ? 20 : 12);
    if (type == fourCC("stts") || type == fourCC("ctts")) return tableFits(body, 8, 4, 8);
    if (type == fourCC("stsc")) return tableFits(body, 8, 4, 12);
    if (type == fourCC("stco") || type == fourCC("stss")) return tableFits(body, 8, 4, 4);
    if (type == fourCC("co64")) return tableFits(body, 8, 4, 8);
    if (type == fourCC("stsz")) {
        Fields f(body);
        const auto size = f.skip(4) ? f.u32() : std::nullopt;
        const auto count = size ? f.u32() : std::nullopt;
        if (!count) return false;
        return *size != 0 ? body.size() == 12 : (body.size() - 12) % 4 == 0 && (body.size() - 12) / 4 == *count;
    }
    return true;  // kept whole as a box of its size (user data, sample groups)
}

// The sample table of a movie written whole: where its chunks are, how many bytes its samples take.
void readSampleTable(uint32_t type, std::span<const uint8_t> body, Movie& movie, Track& track, int64_t& steps) {
    Fields f(body);
    if (type == fourCC("stsz")) {
        const auto size = f.skip(4) ? f.u32() : std::nullopt;
        const auto count = size ? f.u32() : std::nullopt;
        if (!count) return;
        track.samples += *count;
        if (*size != 0) {
            movie.sampleBytes += uint64_t(*size) * *count;
            return;
        }
        for (uint32_t i = 0; i < *count; ++i) {
            ++steps;
            const auto entry = f.u32();
            if (!entry) return;
            movie.sampleBytes += *entry;  // 2^32 entries of 2^32 - 1 bytes at most: within 64 bits
        }
    } else if (type == fourCC("stco") || type == fourCC("co64")) {
        const auto count = f.skip(4) ? f.u32() : std::nullopt;
        for (uint32_t i = 0; count && i < *count; ++i) {
            ++steps;
            const std::optional<uint64_t> offset = type == fourCC("co64") ? f.u64() : std::optional<uint64_t>(f.u32());
            if (!offset) return;
            movie.firstChunk = std::min(movie.firstChunk, uint64_t(*offset));
            movie.lastChunk = std::max(movie.lastChunk, uint64_t(*offset));
        }
    }
}

// A track of the movie header (its body): its id, its handler, its boxes checked.
bool readTrak(std::span<const uint8_t> trak, bool cut, Movie& movie, int64_t& steps) {
    std::optional<uint32_t> id;
    bool video = false;
    Track table;  // what its sample table says, added once its id is known
    const bool asWritten = readContainer(trak, cut, steps, {{fourCC("tkhd"), true, false}, {fourCC("edts"), false, false}, {fourCC("mdia"), true, false}, {fourCC("udta"), false, false}},
                                         [&](uint32_t type, std::span<const uint8_t> child, bool childCut) {
        if (type == fourCC("tkhd")) {
            Fields f(child);
            const auto versionAndFlags = f.u32();
            if (versionAndFlags && f.skip((*versionAndFlags >> 24) == 1 ? 16 : 8)) id = f.u32();
            return leafAsWritten(type, child, childCut) && (childCut || (id && *id != 0));
        }
        if (type == fourCC("edts")) {
            return readContainer(child, childCut, steps, {{fourCC("elst"), true, false}},
                                 [](uint32_t t, std::span<const uint8_t> b, bool c) { return leafAsWritten(t, b, c); });
        }
        if (type == fourCC("udta")) return true;
        return readContainer(child, childCut, steps, {{fourCC("mdhd"), true, false}, {fourCC("hdlr"), true, false}, {fourCC("minf"), true, false}},
                             [&](uint32_t mediaType, std::span<const uint8_t> media, bool mediaCut) {
            if (mediaType == fourCC("hdlr")) {
                Fields f(media);
                // No handler read is none of the two.
                const uint32_t handler = f.skip(8) ? f.u32().value_or(0) : 0;
                video = handler == fourCC("vide");
                return leafAsWritten(mediaType, media, mediaCut) && (mediaCut || handler == fourCC("vide") || handler == fourCC("soun"));
            }
            if (mediaType == fourCC("mdhd")) {
                Fields f(media);
                const auto versionAndFlags = f.u32();
                const auto timescale = versionAndFlags && f.skip((*versionAndFlags >> 24) == 1 ? 16 : 8) ? f.u32() : std::nullopt;
                return leafAsWritten(mediaType, media, mediaCut) && (mediaCut || (timescale && *timescale != 0));
            }
            return readContainer(media, mediaCut, steps,
                                 {{fourCC("vmhd"), false, false}, {fourCC("smhd"), false, false}, {fourCC("dinf"), true, false}, {fourCC("stbl"), true, false}},
                                 [&](uint32_t infoType, std::span<const uint8_t> info, bool infoCut) {
                if (infoType == fourCC("dinf")) {
                    return readContainer(info, infoCut, steps, {{fourCC("dref"), true, false}},
                                         [&](uint32_t, std::span<const uint8_t> dref, bool drefCut) {
                        return readEntries(dref, drefCut, steps, {fourCC("url "), fourCC("urn ")});
                    });
                }
                if (infoType != fourCC("stbl")) return leafAsWritten(infoType, info, infoCut);
                bool sizes = false, offsets = false;
                const bool tableRead = readContainer(
                    info, infoCut, steps,
                    {{fourCC("stsd"), true, false}, {fourCC("stts"), true, false}, {fourCC("stsc"), true, false}, {fourCC("stsz"), false, false},
                     {fourCC("stco"), false, false}, {fourCC("co64"), false, false}, {fourCC("ctts"), false, false}, {fourCC("stss"), false, false},
                     {fourCC("sdtp"), false, false}, {fourCC("sgpd"), false, true}, {fourCC("sbgp"), false, true}},
                    [&](uint32_t tableType, std::span<const uint8_t> tableBody, bool tableCut) {
                        if (tableType == fourCC("stsd")) {
                            return readEntries(tableBody, tableCut, steps, {fourCC("avc1"), fourCC("avc3"), fourCC("mp4a")},
                                               [&](uint32_t entryType, std::span<const uint8_t> entry, bool entryCut) {
                                if (entryType != fourCC("mp4a")) table.unitsAsWritten = !entryCut && unitsAsWritten(entry, steps);
                            });
                        }
                        if (!leafAsWritten(tableType, tableBody, tableCut)) return false;
                        sizes = sizes || tableType == fourCC("stsz");
                        offsets = offsets || tableType == fourCC("stco") || tableType == fourCC("co64");
                        if (!tableCut) readSampleTable(tableType, tableBody, movie, table, steps);
                        return true;
                    });
                return tableRead && (infoCut || (sizes && offsets));
            });
        });
    });
    // A track whose header cannot be read has no id its fragments could name.
    if (id) {
        Track& track = movie.tracks[*id];
        track.known = true;
        track.video = track.video || video;
        track.samples += table.samples;
        track.unitsAsWritten = table.unitsAsWritten;
    }
    return asWritten;
}

// The movie header (its body, `cut` when the file ends inside it).
Movie readMovie(std::span<const uint8_t> moov, bool cut, int64_t& steps) {
    Movie movie;
    movie.asWritten = readContainer(moov, cut, steps,
                                    {{fourCC("mvhd"), true, false}, {fourCC("iods"), false, false}, {fourCC("trak"), true, true},
                                     {fourCC("mvex"), false, false}, {fourCC("udta"), false, false}},
                                    [&](uint32_t type, std::span<const uint8_t> body, bool bodyCut) {
        if (type == fourCC("trak")) return readTrak(body, bodyCut, movie, steps);
        if (type != fourCC("mvex")) return leafAsWritten(type, body, bodyCut);
        movie.fragmented = true;
        return readContainer(body, bodyCut, steps, {{fourCC("mehd"), false, false}, {fourCC("trex"), true, true}},
                             [&](uint32_t childType, std::span<const uint8_t> child, bool childCut) {
            if (childType != fourCC("trex")) return leafAsWritten(childType, child, childCut);
            Fields f(child);
            const auto id = f.skip(4) ? f.u32() : std::nullopt;
            const auto duration = id && f.skip(4) ? f.u32() : std::nullopt;
            const auto size = duration ? f.u32() : std::nullopt;
            if (size) {
                movie.tracks[*id].defaultSampleDuration = *duration;
                movie.tracks[*id].defaultSampleSize = *size;
            }
            return leafAsWritten(childType, child, childCut);
        });
    });
    // Every track a fragment may name is one a trak has.
    if (!cut) {
        for (const auto& [id, track] : movie.tracks) movie.asWritten = movie.asWritten && track.known;
    }
    return movie;
}

// What the fragments read so far say the next must be: the writer numbers them one by one from 1, and
// each track's decode time starts where its samples in the fragment before ended.
struct Sequence {
    uint32_t number = 1;
    std::map<uint32_t, uint64_t> decodeTimes;
};

// A run of samples: where it starts, how many, and each one's size, from its entry in the fragment
// header or one size for all.
struct SampleRun {
    int64_t start = 0;
    uint32_t count = 0;
    bool video = false;
    std::span<const uint8_t> entries;  // `stride` bytes each, checked to hold `count`
    size_t stride = 0;
    std::optional<size_t> sizeAt;  // where in its entry a sample's size is; none: `size` for every sample
    uint32_t size = 0;

    uint32_t sizeOf(uint32_t sample) const { return sizeAt ? bigEndian32(entries.data() + size_t(sample) * stride + *sizeAt) : size; }
};

// What one fragment's samples span (its runs lie one after another), and whether any is a video frame.
struct FragmentSamples {
    int64_t start = INT64_MAX;
    int64_t end = 0;
    bool video = false;
    std::vector<SampleRun> runs;
};

// A fragment header's number (mfhd): the one the writer gives the fragment after those read.
bool numberedAsWritten(std::span<const uint8_t> body, const Sequence& sequence) {
    Fields f(body);
    const auto number = f.skip(4) ? f.u32() : std::nullopt;
    return body.size() == 8 && number == sequence.number;
}

// A track fragment's header (tfhd): its track, where its runs' offsets count from, and its samples'
// defaults (the movie's for its track where it gives none).
struct TrackFragmentHeader {
    uint32_t trackId = 0;
    const Track* track = nullptr;
    int64_t base = 0;
    std::optional<uint32_t> defaultDuration, defaultSize;
};

// `moofStart` is where its fragment header begins, `previousEnd` where the data of the track fragment
// before it ends (the header's start for the first): the base of one that names none.
std::optional<TrackFragmentHeader> readTrackFragmentHeader(std::span<const uint8_t> body, const std::map<uint32_t, Track>& tracks, int64_t moofStart,
                                                           int64_t previousEnd, int64_t fileSize) {
    Fields f(body);
    const auto flags = f.u32();
    const auto trackId = flags ? f.u32() : std::nullopt;
    if (!trackId) return std::nullopt;
    const auto track = tracks.find(*trackId);
    if (track == tracks.end()) return std::nullopt;  // a track the movie has not
    TrackFragmentHeader header{*trackId, &track->second, previousEnd, track->second.defaultSampleDuration, track->second.defaultSampleSize};
    if (*flags & 0x1) {
        const auto offset = f.u64();
        if (!offset || *offset > uint64_t(fileSize)) return std::nullopt;
        header.base = int64_t(*offset);
    } else if (*flags & 0x20000) {
        header.base = moofStart;  // default-base-is-moof
    }
    if ((*flags & 0x2) && !f.skip(4)) return std::nullopt;
    if (*flags & 0x8) {
        header.defaultDuration = f.u32();
        if (!header.defaultDuration) return std::nullopt;
    }
    if (*flags & 0x10) {
        header.defaultSize = f.u32();
        if (!header.defaultSize) return std::nullopt;
    }
    if ((*flags & 0x20) && !f.skip(4)) return std::nullopt;
    if (f.left() != 0) return std::nullopt;
    return header;
}

// A track fragment's decode time (tfdt): where its samples begin on its track's clock.
std::optional<uint64_t> readDecodeTime(std::span<const uint8_t> body) {
    Fields f(body);
    const auto versionAndFlags = f.u32();
    if (!versionAndFlags || (*versionAndFlags >> 24) > 1) return std::nullopt;
    const std::optional<uint64_t> time = (*versionAndFlags >> 24) == 1 ? f.u64() : std::optional<uint64_t>(f.u32());
    if (!time || f.left() != 0) return std::nullopt;
    return time;
}

// A track run (trun): its samples, and the bytes and ticks they take.
struct TrackRun {
    SampleRun samples;
    int64_t bytes = 0;
    uint64_t duration = 0;
};

// A run of the track fragment `header`; `follows` is where one that gives no offset of its own begins.
std::optional<TrackRun> readTrackRun(std::span<const uint8_t> body, const TrackFragmentHeader& header, int64_t follows, int64_t& steps) {
    Fields f(body);
    const auto flags = f.u32();
    const auto count = flags ? f.u32() : std::nullopt;
    if (!count) return std::nullopt;
    TrackRun run;
    SampleRun& samples = run.samples;
    samples.start = follows;
    samples.count = *count;
    samples.video = header.track->video;
    if (*flags & 0x1) {
        const auto offset = f.u32();
        if (!offset) return std::nullopt;
        samples.start = header.base + int64_t(int32_t(*offset));
    }
    if ((*flags & 0x4) && !f.skip(4)) return std::nullopt;
    // Each entry holds those of its sample's duration, size, flags and time offset that the run's flags
    // name, in that order; every entry the run claims must be in its box, and fill it, before any is read.
    const bool durations = *flags & 0x100, sizes = *flags & 0x200;
    samples.stride = 4 * size_t(int(durations) + int(sizes) + int((*flags & 0x400) != 0) + int((*flags & 0x800) != 0));
    if (samples.stride == 0 ? f.left() != 0 : f.left() % samples.stride != 0 || f.left() / samples.stride != *count) return std::nullopt;
    samples.entries = body.subspan(body.size() - f.left());
    if (sizes) {
        samples.sizeAt = durations ? 4 : 0;
    } else if (header.defaultSize) {
        samples.size = *header.defaultSize;
    } else if (*count > 0) {
        return std::nullopt;  // no size known for its samples
    }
    if (!durations && !header.defaultDuration && *count > 0) return std::nullopt;  // nor duration
    if (durations || sizes) {
        // At most 2^22 entries in a header of 16 MiB, of 2^32 - 1 each: the sums fit.
        for (uint32_t i = 0; i < *count; ++i) {
            ++steps;
            run.duration += durations ? bigEndian32(samples.entries.data() + size_t(i) * samples.stride) : *header.defaultDuration;
            run.bytes += samples.sizeOf(i);
        }
    } else if (*count > 0) {
        // Two 32-bit factors: the products fit 64 unsigned bits.
        if (uint64_t(samples.size) * *count > uint64_t(kFarPastAnyFile)) return std::nullopt;
        if (uint64_t(*header.defaultDuration) * *count > uint64_t(kFarPastAnyFile)) return std::nullopt;
        run.bytes = int64_t(uint64_t(samples.size) * *count);
        run.duration = uint64_t(*header.defaultDuration) * *count;
    }
    // Past the file's end is where a kill cut the fragment short; before its start, no place.
    if (samples.start < 0 || samples.start > kFarPastAnyFile || run.bytes > kFarPastAnyFile || run.duration > uint64_t(kFarPastAnyFile)) return std::nullopt;
    return run;
}

// A fragment header as its track fragments are read: where it is, the movie's tracks, and what the track
// fragments so far said.
struct FragmentReading {
    int64_t moofStart = 0, fileSize = 0;
    const std::map<uint32_t, Track>& tracks;
    Sequence& sequence;
    int64_t& steps;
    int64_t trafDataEnd = 0;  // where the track fragment before's data ends
    int64_t runsEnd = -1;     // where the runs so far end: the next starts there
    FragmentSamples samples;
};

// A run of samples kept, where the writer puts it: right after the run before.
bool addRun(const SampleRun& run, int64_t end, FragmentReading& reading) {
    if (reading.runsEnd >= 0 && run.start != reading.runsEnd) return false;
    reading.runsEnd = end;
    FragmentSamples& samples = reading.samples;
    samples.start = std::min(samples.start, run.start);
    samples.end = std::max(samples.end, end);
    samples.video = samples.video || run.video;
    samples.runs.push_back(run);
    return true;
}

// A track fragment (traf): its header, its decode time, then its runs, each kept in `reading`; its
// track's decode time checked against the fragments before and moved past its samples.
bool readTrackFragment(std::span<const uint8_t> traf, FragmentReading& reading) {
    std::optional<TrackFragmentHeader> header;
    std::optional<uint64_t> decodeTime;
    uint64_t duration = 0;  // its runs' durations summed, each at most 2^60
    int64_t next = -1;      // where a run without its own offset begins: after the one before
    const bool read = readContainer(traf, false, reading.steps,
                                    {{fourCC("tfhd"), true, false}, {fourCC("tfdt"), false, false}, {fourCC("trun"), false, true},
                                     {fourCC("sdtp"), false, false}, {fourCC("sbgp"), false, true}, {fourCC("sgpd"), false, true}},
                                    [&](uint32_t type, std::span<const uint8_t> body, bool) {
        if (type == fourCC("tfhd")) {
            header = readTrackFragmentHeader(body, reading.tracks, reading.moofStart, reading.trafDataEnd, reading.fileSize);
            return header.has_value();
        }
        if (type == fourCC("tfdt")) {
            if (!header) return false;
            decodeTime = readDecodeTime(body);
            return decodeTime.has_value();
        }
        if (type != fourCC("trun")) return true;
        // A run before its track's header or its decode time is none the writer wrote.
        if (!header || !decodeTime) return false;
        const auto run = readTrackRun(body, *header, next < 0 ? header->base : next, reading.steps);
        if (!run) return false;
        duration += run->duration;
        next = run->samples.start + run->bytes;
        if (duration > uint64_t(kFarPastAnyFile)) return false;
        if (run->samples.count == 0) return true;
        // Picture units no description says how to read are none the writer wrote.
        if (run->samples.video && !header->track->unitsAsWritten) return false;
        return addRun(run->samples, next, reading);
    });
    if (!read || !header || !decodeTime) return false;
    // Each track's samples begin where its last fragment's ended.
    const auto known = reading.sequence.decodeTimes.find(header->trackId);
    if (known != reading.sequence.decodeTimes.end() && known->second != *decodeTime) return false;
    if (*decodeTime > uint64_t(kFarPastAnyFile)) return false;
    reading.sequence.decodeTimes[header->trackId] = *decodeTime + duration;
    if (next >= 0) reading.trafDataEnd = next;
    return true;
}

// The samples of the fragment header `moof` (its body, whole, kept while the result is used) that starts at
// `moofStart` in a file of `fileSize` bytes, the fragment after `sequence` (which it advances): nothing when
// it is not as the writer writes it. Samples may lie past the file's end: the mdat that follows says
// whether a kill cut them.
std::optional<FragmentSamples> readFragment(std::span<const uint8_t> moof, int64_t moofStart, int64_t fileSize,
                                            const std::map<uint32_t, Track>& tracks, Sequence& sequence, int64_t& steps) {
    FragmentReading reading{moofStart, fileSize, tracks, sequence, steps, moofStart, -1, {}};
    const bool read = readContainer(moof, false, steps, {{fourCC("mfhd"), true, false}, {fourCC("traf"), true, true}},
                                    [&](uint32_t type, std::span<const uint8_t> body, bool) {
        return type == fourCC("mfhd") ? numberedAsWritten(body, sequence) : readTrackFragment(body, reading);
    });
    if (!read) return std::nullopt;
    ++sequence.number;
    return std::move(reading.samples);
}

// Whether the `size` bytes at `at` are filled exactly by picture units, each its length then that many
// bytes: never empty, its first bit clear and its type named. Zeros written in place read as an empty one.
bool unitsFill(FileBytes& bytes, int64_t at, int64_t size, int64_t& steps) {
    const int64_t end = at + size;
    if (size <= 0) return false;
    while (at < end) {
        ++steps;
        if (end - at <= kUnitLengthBytes) return false;
        const auto head = bytes.at(at, kUnitLengthBytes + 1);
        if (!head) return false;
        uint64_t length = 0;
        for (int i = 0; i < kUnitLengthBytes; ++i) length = length << 8 | (*head)[size_t(i)];
        const uint8_t first = (*head)[kUnitLengthBytes];
        if (length == 0 || length > uint64_t(end - at - kUnitLengthBytes) || (first & 0x80) != 0 || (first & 0x1f) == 0) return false;
        at += kUnitLengthBytes + int64_t(length);
    }
    return true;
}

// Whether the `size` bytes at `at` end as a sound frame does: in a byte not zero (a frame ends with the
// bits that say so).
bool endsAsASoundFrame(FileBytes& bytes, int64_t at, int64_t size) {
    const auto last = size > 0 ? bytes.at(at + size - 1, 1) : std::nullopt;
    return last && (*last)[0] != 0;
}

// Whether every sample of a fragment (its runs, checked to lie in the file one after another) holds what
// the writer writes there (each picture filled by its units, each sound frame ending as one does), so that
// zeros in place of either are told. A picture holds a unit of five bytes at the least, a sound frame a
// byte: no more samples are read than the runs have bytes.
bool samplesFilled(FileBytes& bytes, const FragmentSamples& samples, int64_t& steps) {
    for (const SampleRun& run : samples.runs) {
        int64_t at = run.start;
        for (uint32_t i = 0; i < run.count; ++i) {
            const int64_t size = run.sizeOf(i);
            if (!(run.video ? unitsFill(bytes, at, size, steps) : endsAsASoundFrame(bytes, at, size))) return false;
            at += size;
        }
    }
    return true;
}

// One top-level box: its type and place; `cut` when it runs past the file's end (`end` is then the file's).
struct TopBox {
    uint32_t type = 0;
    int64_t start = 0, bodyStart = 0, end = 0;
    uint64_t claimed = 0;  // its size as its header says
    bool toEnd = false;    // its header's size is 0: to the file's end
    bool cut = false;
};

// The top-level box at `at` of a file whose data ends at `fileSize`; nothing when the file ends inside its
// header.
std::optional<TopBox> topBoxAt(int64_t at, int64_t fileSize, FileBytes& bytes, bool& readable) {
    readable = true;
    if (fileSize - at < 8) return std::nullopt;
    const auto header = bytes.at(at, fileSize - at < 16 ? 8 : 16);
    if (!header) return std::nullopt;
    Fields f(*header);
    TopBox box;
    box.start = at;
    uint64_t size = *f.u32();
    box.type = *f.u32();
    int64_t headerSize = 8;
    if (size == 1) {
        const auto large = f.u64();
        if (!large) return std::nullopt;
        size = *large;
        headerSize = 16;
    } else if (size == 0) {
        size = uint64_t(fileSize - at);
        box.toEnd = true;
    }
    if (size < uint64_t(headerSize)) {
        readable = false;
        return std::nullopt;
    }
    box.claimed = size;
    box.bodyStart = at + headerSize;
    box.cut = size > uint64_t(fileSize - at);
    box.end = box.cut ? fileSize : at + int64_t(size);
    return box;
}

// Where the zeros that end the file begin (its size when it ends in none), read back from its end.
int64_t trailingZerosFrom(FileBytes& bytes) {
    for (int64_t end = bytes.size(); end > 0;) {
        const int64_t from = (end - 1) - (end - 1) % kZeroPiece;
        const auto piece = bytes.at(from, size_t(end - from));
        if (!piece) return end;  // not read: not taken for zeros
        const auto last = std::find_if(piece->rbegin(), piece->rend(), [](uint8_t b) { return b != 0; });
        if (last != piece->rend()) return from + (piece->rend() - last);
        end = from;
    }
    return 0;
}

// The walk over the file's top-level boxes. A movie header not as written is said and the walk goes on, so
// that what its fragments hold is still told; any other box not as written, or out of its place, ends it.
FragmentWalk walk(FileBytes& bytes) {
    const int64_t fileSize = bytes.size();
    FragmentWalk result;
    // Zeros that end the file (blocks a power cut left unwritten, or any other damage) hold nothing that
    // plays, wherever they begin: a header they run into is read as far as its bytes go, as one a kill
    // cuts, and a fragment none of whose samples comes before them holds nothing. A fragment whose
    // samples begin before them is all in the file, its samples partly zeros: that is damage, not an end.
    const int64_t zerosFrom = trailingZerosFrom(bytes);
    result.steps += (fileSize - zerosFrom) / 4096;
    bool damaged = false, media = false;
    int64_t damagedFrom = -1;  // where the first box not as written begins
    std::optional<Movie> movie;
    int64_t whole = 0;
    bool framed = false;
    std::vector<uint8_t> body, fragmentHeader;
    // A box's body read into `into`, bounded: false when it is too large or cannot be read.
    const auto load = [&](const TopBox& box, std::vector<uint8_t>& into) {
        const int64_t size = box.end - box.bodyStart;
        if (size > kMaxHeaderBox) return false;
        const auto read = bytes.at(box.bodyStart, size_t(size));
        if (!read) return false;
        into.assign(read->begin(), read->end());
        return true;
    };
    enum class Next { type, header, fragments, fragmentData, wholeHeader, end };
    Next next = Next::type;
    Sequence sequence;
    std::optional<FragmentSamples> pending;  // a fragment header read, its data still to come
    std::optional<TopBox> data;              // a movie written whole: its media data
    for (int64_t at = 0; at < zerosFrom;) {
        ++result.steps;
        bool readable = true;
        const auto found = zerosFrom - at >= 8 ? topBoxAt(at, fileSize, bytes, readable) : std::nullopt;
        if (!found || found->bodyStart > zerosFrom) {
            damaged = damaged || !readable;
            if (damaged && damagedFrom < 0) damagedFrom = at;
            break;  // the file's end, or its zeros, cut a header
        }
        TopBox box = *found;
        if (box.type != fourCC("mdat") && box.end > zerosFrom) {
            box.end = zerosFrom;
            box.cut = true;
        }
        const uint32_t type = box.type;
        bool stop = false;
        if (next == Next::type && type == fourCC("ftyp") && box.claimed <= uint64_t(kMaxTypeBox) && box.claimed >= 16 && !box.toEnd) {
            next = Next::header;
        } else if ((next == Next::header || next == Next::wholeHeader) && type == fourCC("moov") && !box.toEnd) {
            stop = !load(box, body);
            if (!stop) movie = readMovie(body, box.cut, result.steps);
            if (next == Next::header) {
                // A recording's: fragments follow.
                damaged = damaged || stop || !movie->asWritten || (!box.cut && !movie->fragmented);
                next = Next::fragments;
            } else {
                // A movie written whole: its chunks in its media data, its samples no more than that holds.
                const uint64_t dataBytes = uint64_t(data->end - data->bodyStart);
                const bool chunksInside = !stop && (movie->firstChunk == UINT64_MAX ||
                                                    (movie->firstChunk >= uint64_t(data->bodyStart) && movie->lastChunk < uint64_t(data->end) &&
                                                     movie->sampleBytes <= dataBytes));
                damaged = damaged || stop || !movie->asWritten || movie->fragmented || (!box.cut && !chunksInside);
                if (!damaged && !box.cut) {
                    for (const auto& [id, track] : movie->tracks) framed = framed || (track.video && track.samples > 0);
                    whole = box.end;
                }
                next = Next::end;
            }
        } else if (next == Next::header && (type == fourCC("free") || type == fourCC("wide")) && box.claimed <= uint64_t(kMaxTypeBox) && !box.toEnd) {
            // Before a movie written whole.
        } else if (next == Next::header && type == fourCC("mdat")) {
            media = std::min(box.end, zerosFrom) > box.bodyStart;
            data = box;
            next = Next::wholeHeader;
        } else if (next == Next::fragments && type == fourCC("moof") && !box.toEnd) {
            if (!load(box, fragmentHeader)) {
                damaged = stop = true;
            } else if (box.cut) {
                // A kill while the fragment header was written, or zeros from inside it: its boxes as far as
                // they go; nothing of its fragment is in the file.
                damaged = damaged || !readContainer(fragmentHeader, true, result.steps, {{fourCC("mfhd"), false, false}, {fourCC("traf"), false, true}},
                                                    [](uint32_t, std::span<const uint8_t>, bool) { return true; });
            } else {
                pending = readFragment(fragmentHeader, at, fileSize, movie->tracks, sequence, result.steps);
                // A fragment not as the writer writes it, where its data is whole.
                if (!pending) damaged = stop = true;
                next = Next::fragmentData;
            }
        } else if (next == Next::fragmentData && type == fourCC("mdat") && !box.toEnd) {
            media = media || std::min(box.end, zerosFrom) > box.bodyStart;
            // The writer's media data holds its fragment's samples and nothing else, from its first byte to
            // the size it claims, wherever the file ends.
            const bool holdsItsSamples = pending->start == INT64_MAX ? box.claimed == uint64_t(box.bodyStart - box.start)
                                                                     : pending->start == box.bodyStart && uint64_t(pending->end - box.start) == box.claimed;
            if (!holdsItsSamples) {
                damaged = stop = true;
            } else if (box.cut || (box.end > box.bodyStart && box.bodyStart >= zerosFrom)) {
                stop = true;  // the fragment a kill cut short, or one all zeros: where the file ends
            } else if (!samplesFilled(bytes, *pending, result.steps)) {
                damaged = stop = true;
            } else {
                whole = std::max(whole, box.end);
                framed = framed || pending->video;
            }
            pending.reset();
            next = Next::fragments;
        } else if (next == Next::fragments && type == fourCC("mfra") && !box.toEnd) {
            damaged = damaged || !load(box, body) ||
                      !readContainer(body, box.cut, result.steps, {{fourCC("tfra"), false, true}, {fourCC("mfro"), true, false}},
                                     [](uint32_t, std::span<const uint8_t>, bool) { return true; });
            next = Next::end;
        } else {
            damaged = stop = true;
        }
        if (damaged && damagedFrom < 0) damagedFrom = at;
        if (stop) break;
        at = box.end;
    }
    result.readsAsWritten = !damaged;
    result.asWrittenBytes = damaged ? damagedFrom : fileSize;
    // What cannot be read may hold anything.
    result.holdsMedia = damaged || media;
    // Whole fragments whose samples take no byte hold no frame either.
    result.wholeBytes = framed && media ? whole : 0;
    return result;
}

}  // namespace

FragmentWalk walkFragments(std::span<const uint8_t> bytes) {
    BytesInMemory inMemory(bytes);
    return walk(inMemory);
}

int64_t wholeFragmentBytes(std::span<const uint8_t> bytes) { return walkFragments(bytes).wholeBytes; }

FragmentWalk walkFragments(int fd, bool& readFailed) {
    readFailed = false;
    struct stat file {};
    if (::fstat(fd, &file) != 0) {
        readFailed = true;
        return {};
    }
    BytesOfDescriptor ofDescriptor(fd, int64_t(file.st_size), readFailed);
    const FragmentWalk found = walk(ofDescriptor);
    return readFailed ? FragmentWalk{} : found;
}

int64_t wholeFragmentBytes(int fd, bool& readFailed) { return walkFragments(fd, readFailed).wholeBytes; }

}  // namespace plat
