#include "Platform/Core/Files/FileSteps.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Files/FileLock.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat::filesteps {

void fail(const std::string& what, const std::filesystem::path& path, int err) {
    // The path is outside text: shown on one line, its control bytes escaped.
    throw DomainError("plat.file", err, what + " " + shownText(path.string()) + ": " + std::strerror(err));
}

void writeAll(int fd, std::span<const uint8_t> bytes, const std::filesystem::path& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", path, errno);
        }
        done += static_cast<size_t>(n);
    }
}

bool isTemporaryName(std::string_view candidate, std::string_view prefix) {
    if (candidate.size() != prefix.size() + kTemporaryRandomLength || !candidate.starts_with(prefix)) return false;
    const auto random = candidate.substr(prefix.size());
    return std::all_of(random.begin(), random.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

std::vector<std::string> namesIn(int folderFd, bool& listed) {
    std::vector<std::string> names;
    listed = false;
    // A fresh open of the folder, so that the listing's position and its closing are its own.
    UniqueFd fd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return names;
    DIR* const folder = ::fdopendir(fd.get());
    if (folder == nullptr) return names;
    (void)fd.release();  // the listing closes it
    errno = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const int err = errno;
    listed = err == 0;
    ::closedir(folder);
    errno = err;
    std::sort(names.begin(), names.end());
    return names;
}

std::string randomLettersAndDigits(size_t count) {
    static constexpr char kChoices[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string text;
    while (text.size() < count) {
        uint8_t bytes[16];
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
            // Not a secret, only a name two runs rarely pick alike; a taken one is tried again.
            static std::mt19937_64 fallback(std::random_device{}());
            for (auto& byte : bytes) byte = static_cast<uint8_t>(fallback());
        }
        for (const uint8_t byte : bytes) {
            if (byte < 248 && text.size() < count) text += kChoices[byte % 62];  // 248 = 4 × 62: each as likely
        }
    }
    return text;
}

UniqueFd openFolder(const std::filesystem::path& folder) {
    return UniqueFd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

void say(const std::filesystem::path& destination, const std::string& text) {
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, shownText(destination.string()).c_str(), text.c_str());
}

namespace {

std::atomic<int> injected[size_t(Step::count)];

// The step fails as a test asked: errno set, -1 given.
bool injectedFailure(Step step) {
    const int err = injected[size_t(step)].load(std::memory_order_relaxed);
    if (err == 0) return false;
    errno = err;
    return true;
}

}  // namespace

void failStepForTesting(Step step, int err) { injected[size_t(step)].store(err, std::memory_order_relaxed); }

int renameWithoutReplacing(int fromFd, const char* from, int toFd, const char* to) {
    return injectedFailure(Step::renameWithoutReplacing) ? -1 : ::renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE);
}

int linkAt(int fromFd, const char* from, int toFd, const char* to) {
    return injectedFailure(Step::link) ? -1 : ::linkat(fromFd, from, toFd, to, 0);
}

int renameAt(int fromFd, const char* from, int toFd, const char* to) {
    return injectedFailure(Step::rename) ? -1 : ::renameat(fromFd, from, toFd, to);
}

int sync(int fd) { return injectedFailure(Step::sync) ? -1 : ::fsync(fd); }

int truncate(int fd, int64_t size) { return injectedFailure(Step::truncate) ? -1 : ::ftruncate(fd, off_t(size)); }

int lockRange(int fd, int command, struct flock* range) { return injectedFailure(Step::lock) ? -1 : ::fcntl(fd, command, range); }

// Filesystems without the no-replace rename get the same guarantee from link(), which never replaces
// either (and links a link itself, not what it leads to). A folder cannot be linked, and some shares
// (CIFS, FUSE) offer neither: there the entry is renamed after a check that the name is free. Another
// program that makes the name between the check and the rename loses its entry to this one; those file
// systems give no way to close that window of one system call, and a move that cannot be made at all
// would leave the file where nobody finds it.
bool moveWithoutReplacingAt(int fromFd, const char* from, int toFd, const char* to, const std::filesystem::path& shownAs) {
    if (renameWithoutReplacing(fromFd, from, toFd, to) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) fail("cannot move into place", shownAs, errno);
    struct stat entry {};
    const bool folder = ::fstatat(fromFd, from, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(entry.st_mode);
    if (!folder) {
        if (linkAt(fromFd, from, toFd, to) == 0) {
            ::unlinkat(fromFd, from, 0);
            return true;
        }
        if (errno == EEXIST) return false;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) fail("cannot move into place", shownAs, errno);
    }
    if (::fstatat(toFd, to, &entry, AT_SYMLINK_NOFOLLOW) == 0) return false;
    if (errno != ENOENT) fail("cannot move into place", shownAs, errno);
    if (renameAt(fromFd, from, toFd, to) != 0) fail("cannot move into place", shownAs, errno);
    return true;
}

std::filesystem::path moveToFreeName(int folderFd, const char* from, const std::filesystem::path& path) {
    const std::string name = path.filename().string(), stem = path.stem().string(), extension = path.extension().string();
    constexpr int kMaxAttempts = 10000;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const std::string candidate = attempt == 1 ? name : stem + "_" + std::to_string(attempt) + extension;
        const auto placed = path.parent_path() / candidate;
        if (moveWithoutReplacingAt(folderFd, from, folderFd, candidate.c_str(), placed)) return placed;
    }
    // Said in words, with the names whole: "File exists" alone tells nobody that the folder is full of
    // names. The errno stays EEXIST for callers that branch on it.
    const std::string folder = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
    const std::string last = stem + "_" + std::to_string(kMaxAttempts) + extension;
    throw DomainError("plat.file", EEXIST,
                      "no free name for " + shownText(name) + " in " + shownText(folder) + ": every name up to " + shownText(last) + " is taken");
}

