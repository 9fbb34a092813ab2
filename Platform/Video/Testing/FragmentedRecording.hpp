#pragma once
// Tests and fuzz seeds only: the bytes of a small fragmented recording, as a screen recording is written
// (fragments of about a second, at 30 frames a second, frames that change and a sound track), made by the
// one video writer. Throws as the writer does (no encoder in this FFmpeg).

#include "Platform/Core/Image.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Video/VideoWriter.hpp"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

namespace plat::testing {

inline std::vector<uint8_t> fragmentedRecordingBytes(const std::filesystem::path& scratchFolder, int frames, int width = 64, int height = 48,
                                                     AudioTrackSettings audio = {44100, 2, 128000}) {
    const auto file = scratchFolder / "fragmented-recording.mp4";
    VideoWriterSettings settings;
    settings.width = width;
    settings.height = height;
    settings.fragmented = true;
    settings.audio = audio;
    {
        VideoWriter writer(file, settings);
        Image frame(width, height, PixelOrder::bgra, AlphaMode::opaque);
        const std::vector<int16_t>::size_type samples = size_t(audio.sampleRate / 30) * size_t(audio.channels);
        for (int i = 0; i < frames; ++i) {
            writer.appendAudio(std::vector<int16_t>(samples, int16_t(i * 40)));
            for (size_t b = 0; b < frame.pixels.size(); ++b) frame.pixels[b] = uint8_t(b + size_t(i));
            writer.appendFrame(frame, i);
        }
        writer.finish();
    }
    auto bytes = readFileBytes(file);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return bytes ? std::move(*bytes) : std::vector<uint8_t>{};
}

}  // namespace plat::testing
