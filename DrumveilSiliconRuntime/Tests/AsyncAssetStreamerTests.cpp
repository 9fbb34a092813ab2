// The asset streamer: resident-set accounting, queue choice, loads, hits and evictions on the device,
// hostile requests, the bound on open files, and the physical proof.
#include "DrumveilSiliconRuntime/Resources/DSRAsyncAssetStreamer.hpp"

#include "Platform/Core/Folders.hpp"
#include "Platform/GPU/GPU.hpp"
#include "Platform/GPU/Testing/GpuTesting.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace gpu = plat::gpu;
using gpu::Buffer;
// The constant is a signed 64-bit value so that products such as 40 * MiB are computed in 64 bits.
// File sizes and buffer lengths are unsigned, which is why the comparisons with them cast.
constexpr int64_t MiB = 1 << 20;

// A folder of its own per test program run, removed at the end.
class StreamerFiles {
public:
    // The process id keeps test programs running at the same time apart. Within one program the
    // name is the same for every instance, so two of these objects must not live at once: the
    // first to go would delete the other's files.
    StreamerFiles() : folder_(fs::temp_directory_path() / ("dsr_streamer_test_" + std::to_string(::getpid()))) {
        fs::create_directories(folder_);
    }
    ~StreamerFiles() {
        // The overload with an error code is needed here, because an exception leaving a
        // destructor would end the program.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // A file of `size` bytes whose first 64 KiB hold byte i = i * 7 + 3 and whose rest is a hole.
    fs::path make(const std::string& name, int64_t size) const {
        const auto path = folder_ / name;
        // A file shorter than 64 KiB is pattern throughout, so a 4096-byte pack has no hole.
        std::vector<char> head(static_cast<size_t>(std::min<int64_t>(size, 65536)));
        // The cast keeps the value modulo 256: byte 1000 is 7003 mod 256 = 91. As 7 is odd, 256
        // neighbouring bytes all differ, so a load from a slightly wrong offset shows in its
        // content.
        for (size_t i = 0; i < head.size(); ++i) head[i] = static_cast<char>(i * 7 + 3);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is resized below.
        std::ofstream(path, std::ios::binary).write(head.data(), static_cast<std::streamsize>(head.size()));
        // Growing the file this way adds bytes that read as zero without writing them, so a 40 MiB
        // pack costs only its 64 KiB head.
        fs::resize_file(path, static_cast<uintmax_t>(size));
        return path;
    }
    const fs::path& folder() const { return folder_; }

private:
    fs::path folder_;
};

// Open descriptors of this process that refer to files under `folder`.
int openDescriptorsUnder(const fs::path& folder) {
    int count = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // A descriptor may close between the listing and this read. The error code turns that into
        // a skipped entry instead of an exception.
        const auto target = fs::read_symlink(fd.path(), ec);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (!ec && target.string().rfind(folder.string(), 0) == 0) ++count;
    }
    return count;
}

// Streams one range and waits for its completion.
std::shared_ptr<Buffer> load(DSRAsyncAssetStreamer& streamer, const std::string& id, const fs::path& file,
                             int64_t bytes, int64_t offset = 0,
                             DSRStreamPriority priority = DSRStreamPriority::normalStreaming) {
    // The callback refers to this local promise, which is sound because get() below holds the
    // function until the callback has set it. It relies on one call per request: a second
    // set_value would throw, and no call at all would block here for good.
    std::promise<std::shared_ptr<Buffer>> landed;
    auto result = landed.get_future();
    // A refused request fails this expectation but does not hang the helper, since a refusal also
    // calls back, with a null buffer.
    EXPECT_TRUE(streamer.streamPrivateBufferAsync(id, file, bytes, offset, priority,
                                                  [&landed](std::shared_ptr<Buffer> b) { landed.set_value(std::move(b)); }))
        << id;
    return result.get();
}

