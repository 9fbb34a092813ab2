#include "Platform/Core/AtomicFile.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/StagedFolderRecord.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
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

// Writes `bytes` into `file` (made when missing) in place of what it held; errors name `shownAs`.
void writeFrom(const std::filesystem::path& file, const std::filesystem::path& shownAs, std::span<const uint8_t> bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot open", shownAs, errno);
    try {
        writeAll(fd, bytes, shownAs);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Some file systems report a failed write only when the file is closed.
    if (::close(fd) != 0 && errno != EINTR) fail("cannot write", shownAs, errno);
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

// What a commit into an existing destination keeps in its stage, so that a run killed part way can be
// taken back: the record (StagedFolderRecord.hpp) exists from before the first move until the last one
// is done, and "kept/<path>" holds the original of each file replaced, its folders mirroring the
// destination's. An earlier version left an empty record and marks instead; such a stage is left alone.
constexpr const char* kTreeFolder = "tree";
constexpr const char* kRecordFile = "publishing";
constexpr const char* kKeptFolder = "kept";

bool entryExists(const std::filesystem::path& path) {
    struct stat entry {};
    return ::lstat(path.c_str(), &entry) == 0;
}

bool isRealFolder(const std::filesystem::path& path) {
    struct stat entry {};
    return ::lstat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode);
}

std::vector<std::string> entryNames(const std::filesystem::path& folder, std::error_code& ec) {
    std::vector<std::string> names;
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

// An entry as the record names it. A folder is known by its device and inode only: its size and time
// change as entries come and go, the take-back's own removals included.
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

std::optional<StagedEntryIdentity> identityAt(int folderFd, const char* name) {
    struct stat entry {};
    if (::fstatat(folderFd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return identityOf(entry);
}

std::optional<StagedEntryIdentity> identityAt(const std::filesystem::path& path) { return identityAt(AT_FDCWD, path.c_str()); }

// What a publish has to tell of a folder it changes (a wait, a take-back) goes to standard error, after
// the program's name: the tools that publish say it to the user who ran them.
void say(const std::filesystem::path& destination, const std::string& text) {
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, shownText(destination.string()).c_str(), text.c_str());
}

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

// Puts the destination back as it was before the commit recorded in `lines` (last step first), but only
// where it still holds exactly what the commit moved in: a replaced file goes back over the new one while
// that is unchanged, an entry moved in where nothing stood is removed while it is unchanged (a folder
// once nothing else is in it), and everything else (made or changed since, or never reached) is kept.
// What it kept is said, and with `announce` what it put back too. Running it again after it was cut
// short is harmless. False when an original could not be put back: the stage, which holds it, must stay.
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

// Removes the temporary file or folder at `candidate` when no writer holds it: of the kind asked for
// (never a link or a device), not locked by the writer that made it, and not changed for a while. A
// stage whose commit was cut short (`stageOf` is its destination) is taken back first, or counted done
// when its last move was made; its record is made under the lock, so it needs no age. One whose record
// this version cannot read is left as it is, and said.
void removeIfAbandoned(const std::filesystem::path& candidate, bool folder, const std::filesystem::path& stageOf) {
    struct stat named {};
    if (::lstat(candidate.c_str(), &named) != 0 || !(folder ? S_ISDIR(named.st_mode) : S_ISREG(named.st_mode))) return;
    const int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return;
    struct stat opened {};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const bool sameFile = ::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    const bool old = now - std::chrono::seconds(opened.st_mtim.tv_sec) >= kAbandonedAfter;
    const bool cutShort = folder && !stageOf.empty() && ::faccessat(fd, kRecordFile, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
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
        if (remove && folder) std::filesystem::remove_all(candidate, ec);
        if (remove && !folder) ::unlink(candidate.c_str());
    }
    ::close(fd);
}

// What a writer killed before it finished leaves behind is removed by the next write of the same place.
// Only that place's own temporary names in `folder` are touched. Cleaning is a courtesy: a folder or
// file that cannot be read or removed is left for a later write, never a failure of this one.
void removeAbandonedTemporaries(const std::filesystem::path& folder, const std::string& prefix, bool folders,
                                const std::filesystem::path& stagesOf = {}) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (isTemporaryName(it->path().filename().string(), prefix)) removeIfAbandoned(it->path(), folders, stagesOf);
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

void removeAbandonedTemporaries(const std::filesystem::path& path) {
    removeAbandonedTemporaries(path.parent_path(), path.filename().string() + std::string(kTemporaryInfix), false);
}

void removeAbandonedTemporaries(const std::filesystem::path& folder, const std::function<bool(std::string_view fileName)>& isStoreFile) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const size_t infix = name.rfind(kTemporaryInfix);
        if (infix == std::string::npos || infix == 0) continue;
        const std::string prefix = name.substr(0, infix + kTemporaryInfix.size());
        if (isTemporaryName(name, prefix) && isStoreFile(std::string_view(name).substr(0, infix))) removeIfAbandoned(it->path(), false, {});
    }
}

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
        if (fd < 0) fail("cannot sync", path_, errno);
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

void PendingFile::write(std::span<const uint8_t> bytes) {
    if (settled_) fail("already committed", path_, EINVAL);
    writeFrom(temporary_, path_, bytes);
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

void (*commitStepHook)(int step) = nullptr;

// Holds the signals a user ends a run with (Ctrl-C, kill, a closed terminal, quit) while a commit
// changes the destination, then lets the first that came act as it would have: it finds the tree whole,
// old or new. It is sent to the process again, not to this thread, which may block it (a commit on a
// worker thread) where another thread would have taken it. A signal the process ignores stays ignored.
// Dispositions are the process's, so commits take turns.
class TerminationSignalsHeld {
public:
    TerminationSignalsHeld() {
        caught_ = 0;
        struct sigaction hold {};
        hold.sa_handler = &note;
        sigemptyset(&hold.sa_mask);
        for (const int signal : kSignals) sigaddset(&hold.sa_mask, signal);
        hold.sa_flags = SA_RESTART;
        for (size_t i = 0; i < kSignals.size(); ++i) {
            auto& before = previous_[i];
            if (::sigaction(kSignals[i], nullptr, &before) != 0) continue;
            const bool ignored = (before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN;
            installed_[i] = !ignored && ::sigaction(kSignals[i], &hold, nullptr) == 0;
        }
    }
    ~TerminationSignalsHeld() { release(); }
    TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
    TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

    void release() noexcept {
        if (released_) return;
        released_ = true;
        for (size_t i = 0; i < kSignals.size(); ++i) {
            if (installed_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
        }
        if (caught_ != 0) ::kill(::getpid(), caught_);
    }

private:
    static constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    static void note(int signal) {
        if (caught_ == 0) caught_ = signal;
    }
    static inline volatile std::sig_atomic_t caught_ = 0;
    std::array<struct sigaction, kSignals.size()> previous_{};
    std::array<bool, kSignals.size()> installed_{};
    bool released_ = false;
};

std::mutex& commitTurn() {
    static std::mutex turn;
    return turn;
}

void beforeCommitStep(int& steps) {
    if (commitStepHook != nullptr) commitStepHook(steps);
    ++steps;
}

// One publisher at a time per destination, across processes: a lock file, "." + the destination's name
// + ".lock", inside the destination (beside it while it does not exist), held with flock from a
// publish's first change to its end. Its holder removes it before letting go, so a run that was waiting
// on a removed one takes the file that stands there then. A run that has to wait says so. On a file
// system without locks, or where the file cannot be made (the publish then fails with its own reason),
// the run goes on unlocked.
class DestinationLock {
public:
    DestinationLock() = default;
    explicit DestinationLock(const std::filesystem::path& destination) { acquire(destination); }
    ~DestinationLock() { release(); }
    DestinationLock(const DestinationLock&) = delete;
    DestinationLock& operator=(const DestinationLock&) = delete;

    void acquire(const std::filesystem::path& destination) {
        release();
        std::string name = ".";
        name += destination.filename().string();
        name += ".lock";
        bool saidWaiting = false;
        for (;;) {
            const bool inside = isFolder(destination);
            const auto file = (inside ? destination : destination.parent_path()) / name;
            const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0) return;
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK) {
                    ::unlink(file.c_str());  // nobody can hold it either
                    ::close(fd);
                    return;
                }
                if (!saidWaiting) say(destination, "waiting for another run publishing into this folder to finish");
                saidWaiting = true;
                int locked = 0;
                while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
                }
                if (locked != 0) {
                    ::close(fd);
                    return;
                }
            }
            struct stat held {}, named {};
            const bool current = ::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 &&
                                 held.st_dev == named.st_dev && held.st_ino == named.st_ino;
            if (current && isFolder(destination) == inside) {
                fd_ = fd;
                file_ = file;
                return;
            }
            // The last holder removed it, or the destination was made meanwhile: the lock is elsewhere.
            if (current) ::unlink(file.c_str());
            ::close(fd);
        }
    }

    void release() noexcept {
        if (fd_ < 0) return;
        ::unlink(file_.c_str());
        ::close(fd_);
        fd_ = -1;
    }

    // Held on the lock file inside the destination.
    bool heldInside(const std::filesystem::path& destination) const { return fd_ >= 0 && file_.parent_path() == destination; }

private:
    static bool isFolder(const std::filesystem::path& path) {
        struct stat entry {};
        return ::stat(path.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode);
    }

    std::filesystem::path file_;
    int fd_ = -1;
};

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
        {
            // A killed run's stage may stand inside the destination or beside it, as it stood then. Taking
            // its work back changes the destination, so it is done in turn, as a commit is.
            const std::lock_guard turn(commitTurn());
            DestinationLock lock(destination_);
            TerminationSignalsHeld held;
            removeAbandonedTemporaries(destination_, prefix, true, destination_);
            removeAbandonedTemporaries(destination_.parent_path(), prefix, true, destination_);
            lock.release();
            held.release();
        }
        tree_ = stage_ / kTreeFolder;
        if (::mkdir(tree_.c_str(), 0777) != 0) fail("cannot create a folder to write", destination_, errno);
    } catch (...) {
        discard();
        throw;
    }
}

