#include "Platform/Core/StagedFolder.hpp"

#include "Platform/Core/DestinationLock.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/FileLock.hpp"
#include "Platform/Core/FileSteps.hpp"
#include "Platform/Core/StagedFolderTakeBack.hpp"
#include "Platform/Core/TerminationSignalsHeld.hpp"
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

using filesteps::entryExists;
using filesteps::entryNames;
using filesteps::fail;
using filesteps::kStageInfix;
using filesteps::kTemporaryRandomLength;
using filesteps::moveWithoutReplacing;
using filesteps::say;
using filesteps::syncFolder;
using filesteps::syncFolderOf;
using filesteps::writeAll;
using stagedfolder::identityOf;
using stagedfolder::kKeptFolder;
using stagedfolder::kLockFile;
using stagedfolder::kRecordFile;
using stagedfolder::kTreeFolder;
using stagedfolder::removeAbandonedStages;
using stagedfolder::removeEverythingIn;
using stagedfolder::takeBack;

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

std::mutex& commitTurn() {
    static std::mutex turn;
    return turn;
}

void beforeCommitStep(int& steps) {
    if (commitStepHook != nullptr) commitStepHook(steps);
    ++steps;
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
        {
            // A killed run's stage may stand inside the destination or beside it, as it stood then. Taking
            // its work back changes the destination, so it is done in turn, as a commit is. The stage is
            // made and locked in that turn too, so that no run's clean-up ever finds it not yet locked.
            const std::lock_guard turn(commitTurn());
            DestinationLock lock(destination_);
            TerminationSignalsHeld held;
            makeStage(home, prefix);
            removeAbandonedStages(destination_, prefix, destination_, lock.held(), stage_);
            removeAbandonedStages(destination_.parent_path(), prefix, destination_, lock.held(), stage_);
            lock.release();
            held.release();
        }
        tree_ = stage_ / kTreeFolder;
        if (::mkdirat(stageFd_, kTreeFolder, 0777) != 0) fail("cannot create a folder to write", destination_, errno);
    } catch (...) {
        discard();
        for (const int fd : {lockFd_, stageFd_}) {
            if (fd >= 0) ::close(fd);
        }
        throw;
    }
}

StagedFolder::~StagedFolder() {
    if (!settled_) discard();
    if (recordFd_ >= 0) ::close(recordFd_);
    if (lockFd_ >= 0) ::close(lockFd_);
    if (stageFd_ >= 0) ::close(stageFd_);
}

void StagedFolder::makeStage(const std::filesystem::path& home, const std::string& prefix) {
    std::string name = (home / (prefix + std::string(kTemporaryRandomLength, 'X'))).string();
    if (::mkdtemp(name.data()) == nullptr) fail("cannot create a folder to write", destination_, errno);
    stage_ = name;
    stageFd_ = ::open(stage_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (stageFd_ < 0) fail("cannot create a folder to write", destination_, errno);
    // Held while this object lives: another run's clean-up leaves a live stage alone. Made for writing,
    // as NFS requires of a file locked (FileLock.hpp), and readable by this user alone.
    lockFd_ = ::openat(stageFd_, kLockFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd_ < 0 || tryLockExclusively(lockFd_) != LockAttempt::taken) {
        say(destination_, "cannot lock the hidden folder " + shownText(stage_.string()) + " (" + std::strerror(errno) +
                              "): should this run be killed, the next one leaves that folder as it is");
    }
}

void StagedFolder::discard() noexcept {
    if (stageFd_ >= 0) {
        // Through the folder this run made, following no link; its name goes once it is empty.
        if (removeEverythingIn(stageFd_)) ::rmdir(stage_.c_str());
    } else if (!stage_.empty()) {
        ::rmdir(stage_.c_str());
    }
    // rmdir removes a folder only while it is empty: one that someone else filled meanwhile stays.
    for (auto it = createdParents_.rbegin(); it != createdParents_.rend(); ++it) ::rmdir(it->c_str());
}

void StagedFolder::setCommitStepHookForTesting(void (*hook)(int step)) { commitStepHook = hook; }

// The record is written before the step it tells of. What a killed process wrote stays in the page
// cache, so only its first line is synced (with its folder): a crash of the whole machine mid-commit is
// taken back as far as the file system kept the order of the record and the moves.
void StagedFolder::startRecord() {
    beforeCommitStep(commitSteps_);
    recordFd_ = ::openat(stageFd_, kRecordFile, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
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
            if (::unlinkat(stageFd_, kRecordFile, 0) != 0) fail("cannot replace the files of", destination_, errno);
            syncFolder(stage_);
        }
    } catch (...) {
        // The failure that led here is the one reported; the stage's copies go only once the
        // destination is back.
        settled_ = true;
        if (takeBack(stageFd_, destination_, records_, false)) {
            ::unlinkat(stageFd_, kRecordFile, 0);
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

}  // namespace plat
