/*
 * Two independent ways of looking at a movie file, each opening it, reading it to the end or until
 * it has its answer, and closing it before returning. One demuxes without decoding the packets
 * itself: it gathers each stream's time and key flag as packets arrive, then sorts them by time
 * into one track record per stream, at the stream's own index. The other decodes video just far
 * enough to sample one pixel position. Both return plain values that hold no library objects, and
 * both give nothing when the file cannot be opened.
 */
#pragma once
// Tests only: reads a written MP4 back with libavformat — its tracks, every packet's time and key flag —
// and decodes the first video frame. Link PkgConfig::FFMPEG_PROBE.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <vector>

namespace plat::testing {

struct Mp4Track {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    // Converts times and durations to seconds: a time of 512 at 1/15360 is 512 / 15360, a
    // thirtieth of a second.
    AVRational timeBase{0, 1};
    AVRational averageFrameRate{0, 1};
    // Packets in presentation order: their times (in timeBase) and key flags.
    std::vector<int64_t> times;
    // Runs parallel to times: keys[i] is the flag of the packet at times[i], so both must grow and
    // be reordered together.
    std::vector<bool> keys;
    int64_t durationInTimeBase = 0;  // summed packet durations

    int64_t packetCount() const { return static_cast<int64_t>(times.size()); }
    // The largest number of frames from one key frame to the next (or to the end), in presentation order.
    int64_t longestKeyFrameRun() const {
        // Flags 1 0 0 1 0 give runs 1, 2, 3, 1, 2 and so 3. Frames before the first key frame
        // count as a run too, and a track without packets gives 0.
        int64_t longest = 0, run = 0;
        for (bool key : keys) {
            run = key ? 1 : run + 1;
            longest = std::max(longest, run);
        }
        return longest;
    }
};

struct Mp4File {
    std::vector<Mp4Track> tracks;

    int count(AVMediaType type) const {
        return static_cast<int>(std::count_if(tracks.begin(), tracks.end(), [type](const Mp4Track& t) { return t.type == type; }));
    }
    // Points into tracks, so it holds only while this object lives and its tracks are not changed;
    // null when no track has the type.
    const Mp4Track* first(AVMediaType type) const {
        for (const Mp4Track& t : tracks) {
            if (t.type == type) return &t;
        }
        return nullptr;
    }
};

inline std::optional<Mp4File> readMp4(const std::filesystem::path& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    if (avformat_find_stream_info(format, nullptr) < 0) {
        // A failed open frees the context itself, but from here on every way out has to close it.
        avformat_close_input(&format);
        return std::nullopt;
    }
    Mp4File file;
    // Packets come in decoding order, which differs from presentation order where frames are
    // reordered, so each time is held with its flag until all are read.
    std::vector<std::vector<std::pair<int64_t, bool>>> packets(format->nb_streams);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* s = format->streams[i];
        Mp4Track t;
        t.type = s->codecpar->codec_type;
        t.codec = s->codecpar->codec_id;
        t.width = s->codecpar->width;
        t.height = s->codecpar->height;
        t.sampleRate = s->codecpar->sample_rate;
        t.channels = s->codecpar->ch_layout.nb_channels;
        t.timeBase = s->time_base;
        t.averageFrameRate = s->avg_frame_rate;
        file.tracks.push_back(t);
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const auto index = static_cast<size_t>(packet->stream_index);
        // The lists were sized before reading; a packet of a stream found later would index past
        // them.
        if (index < packets.size()) {
            packets[index].emplace_back(packet->pts, (packet->flags & AV_PKT_FLAG_KEY) != 0);
            file.tracks[index].durationInTimeBase += packet->duration;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    for (size_t i = 0; i < packets.size(); ++i) {
        // Pairs sort by time first, so times 0, 3, 1, 2 become 0, 1, 2, 3 and each flag moves with
        // its time.
        std::sort(packets[i].begin(), packets[i].end());
        for (const auto& [time, key] : packets[i]) {
            file.tracks[i].times.push_back(time);
            file.tracks[i].keys.push_back(key);
        }
    }
    return file;
}

// The Y, Cb and Cr samples at (x, y) of the first decoded video frame (4:2:0: chroma of the 2 × 2 block).
inline std::optional<std::array<int, 3>> firstFrameYuvAt(const std::filesystem::path& path, int x, int y) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    std::optional<std::array<int, 3>> result;
    const AVCodec* decoder = nullptr;
    // Without a usable video stream this is -1, the context stays null, decoding is skipped and
    // the shared cleanup below still runs.
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0)
                           : -1;
    AVCodecContext* context = stream >= 0 ? avcodec_alloc_context3(decoder) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (context != nullptr && avcodec_parameters_to_context(context, format->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(context, decoder, nullptr) >= 0) {
        bool draining = false;
        while (!result) {
            if (!draining) {
                const int read = av_read_frame(format, packet);
                if (read < 0) {
                    draining = true;
                    // The null packet, sent once at the end of the file, makes the decoder hand
                    // out the frames it still holds back.
                    avcodec_send_packet(context, nullptr);
                } else {
                    if (packet->stream_index == stream) avcodec_send_packet(context, packet);
                    av_packet_unref(packet);
                }
            }
            const int got = avcodec_receive_frame(context, frame);
            // A position outside the picture passes over frame after frame until the decoder
            // reports its end, so the result stays empty.
            if (got == 0 && x < frame->width && y < frame->height) {
                // Rows are linesize bytes apart, which may be more than the width. Position (5, 3)
                // reads luma at row 3, column 5 and chroma at row 1, column 2.
                result = std::array<int, 3>{frame->data[0][y * frame->linesize[0] + x],
                                            frame->data[1][(y / 2) * frame->linesize[1] + x / 2],
                                            frame->data[2][(y / 2) * frame->linesize[2] + x / 2]};
            } else if (got == AVERROR_EOF || (got < 0 && got != AVERROR(EAGAIN))) {
                break;
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return result;
}

}  // namespace plat::testing