bool stillNamed(int folderFd, const char* name, int fd) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

std::optional<FileIdentity> identityOf(int fd) {
    struct stat held {};
    if (::fstat(fd, &held) != 0) return std::nullopt;
    return FileIdentity{uint64_t(held.st_dev), uint64_t(held.st_ino)};
}

std::vector<std::string> namesOf(int folderFd, const FileIdentity& file, bool& listed) {
    std::vector<std::string> names = namesIn(folderFd, listed);
    const int err = errno;
    std::erase_if(names, [&](const std::string& name) {
        struct stat named {};
        return ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
               FileIdentity{uint64_t(named.st_dev), uint64_t(named.st_ino)} != file;
    });
    errno = err;
    return names;
}

std::string userNamed(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr && found->pw_name != nullptr &&
        *found->pw_name != '\0') {
        return shownText(found->pw_name);
    }
    return std::to_string(uid);
}

Holding holdingOf(int folderFd, const char* name, const struct stat& named) {
    const UniqueFd fd(::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? Holding::gone : Holding::cannotTell;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return Holding::cannotTell;
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return Holding::gone;
    const auto held = isLockHeldElsewhere(fd.get());
    if (!held) return Holding::cannotTell;
    if (*held) return Holding::aRun;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    if (now - std::chrono::seconds(opened.st_mtim.tv_sec) < kAbandonedAfter) return Holding::cannotTell;
    // Free when asked, and still the file at that name: its holder lets go only after removing it.
    return stillNamed(folderFd, name, fd.get()) ? Holding::noRun : Holding::gone;
}

std::string whoMayRemove(int folderFd, const struct stat& entry) {
    const uid_t self = ::geteuid();
    // The kernel's own rule: write and search on the folder; in a sticky one, only the entry's owner or
    // the folder's (and root).
    struct stat folder {};
    const bool mayToo = ::fstat(folderFd, &folder) == 0 && ::faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) == 0 &&
                        ((folder.st_mode & S_ISVTX) == 0 || self == 0 || folder.st_uid == self || entry.st_uid == self);
    const std::string owner = entry.st_uid == 0 ? std::string() : "user " + userNamed(entry.st_uid);
    if (mayToo) return owner.empty() ? "you or root" : "you, " + owner + " or root";
    return owner.empty() ? "root" : owner + " or root";
}

UniqueFd openAbandoned(int folderFd, const std::string& name, struct stat& opened) {
    struct stat named {};
    if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) return {};
    UniqueFd fd(::openat(folderFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return {};
    // Its writer may have made it and not yet locked it.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    if (now - std::chrono::seconds(opened.st_mtim.tv_sec) < kAbandonedAfter) return {};
    if (tryLockExclusively(fd.get()) != LockAttempt::taken) return {};
    return fd;
}

}  // namespace plat::filesteps
