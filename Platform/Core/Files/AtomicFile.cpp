#include "Platform/Core/Files/AtomicFile.hpp"

#include "Platform/Core/Files/FileLock.hpp"
#include "Platform/Core/Files/FileSteps.hpp"
#include "Platform/Core/Files/OpenFolder.hpp"
#include "Platform/Core/Files/UniqueFd.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace plat {

using filesteps::fail;
using filesteps::isTemporaryName;
using filesteps::kTemporaryInfix;
using filesteps::kTemporaryRandomLength;
using filesteps::namesIn;
using filesteps::writeAll;

void createFolders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) fail("cannot create folder", folder, ec.value());
    // create_directories reports no error when the last name is already taken by a file.
    if (!std::filesystem::is_directory(folder, ec)) fail("cannot create folder", folder, ENOTDIR);
}

namespace {

// Taken shared by each step that gives a file a name or takes one away, and whole by PendingFilesHeld.
std::shared_mutex& nameSteps() {
    static std::shared_mutex steps;
    return steps;
}

void createParents(const std::filesystem::path& path) {
    const auto parent = path.parent_path();
    if (parent.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) fail("cannot create folder for", path, ec.value());
}

// The folder that holds `path`, made when missing and opened once. Every later step of a write goes
// from this descriptor to a name in it, so a folder on the path moved away or replaced by a link
// meanwhile changes nothing of where the file goes. The folder as named: links on its path are the
// caller's way to it.
UniqueFd openParentFolder(const std::filesystem::path& path) {
    createParents(path);
    UniqueFd folderFd = filesteps::openFolder(path.parent_path());
    if (!folderFd) fail("cannot open the folder for", path, errno);
    return folderFd;
}

// One rule for every file written alone: a folder at `path`'s name in its folder, open as `folderFd`, is
// refused before anything is written; a link there, whatever it leads to, is no folder of this write's.
void refuseFolderAt(int folderFd, const std::filesystem::path& path) {
    struct stat standing {};
    if (::fstatat(folderFd, path.filename().c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(standing.st_mode)) {
        fail("refusing to write a file over the folder", path, EISDIR);
    }
}

// Writes `bytes` into the file `name` of the folder open as `folderFd` (made when missing) in place of
// what it held; a link of that name is refused, never written through. Errors name `shownAs`.
void writeFrom(int folderFd, const std::string& name, const std::filesystem::path& shownAs, std::span<const uint8_t> bytes) {
    UniqueFd fd(::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) fail("cannot open", shownAs, errno);
    writeAll(fd.get(), bytes, shownAs);
    // Some file systems report a failed write only when the file is closed.
    if (::close(fd.release()) != 0 && errno != EINTR) fail("cannot write", shownAs, errno);
}

// Another user's temporary (in a folder shared through its group) is removed only while a shared lock
// this run holds on it keeps every writer out (FileLock.hpp), and only where the folder lets this run's user
// remove it; where it does not (a sticky folder), one that no write holds and that has stood unchanged for
// kAbandonedAfter is said, with who can remove it. One held, too recent, or whose lock cannot be tried is
// left without a word.
void settleAnothersIfAbandoned(int folderFd, const std::filesystem::path& folder, const std::string& name, const struct stat& named) {
    const UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    if (now - std::chrono::seconds(opened.st_mtim.tv_sec) < filesteps::kAbandonedAfter) return;
    if (tryLockShared(fd.get()) != LockAttempt::taken || !filesteps::stillNamed(folderFd, name.c_str(), fd.get())) return;
    if (::unlinkat(folderFd, name.c_str(), 0) == 0 || (errno != EPERM && errno != EACCES)) return;
    const std::string owner = filesteps::userNamed(opened.st_uid);
    filesteps::say(folder / name, "a temporary file of user " + owner + " that no write holds, left as it is: user " + owner +
                                      " or root can remove it");
}

// Removes the temporary file `name` of the folder open as `folderFd` (`folder` names it in messages) when
// no writer holds it (filesteps::openAbandoned; another user's as above); a file whose lock cannot be tried
// is left.
void removeIfAbandoned(int folderFd, const std::filesystem::path& folder, const std::string& name) {
    struct stat named {};
    if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
    if (named.st_uid != ::geteuid()) {
        settleAnothersIfAbandoned(folderFd, folder, name, named);
        return;
    }
    struct stat opened {};
    if (const UniqueFd fd = filesteps::openAbandoned(folderFd, name, opened)) ::unlinkat(folderFd, name.c_str(), 0);
}

// What writers killed before they finished left in the folder open as `folderFd`: the temporaries whose
// names `isLeftover` accepts. Cleaning is a courtesy: a file that cannot be read or removed is left for a
// later write, never a failure of this one.
void removeAbandonedFiles(int folderFd, const std::filesystem::path& folder,
                          const std::function<bool(const std::string& name)>& isLeftover) {
    bool listed = false;
    for (const auto& name : namesIn(folderFd, listed)) {
        if (isLeftover(name)) removeIfAbandoned(folderFd, folder, name);
    }
}

// Only the temporaries of `path`'s own name, in its folder open as `folderFd`, are touched.
void removeAbandonedTemporariesOf(int folderFd, const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + std::string(kTemporaryInfix);
    removeAbandonedFiles(folderFd, path.parent_path(), [&](const std::string& name) { return isTemporaryName(name, prefix); });
}

// A write's temporary file and the folder it was made in, which holds it until it is moved into place.
struct Temporary {
    UniqueFd folder;
    std::string name;
    UniqueFd file;  // open for reading and writing, locked
};

// The folder a write of `path` makes its temporary in; a path ending in a separator names no file.
UniqueFd folderToWriteIn(const std::filesystem::path& path) {
    if (!path.has_filename()) fail("refusing to write a file over the folder", path, EISDIR);
    return openParentFolder(path);
}

// Creates "<name>" `infix` and six random letters or digits beside `path` in the folder open as `folder`,
// never over an entry that stands there, and locks it. The lock, held until the file has been renamed or
// removed, keeps another writer's clean-up away from it; on a file system without locks nothing is removed.
Temporary createLockedTemporaryIn(UniqueFd folder, const std::filesystem::path& path, std::string_view infix = kTemporaryInfix) {
    if (!path.has_filename()) fail("refusing to write a file over the folder", path, EISDIR);
    if (!folder) fail("cannot open the folder for", path, EBADF);
    Temporary made{std::move(folder), {}, {}};
    refuseFolderAt(made.folder.get(), path);
    const std::string prefix = path.filename().string() + std::string(infix);
    for (int attempt = 0; attempt < 100 && !made.file; ++attempt) {
        made.name = prefix + filesteps::randomLettersAndDigits(kTemporaryRandomLength);
        made.file = UniqueFd(::openat(made.folder.get(), made.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!made.file && errno != EEXIST) break;
    }
    if (!made.file) fail("cannot create temporary file for", path, errno);
    tryLockExclusively(made.file.get());  // a new file: nobody else holds it
    ::fchmod(made.file.get(), 0644);
    return made;
}

Temporary createLockedTemporary(const std::filesystem::path& path) { return createLockedTemporaryIn(folderToWriteIn(path), path); }

// Moves the temporary `temporary` of the folder open as `folderFd` to `path`'s name in that folder and
// syncs the folder, which makes the move durable; returns the path it now has. A replacing move replaces
// whatever entry has the name, a link itself included, and never writes through a link.
std::filesystem::path moveIntoPlace(int folderFd, const std::string& temporary, const std::filesystem::path& path,
                                    PendingFile::Placement placement) {
    const std::string name = path.filename().string();
    std::filesystem::path placed = path;
    {
        const std::shared_lock held(nameSteps());
        if (placement == PendingFile::Placement::replaceExisting) {
            if (filesteps::renameAt(folderFd, temporary.c_str(), folderFd, name.c_str()) != 0) fail("cannot replace", path, errno);
        } else {
            placed = filesteps::moveToFreeName(folderFd, temporary.c_str(), path);
        }
    }
    ::fsync(folderFd);
    return placed;
}

}  // namespace

void removeAbandonedTemporaries(const std::filesystem::path& path) {
    if (const UniqueFd folderFd = filesteps::openFolder(path.parent_path())) removeAbandonedTemporariesOf(folderFd.get(), path);
}

void removeAbandonedTemporaries(const std::filesystem::path& folder, const std::function<bool(std::string_view fileName)>& isStoreFile) {
    const UniqueFd folderFd = filesteps::openFolder(folder);
    if (!folderFd) return;
    removeAbandonedFiles(folderFd.get(), folder, [&](const std::string& name) {
        const size_t infix = name.rfind(kTemporaryInfix);
        if (infix == std::string::npos || infix == 0) return false;
        const std::string prefix = name.substr(0, infix + kTemporaryInfix.size());
        return isTemporaryName(name, prefix) && isStoreFile(std::string_view(name).substr(0, infix));
    });
}

PendingFile::PendingFile(std::filesystem::path path, FailedCommit failedCommit)
    : PendingFile(folderToWriteIn(path), path, failedCommit) {}

PendingFile::PendingFile(UniqueFd folder, std::filesystem::path path, FailedCommit failedCommit)
    : path_(std::move(path)), failedCommit_(failedCommit) {
    // A file the user made goes under a name of its own, which no clean-up of abandoned temporaries takes.
    const bool kept = failedCommit_ == FailedCommit::keep;
    Temporary made = [&] {
        const std::shared_lock held(nameSteps());
        return createLockedTemporaryIn(std::move(folder), path_, kept ? filesteps::kKeptInfix : kTemporaryInfix);
    }();
    folderFd_ = std::move(made.folder);
    temporaryName_ = std::move(made.name);
    fileFd_ = std::move(made.file);
    // Such a write cleans nothing either: a "<name>.tmp-" file beside it may be what an earlier version kept.
    if (!kept) removeAbandonedTemporariesOf(folderFd_.get(), path_);
}

PendingFile::~PendingFile() {
    if (!settled_) removeTemporary();
}

void PendingFile::removeTemporary() {
    const std::shared_lock held(nameSteps());
    ::unlinkat(folderFd_.get(), temporaryName_.c_str(), 0);
}

PendingFilesHeld::PendingFilesHeld() { nameSteps().lock(); }

PendingFilesHeld::~PendingFilesHeld() { nameSteps().unlock(); }

std::filesystem::path PendingFile::commit(Placement placement, std::string_view fileName) {
    if (settled_) fail("already committed", path_, EINVAL);
    const std::filesystem::path target = fileName.empty() ? path_ : path_.parent_path() / std::string(fileName);
    try {
        if (!fileName.empty() && !isPlainFileName(fileName)) fail("not a plain file name:", target, EINVAL);
        // Named as it stands: a kept file under its own name, one that goes by the place asked for.
        if (filesteps::sync(fileFd_.get()) != 0) fail("cannot sync", failedCommit_ == FailedCommit::keep ? path_.parent_path() / temporaryName_ : target, errno);
        const auto placed = moveIntoPlace(folderFd_.get(), temporaryName_, target, placement);
        settled_ = true;
        return placed;
    } catch (...) {
        settled_ = true;
        if (failedCommit_ == FailedCommit::remove) {
            removeTemporary();
            throw;
        }
        try {
            throw;
        } catch (const DomainError& failure) {
            keep(failure);
        }
    }
}

void PendingFile::keep(const DomainError& failure) {
    settled_ = true;
    // Closed, its lock goes with it: the file is nobody's write any more, and a later look may take it.
    fileFd_.reset();
    ::fsync(folderFd_.get());
    throw KeptFileError(failure, path_.parent_path() / temporaryName_);
}

KeptFileError::KeptFileError(const DomainError& failure, std::filesystem::path keptAt)
    : DomainError(failure.domain(), failure.code(), failure.message() + " (kept as " + shownText(keptAt.string()) + ")"),
      keptAt_(std::move(keptAt)),
      failure_(failure.message()) {}

void PendingFile::write(std::span<const uint8_t> bytes) {
    if (settled_) fail("already committed", path_, EINVAL);
    writeFrom(folderFd_.get(), temporaryName_, path_, bytes);
}

void writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    Temporary made = createLockedTemporary(path);
    try {
        writeAll(made.file.get(), bytes, path);
        if (filesteps::sync(made.file.get()) != 0) fail("cannot sync", path, errno);
        moveIntoPlace(made.folder.get(), made.name, path, PendingFile::Placement::replaceExisting);
    } catch (...) {
        ::unlinkat(made.folder.get(), made.name.c_str(), 0);
        throw;
    }
    made.file.reset();
    removeAbandonedTemporariesOf(made.folder.get(), path);
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view text) {
    writeFileAtomically(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void writeFileInPlace(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    if (!path.has_filename()) fail("refusing to write a file over the folder", path, EISDIR);
    const UniqueFd folderFd = openParentFolder(path);
    refuseFolderAt(folderFd.get(), path);
    writeFrom(folderFd.get(), path.filename().string(), path, bytes);
}

std::optional<std::vector<uint8_t>> readFileBytes(const std::filesystem::path& path, uint64_t maxBytes) {
    // Not blocking: a named pipe at the name opens at once, and reads as nothing (readWholeFile).
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return std::nullopt;
    return readWholeFile(file.get(), maxBytes);
}

bool isPathInside(const std::filesystem::path& folder, const std::filesystem::path& candidate) {
    const auto base = std::filesystem::weakly_canonical(folder).lexically_normal();
    const auto full = std::filesystem::weakly_canonical(candidate.is_absolute() ? candidate : folder / candidate)
                          .lexically_normal();
    const auto rel = full.lexically_relative(base);
    if (rel.empty() || rel == ".") return false;
    const auto first = *rel.begin();
    return first != ".." && !rel.is_absolute();
}

bool isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace plat
