#pragma once
// One publisher at a time per destination, across processes: a lock file, "." + the destination's name
// + ".lock", inside the destination (beside it while it does not exist), held locked (FileLock.hpp) from
// a publish's first change to its end. Its holder removes it before letting go, so a run that was
// waiting on a removed one takes the file that stands there then. A run that has to wait says so, and so
// does one that cannot have the lock (a file system without locks, a file of another user in the way):
// it goes on without. Where the file cannot be made because the folder cannot be written, the publish
// fails with its own reason, and nothing more is said.

#include "Platform/Core/Publishing/UniqueFd.hpp"

#include <filesystem>

namespace plat {

class DestinationLock {
public:
    DestinationLock() = default;
    explicit DestinationLock(const std::filesystem::path& destination) { acquire(destination); }
    ~DestinationLock() { release(); }
    DestinationLock(const DestinationLock&) = delete;
    DestinationLock& operator=(const DestinationLock&) = delete;

    void acquire(const std::filesystem::path& destination);
    void release() noexcept;

    bool held() const { return static_cast<bool>(fd_); }
    // Held on the lock file inside the destination.
    bool heldInside(const std::filesystem::path& destination) const { return fd_ && file_.parent_path() == destination; }

private:
    std::filesystem::path file_;
    UniqueFd fd_;
};

}  // namespace plat
