#pragma once
// One publisher at a time per destination, across processes: a lock file, "." + the destination's name
// + ".lock", inside the destination (beside it while it does not exist), held locked (FileLock.hpp) from
// a publish's first change to its end. Its holder removes it before letting go, so a run that was
// waiting on a removed one takes the file that stands there then; a file of that name that this run did
// not make and that holds anything (a user's own) is locked all the same but never removed. A run that has to wait says so, and so
// does one that cannot have the lock (a file system without locks, a file of another user in the way):
// it goes on without. Where the file cannot be made because the folder cannot be written, the publish
// fails with its own reason, and nothing more is said.
// The file is made, locked, checked and removed only through folders the run opened, by its name in
// them: a destination moved away or replaced by a link meanwhile never leads the lock elsewhere, so no
// lock file is made or removed outside, nor one another run holds in the folder now at that name.

#include "Platform/Core/Publishing/UniqueFd.hpp"

#include <filesystem>
#include <string>

namespace plat {

class DestinationLock {
public:
    DestinationLock() = default;
    DestinationLock(int parentFd, int destinationFd, const std::filesystem::path& destination) {
        acquire(parentFd, destinationFd, destination);
    }
    ~DestinationLock() { release(); }
    DestinationLock(const DestinationLock&) = delete;
    DestinationLock& operator=(const DestinationLock&) = delete;

    // Takes the lock inside the destination open as `destinationFd`; with -1 (the destination was
    // missing when the run opened its folders), beside it in the folder open as `parentFd` while no
    // folder stands at its name there, and inside the folder standing there once one does (another run
    // made it meanwhile). A link at the name is never followed. `destination` names it in messages.
    void acquire(int parentFd, int destinationFd, const std::filesystem::path& destination);
    void release() noexcept;

    bool held() const { return static_cast<bool>(fd_); }
    // Held on the lock file inside the destination.
    bool heldInside() const { return fd_ && inside_; }
    // The folder the held lock file is in.
    int folder() const { return folderFd_.get(); }

private:
    UniqueFd folderFd_;
    std::string name_;
    UniqueFd fd_;
    bool inside_ = false;
    bool made_ = false;  // the lock file was made by this run
};

}  // namespace plat