StagedFolder::~StagedFolder() {
    if (!settled_) discard();
    if (recordFd_ >= 0) ::close(recordFd_);
    if (lockFd_ >= 0) ::close(lockFd_);
}

void StagedFolder::discard() noexcept {
    std::error_code ec;
    if (!stage_.empty()) std::filesystem::remove_all(stage_, ec);
    // rmdir removes a folder only while it is empty: one that someone else filled meanwhile stays.
    for (auto it = createdParents_.rbegin(); it != createdParents_.rend(); ++it) ::rmdir(it->c_str());
}

void StagedFolder::setCommitStepHookForTesting(void (*hook)(int step)) { commitStepHook = hook; }

// The record is written before the step it tells of. What a killed process wrote stays in the page
// cache, so only its first line is synced (with its folder): a crash of the whole machine mid-commit is
// taken back as far as the file system kept the order of the record and the moves.
void StagedFolder::startRecord() {
    beforeCommitStep(commitSteps_);
    const auto file = stage_ / kRecordFile;
    recordFd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (recordFd_ < 0) fail("cannot replace the files of", destination_, errno);
    const std::string header = stagedRecordHeader();
    writeAll(recordFd_, std::span(reinterpret_cast<const uint8_t*>(header.data()), header.size()), destination_);
    ::fsync(recordFd_);
    syncFolder(stage_);
}

