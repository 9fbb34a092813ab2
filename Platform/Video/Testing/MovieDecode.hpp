#pragma once
// Tests only: decodes a written movie to look at what it holds: the first video frame's pixels, the
// first audio track's samples, where each track ends, how many pictures it gives and with what errors
// (what the tracks are is read by plat::probeVideoFile); and has the ffmpeg program read it. Link
// PkgConfig::FFMPEG_PROBE.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace plat::testing {

// Decodes the first track of `type` frame by frame, handing each to `take` until it returns false or the
// track ends. False when the file or its decoder cannot be opened.
template <class Take>
bool decodeFirstTrack(const std::filesystem::path& path, AVMediaType type, Take&& take) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    const AVCodec* decoder = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) >= 0 ? av_find_best_stream(format, type, -1, -1, &decoder, 0) : -1;
    AVCodecContext* context = stream >= 0 ? avcodec_alloc_context3(decoder) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const bool opened = context != nullptr && avcodec_parameters_to_context(context, format->streams[stream]->codecpar) >= 0 &&
                        avcodec_open2(context, decoder, nullptr) >= 0;
    if (opened) {
        bool draining = false;
        for (bool more = true; more;) {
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
            for (;;) {
                const int got = avcodec_receive_frame(context, frame);
                if (got == 0) {
                    frame->time_base = format->streams[stream]->time_base;  // for the frame's place in time
                    if (!take(*frame)) more = false;
                    if (more) continue;
                } else if (got == AVERROR_EOF || (got < 0 && got != AVERROR(EAGAIN))) {
                    more = false;
                }
                break;
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return opened;
}

// The Y, Cb and Cr samples at (x, y) of the first decoded video frame (4:2:0: chroma of the 2 × 2 block).
inline std::optional<std::array<int, 3>> firstFrameYuvAt(const std::filesystem::path& path, int x, int y) {
    std::optional<std::array<int, 3>> result;
    decodeFirstTrack(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& frame) {
        if (x < frame.width && y < frame.height) {
            result = std::array<int, 3>{frame.data[0][y * frame.linesize[0] + x], frame.data[1][(y / 2) * frame.linesize[1] + x / 2],
                                        frame.data[2][(y / 2) * frame.linesize[2] + x / 2]};
        }
        return false;
    });
    return result;
}

// The first audio track decoded and folded to mono (the channels averaged), at its own rate, from the
// track's time 0 on: what an encoder's priming puts before it (at a negative time, where the file has no
// edit list that skips it) is left out, as a player leaves it.
struct DecodedSound {
    int sampleRate = 0;
    std::vector<float> mono;

    // The amplitude of the tone of `hertz` in samples [from, from + count) (a single-bin DFT): about the
    // sine's peak for a steady tone, near 0 for a tone far from it.
    double toneAmplitude(double hertz, size_t from, size_t count) const {
        double re = 0, im = 0;
        const size_t end = std::min(mono.size(), from + count);
        for (size_t i = from; i < end; ++i) {
            const double phase = 2 * 3.14159265358979 * hertz * double(i) / sampleRate;
            re += mono[i] * std::cos(phase);
            im += mono[i] * std::sin(phase);
        }
        return end > from ? 2 * std::hypot(re, im) / double(end - from) : 0.0;
    }
};

// Nothing when the movie has no audio track or it cannot be decoded (planar float, as FFmpeg's AAC
// decoder gives, or packed 16-bit).
inline std::optional<DecodedSound> decodedSound(const std::filesystem::path& path) {
    DecodedSound sound;
    bool readable = true;
    const bool opened = decodeFirstTrack(path, AVMEDIA_TYPE_AUDIO, [&](const AVFrame& frame) {
        const int channels = frame.ch_layout.nb_channels;
        sound.sampleRate = frame.sample_rate;
        if (channels < 1 || (frame.format != AV_SAMPLE_FMT_FLTP && frame.format != AV_SAMPLE_FMT_S16)) return readable = false;
        int first = 0;
        if (frame.pts != AV_NOPTS_VALUE && frame.pts < 0 && frame.time_base.den > 0) {
            first = int(std::min<int64_t>(frame.nb_samples, av_rescale_q(-frame.pts, frame.time_base, AVRational{1, frame.sample_rate})));
        }
        for (int i = first; i < frame.nb_samples; ++i) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) {
                sum += frame.format == AV_SAMPLE_FMT_FLTP ? reinterpret_cast<const float*>(frame.data[c])[i]
                                                          : reinterpret_cast<const int16_t*>(frame.data[0])[i * channels + c] / 32768.0f;
            }
            sound.mono.push_back(sum / float(channels));
        }
        return true;
    });
    if (!opened || !readable || sound.sampleRate <= 0) return std::nullopt;
    return sound;
}

