#include "Platform/Video/VideoProbe.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}


#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {
namespace {

double seconds(int64_t ticks, AVRational timeBase) {
    return timeBase.den > 0 && timeBase.num > 0 ? double(ticks) * av_q2d(timeBase) : 0.0;
}

double rate(AVRational r) { return r.num > 0 && r.den > 0 ? av_q2d(r) : 0.0; }

std::string codecName(AVCodecID id) {
    const char* name = avcodec_get_name(id);
    return name != nullptr ? name : "none";
}

// Crafted times near the ends of the range must not overflow.
bool usableTime(int64_t t) { return t != AV_NOPTS_VALUE && t > -(int64_t(1) << 60) && t < (int64_t(1) << 60); }

int64_t usableDuration(int64_t d) { return std::clamp<int64_t>(d, 0, int64_t(1) << 40); }

// Fills in the streams' figures from the container and its packets. libavformat would otherwise decode
// frames of each track to learn them, taking pictures of the size a stream's own header claims: a 3 KB
// movie whose sequence header claims 8192 x 8192 pixels took 220 MB. Every decoder is told to skip every
// frame, so no picture is made; what the probe reports comes from the container.
bool findStreamInfoWithoutDecoding(AVFormatContext* format) {
    std::vector<AVDictionary*> options(format->nb_streams, nullptr);
    bool set = true;
    for (AVDictionary*& o : options) set = set && av_dict_set(&o, "skip_frame", "all", 0) >= 0;
    const bool found = set && avformat_find_stream_info(format, options.data()) >= 0;
    for (AVDictionary*& o : options) av_dict_free(&o);
    return found;
}

// Walks an opened container; closes it.
std::optional<VideoFileProbe> probeOpened(AVFormatContext* format) {
    std::optional<VideoFileProbe> result;
    if (findStreamInfoWithoutDecoding(format)) {
        VideoFileProbe probe;
        probe.durationSeconds = format->duration > 0 ? double(format->duration) / AV_TIME_BASE : 0.0;
        int videoIndex = -1, audioIndex = -1;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVCodecParameters* p = format->streams[i]->codecpar;
            if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
                if (videoIndex < 0) videoIndex = int(i);
                ++probe.videoTrackCount;
            } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
                if (audioIndex < 0) audioIndex = int(i);
                ++probe.audioTrackCount;
            }
        }
        VideoTrackProbe video;
        AudioTrackProbe audio;
        int64_t first = std::numeric_limits<int64_t>::max(), end = std::numeric_limits<int64_t>::min();
        int64_t audioTicks = 0;
        std::vector<std::pair<int64_t, bool>> times;  // video packets' own ticks, sorted once the walk ends
        if (videoIndex >= 0 || audioIndex >= 0) {
            AVPacket* packet = av_packet_alloc();
            for (int64_t walked = 0; packet != nullptr && walked < kMaxProbePackets && av_read_frame(format, packet) >= 0;
                 ++walked) {
                if (packet->stream_index == videoIndex) {
                    ++video.frameCount;
                    const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                    if (usableTime(pts)) {
                        first = std::min(first, pts);
                        end = std::max(end, pts + usableDuration(packet->duration));
                        times.emplace_back(pts, (packet->flags & AV_PKT_FLAG_KEY) != 0);
                    }
                } else if (packet->stream_index == audioIndex) {
                    audioTicks += usableDuration(packet->duration);
                }
                av_packet_unref(packet);
            }
            av_packet_free(&packet);
        }
        if (videoIndex >= 0) {
            const AVStream* s = format->streams[videoIndex];
            video.codec = codecName(s->codecpar->codec_id);
            video.width = std::max(0, s->codecpar->width);
            video.height = std::max(0, s->codecpar->height);
            video.nominalFPS = rate(s->avg_frame_rate) > 0 ? rate(s->avg_frame_rate) : rate(s->r_frame_rate);
            if (end > first) video.durationSeconds = seconds(end - first, s->time_base);
            std::sort(times.begin(), times.end());
            video.packets.reserve(times.size());
            for (const auto& [ticks, key] : times) video.packets.push_back({seconds(ticks, s->time_base), key});
            probe.firstVideoTrack = std::move(video);
        }
        if (audioIndex >= 0) {
            const AVStream* s = format->streams[audioIndex];
            audio.codec = codecName(s->codecpar->codec_id);
            audio.sampleRate = std::max(0, s->codecpar->sample_rate);
            audio.channels = std::max(0, s->codecpar->ch_layout.nb_channels);
            audio.durationSeconds = seconds(audioTicks, s->time_base);
            probe.firstAudioTrack = std::move(audio);
        }
        result = std::move(probe);
    }
    avformat_close_input(&format);
    return result;
}