// Private storage can't be read by the CPU, so the bytes are first copied on the GPU into a shared
// buffer. The device must be the one that owns the buffer.
std::vector<uint8_t> contentsOf(const std::shared_ptr<gpu::Device>& device, const std::shared_ptr<Buffer>& buffer) {
    auto shared = device->newBuffer(buffer->length(), gpu::StorageMode::shared, "readback");
    auto commands = device->newCommandQueue()->commandBuffer();
    auto blit = commands->blitCommandEncoder();
    blit->copyBuffer(buffer, 0, shared, 0, buffer->length());
    blit->endEncoding();
    commands->commit();
    // The copy runs asynchronously after commit. Reading before this wait could return bytes that
    // the blit hasn't written yet.
    commands->waitUntilCompleted();
    const auto* bytes = static_cast<const uint8_t*>(shared->contents());
    // The two pointers select the range constructor, which copies the bytes out before the shared
    // buffer is released on return.
    return {bytes, bytes + buffer->length()};
}

// Runs without a device, since the set is only told sizes. Each row replays its steps on a fresh
// set and checks the state after the last one, not in between.
TEST(AsyncStreamerResidentSet, AccountingTable) {
    struct Step {
        char op;  // 'r' register, 't' touch
        const char* id;
        // Read only by 'r' steps; a touch carries 0 as filler.
        int64_t mib;
    };
    const struct {
        const char* name;
        int64_t capMiB;
        std::vector<Step> steps;
        // The expected ids are not in order of use. In the second case that order would be C, A,
        // D, yet the list reads A, C, D.
        std::vector<std::string> resident;
        int64_t totalMiB;
    } cases[] = {
        {"second load pushes out the first", 32, {{'r', "A", 20}, {'r', "B", 20}}, {"B"}, 20},
        {"a hit keeps the oldest load", 64,
         {{'r', "A", 20}, {'r', "B", 20}, {'r', "C", 20}, {'t', "A", 0}, {'r', "D", 20}}, {"A", "C", "D"}, 60},
        {"an asset above the cap empties the set", 32, {{'r', "A", 8}, {'r', "X", 40}}, {}, 0},
        {"a reload of one id counts once", 64, {{'r', "A", 20}, {'r', "A", 20}, {'r', "B", 20}}, {"A", "B"}, 40},
        {"a reload takes the new size", 64, {{'r', "A", 30}, {'r', "A", 10}}, {"A"}, 10},
        {"a miss changes nothing", 32, {{'r', "A", 10}, {'t', "Z", 0}, {'r', "B", 10}}, {"A", "B"}, 20},
    };
    for (const auto& c : cases) {
        // In the first case 20 + 20 = 40 MiB exceeds 32, so A goes and 20 remain. In the second, D
        // brings the total to 80 over a cap of 64, and the touch has made B the oldest, so B goes
        // and 60 remain. An asset of 40 under a cap of 32 doesn't fit even alone, so the set ends
        // at 0.
        DSRResidentSet set(c.capMiB * MiB);
        for (const auto& s : c.steps) {
            if (s.op == 'r') {
                // A null buffer will do, because the total is kept from the byte count passed in
                // and not from the buffer's length.
                set.registerResident(s.id, nullptr, s.mib * MiB);
            } else {
                (void)set.touch(s.id);
            }
        }
        EXPECT_EQ(set.assetIDs(), c.resident) << c.name;
        EXPECT_EQ(set.totalBytes(), c.totalMiB * MiB) << c.name;
    }
}

// The choice depends only on the priority and on which queues exist, so it can be tested without a
// streamer. Critical requests prefer the high queue and the other two the normal one; each falls
// back to the queue that is left, and none is the answer only when both are missing.
TEST(AsyncStreamerQueues, ChoiceTable) {
    using P = DSRStreamPriority;
    using Q = DSRAsyncAssetStreamer::QueueChoice;
    const struct {
        P priority;
        bool high, normal;
        Q expected;
    } cases[] = {
        {P::criticalNearCamera, true, true, Q::high},     {P::normalStreaming, true, true, Q::normal},
        {P::lowHorizonPrefetch, true, true, Q::normal},   {P::lowHorizonPrefetch, true, false, Q::high},
        {P::criticalNearCamera, false, true, Q::normal},  {P::normalStreaming, false, false, Q::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DSRAsyncAssetStreamer::chooseQueue(c.priority, c.high, c.normal), c.expected)
            << static_cast<int>(c.priority) << " " << c.high << c.normal;
    }
}

