// The asset streamer: the least-recently-used resident set, the open pack files and the IO-queue loads
// behind a request, and the physical proof that streams a pack it writes itself; the proof stays here
// because it drives exactly these paths.
#include "DrumveilSiliconRuntime/Resources/DSRAsyncAssetStreamer.hpp"

#include "DrumveilSiliconRuntime/Hardware/DSRLatencyStatsMs.hpp"

#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/Folders.hpp"
#include "Platform/Core/Rounding.hpp"
#include "Platform/Core/Uuid.hpp"
#include "Platform/GPU/Device.hpp"
#include "Platform/GPU/IOQueue.hpp"
#include "Platform/GPU/Resources.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <list>
#include <mutex>
#include <system_error>
#include <utility>

namespace gpu = plat::gpu;

// ---------------------------------------------------------------- DSRResidentSet

void DSRResidentSet::registerResident(const std::string& assetID, std::shared_ptr<gpu::Buffer> buffer, int64_t bytes) {
    ++touchTick_;
    auto [it, inserted] = entries_.try_emplace(assetID);
    if (!inserted) total_ -= it->second.bytes;  // two loads of one asset: the older entry's bytes leave
    it->second = Entry{std::move(buffer), bytes, touchTick_};
    total_ += bytes;
    while (total_ > maxBytes_ && !entries_.empty()) {
        auto oldest = entries_.begin();
        for (auto e = entries_.begin(); e != entries_.end(); ++e) {
            if (e->second.lastTouch < oldest->second.lastTouch) oldest = e;
        }
        total_ -= oldest->second.bytes;
        entries_.erase(oldest);
    }
}

const DSRResidentSet::Entry* DSRResidentSet::touch(const std::string& assetID) {
    auto it = entries_.find(assetID);
    if (it == entries_.end()) return nullptr;
    it->second.lastTouch = ++touchTick_;
    return &it->second;
}

std::vector<std::string> DSRResidentSet::assetIDs() const {
    std::vector<std::string> ids;
    ids.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) ids.push_back(id);
    return ids;
}

// ---------------------------------------------------------------- DSRAsyncAssetStreamer

// What the streamer's loads share with it: the queues, the open files and the resident set. Completed
// loads reach it weakly, so a streamer that has gone registers nothing.
struct DSRAsyncAssetStreamer::Shared {
    explicit Shared(int64_t maxResidentBytes) : resident(maxResidentBytes) {}

    std::shared_ptr<gpu::IOQueue> highQueue;
    std::shared_ptr<gpu::IOQueue> normalQueue;
    std::shared_ptr<gpu::Heap> heap;  // thread-safe placement; nothing when the device refused it

    mutable std::mutex lock;
    // Open pack files, the most recently used first.
    std::list<std::pair<std::filesystem::path, std::shared_ptr<gpu::IOFileHandle>>> files;
    DSRResidentSet resident;

    // The cached handle of a file, marked as the most recently used; nothing when it is not open.
    std::shared_ptr<gpu::IOFileHandle> cachedFile(const std::filesystem::path& path) {
        std::lock_guard guard(lock);
        auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == path; });
        if (it == files.end()) return nullptr;
        files.splice(files.begin(), files, it);
        return it->second;
    }

    // Keeps a freshly opened handle, unless another request opened the same file meanwhile: then that
    // one is kept and returned, and the duplicate closes when its holder lets go. Past the bound, the
    // least recently used file closes (loads in flight keep theirs open until they end).
    std::shared_ptr<gpu::IOFileHandle> storeFile(const std::filesystem::path& path,
                                                 std::shared_ptr<gpu::IOFileHandle> handle) {
        std::lock_guard guard(lock);
        auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == path; });
        if (it != files.end()) {
            files.splice(files.begin(), files, it);
            return it->second;
        }
        files.emplace_front(path, std::move(handle));
        if (files.size() > kMaxOpenFiles) files.pop_back();
        return files.front().second;
    }

    std::shared_ptr<gpu::IOFileHandle> openFile(const std::filesystem::path& path) {
        if (auto cached = cachedFile(path)) return cached;
        auto opened = gpu::IOFileHandle::open(path);  // outside the lock
        return opened ? storeFile(path, std::move(opened)) : nullptr;
    }
};

