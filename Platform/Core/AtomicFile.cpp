#include "Platform/Core/AtomicFile.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace plat {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int err) {
    // The path is outside text: shown on one line, its control bytes escaped.
    throw DomainError("plat.file", err, what + " " + shownText(path.string()) + ": " + std::strerror(err));
}

}  // namespace

void createFolders(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) fail("cannot create folder", folder, ec.value());
    // create_directories reports no error when the last name is already taken by a file.
    if (!std::filesystem::is_directory(folder, ec)) fail("cannot create folder", folder, ENOTDIR);
}

namespace {

void createParents(const std::filesystem::path& path) {
    const auto parent = path.parent_path();
    if (parent.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) fail("cannot create folder for", path, ec.value());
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

// A write's temporary file is "<name>.tmp-" and mkstemp's six letters or digits, beside the target; a
// staged folder is "." + its name + ".part-" and mkdtemp's six, beside or inside the destination.
constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr std::string_view kStageInfix = ".part-";
constexpr size_t kTemporaryRandomLength = 6;
// A temporary file younger than this may belong to a write that has created it but not yet locked it.
constexpr auto kAbandonedAfter = std::chrono::seconds(10);

bool isTemporaryName(std::string_view candidate, std::string_view prefix) {
    if (candidate.size() != prefix.size() + kTemporaryRandomLength || !candidate.starts_with(prefix)) return false;
    const auto random = candidate.substr(prefix.size());
    return std::all_of(random.begin(), random.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// Removes the temporary file or folder at `candidate` when no writer holds it: of the kind asked for
// (never a link or a device), not locked by the writer that made it, and not changed for a while.
void removeIfAbandoned(const std::filesystem::path& candidate, bool folder) {
    struct stat named {};
    if (::lstat(candidate.c_str(), &named) != 0 || !(folder ? S_ISDIR(named.st_mode) : S_ISREG(named.st_mode))) return;
    const int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return;
    struct stat opened {};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const bool sameFile = ::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    const bool old = now - std::chrono::seconds(opened.st_mtim.tv_sec) >= kAbandonedAfter;
    if (sameFile && old && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        std::error_code ec;
        if (folder) {
            std::filesystem::remove_all(candidate, ec);
        } else {
            ::unlink(candidate.c_str());
        }
    }
    ::close(fd);
}

// What a writer killed before it finished leaves behind is removed by the next write of the same place.
// Only that place's own temporary names in `folder` are touched. Cleaning is a courtesy: a folder or
// file that cannot be read or removed is left for a later write, never a failure of this one.
void removeAbandonedTemporaries(const std::filesystem::path& folder, const std::string& prefix, bool folders) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (isTemporaryName(it->path().filename().string(), prefix)) removeIfAbandoned(it->path(), folders);
    }
}

void removeAbandonedTemporaries(const std::filesystem::path& path) {
    removeAbandonedTemporaries(path.parent_path(), path.filename().string() + std::string(kTemporaryInfix), false);
}

// Creates "<path>.tmp-XXXXXX" beside the target and locks it. The lock, held until the file has been
// renamed or removed, keeps another writer's clean-up away from it; a file system without locks still
// has the age rule.
std::pair<int, std::string> createLockedTemporary(const std::filesystem::path& path) {
    std::string name = path.string() + std::string(kTemporaryInfix) + std::string(kTemporaryRandomLength, 'X');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) fail("cannot create temporary file for", path, errno);
    ::flock(fd, LOCK_EX);
    return {fd, std::move(name)};
}

void syncFolder(const std::filesystem::path& folder) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void syncFolderOf(const std::filesystem::path& path) {
    syncFolder(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
}

// Moves `from` to `to` unless `to` exists (false then). Filesystems without the no-replace rename get
// the same guarantee from link(), which never replaces either; a folder cannot be linked, so it is
// renamed after a check.
bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) fail("cannot move into place", to, errno);
    struct stat entry {};
    if (::lstat(from.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) {
        if (::lstat(to.c_str(), &entry) == 0) return false;
        if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot move into place", to, errno);
        return true;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        fail("cannot move into place", to, errno);
    }
    ::unlink(from.c_str());
    return true;
}

}  // namespace

