#include "Platform/Core/Files/OpenFolder.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Files/FileSteps.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace plat {

using filesteps::fail;

namespace {

UniqueFd duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// The names of `relative`, each a plain name; empty (errno EINVAL) for an absolute path, "..", or none.
std::vector<std::string> namesOf(const std::filesystem::path& relative) {
    std::vector<std::string> names;
    if (relative.is_absolute() || relative.has_root_path()) return {};
    for (const auto& part : relative) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        if (name == "..") return {};
        names.push_back(name);
    }
    return names;
}

// The folder `names` lead to from `from`, each opened by its name without following a link; made where
// missing when `make`. Not held (errno saying why) otherwise.
UniqueFd walk(int from, std::span<const std::string> names, bool make) {
    UniqueFd at = duplicate(from);
    for (const auto& name : names) {
        if (!at) break;
        if (make && ::mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return {};
        at = UniqueFd(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    return at;
}

}  // namespace

OpenFolder::OpenFolder(UniqueFd folder, std::filesystem::path shownAs) : fd_(std::move(folder)), shownAs_(std::move(shownAs)) {
    if (!fd_) fail("cannot open the folder", shownAs_, EBADF);
}

OpenFolder OpenFolder::made(const std::filesystem::path& folder) {
    if (!folder.empty()) createFolders(folder);
    UniqueFd fd = filesteps::openFolder(folder);
    if (!fd) fail("cannot open the folder", folder, errno);
    return OpenFolder(std::move(fd), folder);
}

OpenFolder OpenFolder::existing(const std::filesystem::path& folder) {
    UniqueFd fd = filesteps::openFolder(folder);
    if (!fd) fail("cannot open the folder", folder, errno);
    return OpenFolder(std::move(fd), folder);
}

OpenFolder OpenFolder::makeFolder(const std::filesystem::path& relative) const {
    const auto shown = shownAs_ / relative;
    const auto names = namesOf(relative);
    if (names.empty() && !relative.empty() && relative != ".") fail("refusing a folder outside", shown, EINVAL);
    UniqueFd made = walk(fd_.get(), names, true);
    // A link or a file in the way opens as neither: ELOOP or ENOTDIR.
    if (!made) fail("cannot create folder", shown, errno);
    return OpenFolder(std::move(made), shown);
}

std::unique_ptr<PendingFile> OpenFolder::pendingFile(const std::filesystem::path& relative, PendingFile::FailedCommit failedCommit) const {
    const auto shown = shownAs_ / relative;
    if (namesOf(relative).empty()) fail("refusing a file outside", shown, EINVAL);
    const OpenFolder folder = makeFolder(relative.parent_path());
    return std::make_unique<PendingFile>(duplicate(folder.descriptor()), shown, failedCommit);
}

void OpenFolder::writeFile(const std::filesystem::path& relative, std::span<const uint8_t> bytes) const {
    const auto file = pendingFile(relative);
    filesteps::writeAll(file->descriptor(), bytes, file->path());
    file->commit(PendingFile::Placement::replaceExisting);
}

void OpenFolder::writeFile(const std::filesystem::path& relative, std::string_view text) const {
    writeFile(relative, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

UniqueFd OpenFolder::openFile(const std::filesystem::path& relative) const {
    const auto names = namesOf(relative);
    if (names.empty()) {
        errno = EINVAL;
        return {};
    }
    const UniqueFd folder = walk(fd_.get(), std::span(names).first(names.size() - 1), false);
    if (!folder) return {};
    UniqueFd file(::openat(folder.get(), names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat entry {};
    if (file && (::fstat(file.get(), &entry) != 0 || !S_ISREG(entry.st_mode))) {
        errno = S_ISDIR(entry.st_mode) ? EISDIR : EINVAL;
        return {};
    }
    return file;
}

std::optional<std::vector<uint8_t>> OpenFolder::readFile(const std::filesystem::path& relative, uint64_t maxBytes) const {
    const UniqueFd file = openFile(relative);
    if (!file) return std::nullopt;
    return readWholeFile(file.get(), maxBytes);
}

bool OpenFolder::holds(const std::filesystem::path& relative) const {
    const auto names = namesOf(relative);
    if (names.empty()) return false;
    const UniqueFd folder = walk(fd_.get(), std::span(names).first(names.size() - 1), false);
    struct stat entry {};
    return folder && ::fstatat(folder.get(), names.back().c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::vector<uint8_t>> readWholeFile(int fd, uint64_t maxBytes) {
    struct stat entry {};
    if (::fstat(fd, &entry) != 0 || entry.st_size < 0 || static_cast<uint64_t>(entry.st_size) > maxBytes) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(entry.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;  // cut short since it was measured
        done += static_cast<size_t>(n);
    }
    // Grown since it was measured: not the file that was sized.
    uint8_t more = 0;
    if (::pread(fd, &more, 1, static_cast<off_t>(done)) != 0) return std::nullopt;
    return bytes;
}

}  // namespace plat