DSRAsyncAssetStreamer::DSRAsyncAssetStreamer(std::shared_ptr<gpu::Device> device, int64_t maxResidentBytes)
    : device_(std::move(device)),
      shared_(std::make_shared<Shared>(std::max(maxResidentBytes, kMinimumResidentBytes))) {
    if (device_) {
        shared_->highQueue = device_->newIOQueue();
        shared_->normalQueue = device_->newIOQueue();
        // Room for a full resident set and as much again for loads in flight, which are placed before
        // their registration evicts older entries.
        shared_->heap = device_->newHeap(2 * static_cast<uint64_t>(shared_->resident.maxBytes()),
                                         gpu::StorageMode::gpuPrivate, "DSR_Stream_Heap");
    }
}

DSRAsyncAssetStreamer::~DSRAsyncAssetStreamer() = default;

int64_t DSRAsyncAssetStreamer::maxResidentBytes() const { return shared_->resident.maxBytes(); }

bool DSRAsyncAssetStreamer::isAvailable() const { return shared_->highQueue || shared_->normalQueue; }

bool DSRAsyncAssetStreamer::openPackFileHandle(const std::filesystem::path& url) {
    return device_ && shared_->openFile(url) != nullptr;
}

DSRAsyncAssetStreamer::QueueChoice DSRAsyncAssetStreamer::chooseQueue(DSRStreamPriority priority, bool hasHighQueue,
                                                                       bool hasNormalQueue) {
    const bool wantsHigh = priority == DSRStreamPriority::criticalNearCamera;
    if (wantsHigh ? hasHighQueue : hasNormalQueue) return wantsHigh ? QueueChoice::high : QueueChoice::normal;
    if (hasHighQueue) return QueueChoice::high;
    return hasNormalQueue ? QueueChoice::normal : QueueChoice::none;
}

bool DSRAsyncAssetStreamer::streamPrivateBufferAsync(const std::string& assetID, const std::filesystem::path& fileURL,
                                                     int64_t byteCount, int64_t fileOffset, DSRStreamPriority priority,
                                                     Completion completion) {
    auto refuse = [&] {
        if (completion) completion(nullptr);
        return false;
    };
    if (byteCount < 1 || fileOffset < 0) return refuse();

    std::shared_ptr<gpu::Buffer> hit;
    {
        std::lock_guard guard(shared_->lock);
        if (const auto* entry = shared_->resident.touch(assetID)) hit = entry->buffer;
    }
    if (hit) {
        if (completion) completion(std::move(hit));
        return true;
    }

    const QueueChoice choice = chooseQueue(priority, shared_->highQueue != nullptr, shared_->normalQueue != nullptr);
    if (choice == QueueChoice::none) return refuse();
    const auto& queue = choice == QueueChoice::high ? shared_->highQueue : shared_->normalQueue;

    auto file = shared_->openFile(fileURL);
    if (!file) return refuse();
    // A range past the end of the file could never load; refusing it here also keeps a bogus length from
    // reserving GPU memory.
    const uint64_t fileBytes = file->size();
    const auto count = static_cast<uint64_t>(byteCount);
    const auto offset = static_cast<uint64_t>(fileOffset);
    if (offset > fileBytes || count > fileBytes - offset) return refuse();

    std::string label = "DSR_Stream_" + assetID;
    auto buffer = shared_->heap ? shared_->heap->newBuffer(count, label) : nullptr;
    if (!buffer) buffer = device_->newBuffer(count, gpu::StorageMode::gpuPrivate, std::move(label));
    if (!buffer) return refuse();

    auto commands = queue->commandBuffer();
    commands->loadBuffer(buffer, 0, count, std::move(file), offset);
    commands->addCompletedHandler([weak = std::weak_ptr<Shared>(shared_), assetID, buffer, byteCount,
                                   completion = std::move(completion)](gpu::IOCommandBuffer& done) {
        if (done.status() != gpu::IOStatus::complete) {
            if (completion) completion(nullptr);
            return;
        }
        if (auto shared = weak.lock()) {
            std::lock_guard guard(shared->lock);
            shared->resident.registerResident(assetID, buffer, byteCount);
        }
        if (completion) completion(buffer);
    });
    commands->commit();
    return true;
}

int64_t DSRAsyncAssetStreamer::residentByteCount() const {
    std::lock_guard guard(shared_->lock);
    return shared_->resident.totalBytes();
}

std::vector<std::string> DSRAsyncAssetStreamer::residentAssetIDs() const {
    std::lock_guard guard(shared_->lock);
    return shared_->resident.assetIDs();
}

