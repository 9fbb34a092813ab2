// The MP4 writer on FFmpeg: encoder set-up, frame conversion and encoding, the AAC sample queue and the
// interleaved packet writing; one file since all of it runs under the writer's one lock.
#include "Platform/Video/VideoWriter.hpp"

#include "Platform/Core/Files/OpenFolder.hpp"

#include "Platform/Core/MemoryRoom.hpp"
#include "Platform/Core/Files/FileSteps.hpp"
#include "Platform/Core/UnicodeText.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <deque>
#include <string>
#include <vector>

namespace plat {
namespace {

constexpr int kMaxSide = 8192;
// Fast enough for a live recording and for clips faster than real time on two cores, at a quality
// that the average bit rate, not the preset, decides.
constexpr const char* kX264Preset = "superfast";
// Audio is converted and queued in slices of this many sample frames, so a long run costs no large buffer.
constexpr size_t kAudioSliceFrames = 4096;
// Where fragments are cut: both tracks up to one time, in microseconds.
constexpr AVRational kMicros{1, 1'000'000};

std::string ffmpegText(int err) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(err, text.data(), text.size());
    return text.data();
}

[[noreturn]] void throwVideo(VideoErrorCode code, const std::string& message) {
    throw DomainError(VideoWriter::kErrorDomain, static_cast<int64_t>(code), message);
}

void silentLog(void*, int, const char*, va_list) {}

void silenceFFmpegOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_log_set_callback(silentLog);
    });
}

AVRational rational(VideoRational r) { return AVRational{r.num, r.den}; }

bool validRational(VideoRational r) { return r.num > 0 && r.den > 0; }