void StagedFolder::record(std::vector<StagedRecordLine> lines) {
    beforeCommitStep(commitSteps_);
    std::string text;
    for (const auto& line : lines) text += stagedRecordLineText(line);
    writeAll(recordFd_, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), destination_);
    for (auto& line : lines) records_.push_back(std::move(line));
}

StagedRecordLine StagedFolder::recordLine(StagedRecordLine::Kind kind, const std::filesystem::path& relative) const {
    const auto target = destination_ / relative;
    struct stat entry {};
    if (::lstat((tree_ / relative).c_str(), &entry) != 0) fail("cannot read what was written for", target, errno);
    return {kind, identityOf(entry), relative};
}

void StagedFolder::moveTreeInto(const std::filesystem::path& relative) {
    using Kind = StagedRecordLine::Kind;
    const auto to = destination_ / relative;
    std::error_code ec;
    const auto names = entryNames(tree_ / relative, ec);
    if (ec) fail("cannot list", to, ec.value());
    for (const auto& name : names) {
        const auto here = relative / name;
        const auto source = tree_ / here;
        const auto target = destination_ / here;
        if (!entryExists(target)) {
            // The entry and all it holds, each as it is moved in, so that a take-back knows them.
            std::vector<StagedRecordLine> lines{recordLine(Kind::fresh, here)};
            if (lines.front().identity.type == 'd') {
                for (std::filesystem::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
                    lines.push_back(recordLine(Kind::inside, here / it->path().lexically_relative(source)));
                }
                if (ec) fail("cannot list", target, ec.value());
            }
            record(std::move(lines));
            beforeCommitStep(commitSteps_);
            if (moveWithoutReplacing(source, target)) continue;
        }
        // Something stands there: merged or replaced.
        struct stat ours {}, theirs {};
        if (::lstat(source.c_str(), &ours) != 0) fail("cannot read what was written for", target, errno);
        if (::stat(target.c_str(), &theirs) != 0) fail("cannot replace", target, errno);
        if (S_ISDIR(ours.st_mode)) {
            if (!S_ISDIR(theirs.st_mode)) fail("a file stands in the way of the folder", target, ENOTDIR);
            record({recordLine(Kind::into, here)});
            moveTreeInto(here);
            continue;
        }
        if (S_ISDIR(theirs.st_mode)) fail("a folder stands in the way of the file", target, EISDIR);
        // The replaced file is kept by a second link, so the target is never missing; where links are
        // refused it is moved aside instead.
        const auto kept = stage_ / kKeptFolder / here;
        std::filesystem::create_directories(kept.parent_path(), ec);
        if (ec) fail("cannot replace", target, ec.value());
        record({recordLine(Kind::over, here)});
        beforeCommitStep(commitSteps_);
        if (::link(target.c_str(), kept.c_str()) != 0 && ::rename(target.c_str(), kept.c_str()) != 0) {
            fail("cannot replace", target, errno);
        }
        beforeCommitStep(commitSteps_);
        if (::rename(source.c_str(), target.c_str()) != 0) fail("cannot replace", target, errno);
    }
    syncFolder(to);
}