TEST(AsyncStreamer, WithoutDeviceNothingLoadsAndTheProofIsEmpty) {
    StreamerFiles files;
    const auto file = files.make("pack.bin", 4096);
    // The requested 1 MiB is below the smallest cap, so the streamer reports 32 MiB. Tests below
    // that pass 0 rely on this minimum.
    DSRAsyncAssetStreamer streamer(nullptr, 1 * MiB);
    EXPECT_EQ(streamer.maxResidentBytes(), 32 * MiB);
    EXPECT_FALSE(streamer.isAvailable());
    // The file exists and is readable, so the refusal comes from the missing device alone.
    EXPECT_FALSE(streamer.openPackFileHandle(file));
    int calls = 0;
    // Starts as true so that a callback that didn't run can't be mistaken for one that delivered
    // null.
    bool gotBuffer = true;
    EXPECT_FALSE(streamer.streamPrivateBufferAsync("a", file, 4096, 0, DSRStreamPriority::criticalNearCamera,
                                                   [&](std::shared_ptr<Buffer> b) {
                                                       ++calls;
                                                       gotBuffer = b != nullptr;
                                                   }));
    // Read without any wait: a refusal calls back before the request returns.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(gotBuffer);
    EXPECT_EQ(DSRAsyncAssetStreamer::runPhysicalProof(nullptr), DSRAsyncStreamingProof{});
}

TEST(AsyncStreamer, LoadsHitsAndEvictions) {
    VELLAM_REQUIRE_GPU(device);
    StreamerFiles files;
    // At 40 MiB the pack is larger than the 32 MiB cap used here, so a single load can exceed the
    // cap.
    const auto pack = files.make("pack.bin", 40 * MiB);
    DSRAsyncAssetStreamer streamer(device, 32 * MiB);
    ASSERT_TRUE(streamer.isAvailable());

    // The range covers bytes 1000 to 5095, well inside the patterned head, so every byte can be
    // checked and the offset is proven along with the length.
    auto small = load(streamer, "small", pack, 4096, 1000, DSRStreamPriority::criticalNearCamera);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->label(), "DSR_Stream_small");
    EXPECT_EQ(small->storageMode(), gpu::StorageMode::gpuPrivate);
    const auto bytes = contentsOf(device, small);
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], static_cast<uint8_t>((i + 1000) * 7 + 3)) << i;
    // Checked straight after delivery, so the asset must be counted as resident before its
    // callback runs.
    EXPECT_EQ(streamer.residentByteCount(), 4096);

    // A hit: at once, on this thread, the same buffer, whatever file and range the request names.
    std::shared_ptr<Buffer> hit;
    const auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    // The named file doesn't exist. A request that went to the file would be refused, so success
    // shows that the id alone decides a hit.
    EXPECT_TRUE(streamer.streamPrivateBufferAsync("small", files.folder() / "other.bin", 16, 5,
                                                  DSRStreamPriority::lowHorizonPrefetch, [&](std::shared_ptr<Buffer> b) {
                                                      hit = std::move(b);
                                                      ranOn = std::this_thread::get_id();
                                                  }));
    // Compares the pointers, not the contents. It needs no wait because a hit calls back before
    // the request returns.
    EXPECT_EQ(hit, small);
    EXPECT_EQ(ranOn, caller);

    // A (20 MiB) then B (20 MiB) under a 32 MiB cap: only B stays.
    auto a = load(streamer, "A", pack, 20 * MiB);
    // Offset and length add up to exactly 40 MiB, the size of the pack, so this also covers a
    // range that ends at the last byte.
    auto b = load(streamer, "B", pack, 20 * MiB, 20 * MiB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // B brings the total to 40 MiB + 4096 bytes. Dropping the oldest, "small", still leaves 40
    // MiB, so A goes as well.
    EXPECT_EQ(streamer.residentAssetIDs(), std::vector<std::string>{"B"});
    EXPECT_EQ(streamer.residentByteCount(), 20 * MiB);
    EXPECT_EQ(contentsOf(device, a)[7], static_cast<uint8_t>(7 * 7 + 3));  // evicted, still the receiver's

    // Larger than the cap: delivered, then nothing is resident.
    auto huge = load(streamer, "huge", pack, 40 * MiB);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->length(), static_cast<uint64_t>(40 * MiB));
    // The 40 MiB asset can't fit even after B has gone, so it is dropped too and the count ends at
    // 0 rather than staying at 20 MiB.
    EXPECT_EQ(streamer.residentByteCount(), 0);
    EXPECT_TRUE(streamer.residentAssetIDs().empty());
}

