#pragma once
// File-to-GPU streaming: an IO queue reads file ranges into buffers on its own worker thread.
// - Each IO command buffer holds load commands, runs them in order once committed and ends
//   "complete" when every byte of every load was read, "error" otherwise.
// - Shared buffers are filled in place; private buffers go through a staging buffer and one GPU
//   copy on the queue's device.
// - The queue's thread ends when the queue is released, after finishing what was committed.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plat::gpu {

class Buffer;
class Device;
class IOQueue;

enum class IOStatus { pending, complete, error };

class IOCommandBuffer : public std::enable_shared_from_this<IOCommandBuffer> {
public:
    void loadBuffer(std::shared_ptr<Buffer> buffer, uint64_t offset, uint64_t size, std::filesystem::path file,
                    uint64_t fileOffset);
    void commit();
    void waitUntilCompleted();
    IOStatus status() const;

private:
    friend class IOQueue;
    struct Load {
        std::shared_ptr<Buffer> buffer;
        uint64_t offset, size;
        std::filesystem::path file;
        uint64_t fileOffset;
    };
    explicit IOCommandBuffer(std::weak_ptr<IOQueue> queue) : queue_(std::move(queue)) {}
    void run(Device& device);
    void finish(IOStatus status);

    std::weak_ptr<IOQueue> queue_;
    std::vector<Load> loads_;
    bool committed_ = false;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    IOStatus status_ = IOStatus::pending;
};

class IOQueue : public std::enable_shared_from_this<IOQueue> {
public:
    explicit IOQueue(std::shared_ptr<Device> device);
    ~IOQueue();
    IOQueue(const IOQueue&) = delete;
    IOQueue& operator=(const IOQueue&) = delete;
    std::shared_ptr<IOCommandBuffer> commandBuffer();

private:
    friend class IOCommandBuffer;
    void enqueue(std::shared_ptr<IOCommandBuffer> commandBuffer);

    std::shared_ptr<Device> device_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<IOCommandBuffer>> queue_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace plat::gpu