void StagedFolder::fill(const std::function<void()>& write) {
    try {
        write();
    } catch (const DomainError& e) {
        throw DomainError(e.domain(), e.code(), shownAsDestination(e.message()));
    }
}

std::string StagedFolder::shownAsDestination(std::string message) const {
    const std::string staged = shownText(tree_.string()), meant = shownText(destination_.string());
    for (size_t at = message.find(staged); at != std::string::npos; at = message.find(staged, at + meant.size())) {
        message.replace(at, staged.size(), meant);
    }
    return message;
}

void StagedFolder::requireRoomFor(const std::vector<std::filesystem::path>& files) const {
    for (const auto& file : files) {
        std::filesystem::path at = destination_;
        for (auto part = file.begin(); part != file.end(); ++part) {
            at /= *part;
            struct stat entry {};
            if (::stat(at.c_str(), &entry) != 0) break;  // nothing there yet, nor below
            const bool last = std::next(part) == file.end();
            if (!last && !S_ISDIR(entry.st_mode)) fail("a file stands in the way of the folder", at, ENOTDIR);
            if (last && S_ISDIR(entry.st_mode)) fail("a folder stands in the way of the file", at, EISDIR);
        }
    }
}

void StagedFolder::commit() {
    if (settled_) fail("already committed", destination_, EINVAL);
    const std::lock_guard turn(commitTurn());
    // The destination's lock first: a run waiting for it can still be stopped. Signals are held from the
    // first change and acted on only once the lock is let go.
    DestinationLock lock(destination_);
    DestinationLock lockInside;
    TerminationSignalsHeld held;
    const auto letGo = [&] {
        lockInside.release();
        lock.release();
        held.release();
    };
    const auto record = stage_ / kRecordFile;
    try {
        beforeCommitStep(commitSteps_);
        if (!intoExisting_ && moveWithoutReplacing(tree_, destination_)) {
            syncFolderOf(destination_);
        } else {
            // Made meanwhile by something that does not take turns: from now on the lock inside it is
            // the one other runs take.
            if (!lock.heldInside(destination_)) lockInside.acquire(destination_);
            startRecord();
            moveTreeInto({});
            beforeCommitStep(commitSteps_);
            // The last move is the commit's point of no return (a next run finds every move made); the
            // record goes only after it.
            if (::unlink(record.c_str()) != 0) fail("cannot replace the files of", destination_, errno);
            syncFolder(stage_);
        }
    } catch (...) {
        // The failure that led here is the one reported; the stage's copies go only once the
        // destination is back.
        settled_ = true;
        if (takeBack(stage_, destination_, records_, false)) {
            ::unlink(record.c_str());
            discard();
        } else {
            say(destination_, "the files not put back are kept in " + shownText(stage_.string()));
        }
        letGo();
        throw;
    }
    settled_ = true;
    createdParents_.clear();
    discard();
    letGo();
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
