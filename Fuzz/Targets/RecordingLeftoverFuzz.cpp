// How a recording cut short or a kept movie reads: any bytes give a length within them (0 for none), the
// same read from a file as from memory, in work linear in the bytes, never hang or crash; a file said to
// hold no media data reads as written and has nothing whole in it; one reads as written up to its end
// exactly when it reads as written.

#include "FuzzTarget.hpp"

#include "Platform/Video/Testing/FragmentedRecording.hpp"
#include "Platform/Video/VideoProbe.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vellamfuzz::check;
    const plat::FragmentWalk walked = plat::walkFragments({data, size});
    const int64_t whole = walked.wholeBytes;
    check(whole >= 0 && uint64_t(whole) <= size, "a length outside the bytes");
    // Each step reads a box header, a sample entry or a picture unit, four bytes at the least.
    check(walked.steps >= 0 && uint64_t(walked.steps) <= size / 4 + 1, "more work than the bytes hold");
    check(walked.holdsMedia || (walked.readsAsWritten && whole == 0), "no media data in a file not read as written, or whole in one");
    check(walked.asWrittenBytes >= 0 && uint64_t(walked.asWrittenBytes) <= size &&
              walked.readsAsWritten == (uint64_t(walked.asWrittenBytes) == size),
          "read as written up to a place outside the bytes, or short of its end in a file read as written");
    const int fd = ::memfd_create("recording-leftover", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size == 0 || ::write(fd, data, size) == ssize_t(size)) {
        bool readFailed = true;
        const plat::FragmentWalk read = plat::walkFragments(fd, readFailed);
        check(!readFailed && read.wholeBytes == whole && read.readsAsWritten == walked.readsAsWritten && read.holdsMedia == walked.holdsMedia &&
                  read.steps == walked.steps && read.asWrittenBytes == walked.asWrittenBytes,
              "a file reads otherwise than its bytes");
    }
    ::close(fd);
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    std::vector<Input> out;
    std::string tmpl = (std::filesystem::temp_directory_path() / "vellam_leftover_seed_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return out;
    try {
        auto bytes = plat::testing::fragmentedRecordingBytes(tmpl, 75, 16, 16, plat::AudioTrackSettings{8000, 1, 32000});
        // Whole, and cut as a kill or a power cut leaves it.
        for (const size_t part : {3u, 2u}) out.emplace_back(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() * (part - 1) / part));
        // A media header's type garbled.
        const std::string_view mdhd = "mdhd";
        if (const auto at = std::search(bytes.begin(), bytes.end(), mdhd.begin(), mdhd.end()); at != bytes.end()) {
            out.push_back(bytes);
            out.back()[size_t(at - bytes.begin()) + 1] ^= 0x20;
        }
        out.push_back(std::move(bytes));
        // A movie written whole, as a clip is.
        plat::VideoWriterSettings settings;
        settings.width = 16;
        settings.height = 16;
        const auto clip = std::filesystem::path(tmpl) / "clip.mp4";
        {
            plat::VideoWriter writer(clip, settings);
            plat::Image frame(16, 16, plat::PixelOrder::bgra, plat::AlphaMode::opaque);
            for (int i = 0; i < 12; ++i) writer.appendFrame(frame, i);
            writer.finish();
        }
        if (auto written = plat::readFileBytes(clip)) out.push_back(std::move(*written));
    } catch (const std::exception&) {
        // No encoder in this FFmpeg: the fuzzer starts from nothing.
    }
    std::filesystem::remove_all(tmpl);
    return out;
}