// The ranges sit right at the edge: 4097 + 4096 = 8193 is one byte past the 8192-byte pack, and
// offset 8192 is its first missing byte. The pipe has no writer, so an ordinary blocking open for
// reading would hang the test instead of refusing.
TEST(AsyncStreamer, HostileRequestsAreRefusedBeforeSubmission) {
    VELLAM_REQUIRE_GPU(device);
    StreamerFiles files;
    const auto pack = files.make("pack.bin", 8192);
    ::mkfifo((files.folder() / "fifo").c_str(), 0600);
    // With an offset of 16 the sum exceeds int64_t, so a bounds check that simply adds the two
    // would overflow before it could compare.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const struct {
        const char* name;
        fs::path file;
        int64_t bytes, offset;
    } cases[] = {
        {"missing file", files.folder() / "absent.bin", 16, 0},
        {"a folder", files.folder(), 16, 0},
        {"a pipe", files.folder() / "fifo", 16, 0},
        {"zero bytes", pack, 0, 0},
        {"negative bytes", pack, -4096, 0},
        {"negative offset", pack, 16, -1},
        {"past the end", pack, 4096, 4097},
        {"offset past the end", pack, 1, 8192},
        {"a length no file holds", pack, kMax, 0},
        {"offset and length overflow", pack, kMax, 16},
    };
    // One streamer serves all the rows under the same id "x". If a refused request left anything
    // resident, the next row would be a hit and return true.
    DSRAsyncAssetStreamer streamer(device, 0);
    for (const auto& c : cases) {
        int calls = 0;
        bool gotBuffer = true;
        EXPECT_FALSE(streamer.streamPrivateBufferAsync("x", c.file, c.bytes, c.offset, DSRStreamPriority::normalStreaming,
                                                       [&](std::shared_ptr<Buffer> b) {
                                                           ++calls;
                                                           gotBuffer = b != nullptr;
                                                       }))
            << c.name;
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_FALSE(gotBuffer) << c.name;
    }
    EXPECT_EQ(streamer.openFileCount(), 1u);  // only the pack, which opened
    EXPECT_EQ(streamer.residentByteCount(), 0);
}

TEST(AsyncStreamer, OpenFilesAreBoundedAndNeverDuplicated) {
    VELLAM_REQUIRE_GPU(device);
    StreamerFiles files;
    // Taken from the streamer, so the test follows when the limit changes.
    const size_t bound = DSRAsyncAssetStreamer::kMaxOpenFiles;
    std::vector<fs::path> packs;
    // The loop includes the bound itself, which makes one file more than may be open at once.
    for (size_t i = 0; i <= bound; ++i) packs.push_back(files.make("pack" + std::to_string(i) + ".bin", 4096));
    {
        // The inner block ends the streamer's life before the final descriptor count, which checks
        // what its destructor leaves open.
        DSRAsyncAssetStreamer streamer(device, 0);
        // Many first uses of one file at once keep a single descriptor.
        std::vector<std::thread> racers;
        // Eight threads add to this count, so it has to be atomic.
        std::atomic<int> opened{0};
        for (int t = 0; t < 8; ++t) {
            racers.emplace_back([&] { opened += streamer.openPackFileHandle(packs[0]) ? 1 : 0; });
        }
        // The threads use locals by reference, so they must end before those go and before the
        // counts are read.
        for (auto& r : racers) r.join();
        EXPECT_EQ(opened.load(), 8);
        EXPECT_EQ(streamer.openFileCount(), 1u);
        // The system's count would also reveal a descriptor that a losing thread opened and left
        // open without it being in the streamer's table.
        EXPECT_EQ(openDescriptorsUnder(files.folder()), 1);

        // One past the bound closes the least recently used (pack0, unless touched again: pack1 then).
        for (size_t i = 1; i < bound; ++i) EXPECT_TRUE(streamer.openPackFileHandle(packs[i]));
        // The table is now full with pack0 as its oldest entry. Asking for pack0 again moves it to
        // the newest place, so the next new file pushes out pack1.
        EXPECT_TRUE(streamer.openPackFileHandle(packs[0]));
        EXPECT_TRUE(streamer.openPackFileHandle(packs[bound]));
        EXPECT_EQ(streamer.openFileCount(), bound);
        EXPECT_EQ(openDescriptorsUnder(files.folder()), static_cast<int>(bound));
        // A closed file opens again when next asked for.
        EXPECT_NE(load(streamer, "again", packs[1], 16), nullptr);
        // Reopening pack1 has pushed out another file, so the count stays at the bound instead of
        // passing it.
        EXPECT_EQ(streamer.openFileCount(), bound);
    }
    EXPECT_EQ(openDescriptorsUnder(files.folder()), 0);
}

