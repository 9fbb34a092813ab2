/*
 * Wraps POSIX file calls with a different way of telling failure for each kind of step. Writes and
 * moves go through fail(), which does not return, so the code after it can rely on success. A name
 * already taken is an ordinary false, entryNames() fills its error code, and the folder syncs
 * report nothing. No state is kept between calls.
 */
#include "Platform/Core/FileSteps.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
        // write() may take fewer bytes than asked: of 100 bytes it may accept 60, and the next
        // round sends the other 40 from offset 60.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", path, errno);
        }
        done += static_cast<size_t>(n);
    }
}

bool isTemporaryName(std::string_view candidate, std::string_view prefix) {
    // With the prefix "a.txt.tmp-" (10 characters), "a.txt.tmp-Ab3dE9" (16) passes, while a longer
    // or shorter tail fails on size alone.
    if (candidate.size() != prefix.size() + kTemporaryRandomLength || !candidate.starts_with(prefix)) return false;
    const auto random = candidate.substr(prefix.size());
    return std::all_of(random.begin(), random.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

bool entryExists(const std::filesystem::path& path) {
    struct stat entry {};
    return ::lstat(path.c_str(), &entry) == 0;
}

std::vector<std::string> entryNames(const std::filesystem::path& folder, std::error_code& ec) {
    std::vector<std::string> names;
    // increment(ec) is used because ++ would throw. If reading stops midway the names found so far
    // are still returned, so the caller has to look at ec to know whether the list is whole.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void syncFolder(const std::filesystem::path& folder) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void say(const std::filesystem::path& destination, const std::string& text) {
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, shownText(destination.string()).c_str(), text.c_str());
}

void syncFolderOf(const std::filesystem::path& path) {
    // A bare name such as "out.txt" has an empty parent, which open() would refuse.
    syncFolder(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
}

// Filesystems without the no-replace rename get the same guarantee from link(), which never replaces
// either; a folder cannot be linked, so it is renamed after a check.
bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The kernel checks and renames in one step, so no other process can create the target in
    // between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // These two codes mean the flag or the call is not supported here, so the fallbacks below are
    // tried; any other code is a real refusal.
    if (errno != EINVAL && errno != ENOSYS) fail("cannot move into place", to, errno);
    struct stat entry {};
    if (::lstat(from.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) {
        // This check is needed because a plain rename() replaces an empty folder.
        if (::lstat(to.c_str(), &entry) == 0) return false;
        if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot move into place", to, errno);
        return true;
    }
    // The file has both names until the unlink below, so its content is reachable throughout.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        fail("cannot move into place", to, errno);
    }
    ::unlink(from.c_str());
    return true;
}

}  // namespace plat::filesteps
