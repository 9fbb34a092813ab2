/*
 * Takes an exclusive flock on a file, then checks that the file's name still leads to the inode
 * that was locked. acquire() loops until the inode and the chosen folder both hold good and only
 * then fills fd_ and file_, so each early return leaves the object holding nothing, without an
 * error. release() works from those two fields.
 */
#include "Platform/Core/DestinationLock.hpp"

#include "Platform/Core/FileSteps.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
    for (;;) {
        const bool inside = isFolder(destination);
        // For "/a/out" this gives "/a/out/.out.lock" when the folder exists and "/a/.out.lock"
        // when it does not.
        const auto file = (inside ? destination : destination.parent_path()) / name;
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                ::unlink(file.c_str());  // nobody can hold it either
                ::close(fd);
                return;
            }
            if (!saidWaiting) filesteps::say(destination, "waiting for another run publishing into this folder to finish");
            saidWaiting = true;
            int locked = 0;
            while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
            }
            if (locked != 0) {
                ::close(fd);
                return;
            }
        }
        struct stat held {}, named {};
        // A waiter can be granted the lock on an inode whose name is already gone. Without
        // comparing device and inode, two runs could each hold a different file.
        const bool current = ::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 &&
                             held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        if (current && isFolder(destination) == inside) {
            fd_ = fd;
            file_ = file;
            return;
        }
        // The last holder removed it, or the destination was made meanwhile: the lock is elsewhere.
        if (current) ::unlink(file.c_str());
        ::close(fd);
    }
}

void DestinationLock::release() noexcept {
    // file_ keeps its old value after a release, so this check stops a second call from unlinking
    // another run's lock file.
    if (fd_ < 0) return;
    ::unlink(file_.c_str());
    ::close(fd_);
    fd_ = -1;
}

}  // namespace plat
