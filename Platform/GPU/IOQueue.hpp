#pragma once
// File-to-GPU streaming: an IO queue reads file ranges into buffers on its own worker thread.
// - Each IO command buffer holds load commands, runs them in order once committed and ends
//   "complete" when every byte of every load was read, "error" otherwise. Its completed handlers then
//   run on the queue's thread (on the committing thread when the queue is gone), before waiters wake.
// - A load reads from an open file handle (kept open by the load until it ends) or from a path opened
//   for that load.
// - Shared buffers, and private buffers whose memory the host can write (Buffer::hostWriteAddress),
//   are filled in place; other private buffers go through a staging buffer and one GPU copy.
// - The queue's thread ends when the queue is released, after finishing what was committed. A queue
//   released on its own thread (by a completed handler) lets the thread finish on its own.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plat::gpu {

class Buffer;
class Device;
class IOQueue;

enum class IOStatus { pending, complete, error };

// An open regular file that loads read from; closed when its last owner lets go.
class IOFileHandle {
public:
    // Nothing when the path cannot be opened for reading or is not a regular file (a pipe or a device
    // would stall the queue's thread).
    static std::shared_ptr<IOFileHandle> open(const std::filesystem::path& path);
    ~IOFileHandle();
    IOFileHandle(const IOFileHandle&) = delete;
    IOFileHandle& operator=(const IOFileHandle&) = delete;

    // The file's current size in bytes; 0 when it cannot be read.
    uint64_t size() const;
    int descriptor() const { return fd_; }

private:
    explicit IOFileHandle(int fd) : fd_(fd) {}
    int fd_;
};

class IOCommandBuffer : public std::enable_shared_from_this<IOCommandBuffer> {
public:
    void loadBuffer(std::shared_ptr<Buffer> buffer, uint64_t offset, uint64_t size, std::filesystem::path file,
                    uint64_t fileOffset);
    void loadBuffer(std::shared_ptr<Buffer> buffer, uint64_t offset, uint64_t size, std::shared_ptr<IOFileHandle> file,
                    uint64_t fileOffset);
    // Runs once the command buffer has ended, with its final status; add before commit.
    void addCompletedHandler(std::function<void(IOCommandBuffer&)> handler);
    void commit();
    // Waits for the end; then throws what the loads threw on the queue's thread (std::bad_alloc), if
    // anything: their status is then `error`.
    void waitUntilCompleted();
    IOStatus status() const;

private:
    friend class IOQueue;
    struct Load {
        std::shared_ptr<Buffer> buffer;
        uint64_t offset, size;
        std::filesystem::path file;
        std::shared_ptr<IOFileHandle> handle;
        uint64_t fileOffset;
    };
    explicit IOCommandBuffer(std::weak_ptr<IOQueue> queue) : queue_(std::move(queue)) {}
    void run(Device& device);
    bool runLoad(Device& device, const Load& load);
    void finish(IOStatus status);

    std::weak_ptr<IOQueue> queue_;
    std::vector<Load> loads_;
    std::vector<std::function<void(IOCommandBuffer&)>> handlers_;
    bool committed_ = false;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    IOStatus status_ = IOStatus::pending;
    std::exception_ptr error_;  // what the loads threw on the queue's thread
    bool finished_ = false;  // handlers have run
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

    // Shared with the worker, which may outlive the queue when the queue goes on the worker's thread.
    struct State {
        std::shared_ptr<Device> device;
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::shared_ptr<IOCommandBuffer>> queue;
        bool stopping = false;
    };
    static void workerLoop(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
    std::thread worker_;
};

}  // namespace plat::gpu
