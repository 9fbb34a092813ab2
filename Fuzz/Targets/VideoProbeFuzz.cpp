// Reading a movie back: any bytes give figures within their ranges or nothing, and never hang or crash.

#include "FuzzTarget.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Video/VideoProbe.hpp"
#include "Platform/Video/VideoWriter.hpp"

#include <unistd.h>

#include <cmath>
#include <filesystem>

// Runs arbitrary bytes through the video probe and holds each result to the relations its fields
// must keep. An input the probe turns down ends the run at once as a pass; otherwise the counts
// are checked first, then the first video track and the first audio track where present. The
// starting inputs are two tiny movies made with the project's own writer, one silent and one with
// sound, so mutation begins from bytes shaped like a real container.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vellamfuzz::check;
    const auto probe = plat::probeVideoBytes({data, size});
    if (!probe) return 0;
    check(probe->videoTrackCount >= 0 && probe->audioTrackCount >= 0, "negative track counts");
    check(std::isfinite(probe->durationSeconds), "a non-finite duration");
    if (const auto& video = probe->firstVideoTrack) {
        check(probe->videoTrackCount >= 1, "a first video track without a video track");
        check(video->width >= 0 && video->height >= 0, "a negative size");
        check(video->frameCount >= 0 && video->frameCount <= plat::kMaxProbePackets, "a frame count past the walk's limit");
        check(std::isfinite(video->durationSeconds) && video->durationSeconds >= 0, "a bad track duration");
        check(std::isfinite(video->nominalFPS) && video->nominalFPS >= 0, "a bad frame rate");
        check(!video->codec.empty(), "a video codec without a name");
        // Fewer packet times than counted frames is accepted; only a surplus fails.
        check(int64_t(video->packets.size()) <= video->frameCount, "more packet times than packets");
        for (size_t i = 0; i < video->packets.size(); ++i) {
            check(std::isfinite(video->packets[i].presentationSeconds), "a non-finite packet time");
            // For the first packet `i == 0` settles the check before `i - 1` can wrap around.
            // Equal neighbouring times pass, so the order is non-decreasing, not strict.
            check(i == 0 || video->packets[i - 1].presentationSeconds <= video->packets[i].presentationSeconds,
                  "packet times out of presentation order");
        }
        check(video->longestKeyFrameRun() <= int64_t(video->packets.size()), "a key-frame run longer than the track");
    }
    if (const auto& audio = probe->firstAudioTrack) {
        check(probe->audioTrackCount >= 1, "a first audio track without an audio track");
        check(!audio->codec.empty(), "an audio codec without a name");
        check(audio->sampleRate >= 0 && audio->channels >= 0, "a negative sample rate or channel count");
        check(std::isfinite(audio->durationSeconds) && audio->durationSeconds >= 0, "a bad audio duration");
    }
    return 0;
}

// Writes each movie to a scratch folder and reads it back, since the writer takes a path. The try
// block sits inside the loop, so a failure on one movie still lets the other be attempted. The
// list can come back with two, one or no inputs.
std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    std::vector<Input> out;
    std::string tmpl = (std::filesystem::temp_directory_path() / "vellam_probe_seed_XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs the string's own mutable buffer; from
    // here on `tmpl` names the folder just created.
    if (::mkdtemp(tmpl.data()) == nullptr) return out;
    const std::filesystem::path dir = tmpl;
    for (const bool audio : {false, true}) {
        const auto file = dir / (audio ? "av.mp4" : "v.mp4");
        try {
            plat::VideoWriterSettings settings;
            settings.width = 16;
            settings.height = 16;
            if (audio) settings.audio = plat::AudioTrackSettings{8000, 1, 32000};
            plat::VideoWriter writer(file, settings);
            const plat::Image frame = plat::Image(16, 16, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
            if (audio) writer.appendAudio(std::vector<int16_t>(2048, 0));
            for (int i = 0; i < 3; ++i) writer.appendFrame(frame, i);
            writer.finish();
            // Read only after finish(), when the writer has completed the file, and before the
            // folder is removed below.
            if (auto bytes = plat::readFileBytes(file)) out.push_back(std::move(*bytes));
        } catch (const std::exception&) {
            // No encoder in this FFmpeg: the fuzzer starts from nothing.
        }
    }
    std::filesystem::remove_all(dir);
    return out;
}
