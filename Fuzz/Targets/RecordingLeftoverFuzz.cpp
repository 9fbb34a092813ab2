// Finding where a recording cut short ends its last whole fragment: any bytes give a length within them
// (0 for none), the same read from a file as from memory, in work linear in the bytes, and never hang or
// crash.

#include "FuzzTarget.hpp"

#include "Platform/Video/Testing/FragmentedRecording.hpp"
#include "Platform/Video/VideoProbe.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vellamfuzz::check;
    const plat::FragmentWalk walked = plat::walkFragments({data, size});
    const int64_t whole = walked.wholeBytes;
    check(whole >= 0 && uint64_t(whole) <= size, "a length outside the bytes");
    // Each step reads a box header or a sample entry, four bytes at the least.
    check(walked.steps >= 0 && uint64_t(walked.steps) <= size / 4 + 1, "more work than the bytes hold");
    const int fd = ::memfd_create("recording-leftover", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size == 0 || ::write(fd, data, size) == ssize_t(size)) {
        bool readFailed = true;
        check(plat::wholeFragmentBytes(fd, readFailed) == whole && !readFailed, "a file reads otherwise than its bytes");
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
        out.push_back(std::move(bytes));
    } catch (const std::exception&) {
        // No encoder in this FFmpeg: the fuzzer starts from nothing.
    }
    std::filesystem::remove_all(tmpl);
    return out;
}
