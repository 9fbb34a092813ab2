// The asset streamer's throughput from a warm file: a 32 MiB pack already in the page cache, streamed in
// chunks (8 MiB as the proof does, and 1 MiB) into private GPU buffers and waited for. Target: above
// 1 GB/s. Wall time, since the loads run on the IO queues' threads.
#include "DrumveilSiliconRuntime/Resources/DSRAsyncAssetStreamer.hpp"

#include "Platform/Core/Folders.hpp"
#include "Platform/GPU/Device.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <vector>

namespace {

constexpr int64_t kPackBytes = 32 << 20;

void BM_StreamWarmPack(benchmark::State& state) {
    auto device = plat::gpu::Device::systemDefault();
    const auto folder = plat::userTemporaryFolder();
    if (!device) {
        state.SkipWithError(("no Vulkan device: " + plat::gpu::Device::systemDefaultFailure()).c_str());
        return;
    }
    if (!folder) {
        state.SkipWithError("the user's temporary folder cannot be made");
        return;
    }
    const auto path = *folder / "dsr_stream_bench.bin";
    {
        std::vector<char> bytes(kPackBytes, '\x5C');
        std::ofstream(path, std::ios::binary).write(bytes.data(), kPackBytes);
        std::ifstream warm(path, std::ios::binary);
        warm.read(bytes.data(), kPackBytes);  // into the page cache
    }
    const int64_t chunk = state.range(0);
    const int chunks = static_cast<int>(kPackBytes / chunk);
    DSRAsyncAssetStreamer streamer(device, kPackBytes);
    int64_t round = 0;
    // The rounds fill the streamer's heap and then reuse it; the first two touch its pages for the first
    // time (page faults, on some machines as slow as the reads), so they run before timing starts.
    auto streamRound = [&] {
        std::latch landed(chunks);
        for (int i = 0; i < chunks; ++i) {
            // A new id every round, so each load is a miss.
            std::string id = std::to_string(round);
            id += '_';
            id += std::to_string(i);
            streamer.streamPrivateBufferAsync(id, path, chunk,
                                              i * chunk,
                                              i == 0 ? DSRStreamPriority::criticalNearCamera
                                                     : DSRStreamPriority::normalStreaming,
                                              [&landed](std::shared_ptr<plat::gpu::Buffer> b) {
                                                  benchmark::DoNotOptimize(b.get());
                                                  landed.count_down();
                                              });
        }
        landed.wait();
        ++round;
    };
    streamRound();
    streamRound();
    for (auto _ : state) streamRound();
    state.SetBytesProcessed(state.iterations() * kPackBytes);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}
BENCHMARK(BM_StreamWarmPack)->Arg(8 << 20)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