// Where the library's seek lands in a source of `size` bytes read up to `position` (the size itself for
// its size question), or its error.
int64_t seekWithin(int64_t size, int64_t position, int64_t offset, int whence) {
    if ((whence & AVSEEK_SIZE) != 0) return size;
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = position; break;
        case SEEK_END: base = size; break;
        default: return AVERROR(EINVAL);
    }
    if (offset < -base || offset > size - base) return AVERROR(EINVAL);
    return base + offset;
}

struct MemoryReader {
    std::span<const uint8_t> bytes;
    size_t position = 0;

    static int read(void* opaque, uint8_t* out, int size) {
        auto* self = static_cast<MemoryReader*>(opaque);
        const size_t left = self->bytes.size() - self->position;
        const size_t n = std::min(left, size_t(std::max(size, 0)));
        if (n == 0) return AVERROR_EOF;
        std::memcpy(out, self->bytes.data() + self->position, n);
        self->position += n;
        return int(n);
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<MemoryReader*>(opaque);
        const int64_t to = seekWithin(int64_t(self->bytes.size()), int64_t(self->position), offset, whence);
        if (to >= 0 && (whence & AVSEEK_SIZE) == 0) self->position = size_t(to);
        return to;
    }
};

// The first `length` bytes of an open file, read where they stand (its offset untouched); `failed` once a
// read fails, so that what the library makes of them is not the file's.
struct DescriptorReader {
    int fd;
    int64_t length;
    int64_t position = 0;
    bool failed = false;

    static int read(void* opaque, uint8_t* out, int size) {
        auto* self = static_cast<DescriptorReader*>(opaque);
        const int64_t n = std::min(self->length - self->position, int64_t(std::max(size, 0)));
        if (n <= 0) return AVERROR_EOF;
        for (;;) {
            const ssize_t got = ::pread(self->fd, out, size_t(n), self->position);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) self->failed = true;
            if (got <= 0) return got < 0 ? AVERROR(EIO) : AVERROR_EOF;
            self->position += got;
            return int(got);
        }
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<DescriptorReader*>(opaque);
        const int64_t to = seekWithin(self->length, self->position, offset, whence);
        if (to >= 0 && (whence & AVSEEK_SIZE) == 0) self->position = to;
        return to;
    }
};

// libavformat sizes some tables from counts a file claims, so a few crafted bytes could ask for
// hundreds of megabytes. The cap holds for the whole process; nothing this program asks of the library
// comes near it (a 4K frame is 33 MB).
constexpr size_t kMaxLibraryAllocation = size_t(128) << 20;

void quietOnce() {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        av_max_alloc(kMaxLibraryAllocation);
        return true;
    }();
    (void)quiet;
}

// Opens `reader` through a read-only context of its own as a movie and hands it to `use`; nothing is
// given to `use` when the bytes do not open. The context is freed whatever `use` does.
template <class Reader, class Use>
void withOpened(Reader& reader, const Use& use) {
    quietOnce();
    constexpr int kBufferSize = 1 << 15;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    if (buffer == nullptr) return;
    AVIOContext* io = avio_alloc_context(buffer, kBufferSize, 0, &reader, &Reader::read, nullptr, &Reader::seek);
    if (io == nullptr) {
        av_free(buffer);
        return;
    }
    AVFormatContext* format = avformat_alloc_context();
    if (format != nullptr) {
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        // avformat_open_input frees the context on failure.
        if (avformat_open_input(&format, nullptr, nullptr, nullptr) >= 0) use(format);
    }
    av_freep(&io->buffer);
    avio_context_free(&io);
}

}  // namespace

int64_t VideoTrackProbe::longestKeyFrameRun() const {
    int64_t longest = 0, run = 0;
    for (const VideoPacketProbe& p : packets) {
        run = p.key ? 1 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

std::optional<VideoFileProbe> probeVideoFile(const std::filesystem::path& path) {
    quietOnce();
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    return probeOpened(format);
}

std::optional<bool> movieOpens(int fd, int64_t length) {
    DescriptorReader reader{fd, std::max<int64_t>(length, 0)};
    bool opens = false;
    withOpened(reader, [&](AVFormatContext* format) {
        opens = true;
        avformat_close_input(&format);
    });
    if (reader.failed) return std::nullopt;
    return opens;
}

std::optional<VideoFileProbe> probeVideoBytes(std::span<const uint8_t> bytes) {
    MemoryReader reader{bytes};
    std::optional<VideoFileProbe> result;
    withOpened(reader, [&](AVFormatContext* format) { result = probeOpened(format); });
    return result;
}

}  // namespace plat
