#pragma once
// One publisher at a time per destination, across processes: a lock file, "." + the destination's name
// + ".lock", inside the destination (beside it while it does not exist), held with flock from a
// publish's first change to its end. Its holder removes it before letting go, so a run that was waiting
// on a removed one takes the file that stands there then. A run that has to wait says so. On a file
// system without locks, or where the file cannot be made (the publish then fails with its own reason),
// the run goes on unlocked.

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

    // Held on the lock file inside the destination.
    bool heldInside(const std::filesystem::path& destination) const { return fd_ >= 0 && file_.parent_path() == destination; }

private:
    std::filesystem::path file_;
    int fd_ = -1;
};

}  // namespace plat