TEST(AsyncStreamer, LoadInFlightWhenTheStreamerGoesStillDelivers) {
    VELLAM_REQUIRE_GPU(device);
    StreamerFiles files;
    const auto pack = files.make("pack.bin", 1 * MiB);
    // Declared outside the block below because the callback may run after the streamer is gone and
    // still needs the promise.
    std::promise<std::shared_ptr<Buffer>> landed;
    auto result = landed.get_future();
    {
        DSRAsyncAssetStreamer streamer(device, 0);
        ASSERT_TRUE(streamer.streamPrivateBufferAsync("late", pack, 1 * MiB, 0, DSRStreamPriority::normalStreaming,
                                                      [&](std::shared_ptr<Buffer> b) { landed.set_value(std::move(b)); }));
    }
    // Waits only after the streamer's destruction. The load may have landed before or after that
    // point; the test accepts both.
    auto buffer = result.get();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->length(), static_cast<uint64_t>(1 * MiB));
}

TEST(AsyncStreamerProof, ThePackIsWrittenWholeAndSyncedOrItsFailureIsNamed) {
    const fs::path folder = fs::temp_directory_path() / ("dsr_proof_pack_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    struct Case {
        fs::path path;
        // Compared as a prefix, so the text after the call's name is left open.
        const char* failure;  // the failing call's name, or nothing
    };
    // The subfolder "missing" is not created, which makes the open fail. /dev/full opens normally
    // and fails at the write, so the two rows reach different calls.
    const Case cases[] = {
        {folder / "pack.bin", nullptr},
        {folder / "missing" / "pack.bin", "open: "},
        {"/dev/full", "write: "},  // every write fails: no space left
    };
    for (const auto& c : cases) {
        // Not every system has this device, and without it the row would test something else.
        if (c.path == "/dev/full" && !fs::exists(c.path)) continue;
        const auto failure = DSRAsyncAssetStreamer::writeProofPack(c.path);
        if (!c.failure) {
            EXPECT_FALSE(failure.has_value()) << c.path << ": " << failure.value_or("");
            // 32 MiB is the four chunks of 8 MiB that the physical proof streams.
            EXPECT_EQ(fs::file_size(c.path), static_cast<uintmax_t>(32 * MiB));
        } else {
            ASSERT_TRUE(failure.has_value()) << c.path;
            EXPECT_EQ(failure->rfind(c.failure, 0), 0u) << *failure;
        }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

TEST(AsyncStreamerProof, StreamsFourChunksOnTheDevice) {
    VELLAM_REQUIRE_GPU(device);
    const auto folder = plat::userTemporaryFolder();
    ASSERT_TRUE(folder.has_value());
    auto leftovers = [&] {
        int n = 0;
        // Adds the result of a prefix comparison, 1 or 0, for each name in the folder.
        for (const auto& f : fs::directory_iterator(*folder)) n += f.path().filename().string().rfind("dsr_v17_stream_", 0) == 0;
        return n;
    };
    // The folder is shared with other runs, so files may already be there. Comparing with this
    // count checks only that the proof adds none.
    const int before = leftovers();
    const auto proof = DSRAsyncAssetStreamer::runPhysicalProof(device);
    EXPECT_TRUE(proof.available);
    EXPECT_EQ(proof.chunkSizeMB, 8.0);
    EXPECT_EQ(proof.chunksStreamed, 4);
    // Four chunks of 8 MiB make 33554432 bytes, so all four are still resident at the end.
    EXPECT_EQ(proof.residentBytes, 33554432);
    EXPECT_GT(proof.gpuDirectThroughputMBps, 0.0);
    EXPECT_GE(proof.cpuSubmitStallP50Ms, 0.0);
    // Checks that the flag agrees with the measured time instead of demanding a fast submit, so a
    // slow machine passes with the flag false.
    EXPECT_EQ(proof.zeroMainThreadBlockVerified, proof.cpuSubmitStallP50Ms < 2.0);
    EXPECT_LE(leftovers(), before);
}

}  // namespace