size_t DSRAsyncAssetStreamer::openFileCount() const {
    std::lock_guard guard(shared_->lock);
    return shared_->files.size();
}

// ---------------------------------------------------------------- the physical proof

namespace {

constexpr int64_t kProofChunkBytes = 8'388'608;
constexpr int kProofChunks = 4;
constexpr int64_t kProofPackBytes = kProofChunkBytes * kProofChunks;

// Writes the whole block, bypassing the page cache where the file system allows it (O_DIRECT, switched
// on after opening, as the descriptor allows); a file system that takes the flag but refuses the aligned
// write gets a cached write instead. False (errno set) when the block could not be written whole.
[[nodiscard]] bool writeUncached(int fd, const uint8_t* block, size_t length) {
    const int flags = ::fcntl(fd, F_GETFL);
    bool direct = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, block + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EINVAL && direct) {
            direct = false;
            if (::fcntl(fd, F_SETFL, flags) == 0) continue;
        }
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;  // a write that makes no progress would loop for ever
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> DSRAsyncAssetStreamer::writeProofPack(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errnoText("open");
    // Page-aligned, as uncached writes need.
    auto* block = static_cast<uint8_t*>(std::aligned_alloc(4096, kProofChunkBytes));
    if (!block) {
        ::close(fd);
        return "no memory for the pack's block";
    }
    std::memset(block, 0x5C, kProofChunkBytes);
    std::optional<std::string> failure;
    for (int i = 0; i < kProofChunks && !failure; ++i) {
        if (!writeUncached(fd, block, kProofChunkBytes)) failure = errnoText("write");
    }
    std::free(block);
    if (!failure && ::fsync(fd) != 0) failure = errnoText("fsync");
    if (::close(fd) != 0 && !failure) failure = errnoText("close");
    return failure;
}

DSRAsyncStreamingProof DSRAsyncAssetStreamer::runPhysicalProof(const std::shared_ptr<gpu::Device>& device) {
    using Clock = std::chrono::steady_clock;
    const DSRAsyncStreamingProof empty;
    if (!device) return empty;
    DSRAsyncAssetStreamer streamer(device, 268'435'456);
    if (!streamer.isAvailable()) return empty;

    const auto folder = plat::userTemporaryFolder();
    if (!folder) return empty;
    const auto path = *folder / ("dsr_v17_stream_" + plat::Uuid::random().text() + ".bin");
    std::error_code ignored;
    // A pack that was not written whole, or a file the streamer cannot open, proves nothing.
    std::optional<std::string> failure = writeProofPack(path);
    if (!failure && !streamer.openPackFileHandle(path)) failure = "the streamer could not open the pack";
    if (failure) {
        plat::noteFailure("dsr.streamingProof", path.string() + ": " + *failure);
        std::filesystem::remove(path, ignored);
        return empty;
    }

    std::latch landed(kProofChunks);
    std::vector<double> stallsMs;
    const auto t0 = Clock::now();
    for (int i = 0; i < kProofChunks; ++i) {
        const auto t1 = Clock::now();
        streamer.streamPrivateBufferAsync("chunk_" + std::to_string(i), path, kProofChunkBytes, i * kProofChunkBytes,
                                          i == 0 ? DSRStreamPriority::criticalNearCamera
                                                 : DSRStreamPriority::normalStreaming,
                                          [&landed](std::shared_ptr<gpu::Buffer>) { landed.count_down(); });
        const auto t2 = Clock::now();
        stallsMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    landed.wait();
    const auto t3 = Clock::now();

    DSRAsyncStreamingProof proof;
    proof.available = true;
    proof.chunkSizeMB = 8.0;
    proof.chunksStreamed = kProofChunks;
    proof.cpuSubmitStallP50Ms = DSRLatencyStatsMs::from(stallsMs).p50Ms;
    proof.residentBytes = streamer.residentByteCount();
    proof.zeroMainThreadBlockVerified = proof.cpuSubmitStallP50Ms < 2.0 && proof.residentBytes == kProofPackBytes;
    const double seconds = std::chrono::duration<double>(t3 - t0).count();
    proof.gpuDirectThroughputMBps = plat::roundMeasured(32.0 / std::max(seconds, 0.000001), 2);
    std::filesystem::remove(path, ignored);
    return proof;
}
