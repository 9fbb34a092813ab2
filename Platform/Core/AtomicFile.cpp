#include "Platform/Core/AtomicFile.hpp"

#include "Platform/Core/DomainError.hpp"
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

// What a commit into an existing destination records in its stage, so that a run killed part way can be
// taken back: the publishing mark exists from before the first move until the last one is done;
// "kept/<path>" holds the original of each file replaced and "added/<path>" marks each entry moved in
// where nothing stood. Their folders mirror the destination's. An entry counts as moved once it is gone
// from the stage's tree.
constexpr const char* kTreeFolder = "tree";
constexpr const char* kPublishingMark = "publishing";
constexpr const char* kKeptFolder = "kept";
constexpr const char* kAddedFolder = "added";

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

// Puts `destination / relative` back as it was before the commit recorded in `stage`, as far as the file
// system lets: each replaced original goes back, each entry moved in where nothing stood is removed, and
// what the commit had not reached is left alone. Running it again after it was cut short is harmless.
void takeBack(const std::filesystem::path& stage, const std::filesystem::path& destination,
              const std::filesystem::path& relative) {
    const auto moved = [&](const std::string& name) { return !entryExists(stage / kTreeFolder / relative / name); };
    std::set<std::string> deeper;
    std::error_code ec;
    for (const auto& name : entryNames(stage / kAddedFolder / relative, ec)) {
        const auto mark = stage / kAddedFolder / relative / name;
        if (isRealFolder(mark)) {
            deeper.insert(name);
        } else if (moved(name)) {
            std::error_code ignored;  // what cannot be removed stays: the originals still go back
            std::filesystem::remove_all(destination / relative / name, ignored);
        }
    }
    for (const auto& name : entryNames(stage / kKeptFolder / relative, ec)) {
        const auto kept = stage / kKeptFolder / relative / name;
        const auto target = destination / relative / name;
        if (isRealFolder(kept)) {
            deeper.insert(name);
        } else if (moved(name) || !entryExists(target)) {
            ::rename(kept.c_str(), target.c_str());
        }
    }
    for (const auto& name : deeper) takeBack(stage, destination, relative / name);
    syncFolder(destination / relative);
}

