#include "Platform/Core/Publishing/DestinationLock.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Files/FileLock.hpp"
#include "Platform/Core/Files/FileSteps.hpp"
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
// run could not take turns with the others. Only what no run can hold as its lock (a link, a pipe, a
// folder, a file holding data where nothing locks) is said to be removed; a plain file may be a live run's.
enum class Advice { none, removeIt };
[[noreturn]] void refuse(const std::filesystem::path& destination, const std::filesystem::path& lock, const std::string& what, int err,
                         Advice advice) {
    throw DomainError("plat.file", err,
                      "cannot take turns with other runs publishing into " + shownText(destination.string()) + ": " +
                          shownText(lock.string()) + " is " + what + ", not a lock file this run can hold; nothing was published" +
                          (advice == Advice::removeIt ? ": remove it and run again" : ""));
}

// A plain file at the lock's name that this run cannot open for writing. Another user's is their lock
// file: never a turn of this run's (a descriptor opened only for reading takes no lock the writers' locks
// exclude, Files/FileLock.hpp), but its lock can be asked through one. Held now, or where that cannot be
// told, a run of theirs may be publishing; held by no run, it is a run's that ended without removing it,
// and the refusal says so and who may remove it. Never removed here: between the asking and a removal a
// run of theirs could take it, and a run holding a removed lock file keeps no one out.
[[noreturn]] void refuseUnopened(const std::filesystem::path& destination, const std::filesystem::path& lock, const struct stat& named,
                                 int err, filesteps::Holding holding, const std::string& whoMayRemove) {
    const std::string why = " (" + std::string(std::strerror(err)) + ")";
    if (named.st_uid == ::geteuid()) refuse(destination, lock, "a file this run cannot open for writing" + why, err, Advice::none);
    const std::string theirs = "cannot take turns with other runs publishing into " + shownText(destination.string()) + ": " +
                               shownText(lock.string()) + " is the lock file of user " + filesteps::userNamed(named.st_uid) +
                               ", which this run cannot open for writing" + why;
    if (holding == filesteps::Holding::noRun) {
        throw DomainError("plat.file", err, theirs + "; no run holds it now: " + whoMayRemove + " can remove it; nothing was published");
    }
    throw DomainError("plat.file", err,
                      theirs + ": a run of theirs may be publishing into " + shownText(destination.string()) + " now; nothing was published");
}

// A run killed after moving its tree into a new destination and before letting go leaves its lock beside
// it, where no run looks once the destination stands. The run holding the lock inside the folder open as
// `insideFd` removes it: only while it stands beside that very folder, only while this run holds it (so
// never a live run's) and only while it is empty (never a user's file).
void removeLeftBeside(int parentFd, const std::string& destinationName, const std::string& name, int insideFd) {
    struct stat named {}, inside {}, standing {};
    if (parentFd < 0 || ::fstatat(parentFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_size != 0) {
        return;
    }
    if (::fstat(insideFd, &inside) != 0 || ::fstatat(parentFd, destinationName.c_str(), &standing, AT_SYMLINK_NOFOLLOW) != 0 ||
        inside.st_dev != standing.st_dev || inside.st_ino != standing.st_ino) {
        return;
    }
    const UniqueFd fd(::openat(parentFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat held {};
    if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) || tryLockExclusively(fd.get()) != LockAttempt::taken) return;
    if (::fstat(fd.get(), &held) == 0 && held.st_size == 0 && filesteps::stillNamed(parentFd, name.c_str(), fd.get())) {
        ::unlinkat(parentFd, name.c_str(), 0);
    }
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
        // Opened for writing: only such a file takes an exclusive lock on NFS (Files/FileLock.hpp). Made by this
        // run, or found: a file found there may be someone's own, and is removed only while it is empty.
        constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        bool madeHere = true;
        // The mode any file made there gets (0666 less the umask): a group sharing the folder takes turns.
        UniqueFd fd(::openat(folder.get(), name.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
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
                refuse(destination, shown, "something this run cannot look at (" + std::string(std::strerror(err)) + ")", err, Advice::none);
            }
            if (!S_ISREG(named.st_mode)) refuse(destination, shown, kindOf(named.st_mode), EEXIST, Advice::removeIt);
            fd = UniqueFd(::openat(folder.get(), name.c_str(), kFlags));
            const int err = errno;
            if (!fd && err == ENOENT) continue;
            if (!fd) {
                const auto holding =
                    named.st_uid == ::geteuid() ? filesteps::Holding::cannotTell : filesteps::holdingOf(folder.get(), name.c_str(), named);
                if (holding == filesteps::Holding::gone) continue;  // its holder removed it meanwhile
                refuseUnopened(destination, shown, named, err, holding, filesteps::whoMayRemove(folder.get(), named));
            }
        }
        struct stat held {};
        if (::fstat(fd.get(), &held) != 0) {
            const int err = errno;
            refuse(destination, shown, "a file this run cannot look at (" + std::string(std::strerror(err)) + ")", err, Advice::none);
        }
        if (!S_ISREG(held.st_mode)) refuse(destination, shown, kindOf(held.st_mode), EEXIST, Advice::removeIt);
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
            if (!ours(false, fd.get())) {
                refuse(destination, shown, "a file holding data that this file system cannot lock (" + std::string(std::strerror(err)) + ")", err, Advice::removeIt);
            }
            // Made again each time: another run, going on without turns, may be publishing.
            if (++leftoversRemoved > kLeftoversRemovedAtMost) {
                refuse(destination, shown, "a lock file that this file system cannot lock (" + std::string(std::strerror(err)) + ")", err, Advice::none);
            }
            if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
                const int removeErr = errno;
                refuse(destination, shown, "an empty file that this file system cannot lock and this run cannot remove (" + std::string(std::strerror(removeErr)) + ")", removeErr,
                       Advice::none);
            }
            continue;
        }
        const bool current = filesteps::stillNamed(folder.get(), name.c_str(), fd.get());
        // Beside a missing destination, the lock is elsewhere once another run has made it.
        UniqueFd made = isInside ? UniqueFd() : folderStandingAt(parentFd, destinationName);
        if (current && !made) {
            if (isInside) removeLeftBeside(parentFd, destinationName, name, folder.get());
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
