#include "Platform/Core/Publishing/StagedFolder.hpp"

#include "Platform/Core/Publishing/DestinationLock.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Files/FileLock.hpp"
#include "Platform/Core/Files/FileSteps.hpp"
#include "Platform/Core/Publishing/StagedFolderTakeBack.hpp"
#include "Platform/Core/Publishing/TerminationSignalsHeld.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace plat {

using filesteps::fail;
using filesteps::kStageBirthInfix;
using filesteps::kStageInfix;
using filesteps::kTemporaryRandomLength;
using filesteps::moveWithoutReplacingAt;
using filesteps::namesIn;
using filesteps::randomLettersAndDigits;
using filesteps::say;
using filesteps::writeAll;
using stagedfolder::identityOf;
using stagedfolder::kKeptFolder;
using stagedfolder::kLockFile;
using stagedfolder::kRecordFile;
using stagedfolder::kTreeFolder;
using stagedfolder::removeAbandonedStages;
using stagedfolder::removeStage;
using stagedfolder::takeBack;

namespace {

// Makes the missing folders of `folder`, outermost first, each by its name in the folder made before it
// (the first in the nearest folder that exists, as named), adds each one made to `created`, and opens
// the last: a folder made here and moved away or replaced by a link meanwhile leads nothing elsewhere.
UniqueFd createMissingFolders(const std::filesystem::path& folder, std::vector<StagedFolder::CreatedFolder>& created) {
    std::vector<std::filesystem::path> missing;
    std::filesystem::path at = folder;
    for (; !at.empty(); at = at.parent_path()) {
        struct stat entry {};
        if (::stat(at.c_str(), &entry) == 0) {
            if (!S_ISDIR(entry.st_mode)) fail("cannot create folder", at, ENOTDIR);
            break;
        }
        if (errno != ENOENT) fail("cannot create folder", at, errno);
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    UniqueFd made = filesteps::openFolder(at);
    for (auto it = missing.rbegin(); it != missing.rend() && made; ++it) {
        const std::string name = it->filename().string();
        if (::mkdirat(made.get(), name.c_str(), 0777) != 0) fail("cannot create folder", *it, errno);
        UniqueFd inside(::openat(made.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        created.push_back({std::move(made), name});
        made = std::move(inside);
    }
    return made;
}

void (*commitStepHook)(int step) = nullptr;
void (*stageStepHook)(int step) = nullptr;
void (*fillHook)() = nullptr;

std::mutex& commitTurn() {
    static std::mutex turn;
    return turn;
}

void beforeCommitStep(int& steps) {
    if (commitStepHook != nullptr) commitStepHook(steps);
    ++steps;
}

void syncFolderAt(int folderFd) { ::fsync(folderFd); }

UniqueFd openFolderAt(int folderFd, const char* name) {
    return UniqueFd(::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

std::string linkTarget(int folderFd, const char* name) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(folderFd, name, target.data(), target.size());
    target.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return target;
}

}  // namespace

StagedFolder::StagedFolder(const std::filesystem::path& destination)
    : destination_(std::filesystem::absolute(destination).lexically_normal()) {
    if (!destination_.has_filename() && destination_.has_parent_path()) destination_ = destination_.parent_path();
    try {
        // The folders as named, opened once: links on their path are the user's way to them. Every later
        // step, the destination's lock included, goes through these descriptors, so a folder moved away or
        // replaced by a link meanwhile never leads the publish elsewhere.
        const std::filesystem::path parent = destination_.parent_path();
        const std::string name = destination_.filename().string();
        parentFd_ = filesteps::openFolder(parent);
        // Made here, or refused with the reason naming what is in the way.
        if (!parentFd_) parentFd_ = createMissingFolders(parent, createdParents_);
        if (!parentFd_) fail("cannot create a folder to write", destination_, errno);
        UniqueFd existing(::openat(parentFd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
        if (!existing && errno != ENOENT) {
            if (errno == ENOTDIR) fail("cannot write a folder over the file", destination_, ENOTDIR);
            fail("cannot create folder", destination_, errno);
        }
        // Inside an existing destination the stage shares its file system even when it is a mount point.
        intoExisting_ = static_cast<bool>(existing);
        homeFd_ = intoExisting_ ? std::move(existing) : UniqueFd(::fcntl(parentFd_.get(), F_DUPFD_CLOEXEC, 0));
        if (!homeFd_) fail("cannot create a folder to write", destination_, errno);
        {
            // A killed run's stage may stand inside the destination or beside it, as it stood then. Taking
            // its work back changes the destination, so it is done in turn, as a commit is. The stage is
            // made and locked in that turn too, so that no run's clean-up ever finds it not yet locked.
            const std::lock_guard turn(commitTurn());
            DestinationLock lock(parentFd_.get(), intoExisting_ ? homeFd_.get() : -1, destination_);
            TerminationSignalsHeld held;
            makeStage();
            // A stage still being made is some run's only while that run holds this lock where it is made.
            const bool lockInside = lock.heldInside();
            const auto step = [this] { beforeStageStep(); };
            // Inside the destination the run opened, or the one another run made meanwhile, where the
            // lock went; never through a link at its name.
            const int insideFd = intoExisting_ ? homeFd_.get() : lockInside ? lock.folder() : -1;
            if (insideFd >= 0) removeAbandonedStages(insideFd, true, destination_, destination_, lock.held(), lock.held() && lockInside, stage_, step);
            removeAbandonedStages(parentFd_.get(), false, parent, destination_, lock.held(), lock.held() && !lockInside, stage_, step);
            lock.release();
            held.release();
        }
        beforeStageStep();
        if (::mkdirat(stageFd_.get(), kTreeFolder, 0777) != 0) fail("cannot create a folder to write", destination_, errno);
        UniqueFd tree = openFolderAt(stageFd_.get(), kTreeFolder);
        if (!tree) fail("cannot create a folder to write", destination_, errno);
        tree_.emplace(std::move(tree), destination_);
    } catch (...) {
        discard();
        throw;
    }
}

StagedFolder::~StagedFolder() {
    if (!settled_) discard();
}

void StagedFolder::beforeStageStep() noexcept {
    if (stageStepHook != nullptr) stageStepHook(stageSteps_);
    ++stageSteps_;
}

// The stage is made under a ".born-" name and takes its ".part-" name only once its lock file is in it
// and locked, so that no stage name ever stands without a lock a run holds or a killed run let go.
void StagedFolder::makeStage() {
    const std::string named = "." + destination_.filename().string();
    std::string born;
    for (int attempt = 0; attempt < 100 && stageName_.empty(); ++attempt) {
        const std::string random = randomLettersAndDigits(kTemporaryRandomLength);
        born = named + std::string(kStageBirthInfix) + random;
        beforeStageStep();
        if (::mkdirat(homeFd_.get(), born.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            fail("cannot create a folder to write", destination_, errno);
        }
        stageName_ = born;
    }
    if (stageName_.empty()) fail("cannot create a folder to write", destination_, EEXIST);
    const std::filesystem::path home = intoExisting_ ? destination_ : destination_.parent_path();
    stage_ = home / stageName_;  // until it has its own name
    stageFd_ = openFolderAt(homeFd_.get(), born.c_str());
    if (!stageFd_) fail("cannot create a folder to write", destination_, errno);
    // Held while this object lives: another run's clean-up leaves a live stage alone. Made for writing,
    // as NFS requires of a file locked (Files/FileLock.hpp), and readable by this user alone.
    beforeStageStep();
    lockFd_ = UniqueFd(::openat(stageFd_.get(), kLockFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    beforeStageStep();
    if (!lockFd_ || tryLockExclusively(lockFd_.get()) != LockAttempt::taken) {
        say(destination_, "cannot lock the hidden folder being made for it (" + std::string(std::strerror(errno)) +
                              "): should this run be killed, the next one leaves that folder as it is");
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = named + std::string(kStageInfix) +
                                 (attempt == 0 ? born.substr(born.size() - kTemporaryRandomLength) : randomLettersAndDigits(kTemporaryRandomLength));
        beforeStageStep();
        if (moveWithoutReplacingAt(homeFd_.get(), stageName_.c_str(), homeFd_.get(), name.c_str(), destination_)) {
            stageName_ = name;
            stage_ = home / stageName_;
            return;
        }
    }
    fail("cannot create a folder to write", destination_, EEXIST);
}

void StagedFolder::discard() noexcept {
    if (stageFd_) {
        // Through the folder this run made, following no link; its lock goes only after its name.
        removeStage(homeFd_.get(), stageName_, stageFd_.get(), destination_, [this] { beforeStageStep(); });
    }
    recordFd_.reset();
    lockFd_.reset();
    stageFd_.reset();
    // Each by its name in the folder it was made in. A folder is removed only while it is empty: one
    // that someone else filled meanwhile stays.
    for (auto it = createdParents_.rbegin(); it != createdParents_.rend(); ++it) {
        beforeStageStep();
        ::unlinkat(it->parentFd.get(), it->name.c_str(), AT_REMOVEDIR);
    }
    createdParents_.clear();
}

void StagedFolder::setCommitStepHookForTesting(void (*hook)(int step)) { commitStepHook = hook; }
void StagedFolder::setStageStepHookForTesting(void (*hook)(int step)) { stageStepHook = hook; }
void StagedFolder::setFillHookForTesting(void (*hook)()) { fillHook = hook; }

// The record is written before the step it tells of. What a killed process wrote stays in the page
// cache, so only its first line is synced (with its folder): a crash of the whole machine mid-commit is
// taken back as far as the file system kept the order of the record and the moves.
void StagedFolder::startRecord() {
    beforeCommitStep(commitSteps_);
    recordFd_ = UniqueFd(::openat(stageFd_.get(), kRecordFile, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!recordFd_) fail("cannot replace the files of", destination_, errno);
    const std::string header = stagedRecordHeader();
    writeAll(recordFd_.get(), std::span(reinterpret_cast<const uint8_t*>(header.data()), header.size()), destination_);
    ::fsync(recordFd_.get());
    syncFolderAt(stageFd_.get());
}

void StagedFolder::record(std::vector<StagedRecordLine> lines) {
    beforeCommitStep(commitSteps_);
    std::string text;
    for (const auto& line : lines) text += stagedRecordLineText(line);
    writeAll(recordFd_.get(), std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), destination_);
    for (auto& line : lines) records_.push_back(std::move(line));
}

// A line for each entry inside the staged folder open as `folderFd`, a folder before what it holds.
void StagedFolder::addInsideLines(int folderFd, const std::filesystem::path& relative, std::vector<StagedRecordLine>& lines) const {
    bool listed = false;
    const auto names = namesIn(folderFd, listed);
    if (!listed) fail("cannot list", destination_ / relative, errno != 0 ? errno : EIO);
    for (const auto& name : names) {
        const auto here = relative / name;
        struct stat entry {};
        if (::fstatat(folderFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) fail("cannot read what was written for", destination_ / here, errno);
        lines.push_back({StagedRecordLine::Kind::inside, identityOf(entry), here});
        if (!S_ISDIR(entry.st_mode)) continue;
        const UniqueFd inside = openFolderAt(folderFd, name.c_str());
        if (!inside) fail("cannot read what was written for", destination_ / here, errno);
        addInsideLines(inside.get(), here, lines);
    }
}

// The folder of "kept" that mirrors the destination's folder `relative`, made as needed.
UniqueFd StagedFolder::keptFolder(const std::filesystem::path& relative) {
    UniqueFd at(::fcntl(stageFd_.get(), F_DUPFD_CLOEXEC, 0));
    const std::filesystem::path kept = std::filesystem::path(kKeptFolder) / relative;
    for (const auto& name : kept) {
        if (!at) break;
        if (name.empty()) continue;
        if (::mkdirat(at.get(), name.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot replace", destination_ / relative, errno);
        at = openFolderAt(at.get(), name.c_str());
    }
    if (!at) fail("cannot replace", destination_ / relative, errno);
    return at;
}

// Moves what the staged folder open as `fromFd` holds into the destination's folder open as `toFd`
// (`relative` inside the destination), each entry by its name in an open folder: nothing is reached
// through a link, and a link standing in the way is replaced as it is.
void StagedFolder::moveTreeInto(int fromFd, int toFd, const std::filesystem::path& relative) {
    using Kind = StagedRecordLine::Kind;
    bool listed = false;
    const auto names = namesIn(fromFd, listed);
    if (!listed) fail("cannot list", destination_ / relative, errno != 0 ? errno : EIO);
    for (const auto& name : names) {
        const auto here = relative / name;
        const auto target = destination_ / here;
        const char* const entry = name.c_str();
        struct stat ours {}, theirs {};
        if (::fstatat(fromFd, entry, &ours, AT_SYMLINK_NOFOLLOW) != 0) fail("cannot read what was written for", target, errno);
        const auto standing = [&] {
            if (::fstatat(toFd, entry, &theirs, AT_SYMLINK_NOFOLLOW) == 0) return true;
            if (errno != ENOENT) fail("cannot replace", target, errno);
            return false;
        };
        if (!standing()) {
            // The entry and all it holds, each as it is moved in, so that a take-back knows them.
            std::vector<StagedRecordLine> lines{{Kind::fresh, identityOf(ours), here}};
            if (S_ISDIR(ours.st_mode)) {
                const UniqueFd inside = openFolderAt(fromFd, entry);
                if (!inside) fail("cannot read what was written for", target, errno);
                addInsideLines(inside.get(), here, lines);
            }
            record(std::move(lines));
            beforeCommitStep(commitSteps_);
            if (moveWithoutReplacingAt(fromFd, entry, toFd, entry, target)) continue;
            if (!standing()) fail("cannot replace", target, EEXIST);
        }
        // Something stands there: merged into, or replaced.
        const bool link = S_ISLNK(theirs.st_mode);
        if (S_ISDIR(ours.st_mode) && S_ISDIR(theirs.st_mode)) {
            record({{Kind::into, identityOf(ours), here}});
            const UniqueFd from = openFolderAt(fromFd, entry), to = openFolderAt(toFd, entry);
            if (!from) fail("cannot read what was written for", target, errno);
            if (!to) fail("cannot replace", target, errno);
            moveTreeInto(from.get(), to.get(), here);
            continue;
        }
        if (S_ISDIR(ours.st_mode) && !link) fail("a file stands in the way of the folder", target, ENOTDIR);
        if (!S_ISDIR(ours.st_mode) && S_ISDIR(theirs.st_mode)) fail("a folder stands in the way of the file", target, EISDIR);
        // Replaced: the entry standing there (a file, or a link, never what it leads to) is kept in the
        // stage so that a take-back can put it back.
        const UniqueFd kept = keptFolder(relative);
        std::vector<StagedRecordLine> lines{{Kind::over, identityOf(ours), here}};
        if (S_ISDIR(ours.st_mode)) {
            const UniqueFd inside = openFolderAt(fromFd, entry);
            if (!inside) fail("cannot read what was written for", target, errno);
            addInsideLines(inside.get(), here, lines);
        }
        record(std::move(lines));
        const std::string leadsTo = link ? linkTarget(toFd, entry) : std::string();
        if (S_ISDIR(ours.st_mode)) {
            // A folder cannot be renamed over a link: the link is moved aside, then the folder moved in.
            beforeCommitStep(commitSteps_);
            if (::renameat(toFd, entry, kept.get(), entry) != 0) fail("cannot replace", target, errno);
            beforeCommitStep(commitSteps_);
            if (!moveWithoutReplacingAt(fromFd, entry, toFd, entry, target)) fail("cannot replace", target, EEXIST);
        } else {
            // A second name keeps the replaced entry, so the target is never missing; where such names
            // are refused it is moved aside instead.
            beforeCommitStep(commitSteps_);
            if (::linkat(toFd, entry, kept.get(), entry, 0) != 0 && ::renameat(toFd, entry, kept.get(), entry) != 0) {
                fail("cannot replace", target, errno);
            }
            beforeCommitStep(commitSteps_);
            if (::renameat(fromFd, entry, toFd, entry) != 0) fail("cannot replace", target, errno);
        }
        if (link) replacedLinks_.push_back({here, leadsTo});
    }
    syncFolderAt(toFd);
}

void StagedFolder::fill(const std::function<void(const OpenFolder& stage)>& write) const {
    if (settled_) fail("already committed", destination_, EINVAL);
    if (fillHook != nullptr) fillHook();
    write(*tree_);
}

void StagedFolder::requireRoomFor(const std::vector<std::filesystem::path>& files) const {
    // The destination the commit moves into: the folder the run opened, or one made at its name since.
    const UniqueFd destinationFd = intoExisting_ ? UniqueFd(::fcntl(homeFd_.get(), F_DUPFD_CLOEXEC, 0))
                                                 : openFolderAt(homeFd_.get(), destination_.filename().c_str());
    if (!destinationFd) return;  // nothing there yet
    for (const auto& file : files) {
        std::filesystem::path at = destination_;
        UniqueFd folder(::fcntl(destinationFd.get(), F_DUPFD_CLOEXEC, 0));
        for (auto part = file.begin(); folder && part != file.end(); ++part) {
            at /= *part;
            struct stat entry {};
            // Nothing there yet, nor below; a link there is replaced, and nothing below it is reached.
            if (::fstatat(folder.get(), part->c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(entry.st_mode)) break;
            const bool last = std::next(part) == file.end();
            if (!last && !S_ISDIR(entry.st_mode)) fail("a file stands in the way of the folder", at, ENOTDIR);
            if (last && S_ISDIR(entry.st_mode)) fail("a folder stands in the way of the file", at, EISDIR);
            if (!last) folder = openFolderAt(folder.get(), part->c_str());
        }
    }
}

void StagedFolder::commit() {
    if (settled_) fail("already committed", destination_, EINVAL);
    const std::lock_guard turn(commitTurn());
    // The destination's lock first: a run waiting for it can still be stopped. Signals are held from the
    // first change and acted on only once the lock is let go.
    DestinationLock lock(parentFd_.get(), intoExisting_ ? homeFd_.get() : -1, destination_);
    DestinationLock lockInside;
    TerminationSignalsHeld held;
    const auto letGo = [&] {
        lockInside.release();
        lock.release();
        held.release();
    };
    UniqueFd publishedFd;  // the folder the tree went into
    try {
        beforeCommitStep(commitSteps_);
        const std::string destinationName = destination_.filename().string();
        if (!intoExisting_ && moveWithoutReplacingAt(stageFd_.get(), kTreeFolder, homeFd_.get(), destinationName.c_str(), destination_)) {
            syncFolderAt(homeFd_.get());
            publishedFd = UniqueFd(::fcntl(tree_->descriptor(), F_DUPFD_CLOEXEC, 0));
        } else {
            // Made meanwhile: the folder the lock went into, or the one at the name, never a link there.
            UniqueFd destinationFd = intoExisting_     ? UniqueFd(::fcntl(homeFd_.get(), F_DUPFD_CLOEXEC, 0))
                                     : lock.heldInside() ? UniqueFd(::fcntl(lock.folder(), F_DUPFD_CLOEXEC, 0))
                                                         : openFolderAt(homeFd_.get(), destinationName.c_str());
            if (!destinationFd) fail("cannot replace the files of", destination_, errno);
            // Made by something that does not take turns: from now on the lock inside it is the one
            // other runs take.
            if (!lock.heldInside()) lockInside.acquire(parentFd_.get(), destinationFd.get(), destination_);
            const UniqueFd treeFd = openFolderAt(stageFd_.get(), kTreeFolder);
            if (!treeFd) fail("cannot read what was written for", destination_, errno);
            startRecord();
            moveTreeInto(treeFd.get(), destinationFd.get(), {});
            beforeCommitStep(commitSteps_);
            // The last move is the commit's point of no return (a next run finds every move made); the
            // record goes only after it.
            if (::unlinkat(stageFd_.get(), kRecordFile, 0) != 0) fail("cannot replace the files of", destination_, errno);
            syncFolderAt(stageFd_.get());
            publishedFd = std::move(destinationFd);
        }
    } catch (...) {
        // The failure that led here is the one reported; the stage's copies go only once the
        // destination is back.
        settled_ = true;
        if (takeBack(stageFd_.get(), homeFd_.get(), intoExisting_, destination_, records_, false)) {
            ::unlinkat(stageFd_.get(), kRecordFile, 0);
            discard();
        } else {
            say(destination_, "the files not put back are kept in " + shownText(stage_.string()));
        }
        letGo();
        throw;
    }
    settled_ = true;
    for (const auto& link : replacedLinks_) {
        say(destination_, "replaced the link " + shownText(link.relative.string()) + " (to " + shownText(link.target) +
                              ") as it stood: it was not followed");
    }
    createdParents_.clear();
    discard();
    letGo();
    requireStillNamed(publishedFd.get());
}

// The files are where the run opened its folders; a destination moved away, or replaced by a link (or a
// folder on its path so) since, no longer leads there, and the run says where they are instead of
// reporting them published.
void StagedFolder::requireStillNamed(int publishedFd) const {
    const UniqueFd named = filesteps::openFolder(destination_);
    struct stat published {}, standing {};
    if (named && ::fstat(publishedFd, &published) == 0 && ::fstat(named.get(), &standing) == 0 &&
        published.st_dev == standing.st_dev && published.st_ino == standing.st_ino) {
        return;
    }
    std::string now(4096, '\0');
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(publishedFd)).c_str(), now.data(), now.size());
    now.resize(n > 0 ? static_cast<size_t>(n) : 0);
    const std::string destination = shownText(destination_.string());
    throw DomainError("plat.file", ESTALE,
                      "the folder " + destination + " was moved or replaced while this run wrote into it: its files went to " +
                          (now.empty() ? "the folder that stood at " + destination + " when the run began" : shownText(now)) +
                          ", not to what stands at " + destination + " now");
}

}  // namespace plat
