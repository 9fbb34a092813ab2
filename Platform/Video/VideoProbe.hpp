#pragma once
// Reads a written movie back with libavformat: its duration, its tracks, and of the first video track the
// size, nominal rate, packet count and the track's own duration. Nothing is decoded.
// - Any thread; no state.
// - The bytes are not trusted: a file or buffer libavformat cannot read gives nothing, and the packet walk
//   stops after kMaxPackets, so a crafted file costs bounded time and memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace plat {

struct VideoTrackProbe {
    int width = 0;
    int height = 0;
    double nominalFPS = 0;      // the track's average rate (its stated rate when that is unknown)
    int64_t frameCount = 0;     // video packets in the track, one per frame
    double durationSeconds = 0; // from the first frame's start to the last frame's end

    bool operator==(const VideoTrackProbe&) const = default;
};

struct VideoFileProbe {
    double durationSeconds = 0;  // the container's, which also spans the audio
    int videoTrackCount = 0;
    int audioTrackCount = 0;
    std::optional<VideoTrackProbe> firstVideoTrack;

    bool operator==(const VideoFileProbe&) const = default;
};

inline constexpr int64_t kMaxProbePackets = int64_t(1) << 22;

std::optional<VideoFileProbe> probeVideoFile(const std::filesystem::path& path);
std::optional<VideoFileProbe> probeVideoBytes(std::span<const uint8_t> bytes);

}  // namespace plat
