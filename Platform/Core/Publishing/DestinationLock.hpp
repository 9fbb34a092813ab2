#pragma once
// One publisher at a time per destination, across processes: a lock file, "." + the destination's name
// + ".lock", inside the destination (beside it while it does not exist), held locked (Files/FileLock.hpp) from
// a publish's first change to its end. It is made with the mode any file made there gets (0666 less the
// umask), so the runs of users who share the folder through its group take turns on it. Its holder
// removes it before letting go, so a run that was waiting on a removed one takes the file that stands
// there then; a file of that name that this run did not make (another user's, a user's own) is locked
// all the same, and removed only while it is empty, as every lock file is: one holding anything stays.
// An empty one left beside a destination that now stands (a run killed right after moving its tree in)
// is removed by the run holding the lock inside, while it holds that one too. A run that has to wait
// says so.
// Nothing found at the name turns the turns off: whatever stands there that is not a plain file this run
// can open for writing and lock (a link, dangling or not, a folder, a pipe, a device) is left as it is and
// the run is refused (DomainError naming it), before anything is published. A plain file of another user
// that this run cannot open for writing is their lock: the run is refused naming its owner, its lock asked
// through a descriptor opened for reading. Held now (or where that cannot be told) a run of theirs may be
// publishing; held by no run, the refusal says so and who may remove it, and the file is left as it is.
// Only where the file system refuses locks on a file this run made does the run go on without, and say so; an empty file found there that the file system cannot
// lock is no one's held lock (a killed run's), and is made afresh.
// A lock file that cannot be made, or a descriptor that cannot be had, is a failure thrown at once.
// The file is made, locked, checked and removed only through folders the run opened, by its name in
// them: a destination moved away or replaced by a link meanwhile never leads the lock elsewhere, so no
// lock file is made or removed outside, nor one another run holds in the folder now at that name.

#include "Platform/Core/Files/UniqueFd.hpp"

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
    // Throws DomainError("plat.file", ...) where the lock can neither be had nor be known impossible to
    // have (see above); returns not held only where the file system refuses locks, said on standard error.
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