// Removes the temporary file or folder at `candidate` when no writer holds it: of the kind asked for
// (never a link or a device), not locked by the writer that made it, and not changed for a while. A
// stage whose commit was cut short is taken back first (`stageOf` is its destination); its mark is
// made under the lock, so it needs no age.
void removeIfAbandoned(const std::filesystem::path& candidate, bool folder, const std::filesystem::path& stageOf) {
    struct stat named {};
    if (::lstat(candidate.c_str(), &named) != 0 || !(folder ? S_ISDIR(named.st_mode) : S_ISREG(named.st_mode))) return;
    const int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return;
    struct stat opened {};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const bool sameFile = ::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    const bool old = now - std::chrono::seconds(opened.st_mtim.tv_sec) >= kAbandonedAfter;
    const bool cutShort = folder && !stageOf.empty() && ::faccessat(fd, kPublishingMark, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    if (sameFile && (old || cutShort) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        std::error_code ec;
        if (folder) {
            if (cutShort) {
                takeBack(candidate, stageOf, {});
                // Only once the destination is back may the stage's copies go.
                ::unlinkat(fd, kPublishingMark, 0);
            }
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
        removeAbandonedTemporaries(destination_, prefix, true, destination_);
        removeAbandonedTemporaries(destination_.parent_path(), prefix, true, destination_);
        tree_ = stage_ / kTreeFolder;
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

namespace {

void (*commitStepHook)(int step) = nullptr;

// Holds the signals a user ends a run with (Ctrl-C, kill, a closed terminal, quit) while a commit
// changes the destination, then lets the first that came act as it would have: it finds the tree whole,
// old or new. A signal the process ignores stays ignored. Dispositions are the process's, so commits
// take turns.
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
    ~TerminationSignalsHeld() {
        for (size_t i = 0; i < kSignals.size(); ++i) {
            if (installed_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
        }
        if (caught_ != 0) ::raise(caught_);
    }
    TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
    TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

private:
    static constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    static void note(int signal) {
        if (caught_ == 0) caught_ = signal;
    }
    static inline volatile std::sig_atomic_t caught_ = 0;
    std::array<struct sigaction, kSignals.size()> previous_{};
    std::array<bool, kSignals.size()> installed_{};
};

std::mutex& commitTurn() {
    static std::mutex turn;
    return turn;
}

void beforeCommitStep(int& steps) {
    if (commitStepHook != nullptr) commitStepHook(steps);
    ++steps;
}

// An empty file that marks a step of a commit. What a killed process did stays in the page cache, so
// only the publishing mark is synced (with its folder): a crash of the whole machine mid-commit is
// taken back as far as the file system kept the order of the marks and the moves.
void createMark(const std::filesystem::path& mark, const std::filesystem::path& destination, bool synced) {
    std::error_code ec;
    std::filesystem::create_directories(mark.parent_path(), ec);
    if (ec) fail("cannot replace the files of", destination, ec.value());
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot replace the files of", destination, errno);
    if (synced) ::fsync(fd);
    ::close(fd);
    if (synced) syncFolder(mark.parent_path());
}

}  // namespace

void StagedFolder::setCommitStepHookForTesting(void (*hook)(int step)) { commitStepHook = hook; }

void StagedFolder::moveTreeInto(const std::filesystem::path& relative) {
    const auto to = destination_ / relative;
    std::error_code ec;
    const auto names = entryNames(tree_ / relative, ec);
    if (ec) fail("cannot list", to, ec.value());
    for (const auto& name : names) {
        const auto here = relative / name;
        const auto source = tree_ / here;
        const auto target = destination_ / here;
        const auto added = stage_ / kAddedFolder / here;
        beforeCommitStep(commitSteps_);
        createMark(added, destination_, false);
        beforeCommitStep(commitSteps_);
        if (moveWithoutReplacing(source, target)) continue;
        ::unlink(added.c_str());  // something stands there: merged or replaced below
        struct stat ours {}, theirs {};
        if (::lstat(source.c_str(), &ours) != 0) fail("cannot read what was written for", target, errno);
        if (::stat(target.c_str(), &theirs) != 0) fail("cannot replace", target, errno);
        if (S_ISDIR(ours.st_mode)) {
            if (!S_ISDIR(theirs.st_mode)) fail("a file stands in the way of the folder", target, ENOTDIR);
            moveTreeInto(here);
            continue;
        }
        if (S_ISDIR(theirs.st_mode)) fail("a folder stands in the way of the file", target, EISDIR);
        // The replaced file is kept by a second link, so the target is never missing; where links are
        // refused it is moved aside instead.
        const auto kept = stage_ / kKeptFolder / here;
        std::filesystem::create_directories(kept.parent_path(), ec);
        if (ec) fail("cannot replace", target, ec.value());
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
    const TerminationSignalsHeld held;  // released after the stage is gone, so a held signal finds it done
    const auto mark = stage_ / kPublishingMark;
    try {
        beforeCommitStep(commitSteps_);
        if (!intoExisting_ && moveWithoutReplacing(tree_, destination_)) {
            syncFolderOf(destination_);
        } else {
            createMark(mark, destination_, true);
            moveTreeInto({});
            beforeCommitStep(commitSteps_);
            // The commit's one point of no return: from here on the new tree stays.
            if (::unlink(mark.c_str()) != 0) fail("cannot replace the files of", destination_, errno);
            syncFolder(stage_);
        }
    } catch (...) {
        // The failure that led here is the one reported; the stage's copies go only once the
        // destination is back.
        takeBack(stage_, destination_, {});
        ::unlink(mark.c_str());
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
