#include "Platform/Core/Publishing/AtomicFile.hpp"

#include "Platform/Core/Publishing/FileLock.hpp"
#include "Platform/Core/Publishing/FileSteps.hpp"
#include "Platform/Core/Publishing/UniqueFd.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace plat {

using filesteps::fail;
using filesteps::isTemporaryName;
using filesteps::kTemporaryInfix;
using filesteps::kTemporaryRandomLength;
using filesteps::moveWithoutReplacing;
using filesteps::namesIn;
using filesteps::syncFolderOf;
using filesteps::writeAll;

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

// Writes `bytes` into `file` (made when missing) in place of what it held; errors name `shownAs`.
void writeFrom(const std::filesystem::path& file, const std::filesystem::path& shownAs, std::span<const uint8_t> bytes) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) fail("cannot open", shownAs, errno);
    writeAll(fd.get(), bytes, shownAs);
    // Some file systems report a failed write only when the file is closed.
    if (::close(fd.release()) != 0 && errno != EINTR) fail("cannot write", shownAs, errno);
}

// Removes the temporary file `name` of the folder open as `folderFd` when no writer holds it: a plain file
// of this user (never a link, a device or another user's file in a shared folder), not locked by the
// writer that made it, and not changed for a while. The lock is tried on a descriptor opened for writing,
// as NFS requires (FileLock.hpp); a file whose lock cannot be tried is left.
void removeIfAbandoned(int folderFd, const std::string& name) {
    struct stat named {};
    if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) return;
    const UniqueFd fd(::openat(folderFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return;
    struct stat opened {};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const bool sameFile = ::fstat(fd.get(), &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    const bool old = now - std::chrono::seconds(opened.st_mtim.tv_sec) >= filesteps::kAbandonedAfter;
    if (sameFile && old && tryLockExclusively(fd.get()) == LockAttempt::taken) ::unlinkat(folderFd, name.c_str(), 0);
}

// What writers killed before they finished left in `folder`: the temporaries whose names `isLeftover`
// accepts, listed and removed through one descriptor of the folder. Cleaning is a courtesy: a file that
// cannot be read or removed is left for a later write, never a failure of this one.
void removeAbandonedFiles(const std::filesystem::path& folder, const std::function<bool(const std::string& name)>& isLeftover) {
    const UniqueFd folderFd = filesteps::openFolder(folder);
    if (!folderFd) return;
    bool listed = false;
    for (const auto& name : namesIn(folderFd.get(), listed)) {
        if (isLeftover(name)) removeIfAbandoned(folderFd.get(), name);
    }
}

// Creates "<path>.tmp-XXXXXX" beside the target and locks it. The lock, held until the file has been
// renamed or removed, keeps another writer's clean-up away from it; on a file system without locks
// nothing is removed.
std::pair<UniqueFd, std::string> createLockedTemporary(const std::filesystem::path& path) {
    std::string name = path.string() + std::string(kTemporaryInfix) + std::string(kTemporaryRandomLength, 'X');
    UniqueFd fd(::mkstemp(name.data()));
    if (!fd) fail("cannot create temporary file for", path, errno);
    tryLockExclusively(fd.get());  // a new file: nobody else holds it
    return {std::move(fd), std::move(name)};
}

}  // namespace

// Only that place's own temporary names are touched.
void removeAbandonedTemporaries(const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + std::string(kTemporaryInfix);
    removeAbandonedFiles(path.parent_path(), [&](const std::string& name) { return isTemporaryName(name, prefix); });
}

void removeAbandonedTemporaries(const std::filesystem::path& folder, const std::function<bool(std::string_view fileName)>& isStoreFile) {
    removeAbandonedFiles(folder, [&](const std::string& name) {
        const size_t infix = name.rfind(kTemporaryInfix);
        if (infix == std::string::npos || infix == 0) return false;
        const std::string prefix = name.substr(0, infix + kTemporaryInfix.size());
        return isTemporaryName(name, prefix) && isStoreFile(std::string_view(name).substr(0, infix));
    });
}

PendingFile::PendingFile(std::filesystem::path path) : path_(std::move(path)) {
    std::error_code ec;
    if (!path_.has_filename() || std::filesystem::is_directory(path_, ec)) fail("refusing to write a file over the folder", path_, EISDIR);
    createParents(path_);
    auto [fd, name] = createLockedTemporary(path_);
    ::fchmod(fd.get(), 0644);
    lockFd_ = std::move(fd);  // the writer opens the file by its name; this descriptor only holds the lock
    temporary_ = std::move(name);
    removeAbandonedTemporaries(path_);
}

PendingFile::~PendingFile() {
    if (!settled_) ::unlink(temporary_.c_str());
}

std::filesystem::path PendingFile::commit(Placement placement) {
    if (settled_) fail("already committed", path_, EINVAL);
    try {
        {
            const UniqueFd fd(::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd) fail("cannot sync", path_, errno);
            if (::fsync(fd.get()) != 0) fail("cannot sync", path_, errno);
        }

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

void PendingFile::write(std::span<const uint8_t> bytes) {
    if (settled_) fail("already committed", path_, EINVAL);
    writeFrom(temporary_, path_, bytes);
}

void writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    createParents(path);
    auto [fd, tmpl] = createLockedTemporary(path);
    try {
        writeAll(fd.get(), bytes, path);
        ::fchmod(fd.get(), 0644);
        if (::fsync(fd.get()) != 0) fail("cannot sync", path, errno);
        if (::rename(tmpl.c_str(), path.c_str()) != 0) fail("cannot replace", path, errno);
    } catch (...) {
        ::unlink(tmpl.c_str());
        throw;
    }
    fd.reset();
    syncFolderOf(path);  // makes the rename itself durable
    removeAbandonedTemporaries(path);
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view text) {
    writeFileAtomically(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void writeFileInPlace(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    createParents(path);
    writeFrom(path, path, bytes);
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
