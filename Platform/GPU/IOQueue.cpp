#include "Platform/GPU/IOQueue.hpp"

#include <fcntl.h>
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
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

void IOCommandBuffer::loadBuffer(std::shared_ptr<Buffer> buffer, uint64_t offset, uint64_t size,
                                 std::filesystem::path file, uint64_t fileOffset) {
    if (committed_) return;
    loads_.push_back(Load{std::move(buffer), offset, size, std::move(file), fileOffset});
}

void IOCommandBuffer::commit() {
    if (committed_) return;
    committed_ = true;
    auto queue = queue_.lock();
    if (!queue) {
        finish(IOStatus::error);
        return;
    }
    queue->enqueue(shared_from_this());
}

void IOCommandBuffer::finish(IOStatus status) {
    {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    done_.notify_all();
}

void IOCommandBuffer::waitUntilCompleted() {
    std::unique_lock lock(mutex_);
    if (!committed_) return;
    done_.wait(lock, [&] { return status_ != IOStatus::pending; });
}

IOStatus IOCommandBuffer::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void IOCommandBuffer::run(Device& device) {
    for (const Load& load : loads_) {
        if (!load.buffer || load.offset > load.buffer->length() || load.size > load.buffer->length() - load.offset) {
            finish(IOStatus::error);
            return;
        }
        const int fd = ::open(load.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            finish(IOStatus::error);
            return;
        }
        bool ok;
        if (load.buffer->contents()) {
            ok = readRange(fd, static_cast<uint8_t*>(load.buffer->contents()) + load.offset, load.size, load.fileOffset);
        } else {
            auto staging = device.newBuffer(load.size, StorageMode::shared, "io staging");
            ok = staging && readRange(fd, static_cast<uint8_t*>(staging->contents()), load.size, load.fileOffset);
            if (ok) {
                auto commandBuffer = device.newCommandQueue("io")->commandBuffer();
                ok = commandBuffer != nullptr;
                if (ok) {
                    auto blit = commandBuffer->blitCommandEncoder();
                    blit->copyBuffer(staging, 0, load.buffer, load.offset, load.size);
                    blit->endEncoding();
                    commandBuffer->commit();
                    commandBuffer->waitUntilCompleted();
                    ok = commandBuffer->status() == CommandBufferStatus::completed;
                }
            }
        }
        ::close(fd);
        if (!ok) {
            finish(IOStatus::error);
            return;
        }
    }
    finish(IOStatus::complete);
}

IOQueue::IOQueue(std::shared_ptr<Device> device) : device_(std::move(device)) {
    worker_ = std::thread([this] {
        for (;;) {
            std::shared_ptr<IOCommandBuffer> next;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            next->run(*device_);
        }
    });
}

IOQueue::~IOQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

std::shared_ptr<IOCommandBuffer> IOQueue::commandBuffer() {
    return std::shared_ptr<IOCommandBuffer>(new IOCommandBuffer(weak_from_this()));
}

void IOQueue::enqueue(std::shared_ptr<IOCommandBuffer> commandBuffer) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(commandBuffer));
    }
    changed_.notify_all();
}

}  // namespace plat::gpu
