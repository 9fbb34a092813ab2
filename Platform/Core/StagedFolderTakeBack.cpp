#include "Platform/Core/StagedFolderTakeBack.hpp"

#include "Platform/Core/FileSteps.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace plat::stagedfolder {

using filesteps::entryExists;
using filesteps::entryNames;
using filesteps::say;
using filesteps::syncFolder;

namespace {

bool isRealFolder(const std::filesystem::path& path) {
    struct stat entry {};
    return ::lstat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode);
}

std::optional<StagedEntryIdentity> identityAt(int folderFd, const char* name) {
    struct stat entry {};
    if (::fstatat(folderFd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return identityOf(entry);
}

std::optional<StagedEntryIdentity> identityAt(const std::filesystem::path& path) { return identityAt(AT_FDCWD, path.c_str()); }

// The folder `relative` inside the destination, opened without following a link at any step, so that a
// take-back never acts outside the destination; -1 when a step is missing or is not a real folder.
int openInside(int destinationFd, const std::filesystem::path& relative) {
    int fd = ::fcntl(destinationFd, F_DUPFD_CLOEXEC, 0);
    for (const auto& name : relative) {
        if (fd < 0) break;
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// True when the recorded commit made every move of its tree: its stage's tree holds nothing but folders
// that were merged into existing ones, emptied. Such a publish is done; nothing of it is taken back.
bool everyMoveMade(const std::filesystem::path& tree, const std::filesystem::path& relative,
                   const std::set<std::filesystem::path>& merged) {
    std::error_code ec;
    const auto names = entryNames(tree / relative, ec);
    if (ec) return false;
    for (const auto& name : names) {
        const auto here = relative / name;
        if (!isRealFolder(tree / here) || merged.count(here) == 0 || !everyMoveMade(tree, here, merged)) return false;
    }
    return true;
}

// The whole record of a stage, opened through `stageFd`; nothing when it is not a plain file or not
// one this version reads.
std::optional<std::vector<StagedRecordLine>> readRecordIn(int stageFd) {
    const int fd = ::openat(stageFd, kRecordFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    struct stat entry {};
    bool whole = ::fstat(fd, &entry) == 0 && S_ISREG(entry.st_mode) && static_cast<uint64_t>(entry.st_size) <= kStagedRecordMaxBytes;
    if (whole) {
        bytes.resize(static_cast<size_t>(entry.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        whole = done == bytes.size();
    }
    ::close(fd);
    if (!whole) return std::nullopt;
    return readStagedRecord(bytes);
}

// Removes the stage at `candidate` when no run holds it: a real folder, not locked by the run that made
// it, and not changed for a while. A stage whose commit was cut short (`stageOf` is its destination) is
// taken back first, or counted done when its last move was made; its record is made under the lock, so
// it needs no age. One whose record this version cannot read is left as it is, and said.
void removeIfAbandoned(const std::filesystem::path& candidate, const std::filesystem::path& stageOf) {
    struct stat named {};
    if (::lstat(candidate.c_str(), &named) != 0 || !S_ISDIR(named.st_mode)) return;
    const int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0) return;
    struct stat opened {};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const bool sameFile = ::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    const bool old = now - std::chrono::seconds(opened.st_mtim.tv_sec) >= filesteps::kAbandonedAfter;
    const bool cutShort = !stageOf.empty() && ::faccessat(fd, kRecordFile, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    if (sameFile && (old || cutShort) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        bool remove = true;
        if (cutShort) {
            const auto lines = readRecordIn(fd);
            if (!lines) {
                say(stageOf, "a publish into it stopped part way and left " + shownText(candidate.string()) +
                                 ", whose record this version does not read: it is left as it is (the files that "
                                 "publish replaced are in its \"kept\" folder)");
                remove = false;
            } else {
                std::set<std::filesystem::path> merged;
                for (const auto& line : *lines) {
                    if (line.kind == StagedRecordLine::Kind::into) merged.insert(line.relative);
                }
                // Only once the destination is back may the stage's copies go.
                remove = everyMoveMade(candidate / kTreeFolder, {}, merged) || takeBack(candidate, stageOf, *lines, true);
                if (remove) {
                    ::unlinkat(fd, kRecordFile, 0);
                } else {
                    say(stageOf, "the files not put back are kept in " + shownText(candidate.string()));
                }
            }
        }
        std::error_code ec;
        if (remove) std::filesystem::remove_all(candidate, ec);
    }
    ::close(fd);
}

}  // namespace

// A folder is known by its device and inode only: its size and time change as entries come and go, the
// take-back's own removals included.
StagedEntryIdentity identityOf(const struct stat& entry) {
    StagedEntryIdentity id;
    id.type = S_ISREG(entry.st_mode) ? 'f' : S_ISDIR(entry.st_mode) ? 'd' : S_ISLNK(entry.st_mode) ? 'l' : 'o';
    id.device = entry.st_dev;
    id.inode = entry.st_ino;
    if (id.type != 'd') {
        id.size = static_cast<uint64_t>(entry.st_size);
        id.mtimeSeconds = entry.st_mtim.tv_sec;
        id.mtimeNanoseconds = entry.st_mtim.tv_nsec;
    }
    return id;
}

bool takeBack(const std::filesystem::path& stage, const std::filesystem::path& destination,
              const std::vector<StagedRecordLine>& lines, bool announce) {
    if (lines.empty()) return true;
    const int destinationFd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (destinationFd < 0) {
        say(destination, std::string("cannot be opened to take back a publish stopped part way: ") + std::strerror(errno));
        return false;
    }
    bool announced = !announce;
    const auto tell = [&](const std::string& text) {
        if (!announced) say(destination, "taking back a publish into it that was stopped part way");
        announced = true;
        say(destination, text);
    };
    const auto shown = [](const std::filesystem::path& relative) { return shownText(relative.string()); };
    std::set<std::filesystem::path> recorded, handled, touched;
    for (const auto& line : lines) recorded.insert(line.relative);
    bool complete = true;
    using Kind = StagedRecordLine::Kind;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const auto& line = *it;
        // A path's latest line tells what was done there (a move found its place taken, then merged).
        if (!handled.insert(line.relative).second || line.kind == Kind::into) continue;
        const std::string name = line.relative.filename().string();
        const int folderFd = openInside(destinationFd, line.relative.parent_path());
        if (folderFd < 0) {
            if (entryExists(destination / line.relative)) tell("kept " + shown(line.relative) + ": a link now stands on its way");
            continue;
        }
        touched.insert(line.relative.parent_path());
        const auto now = identityAt(folderFd, name.c_str());
        const bool unchanged = now && *now == line.identity;
        const bool movedIn = identityAt(stage / kTreeFolder / line.relative) != line.identity;
        if (line.kind == Kind::over) {
            const auto kept = stage / kKeptFolder / line.relative;
            const auto original = identityAt(kept);
            if (!original || (original->type != 'f' && original->type != 'l')) {
                if (unchanged) tell("kept " + shown(line.relative) + ": its earlier file is gone");
            } else if (now && now->device == original->device && now->inode == original->inode) {
                // Not replaced yet: the original is still in its place.
            } else if (unchanged || !now) {
                if (::renameat(AT_FDCWD, kept.c_str(), folderFd, name.c_str()) == 0) {
                    if (announce) tell("put back " + shown(line.relative) + " as it was");
                } else {
                    complete = false;
                    tell("could not put back " + shown(line.relative) + ": " + std::strerror(errno));
                }
            } else {
                tell("kept " + shown(line.relative) + ": changed since");
            }
        } else if (unchanged) {
            const bool folder = line.identity.type == 'd';
            if (::unlinkat(folderFd, name.c_str(), folder ? AT_REMOVEDIR : 0) == 0) {
                if (announce && line.kind == Kind::fresh) tell("took out " + shown(line.relative) + ", new in it");
            } else if (folder && (errno == ENOTEMPTY || errno == EEXIST)) {
                // What was made in it since stays, and so does the folder.
                std::error_code ec;
                for (const auto& inside : entryNames(destination / line.relative, ec)) {
                    if (recorded.count(line.relative / inside) == 0) tell("kept " + shown(line.relative / inside) + ": made since");
                }
            } else {
                tell("could not take out " + shown(line.relative) + ": " + std::strerror(errno));
            }
        } else if (now && movedIn) {
            tell("kept " + shown(line.relative) + ": changed since");
        }
        ::close(folderFd);
    }
    ::close(destinationFd);
    for (const auto& folder : touched) syncFolder(destination / folder);
    return complete;
}

// Cleaning is a courtesy: a folder that cannot be read or removed is left for a later run, never a
// failure of this one.
void removeAbandonedStages(const std::filesystem::path& folder, const std::string& prefix,
                           const std::filesystem::path& destination) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (filesteps::isTemporaryName(it->path().filename().string(), prefix)) removeIfAbandoned(it->path(), destination);
    }
}

}  // namespace plat::stagedfolder
