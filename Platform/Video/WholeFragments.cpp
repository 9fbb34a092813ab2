// Where a fragmented MP4 cut short ends its last whole fragment, read from its boxes by a walk of our own:
// the file's top-level boxes in order, the movie header's tracks (their ids, which are video, their
// default sample sizes) and each fragment header's track runs, whose samples' places follow from the
// run's offsets and sizes. Each box and each sample entry is read once, so the work is linear in the
// file's boxes whatever they hold; no sample is read.

#include "Platform/Video/VideoProbe.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace plat {
namespace {

// A movie or fragment header larger than this is no recorder's (they take kilobytes): not read.
constexpr int64_t kMaxHeaderBox = int64_t(16) << 20;

constexpr uint32_t fourCC(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 | uint32_t(uint8_t(t[3]));
}

// The file's bytes at a place: from memory, or from a descriptor read where it stands.
using ReadAt = std::function<bool(int64_t offset, uint8_t* out, size_t count)>;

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
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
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

struct Box {
    uint32_t type = 0;
    int64_t start = 0;       // of its header, in the file (or its parent's bytes)
    int64_t bodyStart = 0;
    int64_t end = 0;
};

// The child boxes of `body` (a container's contents), each handed to `use` with its place in `body`;
// false when a box's size does not fit, which ends the walk.
template <class Use>
bool eachChild(std::span<const uint8_t> body, int64_t& steps, const Use& use) {
    size_t at = 0;
    while (body.size() - at >= 8) {
        ++steps;
        Fields header(body.subspan(at));
        uint64_t size = *header.u32();
        const uint32_t type = *header.u32();
        size_t headerSize = 8;
        if (size == 1) {
            const auto large = header.u64();
            if (!large) return false;
            size = *large;
            headerSize = 16;
        } else if (size == 0) {
            size = body.size() - at;
        }
        if (size < headerSize || size > body.size() - at) return false;
        if (!use(type, body.subspan(at + headerSize, size_t(size) - headerSize))) return false;
        at += size_t(size);
    }
    return true;
}

struct Track {
    bool video = false;
    std::optional<uint32_t> defaultSampleSize;  // the movie's default for its fragments (trex)
};

// The tracks of a movie header (its body): by id from tkhd, video by its handler, default sizes by trex.
std::map<uint32_t, Track> readTracks(std::span<const uint8_t> moov, int64_t& steps) {
    std::map<uint32_t, Track> tracks;
    eachChild(moov, steps, [&](uint32_t type, std::span<const uint8_t> body) {
        if (type == fourCC("trak")) {
            std::optional<uint32_t> id;
            bool video = false;
            eachChild(body, steps, [&](uint32_t childType, std::span<const uint8_t> child) {
                if (childType == fourCC("tkhd")) {
                    Fields f(child);
                    const auto versionAndFlags = f.u32();
                    if (versionAndFlags && f.skip((*versionAndFlags >> 24) == 1 ? 16 : 8)) id = f.u32();
                } else if (childType == fourCC("mdia")) {
                    eachChild(child, steps, [&](uint32_t mediaType, std::span<const uint8_t> media) {
                        if (mediaType != fourCC("hdlr")) return true;
                        Fields f(media);
                        const auto handler = f.skip(8) ? f.u32() : std::nullopt;
                        video = handler == fourCC("vide");
                        return true;
                    });
                }
                return true;
            });
            // A track whose header cannot be read has no id its fragments could name.
            if (id) tracks[*id].video = tracks[*id].video || video;
        } else if (type == fourCC("mvex")) {
            eachChild(body, steps, [&](uint32_t childType, std::span<const uint8_t> child) {
                if (childType != fourCC("trex")) return true;
                Fields f(child);
                const auto id = f.skip(4) ? f.u32() : std::nullopt;
                const auto size = id && f.skip(8) ? f.u32() : std::nullopt;
                if (size) tracks[*id].defaultSampleSize = *size;
                return true;
            });
        }
        return true;
    });
    return tracks;
}

// What one fragment's samples span: their furthest end, and whether any is a video frame.
struct FragmentSamples {
    int64_t end = 0;
    bool video = false;
};

// The samples of the fragment header `moof` (its body) that starts at `moofStart` in a file of
// `fileSize` bytes: nothing when a run cannot be read or a sample lies outside the file.
std::optional<FragmentSamples> readFragment(std::span<const uint8_t> moof, int64_t moofStart, int64_t fileSize,
                                            const std::map<uint32_t, Track>& tracks, int64_t& steps) {
    FragmentSamples samples;
    int64_t previousTrafEnd = moofStart;
    const bool readable = eachChild(moof, steps, [&](uint32_t type, std::span<const uint8_t> traf) {
        if (type != fourCC("traf")) return true;
        std::optional<uint32_t> trackId, defaultSize;
        int64_t base = previousTrafEnd;
        int64_t next = -1;  // where a run without its own offset begins: after the previous one
        const bool ok = eachChild(traf, steps, [&](uint32_t childType, std::span<const uint8_t> child) {
            Fields f(child);
            if (childType == fourCC("tfhd")) {
                const auto flags = f.u32();
                trackId = flags ? f.u32() : std::nullopt;
                if (!trackId) return false;
                if (*flags & 0x1) {
                    const auto offset = f.u64();
                    if (!offset || *offset > uint64_t(fileSize)) return false;
                    base = int64_t(*offset);
                } else if (*flags & 0x20000) {
                    base = moofStart;  // default-base-is-moof
                }
                if ((*flags & 0x2) && !f.skip(4)) return false;
                if ((*flags & 0x8) && !f.skip(4)) return false;
                if (*flags & 0x10) {
                    defaultSize = f.u32();
                    if (!defaultSize) return false;
                }
                return true;
            }
            if (childType != fourCC("trun")) return true;
            if (!trackId) return false;  // a run before its track's header
            const auto flags = f.u32();
            const auto count = flags ? f.u32() : std::nullopt;
            if (!count) return false;
            int64_t start = next < 0 ? base : next;
            if (*flags & 0x1) {
                const auto offset = f.u32();
                if (!offset) return false;
                start = base + int64_t(int32_t(*offset));
            }
            if ((*flags & 0x4) && !f.skip(4)) return false;
            const size_t entryBytes = 4 * size_t(((*flags & 0x100) != 0) + ((*flags & 0x200) != 0) + ((*flags & 0x400) != 0) + ((*flags & 0x800) != 0));
            // Every entry the run claims must be in its box before any is read.
            if (entryBytes > 0 && f.left() / entryBytes < *count) return false;
            const auto track = tracks.find(*trackId);
            int64_t total = 0;
            if (*flags & 0x200) {
                for (uint32_t i = 0; i < *count; ++i) {
                    ++steps;
                    if ((*flags & 0x100) && !f.skip(4)) return false;
                    const auto size = f.u32();
                    if (!size) return false;
                    total += *size;  // at most 2^32 entries of 2^32 - 1 bytes: within 64 bits
                    if (((*flags & 0x400) && !f.skip(4)) || ((*flags & 0x800) && !f.skip(4))) return false;
                }
            } else {
                const std::optional<uint32_t> size =
                    defaultSize ? defaultSize : track != tracks.end() ? track->second.defaultSampleSize : std::nullopt;
                if (!size) return false;  // no size known for its samples
                // Two 32-bit factors: the product fits 64 unsigned bits.
                if (uint64_t(*size) * *count > uint64_t(fileSize)) return false;
                total = int64_t(uint64_t(*size) * *count);
            }
            if (start < 0 || start > fileSize || total > fileSize - start) return false;  // outside the file
            next = start + total;
            if (*count > 0) {
                samples.end = std::max(samples.end, next);
                samples.video = samples.video || (track != tracks.end() && track->second.video);
            }
            return true;
        });
        if (next >= 0) previousTrafEnd = next;
        return ok;
    });
    if (!readable) return std::nullopt;
    return samples;
}

// The walk over the file's top-level boxes.
FragmentWalk walk(int64_t fileSize, const ReadAt& readAt) {
    FragmentWalk result;
    std::optional<std::map<uint32_t, Track>> tracks;
    int64_t whole = 0;
    bool framed = false;
    std::vector<uint8_t> body;
    for (int64_t at = 0; fileSize - at >= 8;) {
        ++result.steps;
        uint8_t header[16];
        if (!readAt(at, header, 8)) break;
        Fields f({header, 8});
        uint64_t size = *f.u32();
        const uint32_t type = *f.u32();
        int64_t headerSize = 8;
        if (size == 1) {
            if (fileSize - at < 16 || !readAt(at + 8, header + 8, 8)) break;
            Fields large({header + 8, 8});
            size = *large.u64();
            headerSize = 16;
        } else if (size == 0) {
            size = uint64_t(fileSize - at);
        }
        if (size < uint64_t(headerSize) || size > uint64_t(fileSize - at)) break;  // cut inside this box
        const int64_t end = at + int64_t(size);
        if (type == fourCC("moov") || type == fourCC("moof")) {
            if (int64_t(size) > kMaxHeaderBox || (type == fourCC("moof") && !tracks)) break;
            body.resize(size_t(size) - size_t(headerSize));
            if (!readAt(at + headerSize, body.data(), body.size())) break;
            if (type == fourCC("moov")) {
                if (tracks) break;  // a second movie header: no recorder writes one
                tracks = readTracks(body, result.steps);
            } else {
                const auto samples = readFragment(body, at, fileSize, *tracks, result.steps);
                if (!samples) break;  // this fragment cannot be read, or reaches past the file's end
                whole = std::max({whole, end, samples->end});
                framed = framed || samples->video;
            }
        }
        at = end;
    }
    result.wholeBytes = framed ? whole : 0;
    return result;
}

}  // namespace

FragmentWalk walkFragments(std::span<const uint8_t> bytes) {
    return walk(int64_t(bytes.size()), [bytes](int64_t offset, uint8_t* out, size_t count) {
        if (count > 0) std::memcpy(out, bytes.data() + offset, count);  // an empty box's body may be no buffer at all
        return true;
    });
}

int64_t wholeFragmentBytes(std::span<const uint8_t> bytes) { return walkFragments(bytes).wholeBytes; }

int64_t wholeFragmentBytes(int fd, bool& readFailed) {
    readFailed = false;
    struct stat file {};
    if (::fstat(fd, &file) != 0) {
        readFailed = true;
        return 0;
    }
    const FragmentWalk found = walk(int64_t(file.st_size), [&](int64_t offset, uint8_t* out, size_t count) {
        for (size_t done = 0; done < count;) {
            const ssize_t n = ::pread(fd, out + done, count - done, offset + int64_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                readFailed = true;
                return false;
            }
            if (n == 0) return false;  // cut meanwhile: read as far as it goes
            done += size_t(n);
        }
        return true;
    });
    return readFailed ? 0 : found.wholeBytes;
}

}  // namespace plat
