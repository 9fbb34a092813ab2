/*
 * Reads file ranges into buffers on one worker thread, one command buffer at a time in the order
 * they were enqueued. A command buffer records loads and handlers until commit, which puts it on
 * the queue's deque; the worker pops it, run takes its loads through runLoad and readRange, and
 * finish publishes the result. The queue state's mutex covers the deque and the stop flag, while
 * the command buffer's own mutex covers status, error and end flag as the worker sets them. Loads
 * and handlers are filled without a lock, so they must be added before commit.
 */
#include "Platform/GPU/IOQueue.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/GPU/Commands.hpp"
#include "Platform/GPU/Device.hpp"
#include "Platform/GPU/Resources.hpp"

namespace plat::gpu {

namespace {

// Reads exactly `size` bytes at `offset`; false on a short file or an error.
bool readRange(int fd, uint8_t* out, uint64_t size, uint64_t offset) {
    while (size > 0) {
        // pread may return fewer bytes than asked, so the loop moves on by what came: of 100 bytes
        // at offset 0, a read of 60 leaves 40 at offset 60. It also leaves the descriptor's file
        // position alone, so loads can share a handle.
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file: the range reaches past the last byte, which counts as a failure
        // like any other error.
        if (n <= 0) return false;
        out += n;
        size -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- IOFileHandle

std::shared_ptr<IOFileHandle> IOFileHandle::open(const std::filesystem::path& path) {
    // Non-blocking only for the open itself: a FIFO must not stall the caller before it is refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat info {};
    // Opening a directory read-only succeeds, so the file type has to be checked on the descriptor
    // itself.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<IOFileHandle>(new IOFileHandle(fd));
}

IOFileHandle::~IOFileHandle() { ::close(fd_); }

uint64_t IOFileHandle::size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || info.st_size < 0) return 0;
    return static_cast<uint64_t>(info.st_size);
}

// ---------------------------------------------------------------- IOCommandBuffer

void IOCommandBuffer::loadBuffer(std::shared_ptr<Buffer> buffer, uint64_t offset, uint64_t size,
                                 std::filesystem::path file, uint64_t fileOffset) {
    if (committed_) return;
    loads_.push_back(Load{std::move(buffer), offset, size, std::move(file), nullptr, fileOffset});
}

void IOCommandBuffer::loadBuffer(std::shared_ptr<Buffer> buffer, uint64_t offset, uint64_t size,
                                 std::shared_ptr<IOFileHandle> file, uint64_t fileOffset) {
    // Once committed, the worker may be walking loads_ without a lock, so a late load is ignored.
    if (committed_) return;
    loads_.push_back(Load{std::move(buffer), offset, size, {}, std::move(file), fileOffset});
}

void IOCommandBuffer::addCompletedHandler(std::function<void(IOCommandBuffer&)> handler) {
    if (committed_ || !handler) return;
    handlers_.push_back(std::move(handler));
}

void IOCommandBuffer::commit() {
    if (committed_) return;
    committed_ = true;
    auto queue = queue_.lock();
    if (!queue) {
        // With the queue gone there is no worker to run the loads, so the command buffer ends here
        // and its handlers run before commit returns.
        finish(IOStatus::error);
        return;
    }
    queue->enqueue(shared_from_this());
}

// The order matters: the status is set first so that handlers see the final one, and finished_
// last so that waiters wake after the handlers have run and the loads are released. A handler must
// therefore not wait on its own command buffer.
void IOCommandBuffer::finish(IOStatus status) {
    {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    // A handler may let go of the last owner of this command buffer; keep it until the end.
    auto self = shared_from_this();
    auto handlers = std::move(handlers_);
    for (auto& handler : handlers) handler(*this);
    handlers.clear();
    loads_.clear();  // closes files and releases buffers the loads held
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
}

void IOCommandBuffer::waitUntilCompleted() {
    std::unique_lock lock(mutex_);
    // Without a commit nothing would ever set finished_, so waiting would not end.
    if (!committed_) return;
    done_.wait(lock, [&] { return finished_; });
    if (error_) std::rethrow_exception(error_);
}

IOStatus IOCommandBuffer::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool IOCommandBuffer::runLoad(Device& device, const Load& load) {
    // Subtracting instead of adding offset and size keeps huge values from wrapping: with length
    // 100 and offset 60, a size of 50 is refused because only 40 bytes are left.
    if (!load.buffer || load.offset > load.buffer->length() || load.size > load.buffer->length() - load.offset) {
        return false;
    }
    std::shared_ptr<IOFileHandle> handle = load.handle ? load.handle : IOFileHandle::open(load.file);
    if (!handle) return false;
    const int fd = handle->descriptor();
    if (auto* target = static_cast<uint8_t*>(load.buffer->hostWriteAddress())) {
        return readRange(fd, target + load.offset, load.size, load.fileOffset);
    }
    auto staging = device.newBuffer(load.size, StorageMode::shared, "io staging");
    if (!staging || !readRange(fd, static_cast<uint8_t*>(staging->contents()), load.size, load.fileOffset)) return false;
    auto commandBuffer = device.newCommandQueue("io")->commandBuffer();
    if (!commandBuffer) return false;
    auto blit = commandBuffer->blitCommandEncoder();
    blit->copyBuffer(staging, 0, load.buffer, load.offset, load.size);
    blit->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    return commandBuffer->status() == CommandBufferStatus::completed;
}

void IOCommandBuffer::run(Device& device) {
    bool ok = true;
    try {
        for (const Load& load : loads_) {
            if (!runLoad(device, load)) {
                ok = false;
                // The first failing load ends the run; loads before it keep what they wrote.
                break;
            }
        }
    } catch (...) {
        // Memory running out on the queue's thread: the loads failed, and whoever waits is told why.
        ok = false;
        const std::lock_guard lock(mutex_);
        error_ = std::current_exception();
    }
    finish(ok ? IOStatus::complete : IOStatus::error);
}

// ---------------------------------------------------------------- IOQueue

IOQueue::IOQueue(std::shared_ptr<Device> device) : state_(std::make_shared<State>()) {
    state_->device = std::move(device);
    // Started last, when the state is complete; the thread gets its own shared pointer to it.
    worker_ = std::thread(workerLoop, state_);
}

void IOQueue::workerLoop(std::shared_ptr<State> state) {
    for (;;) {
        std::shared_ptr<IOCommandBuffer> next;
        {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
            // An empty queue here means stopping was set; with work still queued the loop goes on
            // until it is drained.
            if (state->queue.empty()) return;
            next = std::move(state->queue.front());
            state->queue.pop_front();
        }
        // Run outside the lock, so that other threads can commit while files are being read.
        next->run(*state->device);
    }
}

IOQueue::~IOQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    if (worker_.get_id() == std::this_thread::get_id()) {
        // A thread cannot join itself. The detached worker ends through the state it shares.
        worker_.detach();
    } else {
        worker_.join();
    }
}

std::shared_ptr<IOCommandBuffer> IOQueue::commandBuffer() {
    return std::shared_ptr<IOCommandBuffer>(new IOCommandBuffer(weak_from_this()));
}

void IOQueue::enqueue(std::shared_ptr<IOCommandBuffer> commandBuffer) {
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(std::move(commandBuffer));
    }
    state_->changed.notify_all();
}

}  // namespace plat::gpu
