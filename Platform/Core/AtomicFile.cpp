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

// A write's temporary file is "<name>.tmp-" and mkstemp's six letters or digits, beside the target.
constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr size_t kTemporaryRandomLength = 6;
// A temporary file younger than this may belong to a write that has created it but not yet locked it.
constexpr auto kAbandonedAfter = std::chrono::seconds(10);

bool isTemporaryNameOf(std::string_view candidate, std::string_view target) {
    if (candidate.size() != target.size() + kTemporaryInfix.size() + kTemporaryRandomLength) return false;
    if (!candidate.starts_with(target) || candidate.substr(target.size(), kTemporaryInfix.size()) != kTemporaryInfix) {
        return false;
    }
    const auto random = candidate.substr(target.size() + kTemporaryInfix.size());
    return std::all_of(random.begin(), random.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

// Removes the temporary file at `candidate` when no write holds it: a regular file (never a link, a
// folder or a device), not locked by the write that made it, and not written to for a while.
void removeIfAbandoned(const std::filesystem::path& candidate) {
    struct stat named {};
    if (::lstat(candidate.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return;
    const int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat opened {};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const bool sameFile = ::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    const bool old = now - std::chrono::seconds(opened.st_mtim.tv_sec) >= kAbandonedAfter;
    if (sameFile && old && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(candidate.c_str());
    ::close(fd);
}

// What a write killed before its rename leaves behind is removed by the next write of the same file.
// Only this file's own temporary names in its own folder are touched. Cleaning is a courtesy: a
// folder or file that cannot be read or removed is left for a later write, never a failure of this one.
void removeAbandonedTemporaries(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (isTemporaryNameOf(it->path().filename().string(), name)) removeIfAbandoned(it->path());
    }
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

void syncFolderOf(const std::filesystem::path& path) {
    const auto parent = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const int dirFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

// Moves `from` to `to` unless `to` exists (false then). Filesystems without the no-replace rename get
// the same guarantee from link(), which never replaces either.
bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) fail("cannot move into place", to, errno);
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