PendingFile::PendingFile(std::filesystem::path path) : path_(std::move(path)) {
    std::error_code ec;
    if (!path_.has_filename() || std::filesystem::is_directory(path_, ec)) fail("refusing to write a file over the folder", path_, EISDIR);
    createParents(path_);
    auto [fd, name] = createLockedTemporary(path_);
    ::fchmod(fd, 0644);
    lockFd_ = fd;  // the writer opens the file by its name; this descriptor only holds the lock
    temporary_ = std::move(name);
    removeAbandonedTemporaries(path_);
}

PendingFile::~PendingFile() {
    if (!settled_) ::unlink(temporary_.c_str());
    ::close(lockFd_);
}

std::filesystem::path PendingFile::commit(Placement placement) {
    if (settled_) fail("already committed", path_, EINVAL);
    try {
        const int fd = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) fail("cannot open", temporary_, errno);
        const int synced = ::fsync(fd);
        const int err = errno;
        ::close(fd);
        if (synced != 0) fail("cannot sync", path_, err);

        std::filesystem::path placed = path_;
        if (placement == Placement::replaceExisting) {
            if (::rename(temporary_.c_str(), path_.c_str()) != 0) fail("cannot replace", path_, errno);
        } else {
            const std::string stem = path_.stem().string(), extension = path_.extension().string();
            constexpr int kMaxAttempts = 10000;
            int attempt = 1;
            for (; attempt <= kMaxAttempts; ++attempt) {
                if (attempt > 1) placed = path_.parent_path() / (stem + "_" + std::to_string(attempt) + extension);
                if (moveWithoutReplacing(temporary_, placed)) break;
            }
            if (attempt > kMaxAttempts) fail("no free name beside", path_, EEXIST);
        }
        settled_ = true;
        syncFolderOf(placed);
        return placed;
    } catch (...) {
        ::unlink(temporary_.c_str());
        settled_ = true;
        throw;
    }
}

namespace {

// Makes the missing folders of `folder`, outermost first, and adds each one made to `created`.
void createMissingFolders(const std::filesystem::path& folder, std::vector<std::filesystem::path>& created) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
        struct stat entry {};
        if (::stat(at.c_str(), &entry) == 0) {
            if (!S_ISDIR(entry.st_mode)) fail("cannot create folder", at, ENOTDIR);
            break;
        }
        if (errno != ENOENT) fail("cannot create folder", at, errno);
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) != 0) fail("cannot create folder", *it, errno);
        created.push_back(*it);
    }
}

}  // namespace

StagedFolder::StagedFolder(const std::filesystem::path& destination)
    : destination_(std::filesystem::absolute(destination).lexically_normal()) {
    if (!destination_.has_filename() && destination_.has_parent_path()) destination_ = destination_.parent_path();
    try {
        struct stat entry {};
        const bool exists = ::stat(destination_.c_str(), &entry) == 0;
        if (!exists && errno != ENOENT) fail("cannot create folder", destination_, errno);
        if (exists && !S_ISDIR(entry.st_mode)) fail("cannot write a folder over the file", destination_, ENOTDIR);
        // Inside an existing destination the stage shares its file system even when it is a mount point.
        intoExisting_ = exists;
        const std::filesystem::path home = exists ? destination_ : destination_.parent_path();
        if (!exists) createMissingFolders(home, createdParents_);
        std::string prefix = ".";
        prefix += destination_.filename().string();
        prefix += kStageInfix;
        std::string name = (home / (prefix + std::string(kTemporaryRandomLength, 'X'))).string();
        if (::mkdtemp(name.data()) == nullptr) fail("cannot create a folder to write", destination_, errno);
        stage_ = name;
        // Held while this object lives: another run's clean-up leaves a live stage alone.
        lockFd_ = ::open(stage_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lockFd_ >= 0) ::flock(lockFd_, LOCK_EX);
        // A killed run's stage may stand inside the destination or beside it, as it stood then.
        removeAbandonedTemporaries(destination_, prefix, true);
        removeAbandonedTemporaries(destination_.parent_path(), prefix, true);
        tree_ = stage_ / "tree";
        if (::mkdir(tree_.c_str(), 0777) != 0) fail("cannot create a folder to write", destination_, errno);
    } catch (...) {
        discard();
        throw;
    }
}

