#pragma once
// Reads a written movie back with libavformat: its duration, its tracks, of the first video track the
// codec, size, nominal rate, packet count, every packet's presentation time and key flag and the track's
// own duration, and of the first audio track the codec, sample rate, channels and duration. Nothing is
// decoded: the figures are the container's and its packets' (a raw stream with no container states no
// size, which then reads 0 x 0), and no picture is ever made, whatever size a stream claims.
// - Any thread; no state.
// - The bytes are not trusted: a file or buffer libavformat cannot read gives nothing, and the packet walk
//   stops after kMaxProbePackets, so a crafted file costs bounded time and memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plat {

struct VideoPacketProbe {
    double presentationSeconds = 0;  // as the track states it, not moved to start at zero
    bool key = false;

    bool operator==(const VideoPacketProbe&) const = default;
};

struct VideoTrackProbe {
    std::string codec;          // libavcodec's short name ("h264"), "none" when unknown
    int width = 0;
    int height = 0;
    double nominalFPS = 0;      // the track's average rate (its stated rate when that is unknown)
    int64_t frameCount = 0;     // video packets in the track, one per frame
    double durationSeconds = 0; // from the first frame's start to the last frame's end
    // The packets that carry a time, in presentation order.
    std::vector<VideoPacketProbe> packets;

    // The most frames from one key frame to the next (or to the end), in presentation order.
    int64_t longestKeyFrameRun() const;

    bool operator==(const VideoTrackProbe&) const = default;
};

struct AudioTrackProbe {
    std::string codec;  // libavcodec's short name ("aac")
    int sampleRate = 0;
    int channels = 0;
    double durationSeconds = 0;  // the packets' durations summed

    bool operator==(const AudioTrackProbe&) const = default;
};

struct VideoFileProbe {
    double durationSeconds = 0;  // the container's, which also spans the audio
    int videoTrackCount = 0;
    int audioTrackCount = 0;
    std::optional<VideoTrackProbe> firstVideoTrack;
    std::optional<AudioTrackProbe> firstAudioTrack;

    bool operator==(const VideoFileProbe&) const = default;
};

inline constexpr int64_t kMaxProbePackets = int64_t(1) << 22;

std::optional<VideoFileProbe> probeVideoFile(const std::filesystem::path& path);
std::optional<VideoFileProbe> probeVideoBytes(std::span<const uint8_t> bytes);
// Whether the library opens the first `length` bytes of the open file `fd` as a movie (reads its header,
// and a fragmented movie's fragment headers, as a player does before its first picture): read where they
// stand, its offset untouched. Nothing when reading the file failed.
std::optional<bool> movieOpens(int fd, int64_t length);

// How a movie the video writer left (a fragmented recording cut short by a kill, or a movie written whole
// and never moved to its name) reads, from its boxes, by a walk of its own (WholeFragments.cpp) that reads
// the file in blocks, each box header, sample entry and picture unit once: its work is linear in the file's
// bytes, however they are damaged, and its memory bounded.
// - `readsAsWritten`: every box is where and what the writer puts there (types, sizes that fit their
//   parents, the tables' sizes), and every fragment as the writer writes it (numbered one after the one
//   before, each track's decode time where its last fragment ended, its samples one after another filling
//   the media data after it exactly, each picture filled by its length-prefixed units, each sound frame
//   ending in a byte not zero), up to the file's end, to a last box that the end cuts short, or to zeros
//   that end it (a power cut leaves them), wherever they begin but inside a fragment's samples. Only then
//   is a cut at `wholeBytes` sure.
// - `wholeBytes`: how many first bytes hold whole fragments, those whose every sample lies in the file,
//   up to the first that does not or none of whose samples comes before the zeros that end the file (all
//   of a movie written whole); 0 when those hold no video frame. A cut there plays as it is and drops
//   nothing that plays but a fragment the end cut short. Of a file not read as written it is what the
//   fragments read before the damage say.
// - `asWrittenBytes`: how many first bytes read as the writer writes them: where the first box not as
//   written begins, the file's size when it reads as written. A cut at `wholeBytes` no greater leaves
//   nothing damaged.
// - `holdsMedia`: false only when the file reads as written and holds no media data before the zeros that
//   end it (a header alone, or followed by zeros or by the start of a fragment header, as from a kill or a
//   power cut before the first fragment reached the disk): nothing in it could play.
struct FragmentWalk {
    int64_t wholeBytes = 0;
    int64_t steps = 0;  // box headers, sample entries and picture units read: the walk's work
    int64_t asWrittenBytes = 0;
    bool readsAsWritten = false;
    bool holdsMedia = true;
};
FragmentWalk walkFragments(std::span<const uint8_t> bytes);
int64_t wholeFragmentBytes(std::span<const uint8_t> bytes);
// The same of the open file `fd` (read where it stands, its offset untouched). `readFailed` is set when
// reading the file failed, so that what it says is not the file's.
FragmentWalk walkFragments(int fd, bool& readFailed);
int64_t wholeFragmentBytes(int fd, bool& readFailed);

}  // namespace plat
