#include "Platform/Core/Publishing/DestinationLock.hpp"

#include "Platform/Core/Publishing/FileLock.hpp"
#include "Platform/Core/Publishing/FileSteps.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace plat {
namespace {

// The real folder at `name` in the folder open as `parentFd`, opened without following a link.
UniqueFd folderStandingAt(int parentFd, const std::string& name) {
    struct stat entry {};
    if (::fstatat(parentFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(entry.st_mode)) return UniqueFd();
    return UniqueFd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// Whether the lock file open as `fd` may go with its lock: made by this run, or empty as every lock file
// is (one that holds anything is someone's own file of that name, and stays).
bool ours(bool made, int fd) {
    struct stat held {};
    return made || (::fstat(fd, &held) == 0 && held.st_size == 0);
}

}  // namespace

void DestinationLock::acquire(int parentFd, int destinationFd, const std::filesystem::path& destination) {
    release();
    const std::string destinationName = destination.filename().string();
    const std::string name = "." + destinationName + ".lock";
    const std::filesystem::path shownInside = destination / name, shownBeside = destination.parent_path() / name;
    bool saidWaiting = false;
    const auto cannotLock = [&](const std::string& why) {
        filesteps::say(destination, "cannot lock this folder against other runs publishing into it (" + why +
                                        "): going on without taking turns");
    };
    UniqueFd inside(destinationFd >= 0 ? ::fcntl(destinationFd, F_DUPFD_CLOEXEC, 0) : -1);
    for (;;) {
        const bool isInside = static_cast<bool>(inside);
        UniqueFd folder(::fcntl(isInside ? inside.get() : parentFd, F_DUPFD_CLOEXEC, 0));
        const auto& shown = isInside ? shownInside : shownBeside;
        if (!folder) {
            cannotLock(std::strerror(errno));
            return;
        }
        // Opened for writing: only such a file takes an exclusive lock on NFS (FileLock.hpp). Made by this
        // run, or found: a file found there may be someone's own, and is removed only while it is empty.
        constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        bool madeHere = true;
        UniqueFd fd(::openat(folder.get(), name.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
        if (!fd && errno == EEXIST) {
            madeHere = false;
            fd = UniqueFd(::openat(folder.get(), name.c_str(), kFlags));
            if (!fd && errno == ENOENT) continue;  // its holder removed it meanwhile
        }
        if (!fd) {
            // Where nothing can be made, the publish fails with its own reason.
            if ((errno != EACCES && errno != EROFS) || ::faccessat(folder.get(), ".", W_OK, 0) == 0) cannotLock(std::strerror(errno));
            return;
        }
        struct stat held {};
        if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) {
            cannotLock(shownText(shown.string()) + " is not a plain file");
            return;
        }
        LockAttempt attempt = tryLockExclusively(fd.get());
        if (attempt == LockAttempt::heldElsewhere) {
            if (!saidWaiting) filesteps::say(destination, "waiting for another run publishing into this folder to finish");
            saidWaiting = true;
            attempt = lockExclusively(fd.get()) ? LockAttempt::taken : LockAttempt::failed;
        }
        if (attempt == LockAttempt::failed) {
            const int err = errno;
            if (ours(madeHere, fd.get()) && filesteps::stillNamed(folder.get(), name.c_str(), fd.get())) {
                ::unlinkat(folder.get(), name.c_str(), 0);  // nobody can hold it either
            }
            fd.reset();
            cannotLock(std::strerror(err));
            return;
        }
        const bool current = filesteps::stillNamed(folder.get(), name.c_str(), fd.get());
        // Beside a missing destination, the lock is elsewhere once another run has made it.
        UniqueFd made = isInside ? UniqueFd() : folderStandingAt(parentFd, destinationName);
        if (current && !made) {
            folderFd_ = std::move(folder);
            name_ = name;
            fd_ = std::move(fd);
            inside_ = isInside;
            made_ = madeHere;
            return;
        }
        // The last holder removed it, or the destination was made meanwhile: the lock is elsewhere.
        if (current && ours(madeHere, fd.get())) ::unlinkat(folder.get(), name.c_str(), 0);
        if (made) inside = std::move(made);
    }
}

void DestinationLock::release() noexcept {
    if (!fd_) return;
    // Only the file this run holds: whatever stands at the name now is another run's.
    if (ours(made_, fd_.get()) && filesteps::stillNamed(folderFd_.get(), name_.c_str(), fd_.get())) ::unlinkat(folderFd_.get(), name_.c_str(), 0);
    fd_.reset();
    folderFd_.reset();
    inside_ = false;
}

}  // namespace plat