StagedFolder::~StagedFolder() {
    if (!settled_) discard();
    if (lockFd_ >= 0) ::close(lockFd_);
}

void StagedFolder::discard() noexcept {
    std::error_code ec;
    if (!stage_.empty()) std::filesystem::remove_all(stage_, ec);
    // rmdir removes a folder only while it is empty: one that someone else filled meanwhile stays.
    for (auto it = createdParents_.rbegin(); it != createdParents_.rend(); ++it) ::rmdir(it->c_str());
}

void StagedFolder::moveTreeInto(const std::filesystem::path& from, const std::filesystem::path& to,
                                std::vector<Moved>& moved) {
    std::vector<std::filesystem::path> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename());
    }
    if (ec) fail("cannot list", from, ec.value());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const auto source = from / name;
        const auto target = to / name;
        if (moveWithoutReplacing(source, target)) {
            moved.push_back({target, {}});
            continue;
        }
        struct stat ours {}, theirs {};
        if (::lstat(source.c_str(), &ours) != 0) fail("cannot read", source, errno);
        if (::stat(target.c_str(), &theirs) != 0) fail("cannot replace", target, errno);
        if (S_ISDIR(ours.st_mode)) {
            if (!S_ISDIR(theirs.st_mode)) fail("a file stands in the way of the folder", target, ENOTDIR);
            moveTreeInto(source, target, moved);
            continue;
        }
        if (S_ISDIR(theirs.st_mode)) fail("a folder stands in the way of the file", target, EISDIR);
        // The replaced file is kept by a second link, so the target is never missing; where links are
        // refused it is moved aside instead.
        const auto kept = stage_ / ("replaced-" + std::to_string(keptCount_++));
        if (::link(target.c_str(), kept.c_str()) != 0 && ::rename(target.c_str(), kept.c_str()) != 0) {
            fail("cannot replace", target, errno);
        }
        moved.push_back({target, kept});
        if (::rename(source.c_str(), target.c_str()) != 0) fail("cannot replace", target, errno);
    }
    syncFolder(to);
}

void StagedFolder::fill(const std::function<void()>& write) {
    try {
        write();
    } catch (const DomainError& e) {
        const std::string staged = shownText(tree_.string()), meant = shownText(destination_.string());
        std::string message = e.message();
        for (size_t at = message.find(staged); at != std::string::npos; at = message.find(staged, at + meant.size())) {
            message.replace(at, staged.size(), meant);
        }
        throw DomainError(e.domain(), e.code(), message);
    }
}

void StagedFolder::commit() {
    if (settled_) fail("already committed", destination_, EINVAL);
    std::vector<Moved> moved;
    try {
        if (!intoExisting_ && moveWithoutReplacing(tree_, destination_)) {
            syncFolderOf(destination_);
        } else {
            moveTreeInto(tree_, destination_, moved);
        }
    } catch (...) {
        // Taken back newest first, as far as the file system lets: the failure that led here is the
        // one reported.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            std::error_code ec;
            if (it->keptOriginal.empty()) {
                std::filesystem::remove_all(it->to, ec);
            } else {
                ::rename(it->keptOriginal.c_str(), it->to.c_str());
            }
        }
        settled_ = true;
        discard();
        throw;
    }
    settled_ = true;
    createdParents_.clear();
    discard();
}

void writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    createParents(path);
    const auto [fd, tmpl] = createLockedTemporary(path);
    try {
        writeAll(fd, bytes, path);
        ::fchmod(fd, 0644);
        if (::fsync(fd) != 0) fail("cannot sync", path, errno);
    } catch (...) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        throw;
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
        fail("cannot replace", path, err);
    }
    ::close(fd);
    syncFolderOf(path);  // makes the rename itself durable
    removeAbandonedTemporaries(path);
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view text) {
    writeFileAtomically(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void writeFileInPlace(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    createParents(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot open", path, errno);
    try {
        writeAll(fd, bytes, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Some file systems report a failed write only when the file is closed.
    if (::close(fd) != 0 && errno != EINTR) fail("cannot write", path, errno);
}

std::optional<std::vector<uint8_t>> readFileBytes(const std::filesystem::path& path, uint64_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > maxBytes) return std::nullopt;
    in.seekg(0, std::ios::beg);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    return bytes;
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