// What a movie decodes to, its first picture and sound tracks each to its end: the pictures and sound frames
// it gives, and the errors the reading and decoding say on the way (what `ffmpeg -v error` prints, without
// that program; frames the decoder marks as concealed count too); and each picture the decoder did not
// mark, by its time and a hash of its planes, to tell a picture that plays as written from one that does not.
struct DecodedMovie {
    bool opened = false;
    int pictures = 0;
    int soundFrames = 0;
    int errors = 0;
    std::set<std::pair<int64_t, uint64_t>> cleanPictures;

    // How many of this movie's pictures are `written`'s own: at the same time, with the same pixels.
    int picturesAsIn(const DecodedMovie& written) const {
        return int(std::count_if(cleanPictures.begin(), cleanPictures.end(), [&](const auto& p) { return written.cleanPictures.count(p) > 0; }));
    }
};

// FNV-1a over a decoded picture's planes, row by row (4:2:0 or a single plane).
inline uint64_t pictureHash(const AVFrame& frame) {
    uint64_t hash = 1469598103934665603ull;
    for (int plane = 0; plane < 3 && frame.data[plane] != nullptr; ++plane) {
        const int rows = plane == 0 ? frame.height : (frame.height + 1) / 2;
        const int columns = plane == 0 ? frame.width : (frame.width + 1) / 2;
        for (int y = 0; y < rows; ++y) {
            const uint8_t* row = frame.data[plane] + ptrdiff_t(y) * frame.linesize[plane];
            for (int x = 0; x < columns; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
        }
    }
    return hash;
}

inline int& decodeErrorsSaid() {
    static int said = 0;
    return said;
}

inline DecodedMovie decodeMovie(const std::filesystem::path& path) {
    DecodedMovie movie;
    const int level = av_log_get_level();
    decodeErrorsSaid() = 0;
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback([](void*, int said, const char*, va_list) {
        if (said <= AV_LOG_ERROR) ++decodeErrorsSaid();
    });
    movie.opened = decodeFirstTrack(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame& frame) {
        ++movie.pictures;
        if (frame.decode_error_flags != 0) {
            ++movie.errors;
        } else {
            movie.cleanPictures.insert({frame.best_effort_timestamp, pictureHash(frame)});
        }
        return true;
    });
    decodeFirstTrack(path, AVMEDIA_TYPE_AUDIO, [&](const AVFrame& frame) {
        ++movie.soundFrames;
        if (frame.decode_error_flags != 0) ++movie.errors;
        return true;
    });
    // Quiet again, as the video writer leaves the library.
    av_log_set_callback([](void*, int, const char*, va_list) {});
    av_log_set_level(level);
    movie.errors += decodeErrorsSaid();
    return movie;
}

// Where the first track of `type` ends, in seconds, as the container states it (its start and its length);
// 0 when there is none.
inline double trackEnd(const std::filesystem::path& path, AVMediaType type) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return 0;
    double end = 0;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        if (const int index = av_find_best_stream(format, type, -1, -1, nullptr, 0); index >= 0) {
            const AVStream* stream = format->streams[index];
            const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
            end = double(start + stream->duration) * av_q2d(stream->time_base);
        }
    }
    avformat_close_input(&format);
    return end;
}

// What `ffmpeg -v error -i <file> -f null -` prints (every error met reading and converting it), or
// nothing when there is no ffmpeg program.
inline std::optional<std::string> ffmpegErrors(const std::filesystem::path& path) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return std::nullopt;
    const std::string command = "ffmpeg -nostdin -v error -i '" + path.string() + "' -f null - 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string said;
    char chunk[512];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) said.append(chunk, n);
    ::pclose(pipe);
    return said;
}

}  // namespace plat::testing
