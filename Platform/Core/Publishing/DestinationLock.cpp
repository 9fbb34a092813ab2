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

bool isFolder(const std::filesystem::path& path) {
    struct stat entry {};
    return ::stat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode);
}

}  // namespace

void DestinationLock::acquire(const std::filesystem::path& destination) {
    release();
    std::string name = ".";
    name += destination.filename().string();
    name += ".lock";
    bool saidWaiting = false;
    const auto cannotLock = [&](const std::string& why) {
        filesteps::say(destination, "cannot lock this folder against other runs publishing into it (" + why +
                                        "): going on without taking turns");
    };
    for (;;) {
        const bool inside = isFolder(destination);
        const auto folder = inside ? destination : destination.parent_path();
        const auto file = folder / name;
        // Opened for writing: only such a file takes an exclusive lock on NFS (FileLock.hpp).
        UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
        if (!fd) {
            // Where nothing can be made, the publish fails with its own reason.
            if ((errno != EACCES && errno != EROFS) || ::access(folder.c_str(), W_OK) == 0) cannotLock(std::strerror(errno));
            return;
        }
        struct stat held {};
        if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) {
            cannotLock(shownText(file.string()) + " is not a plain file");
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
            ::unlink(file.c_str());  // nobody can hold it either
            fd.reset();
            cannotLock(std::strerror(err));
            return;
        }
        struct stat named {};
        const bool current = ::fstat(fd.get(), &held) == 0 && ::lstat(file.c_str(), &named) == 0 &&
                             held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        if (current && isFolder(destination) == inside) {
            fd_ = std::move(fd);
            file_ = file;
            return;
        }
        // The last holder removed it, or the destination was made meanwhile: the lock is elsewhere.
        if (current) ::unlink(file.c_str());
    }
}

void DestinationLock::release() noexcept {
    if (!fd_) return;
    ::unlink(file_.c_str());
    fd_.reset();
}

}  // namespace plat
