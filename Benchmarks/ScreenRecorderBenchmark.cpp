// A minute of a screen recording at 30 and 60 frames a second (1280 × 720, the game's stereo sound): the
// process's CPU time for all of it (the recorder's worker, the encoders, the file's fragments and their
// flushes) and the size of the file it makes. The recording's clock is the program's own, so the minute
// takes what its encoding takes; each frame is encoded before the next is shown, so none is dropped.
#include "Platform/Audio/Audio.hpp"
#include "Platform/Video/ScreenRecorder.hpp"
#include "Platform/Video/VideoWriter.hpp"

#include "SmokeRun.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Polls without a time limit, so a flag that is never set hangs the program. The sleep matters for
// the figure: a bare spin would add its own work to the process CPU time being measured.
template <class Flag>
void waitFor(Flag&& done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// A second of frames of moving content, shown in a loop.
std::vector<plat::Image> movingFrames(int width, int height, int count) {
    std::vector<plat::Image> frames;
    for (int i = 0; i < count; ++i) {
        plat::Image frame(width, height, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t* p = frame.pixel(x, y);
                // Adding i moves the pattern 4 columns and 2 rows a frame. Pixel (0, 0) of frame
                // 10 has u = 40 and v = 20: blue 40 ^ 20 = 60, green 140 >> 2 = 35, red 160 + 30 =
                // 190.
                const int u = x + i * 4, v = y + i * 2;
                p[0] = uint8_t((u ^ v) & 0xff), p[1] = uint8_t((u * 3 + v) >> 2), p[2] = uint8_t(((u / 40 + v / 40) % 2) * 160 + (i * 3) % 64);
                p[3] = 255;
            }
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

void BM_RecordAMinute(benchmark::State& state) {
    if (!plat::VideoWriter::encodersAvailable()) return state.SkipWithError("no H.264 or AAC encoder");
    const int framesPerSecond = int(state.range(0));
    const double seconds = vellambench::fullOrSmoke(60.0, 1.0);
    const int width = vellambench::fullOrSmoke(1280, 320), height = vellambench::fullOrSmoke(720, 180);
    const auto frames = movingFrames(width, height, framesPerSecond);
    std::string pattern = (std::filesystem::temp_directory_path() / "vellam_recorder_bench_XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    double bytes = 0;
    for (auto _ : state) {
        plat::NullAudioOutput output(plat::NullAudioOutput::Clock::manual, {}, 0);
        auto node = output.mixer().makePlayerNode(output.mixer().outputFormat());
        const auto format = output.mixer().outputFormat();
        // One second holds 440 whole cycles of the tone, so its end meets its start without a
        // click when it repeats.
        auto tone = plat::PcmBuffer::make(format, uint32_t(format.sampleRate));
        for (uint32_t i = 0; i < tone->frameCapacity(); ++i) {
            for (uint32_t c = 0; c < format.channelCount; ++c) tone->channelData(c)[i] = 0.3f * float(std::sin(2 * 3.14159265358979 * 440 * i / format.sampleRate));
        }
        tone->setFrameLength(tone->frameCapacity());
        (void)node->scheduleBuffer(tone, true);
        node->play();
        const auto base = Clock::now();
        std::atomic<int64_t> now{0};
        // The recorder reads this clock through references, so base and now are declared before it
        // and outlive it; now is atomic so that another thread can read it while this one moves
        // it.
        plat::ScreenRecorder recorder(std::chrono::seconds(10), [&] { return base + std::chrono::microseconds(now.load()); });
        recorder.setGameSound(&output.mixer());
        std::atomic<bool> started{false};
        recorder.startRecording(folder, [&](const std::string&) { started = true; });
        waitFor([&] { return started.load(); });
        int64_t rendered = 0;
        for (int i = 0; i < int(seconds * framesPerSecond); ++i) {
            const double time = double(i) / framesPerSecond;
            now = std::llround(time * 1e6);
            // Renders sound in blocks of 1024 until it reaches the picture's time. At 48000 Hz and
            // 30 frames a second, frame 1 falls at sample 1600 and takes two blocks, up to 2048;
            // frame 0 needs none.
            for (; double(rendered) / format.sampleRate < time; rendered += 1024) {
                output.renderFrames(1024, base + std::chrono::microseconds(std::llround(double(rendered) / format.sampleRate * 1e6)));
            }
            recorder.appendFrame(frames[size_t(i % framesPerSecond)], base + std::chrono::microseconds(now.load()));
            std::atomic<bool> reached{false};
            // Called in mid-recording only for its callback, which marks that the recorder has got
            // past the frame just appended. The callback writes to a local flag, so the wait must
            // end before the scope does.
            recorder.startRecording({}, [&](const std::string&) { reached = true; });
            waitFor([&] { return reached.load(); });
        }
        // At 30 frames a second the last of 1800 frames starts at 59.967 s; the clock moves on to
        // 60 s before the stop.
        now = std::llround(seconds * 1e6);
        std::atomic<bool> stopped{false};
        std::filesystem::path saved;
        recorder.stopRecording("minute.mp4", [&](const std::string& error, const std::filesystem::path& path) {
            if (!error.empty()) state.SkipWithError(error.c_str());
            saved = path;
            // Set last: the waiting thread reads saved as soon as it sees this flag, and the
            // atomic store makes the path visible to it.
            stopped = true;
        });
        waitFor([&] { return stopped.load(); });
        if (!saved.empty()) {
            bytes = double(std::filesystem::file_size(saved));
            std::filesystem::remove(saved);
        }
    }
    std::filesystem::remove_all(folder);
    state.counters["fileMiB"] = bytes / (1 << 20);
}
// The encoding runs on other threads, whose CPU time counts only when the whole process is
// measured.
BENCHMARK(BM_RecordAMinute)->Arg(30)->Arg(60)->Unit(benchmark::kSecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);

}  // namespace
