#pragma once
// Tests only: decodes the first video frame of a written movie to look at its pixels (what the tracks hold
// is read by plat::probeVideoFile). Link PkgConfig::FFMPEG_PROBE.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <array>
#include <filesystem>
#include <optional>

namespace plat::testing {

// The Y, Cb and Cr samples at (x, y) of the first decoded video frame (4:2:0: chroma of the 2 × 2 block).
inline std::optional<std::array<int, 3>> firstFrameYuvAt(const std::filesystem::path& path, int x, int y) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    std::optional<std::array<int, 3>> result;
    const AVCodec* decoder = nullptr;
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
                    avcodec_send_packet(context, nullptr);
                } else {
                    if (packet->stream_index == stream) avcodec_send_packet(context, packet);
                    av_packet_unref(packet);
                }
            }
            const int got = avcodec_receive_frame(context, frame);
            if (got == 0 && x < frame->width && y < frame->height) {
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
