#include "Platform/Core/Publishing/DestinationLock.hpp"

#include "Platform/Core/DomainError.hpp"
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

// How often a found lock file the file system cannot lock is removed to make one afresh before the run
// gives up: each time, another run made one meanwhile.
constexpr int kLeftoversRemovedAtMost = 8;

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

std::string kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a plain file";
}

// What stands at the lock's name is left as it is, and the run publishes nothing: without the lock, a
// run could not take turns with the others.
[[noreturn]] void refuse(const std::filesystem::path& destination, const std::filesystem::path& lock, const std::string& what, int err) {
    throw DomainError("plat.file", err,
                      "cannot take turns with other runs publishing into " + shownText(destination.string()) + ": " +
                          shownText(lock.string()) + " is " + what +
                          ", not a lock file this run can hold; nothing was published: remove it and run again");
}

}  // namespace

void DestinationLock::acquire(int parentFd, int destinationFd, const std::filesystem::path& destination) {
    release();
    const std::string destinationName = destination.filename().string();
    const std::string name = "." + destinationName + ".lock";
    const std::filesystem::path shownInside = destination / name, shownBeside = destination.parent_path() / name;
    bool saidWaiting = false;
    int leftoversRemoved = 0;
    UniqueFd inside(destinationFd >= 0 ? ::fcntl(destinationFd, F_DUPFD_CLOEXEC, 0) : -1);
    if (destinationFd >= 0 && !inside) filesteps::fail("cannot lock against other runs publishing into", destination, errno);
    for (;;) {
        const bool isInside = static_cast<bool>(inside);
        UniqueFd folder(::fcntl(isInside ? inside.get() : parentFd, F_DUPFD_CLOEXEC, 0));
        const auto& shown = isInside ? shownInside : shownBeside;
        if (!folder) filesteps::fail("cannot lock against other runs publishing into", destination, errno);
        // Opened for writing: only such a file takes an exclusive lock on NFS (FileLock.hpp). Made by this
        // run, or found: a file found there may be someone's own, and is removed only while it is empty.
        constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        bool madeHere = true;
        UniqueFd fd(::openat(folder.get(), name.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
        if (!fd && errno != EEXIST) {
            const int err = errno;
            if ((err == EACCES || err == EROFS) && ::faccessat(folder.get(), ".", W_OK, 0) != 0) {
                filesteps::fail("cannot write into", isInside ? destination : destination.parent_path(), err);
            }
            filesteps::fail("cannot make the lock file", shown, err);
        }
        if (!fd) {
            // Only a plain file is opened: a link is never followed, and a pipe or a device never opened.
            madeHere = false;
            struct stat named {};
            if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
                const int err = errno;
                if (err == ENOENT) continue;  // its holder removed it meanwhile
                refuse(destination, shown, "something this run cannot look at (" + std::string(std::strerror(err)) + ")", err);
            }
            if (!S_ISREG(named.st_mode)) refuse(destination, shown, kindOf(named.st_mode), EEXIST);
            fd = UniqueFd(::openat(folder.get(), name.c_str(), kFlags));
            const int err = errno;
            if (!fd && err == ENOENT) continue;
            if (!fd) refuse(destination, shown, "a file this run cannot open for writing (" + std::string(std::strerror(err)) + ")", err);
        }
        struct stat held {};
        if (::fstat(fd.get(), &held) != 0) {
            const int err = errno;
            refuse(destination, shown, "a file this run cannot look at (" + std::string(std::strerror(err)) + ")", err);
        }
        if (!S_ISREG(held.st_mode)) refuse(destination, shown, kindOf(held.st_mode), EEXIST);
        const LockAttempt attempt = tryLockExclusively(fd.get());
        if (attempt == LockAttempt::heldElsewhere) {
            if (!saidWaiting) filesteps::say(destination, "waiting for another run publishing into this folder to finish");
            saidWaiting = true;
            // Another run holds it: going on without would mix the two.
            if (!lockExclusively(fd.get())) filesteps::fail("cannot wait for another run's lock", shown, errno);
        } else if (attempt == LockAttempt::failed) {
            // The file system refuses to lock it: nobody holds it either.
            const int err = errno;
            const bool named = filesteps::stillNamed(folder.get(), name.c_str(), fd.get());
            if (madeHere) {
                // On a file this run made: the run goes on without taking turns, and says so.
                if (named) ::unlinkat(folder.get(), name.c_str(), 0);
                filesteps::say(destination, "cannot lock this folder against other runs publishing into it (" + std::string(std::strerror(err)) +
                                                "): going on without taking turns");
                return;
            }
            if (!named) continue;
            // An empty one is a killed run's: made afresh by this run. One that holds anything is someone's
            // own, and stays.
            if (!ours(false, fd.get())) refuse(destination, shown, "a file holding data that this file system cannot lock (" + std::string(std::strerror(err)) + ")", err);
            if (++leftoversRemoved > kLeftoversRemovedAtMost) refuse(destination, shown, "a lock file that this file system cannot lock (" + std::string(std::strerror(err)) + ")", err);
            if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
                const int removeErr = errno;
                refuse(destination, shown, "an empty file that this file system cannot lock and this run cannot remove (" + std::string(std::strerror(removeErr)) + ")", removeErr);
            }
            continue;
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