void checkSettings(const VideoWriterSettings& s) {
    const auto bad = [](const std::string& what) { throwVideo(VideoErrorCode::badSettings, what); };
    if (s.width < 2 || s.height < 2 || s.width > kMaxSide || s.height > kMaxSide || s.width % 2 != 0 || s.height % 2 != 0) {
        bad("frame size " + std::to_string(s.width) + " x " + std::to_string(s.height) + " is not two even sides of 2 to 8192");
    }
    if (!validRational(s.timeBase) || !validRational(s.frameRate)) bad("time base and frame rate must be positive");
    if (s.bitRate <= 0 || s.bitRate > 1'000'000'000) bad("video bit rate out of range");
    if (s.keyFrameInterval < 1 || s.keyFrameInterval > 100'000) bad("key-frame interval out of range");
    if (s.audio) {
        const AudioTrackSettings& a = *s.audio;
        if (a.sampleRate < 8000 || a.sampleRate > 96000) bad("audio sample rate out of range");
        if (a.channels < 1 || a.channels > 2) bad("audio must be mono or stereo");
        if (a.bitRate <= 0 || a.bitRate > 1'000'000) bad("audio bit rate out of range");
    }
}

// x264 by name: libavcodec may know other H.264 encoders (hardware ones) that lack its options.
const AVCodec* h264Encoder() { return avcodec_find_encoder_by_name("libx264"); }
const AVCodec* aacEncoder() { return avcodec_find_encoder(AV_CODEC_ID_AAC); }

void configureVideo(AVCodecContext* c, const VideoWriterSettings& s) {
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{s.timeBase.num, s.timeBase.den};
    c->framerate = AVRational{s.frameRate.num, s.frameRate.den};
    c->bit_rate = s.bitRate;
    c->gop_size = s.keyFrameInterval;
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
}

void configureAudio(AVCodecContext* c, const AudioTrackSettings& a) {
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = a.sampleRate;
    av_channel_layout_default(&c->ch_layout, a.channels);
    c->bit_rate = a.bitRate;
    c->time_base = AVRational{1, a.sampleRate};
}

// `live`: every frame comes out of the encoder as the next goes in (which gives its length), none held
// longer for lookahead or by frame threads (one frame each: at a few frames a second, seconds of them),
// so that a fragment can be cut at any moment with the picture up to then in it. Four slice threads at
// most: more cost more CPU time than frame threads for no faster frame on a busy machine.
int openVideoEncoder(AVCodecContext* c, const AVCodec* codec, H264Profile profile, bool live) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", kX264Preset, 0);
    av_dict_set(&options, "profile", profile == H264Profile::high ? "high" : "main", 0);
    if (live) {
        c->thread_type = FF_THREAD_SLICE;
        av_dict_set(&options, "x264-params", "sliced-threads=1:threads=4:sync-lookahead=0:rc-lookahead=0", 0);
    }
    const int err = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    return err;
}

// The muxer writes through the pending file's descriptor, never by a path: a folder on the path renamed or
// replaced by a link meanwhile changes nothing of which file the bytes go to.
constexpr int kOutputBufferBytes = 64 * 1024;

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int writeToFile(void* opaque, const uint8_t* data, int size) {
#else
int writeToFile(void* opaque, uint8_t* data, int size) {
#endif
    const int fd = *static_cast<const int*>(opaque);
    for (int done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return AVERROR(errno);
        }
        done += int(n);
    }
    return size;
}

int64_t seekInFile(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<const int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat file {};
        return ::fstat(fd, &file) == 0 ? int64_t(file.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

}  // namespace

struct VideoWriter::Codec {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVStream* videoStream = nullptr;
    AVFrame* picture = nullptr;
    AVFrame* held = nullptr;  // the frame waiting for the next one, which says how long it lasts
    SwsContext* scaler = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* audioStream = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* samples = nullptr;
    AVPacket* packet = nullptr;
    int fd = -1;  // the pending file's, which outlives this
    // A fragmented writer with sound holds each track's packets until a cut passes them.
    std::deque<AVPacket*> heldVideo, heldAudio;
    // Where the sound's newest packet ends, in its stream's time base; nothing before its first.
    std::optional<int64_t> audioEnd;

    // Drops the output and what it buffers: nothing more goes to the file.
    void closeOutput() {
        if (format == nullptr || format->pb == nullptr) return;
        av_freep(&format->pb->buffer);
        avio_context_free(&format->pb);
    }
    void dropHeld() {
        for (auto* queue : {&heldVideo, &heldAudio}) {
            for (AVPacket*& p : *queue) av_packet_free(&p);
            queue->clear();
        }
    }

    ~Codec() {
        closeOutput();
        dropHeld();
        avformat_free_context(format);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        av_frame_free(&picture);
        av_frame_free(&held);
        av_frame_free(&samples);
        av_packet_free(&packet);
        sws_freeContext(scaler);
        if (fifo != nullptr) av_audio_fifo_free(fifo);
    }
};

VideoWriter::VideoWriter(const std::filesystem::path& path, const VideoWriterSettings& settings)
    : VideoWriter([&] { return std::make_unique<PendingFile>(path, settings.failedPlacement); }, settings) {}

VideoWriter::VideoWriter(const OpenFolder& folder, const std::filesystem::path& file, const VideoWriterSettings& settings)
    : VideoWriter([&] { return folder.pendingFile(file, settings.failedPlacement); }, settings) {}

VideoWriter::VideoWriter(const std::function<std::unique_ptr<PendingFile>()>& makeFile, const VideoWriterSettings& settings)
    : settings_(settings) {
    silenceFFmpegOnce();
    checkSettings(settings_);
    const AVCodec* h264 = h264Encoder();
    const AVCodec* aac = settings_.audio ? aacEncoder() : nullptr;
    if (h264 == nullptr) throwVideo(VideoErrorCode::encoderMissing, "no libx264 encoder in this FFmpeg");
    if (settings_.audio && aac == nullptr) throwVideo(VideoErrorCode::encoderMissing, "no AAC encoder in this FFmpeg");

    file_ = makeFile();
    const std::filesystem::path& path = file_->path();
    codec_ = std::make_unique<Codec>();
    Codec& c = *codec_;
    c.fd = file_->descriptor();
    // The file's own failures say why; the encoders and allocations that fail under an address-space
    // limit mostly say no more than that they failed, so their reason names the limit.
    const auto fileFailed = [&](const std::string& what, int err) {
        throwVideo(VideoErrorCode::openFailed, what + " for " + shownText(path.string()) + ": " + ffmpegText(err));
    };
    const auto openFailed = [&](const std::string& what, int err) {
        throwVideo(VideoErrorCode::openFailed, what + " for " + shownText(path.string()) + ": " + ffmpegText(err) + memoryLimitNote());
    };

    int err = avformat_alloc_output_context2(&c.format, nullptr, "mp4", nullptr);
    if (err < 0 || c.format == nullptr) openFailed("cannot make an MP4 container", err);
    c.packet = av_packet_alloc();
    c.picture = av_frame_alloc();
    c.held = av_frame_alloc();
    if (c.packet == nullptr || c.picture == nullptr || c.held == nullptr) openFailed("cannot allocate frames", AVERROR(ENOMEM));
    const bool globalHeader = (c.format->oformat->flags & AVFMT_GLOBALHEADER) != 0;

    c.video = avcodec_alloc_context3(h264);
    c.videoStream = avformat_new_stream(c.format, nullptr);
    if (c.video == nullptr || c.videoStream == nullptr) openFailed("cannot make the video track", AVERROR(ENOMEM));
    configureVideo(c.video, settings_);
    // Fragments carry no edit list that would move reordered frames back to their times: no B-frames.
    if (settings_.fragmented) c.video->max_b_frames = 0;
    if (globalHeader) c.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((err = openVideoEncoder(c.video, h264, settings_.profile, settings_.fragmented)) < 0) openFailed("cannot open the H.264 encoder", err);
    if ((err = avcodec_parameters_from_context(c.videoStream->codecpar, c.video)) < 0) openFailed("video track", err);
    c.videoStream->time_base = c.video->time_base;
    c.videoStream->avg_frame_rate = c.video->framerate;

    for (AVFrame* picture : {c.picture, c.held}) {
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = settings_.width;
        picture->height = settings_.height;
        if ((err = av_frame_get_buffer(picture, 0)) < 0) openFailed("cannot allocate a picture", err);
    }
    c.scaler = sws_getContext(settings_.width, settings_.height, AV_PIX_FMT_BGRA, settings_.width, settings_.height,
                              AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (c.scaler == nullptr) openFailed("cannot convert BGRA to YUV", AVERROR(EINVAL));
    // Full-range sRGB in, BT.709 limited range out, as the track is tagged.
    sws_setColorspaceDetails(c.scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                             1 << 16, 1 << 16);

    if (settings_.audio) {
        const AudioTrackSettings& a = *settings_.audio;
        c.audio = avcodec_alloc_context3(aac);
        c.audioStream = avformat_new_stream(c.format, nullptr);
        if (c.audio == nullptr || c.audioStream == nullptr) openFailed("cannot make the audio track", AVERROR(ENOMEM));
        configureAudio(c.audio, a);
        if (globalHeader) c.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((err = avcodec_open2(c.audio, aac, nullptr)) < 0) openFailed("cannot open the AAC encoder", err);
        if ((err = avcodec_parameters_from_context(c.audioStream->codecpar, c.audio)) < 0) openFailed("audio track", err);
        c.audioStream->time_base = c.audio->time_base;
        c.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, a.channels, c.audio->frame_size * 2);
        c.samples = av_frame_alloc();
        if (c.fifo == nullptr || c.samples == nullptr) openFailed("cannot allocate audio buffers", AVERROR(ENOMEM));
        c.samples->format = AV_SAMPLE_FMT_FLTP;
        c.samples->nb_samples = c.audio->frame_size;
        c.samples->sample_rate = a.sampleRate;
        if ((err = av_channel_layout_copy(&c.samples->ch_layout, &c.audio->ch_layout)) < 0) openFailed("audio layout", err);
        if ((err = av_frame_get_buffer(c.samples, 0)) < 0) openFailed("cannot allocate audio frames", err);
    }

    auto* buffer = static_cast<uint8_t*>(av_malloc(kOutputBufferBytes));
    c.format->pb = buffer == nullptr ? nullptr : avio_alloc_context(buffer, kOutputBufferBytes, 1, &c.fd, nullptr, writeToFile, seekInFile);
    if (c.format->pb == nullptr) {
        av_free(buffer);
        openFailed("cannot open the file", AVERROR(ENOMEM));
    }
    c.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* muxing = nullptr;
    // Fragments cut here (at whole frames), after a header that holds no samples: the file plays up to
    // its last whole fragment whenever it ends.
    if (settings_.fragmented) av_dict_set(&muxing, "movflags", "frag_custom+delay_moov+default_base_moof", 0);
    err = avformat_write_header(c.format, &muxing);
    av_dict_free(&muxing);
    if (err < 0) fileFailed("cannot write the MP4 header", err);
    if (settings_.fragmented) {
        avio_flush(c.format->pb);
        if (c.format->pb->error < 0) fileFailed("cannot write the MP4 header", c.format->pb->error);
        wholeBytes_ = avio_tell(c.format->pb);
    }
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::failed(VideoErrorCode code, const std::string& message) {
    done_ = true;
    throwVideo(code, message);
}

void VideoWriter::checkUsable() const {
    if (done_) throwVideo(VideoErrorCode::finished, "the writer is finished or has failed");
}

void VideoWriter::appendFrame(const Image& frame, int64_t presentationTime) {
    std::lock_guard guard(lock_);
    checkUsable();
    if (frame.width != settings_.width || frame.height != settings_.height || !frame.isWellFormed() ||
        frame.order != PixelOrder::bgra) {
        throwVideo(VideoErrorCode::badInput, "a frame of " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                                                 " does not fit a " + std::to_string(settings_.width) + " x " +
                                                 std::to_string(settings_.height) + " track");
    }
    if (presentationTime <= lastPresentationTime_) {
        throwVideo(VideoErrorCode::badInput, "frame time " + std::to_string(presentationTime) + " is not after the last one");
    }
    Codec& c = *codec_;
    int err = av_frame_make_writable(c.picture);
    if (err < 0) failed(VideoErrorCode::encodeFailed, "cannot reuse the picture: " + ffmpegText(err));
    const uint8_t* source[1] = {frame.pixels.data()};
    const int sourceStride[1] = {frame.stride()};
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    sws_scale(c.scaler, source, sourceStride, 0, settings_.height, c.picture->data, c.picture->linesize);
    timings_.colourConversionSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    // The first frame starts the first fragment: there is no earlier start to subtract.
    if (settings_.fragmented && fragmentStart_ == INT64_MIN) fragmentStart_ = presentationTime;
    const bool cutDue = settings_.fragmented && secondsOf(presentationTime - fragmentStart_) >= kFragmentSeconds;
    // The picture is encoded up to this frame (the one before lasts until it); the cut goes no further
    // than the sound has reached. One that falls within the frame before ends it there, and the same
    // picture goes on from the cut as a frame of its own.
    const int64_t cut = cutDue ? cutTime(presentationTime) : 0;
    if (cutDue && holdingFrame_ && cut > lastPresentationTime_ && cut < presentationTime) repeatHeldFrame(cut);
    // The frame before this one lasts until it: the encoder gives its packet out as this one goes in (it
    // takes a frame's length from the next frame's time), with that duration.
    if (holdingFrame_) durations_[lastPresentationTime_] = presentationTime - lastPresentationTime_;
    std::swap(c.picture, c.held);
    c.held->pts = presentationTime;
    sendHeldFrame();
    holdingFrame_ = true;
    heldIsRepeat_ = false;
    lastPresentationTime_ = presentationTime;
    ++framesWritten_;
    if (cutDue && cutFragment(cut)) fragmentStart_ = presentationTime;
}

void VideoWriter::repeatHeldFrame(int64_t time) {
    Codec& c = *codec_;
    durations_[lastPresentationTime_] = time - lastPresentationTime_;
    c.held->pts = time;
    sendHeldFrame();
    heldIsRepeat_ = true;
    lastPresentationTime_ = time;
}

int64_t VideoWriter::cutTime(int64_t picture) const {
    const AVRational base = rational(settings_.timeBase);
    const int64_t sound = std::min(picture, av_rescale_q_rnd(commonCut(av_rescale_q(picture, base, kMicros)), kMicros, base, AV_ROUND_DOWN));
    if (sound >= lastPresentationTime_ || !holdsPackets()) return sound;
    // Among the frames encoded already: where the one it falls in begins, so that the picture ends there.
    const Codec& c = *codec_;
    for (auto it = c.heldVideo.rbegin(); it != c.heldVideo.rend(); ++it) {
        if (const int64_t start = av_rescale_q((*it)->pts, c.videoStream->time_base, base); start <= sound) return start;
    }
    return sound;
}

int64_t VideoWriter::nominalFrame() const {
    // Time base units in a frame of the nominal rate.
    return std::max<int64_t>(1, std::llround(double(settings_.frameRate.den) * settings_.timeBase.den /
                                             (double(settings_.frameRate.num) * settings_.timeBase.num)));
}

double VideoWriter::secondsOf(int64_t duration) const { return double(duration) * settings_.timeBase.num / settings_.timeBase.den; }

int64_t VideoWriter::flushUntil(int64_t time) {
    std::lock_guard guard(lock_);
    checkUsable();
    if (!settings_.fragmented || !holdingFrame_ || secondsOf(time - fragmentStart_) < kLongestFragmentSeconds) return lastPresentationTime_;
    // The picture as it stands lasts until the cut, and goes on from there as a frame of its own (which
    // brings the one before out of the encoder).
    const int64_t cut = cutTime(time);
    if (cut > lastPresentationTime_) repeatHeldFrame(cut);
    if (cutFragment(cut)) fragmentStart_ = lastPresentationTime_;
    return lastPresentationTime_;
}

void VideoWriter::sendHeldFrame() {
    Codec& c = *codec_;
    const auto start = std::chrono::steady_clock::now();
    if (const int err = avcodec_send_frame(c.video, c.held); err < 0) {
        failed(VideoErrorCode::encodeFailed, "H.264 encoder: " + ffmpegText(err) + memoryLimitNote());
    }
    writeVideoPackets(false);
    timings_.videoEncodeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool VideoWriter::holdsPackets() const { return settings_.fragmented && codec_->audio != nullptr; }

int64_t VideoWriter::commonCut(int64_t pictureMicros) const {
    const Codec& c = *codec_;
    if (!holdsPackets()) return pictureMicros;
    // No later than the sound has reached; but never more than kMaxHeldSeconds behind the picture: a
    // source that gives nothing (a microphone that delivers no buffer) keeps no unbounded share of the
    // picture waiting.
    const int64_t sound = c.audioEnd ? av_rescale_q(*c.audioEnd, c.audioStream->time_base, kMicros) : INT64_MIN;
    return std::max(std::min(pictureMicros, sound), pictureMicros - int64_t(std::llround(kMaxHeldSeconds * 1e6)));
}

void VideoWriter::releaseHeld(std::optional<int64_t> cut) {
    Codec& c = *codec_;
    // Each track's packets that begin before the cut: a file cut after this fragment ends its two tracks
    // together (within a packet of either), whatever either one's source or encoder still holds.
    const auto release = [&](std::deque<AVPacket*>& queue, AVRational own) {
        while (!queue.empty()) {
            AVPacket* p = queue.front();
            if (cut && av_compare_ts(p->pts, own, *cut, rational(settings_.timeBase)) >= 0) break;
            queue.pop_front();
            const bool video = p->stream_index == c.videoStream->index;
            const int written = av_interleaved_write_frame(c.format, p);
            av_packet_free(&p);
            if (written < 0) failed(VideoErrorCode::encodeFailed, std::string("cannot write ") + (video ? "video" : "audio") + ": " + ffmpegText(written));
            videoWritten_ = videoWritten_ || video;
        }
    };
    release(c.heldVideo, c.videoStream->time_base);
    release(c.heldAudio, c.audioStream->time_base);
}

bool VideoWriter::cutFragment(int64_t cut) {
    Codec& c = *codec_;
    if (holdsPackets()) {
        releaseHeld(cut);
        // The first cut writes the header, which takes each track's start from the first packets out:
        // it waits for the picture's first (the sound's, which starts at zero, goes out before it). A
        // header written without it would start the picture at zero, ahead of the sound by as long as
        // the first frame came after the start.
        if (!videoWritten_) return false;
    }
    // The packets the interleaving holds, then the muxer's fragment, then avio's buffer: all on disk.
    int err = av_interleaved_write_frame(c.format, nullptr);
    if (err >= 0) err = av_write_frame(c.format, nullptr);
    if (err >= 0) {
        avio_flush(c.format->pb);
        err = c.format->pb->error;
    }
    // And through to the disk, so that a power cut keeps it too (a millisecond or two a fragment); a
    // file system that cannot say so is left to write it back itself.
    if (err >= 0 && ::fdatasync(c.fd) != 0 && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) err = AVERROR(errno);
    if (err < 0) failed(VideoErrorCode::encodeFailed, "cannot write the recording: " + ffmpegText(err));
    wholeBytes_ = avio_tell(c.format->pb);
    // The first cut writes the header alone (it waits for the first packets' times); the packets held
    // then go out with the next one.
    wholeFrames_ = wholeFrames_ || (cuts_ > 0 && videoWritten_);
    ++cuts_;
    return true;
}

void VideoWriter::appendAudio(std::span<const int16_t> interleaved) {
    std::lock_guard guard(lock_);
    checkUsable();
    if (!settings_.audio) throwVideo(VideoErrorCode::badInput, "the writer has no audio track");
    const auto channels = static_cast<size_t>(settings_.audio->channels);
    if (interleaved.size() % channels != 0) throwVideo(VideoErrorCode::badInput, "audio of partial sample frames");

    Codec& c = *codec_;
    std::vector<float> planes(kAudioSliceFrames * channels);
    for (size_t start = 0; start < interleaved.size(); start += kAudioSliceFrames * channels) {
        const size_t frames = std::min(kAudioSliceFrames, (interleaved.size() - start) / channels);
        for (size_t ch = 0; ch < channels; ++ch) {
            float* plane = planes.data() + ch * kAudioSliceFrames;
            for (size_t i = 0; i < frames; ++i) plane[i] = static_cast<float>(interleaved[start + i * channels + ch]) / 32768.0f;
        }
        void* data[2] = {planes.data(), planes.data() + kAudioSliceFrames};
        if (av_audio_fifo_write(c.fifo, data, static_cast<int>(frames)) < static_cast<int>(frames)) {
            failed(VideoErrorCode::encodeFailed, "cannot queue audio");
        }
        audioFramesIn_ += static_cast<int64_t>(frames);
        encodeQueuedAudio(false);
    }
}

void VideoWriter::encodeQueuedAudio(bool flushing) {
    Codec& c = *codec_;
    const int frameSize = c.audio->frame_size;
    const bool smallLastFrame = (c.audio->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    while (av_audio_fifo_size(c.fifo) >= frameSize || (flushing && av_audio_fifo_size(c.fifo) > 0)) {
        const int count = std::min(av_audio_fifo_size(c.fifo), frameSize);
        int err = av_frame_make_writable(c.samples);
        if (err < 0) failed(VideoErrorCode::encodeFailed, "cannot reuse the audio frame: " + ffmpegText(err));
        // A short last frame is padded with silence where the encoder wants whole frames.
        const int sent = count < frameSize && !smallLastFrame ? frameSize : count;
        for (int ch = 0; ch < c.samples->ch_layout.nb_channels; ++ch) {
            std::fill_n(reinterpret_cast<float*>(c.samples->data[ch]), frameSize, 0.0f);
        }
        if (av_audio_fifo_read(c.fifo, reinterpret_cast<void**>(c.samples->data), count) < count) {
            failed(VideoErrorCode::encodeFailed, "cannot read queued audio");
        }
        c.samples->nb_samples = sent;
        c.samples->pts = audioFramesEncoded_;
        audioFramesEncoded_ += sent;
        if ((err = avcodec_send_frame(c.audio, c.samples)) < 0) failed(VideoErrorCode::encodeFailed, "AAC encoder: " + ffmpegText(err) + memoryLimitNote());
        writeAudioPackets(false);
    }
}

void VideoWriter::writeVideoPackets(bool flushing) {
    Codec& c = *codec_;
    for (;;) {
        const int err = avcodec_receive_packet(c.video, c.packet);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) {
            if (err == AVERROR(EAGAIN) && flushing) failed(VideoErrorCode::encodeFailed, "H.264 encoder did not drain");
            return;
        }
        if (err < 0) failed(VideoErrorCode::encodeFailed, "H.264 encoder: " + ffmpegText(err) + memoryLimitNote());
        if (const auto it = durations_.find(c.packet->pts); it != durations_.end()) {
            c.packet->duration = it->second;
            durations_.erase(it);
        } else {
            c.packet->duration = nominalFrame();  // given out before the next frame came: not this encoder's way
        }
        av_packet_rescale_ts(c.packet, c.video->time_base, c.videoStream->time_base);
        c.packet->stream_index = c.videoStream->index;
        writePacket(true);
    }
}

void VideoWriter::writeAudioPackets(bool flushing) {
    Codec& c = *codec_;
    for (;;) {
        const int err = avcodec_receive_packet(c.audio, c.packet);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) {
            if (err == AVERROR(EAGAIN) && flushing) failed(VideoErrorCode::encodeFailed, "AAC encoder did not drain");
            return;
        }
        if (err < 0) failed(VideoErrorCode::encodeFailed, "AAC encoder: " + ffmpegText(err) + memoryLimitNote());
        av_packet_rescale_ts(c.packet, c.audio->time_base, c.audioStream->time_base);
        c.packet->stream_index = c.audioStream->index;
        writePacket(false);
    }
}

void VideoWriter::writePacket(bool video) {
    Codec& c = *codec_;
    if (holdsPackets()) {
        AVPacket* held = av_packet_alloc();
        if (held == nullptr) failed(VideoErrorCode::encodeFailed, "cannot hold a packet: " + ffmpegText(AVERROR(ENOMEM)));
        av_packet_move_ref(held, c.packet);
        if (!video) c.audioEnd = held->pts + held->duration;
        (video ? c.heldVideo : c.heldAudio).push_back(held);
        return;
    }
    if (const int written = av_interleaved_write_frame(c.format, c.packet); written < 0) {
        failed(VideoErrorCode::encodeFailed, std::string("cannot write ") + (video ? "video" : "audio") + ": " + ffmpegText(written));
    }
    videoWritten_ = videoWritten_ || video;
}

std::filesystem::path VideoWriter::finish(std::optional<int64_t> endTime, std::string_view fileName) {
    std::lock_guard guard(lock_);
    checkUsable();
    if (framesWritten_ == 0) failed(VideoErrorCode::badInput, "no frame was written");
    Codec& c = *codec_;
    if (holdingFrame_) {
        // Until the end; else one nominal frame, or a tick for a picture repeated at the end.
        durations_[lastPresentationTime_] = endTime && *endTime > lastPresentationTime_ ? *endTime - lastPresentationTime_
                                            : heldIsRepeat_                            ? 1
                                                                                       : nominalFrame();
        holdingFrame_ = false;
    }
    int err = 0;
    if (c.audio != nullptr) {
        encodeQueuedAudio(true);
        if ((err = avcodec_send_frame(c.audio, nullptr)) < 0) failed(VideoErrorCode::encodeFailed, "AAC encoder: " + ffmpegText(err) + memoryLimitNote());
        writeAudioPackets(true);
    }
    if ((err = avcodec_send_frame(c.video, nullptr)) < 0) failed(VideoErrorCode::encodeFailed, "H.264 encoder: " + ffmpegText(err) + memoryLimitNote());
    writeVideoPackets(true);
    if (holdsPackets()) releaseHeld(std::nullopt);
    if ((err = av_write_trailer(c.format)) < 0) failed(VideoErrorCode::encodeFailed, "cannot complete the MP4: " + ffmpegText(err));
    avio_flush(c.format->pb);
    if ((err = c.format->pb->error) < 0) failed(VideoErrorCode::encodeFailed, "cannot complete the MP4: " + ffmpegText(err));
    c.closeOutput();
    done_ = true;
    return place(fileName);
}

std::filesystem::path VideoWriter::place(std::string_view fileName) {
    struct stat written {};
    if (::fstat(file_->descriptor(), &written) != 0) {
        failed(VideoErrorCode::encodeFailed, "cannot read the size of " + shownText(file_->path().string()) + ": " + ffmpegText(AVERROR(errno)));
    }
    fileBytes_ = int64_t(written.st_size);
    // Committed or not (a failed commit removes the file, or keeps it as the settings say), it is settled:
    // nothing is left for the writer to keep.
    const std::unique_ptr<PendingFile> file = std::move(file_);
    return file->commit(settings_.placement, fileName);
}

bool VideoWriter::cutToWholeFragments() {
    std::lock_guard guard(lock_);
    return cutLocked();
}

bool VideoWriter::cutLocked() {
    if (!settings_.fragmented || !file_) return false;
    if (cut_) return true;
    done_ = true;
    // What avio and the muxer still hold is left unwritten: the file ends at its last whole fragment.
    codec_->closeOutput();
    codec_->dropHeld();
    if (!wholeFrames_) {
        file_.reset();  // nothing that plays: no file is left
        return false;
    }
    if (filesteps::truncate(file_->descriptor(), wholeBytes_) != 0) {
        const DomainError failure(kErrorDomain, int64_t(VideoErrorCode::encodeFailed),
                                  "cannot cut the recording to its last whole fragment: " + ffmpegText(AVERROR(errno)));
        // Uncut, it still plays to its last whole fragment, and a later look can cut it: kept when the user
        // made it.
        const std::unique_ptr<PendingFile> file = std::move(file_);
        if (settings_.failedPlacement == PendingFile::FailedCommit::keep) file->keep(failure);
        throw failure;
    }
    cut_ = true;
    return true;
}

std::optional<std::filesystem::path> VideoWriter::keepWritten(std::string_view fileName) {
    std::lock_guard guard(lock_);
    if (!cutLocked()) return std::nullopt;
    return place(fileName);
}

int64_t VideoWriter::fileBytes() const {
    std::lock_guard guard(lock_);
    return fileBytes_;
}

std::optional<filesteps::FileIdentity> VideoWriter::fileIdentity() const {
    std::lock_guard guard(lock_);
    return file_ ? file_->identity() : std::nullopt;
}

int64_t VideoWriter::framesWritten() const {
    std::lock_guard guard(lock_);
    return framesWritten_;
}

int64_t VideoWriter::audioSampleFramesWritten() const {
    std::lock_guard guard(lock_);
    return audioFramesIn_;
}

VideoWriterTimings VideoWriter::timings() const {
    std::lock_guard guard(lock_);
    return timings_;
}

bool VideoWriter::encodersAvailable() {
    static const bool available = [] {
        silenceFFmpegOnce();
        const AVCodec* h264 = h264Encoder();
        const AVCodec* aac = aacEncoder();
        if (h264 == nullptr || aac == nullptr) return false;
        AVCodecContext* video = avcodec_alloc_context3(h264);
        AVCodecContext* audio = avcodec_alloc_context3(aac);
        bool ok = video != nullptr && audio != nullptr;
        if (ok) {
            VideoWriterSettings probe;
            probe.width = 64;
            probe.height = 64;
            configureVideo(video, probe);
            configureAudio(audio, AudioTrackSettings{});
            ok = openVideoEncoder(video, h264, probe.profile, false) >= 0 && avcodec_open2(audio, aac, nullptr) >= 0;
        }
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        return ok;
    }();
    return available;
}

}  // namespace plat
