#pragma once
// The asynchronous GPU asset streamer: byte ranges of pack files loaded into private GPU buffers by
// IO queues (plat::gpu::IOQueue, a worker thread per queue), with a least-recently-used resident set
// capped by a byte budget.
// - A request returns at once. Its completion runs exactly once: on the requesting thread for a
//   resident hit or a request refused before submission, else on the IO queue's thread when the load
//   has ended (a buffer when every byte arrived, nothing otherwise).
// - Critical requests have an IO queue (and so a thread) of their own, so they never wait behind
//   prefetches.
// - One lock guards the open files and the resident set; it is never held across a file or GPU call.
// - At most kMaxOpenFiles pack files stay open; the least recently used is closed first. A load in
//   flight keeps its file open until it ends.
// - Buffers are placed in one private heap of twice the cap, so a stream of loads reuses memory
//   instead of asking the driver each time; the device makes the buffer when the heap has no room.
// - Eviction drops only the streamer's reference: whoever received a buffer keeps it.
// - A load still in flight when the streamer goes completes and delivers its buffer, unregistered.

#include "DrumveilSiliconRuntime/Proofs/DSRProofRecords.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat::gpu {
class Buffer;
class Device;
}  // namespace plat::gpu

// How urgently an asset is wanted; only criticalNearCamera takes the high-priority queue.
enum class DSRStreamPriority { criticalNearCamera, normalStreaming, lowHorizonPrefetch };

// The resident set's bookkeeping: entries by asset id with their byte sizes and last-touch stamps,
// evicted least recently touched first while the total is above the cap. Not thread-safe (the
// streamer holds its lock around every call).
class DSRResidentSet {
public:
    struct Entry {
        std::shared_ptr<plat::gpu::Buffer> buffer;
        int64_t bytes = 0;
        uint64_t lastTouch = 0;
    };

    explicit DSRResidentSet(int64_t maxBytes) : maxBytes_(maxBytes) {}

    // Adds (or replaces) an entry with the newest stamp, then evicts. A replaced entry's bytes leave the
    // total first, so the total always equals the sum of the entries.
    void registerResident(const std::string& assetID, std::shared_ptr<plat::gpu::Buffer> buffer, int64_t bytes);
    // A hit stamps the entry as the newest; nothing on a miss.
    const Entry* touch(const std::string& assetID);
    int64_t totalBytes() const { return total_; }
    int64_t maxBytes() const { return maxBytes_; }
    // Resident ids in ascending order.
    std::vector<std::string> assetIDs() const;

private:
    int64_t maxBytes_;
    std::map<std::string, Entry> entries_;
    int64_t total_ = 0;
    uint64_t touchTick_ = 0;
};

class DSRAsyncAssetStreamer final {
public:
    using Completion = std::function<void(std::shared_ptr<plat::gpu::Buffer>)>;

    static constexpr int64_t kMinimumResidentBytes = 33'554'432;
    static constexpr size_t kMaxOpenFiles = 32;

    // The cap is raised to at least 32 MiB. A null device, or one that cannot make IO queues, gives a
    // streamer that is not available: every request completes with nothing and returns false.
    DSRAsyncAssetStreamer(std::shared_ptr<plat::gpu::Device> device, int64_t maxResidentBytes);
    ~DSRAsyncAssetStreamer();
    DSRAsyncAssetStreamer(const DSRAsyncAssetStreamer&) = delete;
    DSRAsyncAssetStreamer& operator=(const DSRAsyncAssetStreamer&) = delete;

    const std::shared_ptr<plat::gpu::Device>& device() const { return device_; }
    int64_t maxResidentBytes() const;
    // At least one of the two IO queues exists.
    bool isAvailable() const;

    // Opens the pack file for loads (true at once when it is open already); false when it cannot be
    // opened or there is no device.
    [[nodiscard]] bool openPackFileHandle(const std::filesystem::path& url);

    // Loads `byteCount` bytes of the file at `fileOffset` into a new private buffer labelled
    // "DSR_Stream_<assetID>", or serves the asset from the resident set (the request's file and range
    // are then not compared). True when served or submitted; false when refused before submission: no
    // queue, a file that cannot be opened, a size below 1, a negative offset, a range past the end of
    // the file, or a buffer the device refuses.
    bool streamPrivateBufferAsync(const std::string& assetID, const std::filesystem::path& fileURL, int64_t byteCount,
                                  int64_t fileOffset, DSRStreamPriority priority, Completion completion);

    // The bytes of the resident set.
    int64_t residentByteCount() const;
    // Resident ids in ascending order, and the number of open pack files (for reports and tests).
    std::vector<std::string> residentAssetIDs() const;
    size_t openFileCount() const;

    // Which queue a priority takes given the queues that exist: high for criticalNearCamera, normal
    // otherwise, the other one when the chosen one is absent.
    enum class QueueChoice { high, normal, none };
    static QueueChoice chooseQueue(DSRStreamPriority priority, bool hasHighQueue, bool hasNormalQueue);

    // Writes a temporary 32 MiB pack file with uncached writes, streams it as four 8 MiB chunks and
    // reports the submit stalls, the throughput and the residency; blocks until every chunk has landed.
    // A null device, no IO queue or no temporary file give the record with available false and zeros;
    // so does a pack that was not written whole and synced or that the streamer cannot open (its reason
    // goes to the failure record, "dsr.streamingProof").
    static DSRAsyncStreamingProof runPhysicalProof(const std::shared_ptr<plat::gpu::Device>& device);
    // Writes the proof's 32 MiB pack to `path`; the reason (an open, write, fsync or close failure with
    // its errno text) when it was not written whole.
    [[nodiscard]] static std::optional<std::string> writeProofPack(const std::filesystem::path& path);

private:
    struct Shared;
    std::shared_ptr<plat::gpu::Device> device_;
    std::shared_ptr<Shared> shared_;
};
