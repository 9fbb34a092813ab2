// The look for leftovers reading a recording cut short: the walk over a leftover of 100,000 one-sample
// fragments (about 11 MB) behind the writer's own movie header, through the file's descriptor (the look's
// path, reading in blocks) and from the same bytes in memory; and, for one whose last fragment header is
// damaged so that it does not open, the library asked whether it opens, as the look asks of such a file.
#include "Platform/Video/Testing/FragmentedRecording.hpp"
#include "Platform/Video/VideoProbe.hpp"
#include "Platform/Video/VideoWriter.hpp"

#include "SmokeRun.hpp"

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}
void putType(std::vector<uint8_t>& out, const char* type) { out.insert(out.end(), type, type + 4); }

// The writer's header (its file type and movie boxes), then `fragments` fragments of one picture each, as
// the writer lays them out: numbered one by one, each picture's decode time after the one before.
std::vector<uint8_t> leftoverOfOneSampleFragments(int fragments) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellam_leftover_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    std::vector<uint8_t> written;
    try {
        written = plat::testing::fragmentedRecordingBytes(pattern, 3, 16, 16);
    } catch (const std::exception&) {
    }
    std::filesystem::remove_all(pattern);
    const std::string moof = "moof";
    const auto first = std::search(written.begin(), written.end(), moof.begin(), moof.end());
    if (first == written.end()) return {};
    std::vector<uint8_t> bytes(written.begin(), first - 4);
    // A picture: one unit, its length before it.
    std::vector<uint8_t> picture;
    put32(picture, 4);
    picture.push_back(0x41);
    picture.resize(8, 0x5a);
    constexpr uint32_t kTrafSize = 8 + 20 + 20 + 24, kMoofSize = 8 + 16 + kTrafSize;
    for (int i = 0; i < fragments; ++i) {
        put32(bytes, kMoofSize), putType(bytes, "moof");
        put32(bytes, 16), putType(bytes, "mfhd"), put32(bytes, 0), put32(bytes, uint32_t(i + 1));
        put32(bytes, kTrafSize), putType(bytes, "traf");
        // Track 1, the picture track; its base the fragment header, each picture 512 ticks long.
        put32(bytes, 20), putType(bytes, "tfhd"), put32(bytes, 0x20008), put32(bytes, 1), put32(bytes, 512);
        put32(bytes, 20), putType(bytes, "tfdt"), put32(bytes, 0x01000000), put32(bytes, 0), put32(bytes, uint32_t(i) * 512);
        put32(bytes, 24), putType(bytes, "trun"), put32(bytes, 0x201), put32(bytes, 1), put32(bytes, kMoofSize + 8), put32(bytes, uint32_t(picture.size()));
        put32(bytes, 8 + uint32_t(picture.size())), putType(bytes, "mdat");
        bytes.insert(bytes.end(), picture.begin(), picture.end());
    }
    return bytes;
}

int fragmentCount() { return vellambench::fullOrSmoke(100'000, 1'000); }

// A file in memory's page cache holding `bytes`, as a leftover just written is; -1 when it cannot be made.
int fileOf(const std::vector<uint8_t>& bytes) {
    const int fd = ::memfd_create("recording-leftover", MFD_CLOEXEC);
    if (fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size())) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

void BM_WalkLeftover_InMemory(benchmark::State& state) {
    if (!plat::VideoWriter::encodersAvailable()) return state.SkipWithError("no H.264 or AAC encoder");
    const auto bytes = leftoverOfOneSampleFragments(fragmentCount());
    if (bytes.empty()) return state.SkipWithError("the writer made no fragment");
    int64_t whole = 0;
    for (auto _ : state) {
        whole = plat::walkFragments(bytes).wholeBytes;
        benchmark::DoNotOptimize(whole);
    }
    if (size_t(whole) != bytes.size()) state.SkipWithError("the walk did not read every fragment whole");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_WalkLeftover_InMemory)->Unit(benchmark::kMillisecond);

void BM_WalkLeftover_Descriptor(benchmark::State& state) {
    if (!plat::VideoWriter::encodersAvailable()) return state.SkipWithError("no H.264 or AAC encoder");
    const auto bytes = leftoverOfOneSampleFragments(fragmentCount());
    if (bytes.empty()) return state.SkipWithError("the writer made no fragment");
    const int fd = fileOf(bytes);
    if (fd < 0) return state.SkipWithError("cannot make the file");
    int64_t whole = 0;
    bool failed = false;
    for (auto _ : state) {
        whole = plat::walkFragments(fd, failed).wholeBytes;
        benchmark::DoNotOptimize(whole);
    }
    ::close(fd);
    if (failed || size_t(whole) != bytes.size()) state.SkipWithError("the walk did not read every fragment whole");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_WalkLeftover_Descriptor)->Unit(benchmark::kMillisecond);

void BM_DamagedLeftoverOpens(benchmark::State& state) {
    if (!plat::VideoWriter::encodersAvailable()) return state.SkipWithError("no H.264 or AAC encoder");
    auto bytes = leftoverOfOneSampleFragments(fragmentCount());
    const std::string tfhd = "tfhd";
    const auto last = std::find_end(bytes.begin(), bytes.end(), tfhd.begin(), tfhd.end());
    if (last == bytes.end()) return state.SkipWithError("the writer made no fragment");
    last[11] ^= 0x04;  // its track id: 1 becomes 5
    const int fd = fileOf(bytes);
    if (fd < 0) return state.SkipWithError("cannot make the file");
    std::optional<bool> opens;
    for (auto _ : state) {
        opens = plat::movieOpens(fd, int64_t(bytes.size()));
        benchmark::DoNotOptimize(opens);
    }
    ::close(fd);
    if (opens != std::optional<bool>(false)) state.SkipWithError("the damaged leftover opened, or could not be read");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DamagedLeftoverOpens)->Unit(benchmark::kMillisecond);

}  // namespace
