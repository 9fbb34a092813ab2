#include "Platform/Core/Publishing/StagedFolderTakeBack.hpp"

#include "Platform/Core/Files/FileLock.hpp"
#include "Platform/Core/Files/FileSteps.hpp"
#include "Platform/Core/UnicodeText.hpp"
#include "Platform/Core/Files/UniqueFd.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <unistd.h>
#include <utility>

namespace plat::stagedfolder {

using filesteps::namesIn;
using filesteps::say;

namespace {

// A stage's tree is as deep as the paths its record may name, and a little more.
constexpr size_t kMaxRemovalDepth = kStagedRecordMaxDepth + 2;

std::optional<StagedEntryIdentity> identityAt(int folderFd, const char* name) {
    struct stat entry {};
    if (::fstatat(folderFd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return identityOf(entry);
}

bool isLinkAt(int folderFd, const char* name) {
    struct stat entry {};
    return ::fstatat(folderFd, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode);
}

// What stopped a walk down from a folder.
enum class Way { open, missing, link, blocked };

// The folder `relative` below the folder open as `fromFd`, each step opened without following a link;
// with the reason when a step is missing, a link, or anything else but a real folder.
UniqueFd openBelow(int fromFd, const std::filesystem::path& relative, Way* way = nullptr) {
    UniqueFd at(::fcntl(fromFd, F_DUPFD_CLOEXEC, 0));
    Way result = at ? Way::open : Way::blocked;
    for (const auto& name : relative) {
        if (!at) break;
        if (name.empty()) continue;  // what a trailing separator leaves
        UniqueFd next(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!next) result = errno == ENOENT ? Way::missing : isLinkAt(at.get(), name.c_str()) ? Way::link : Way::blocked;
        at = std::move(next);
    }
    if (way != nullptr) *way = result;
    return at;
}

bool removeEverythingBelow(int folderFd, size_t depth) {
    bool listed = false;
    const auto names = namesIn(folderFd, listed);
    bool all = listed;
    for (const auto& name : names) {
        if (::unlinkat(folderFd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR || depth >= kMaxRemovalDepth) {
            all = false;
            continue;
        }
        const UniqueFd inside(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        all = inside && removeEverythingBelow(inside.get(), depth + 1) && ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0 && all;
    }
    return all;
}

// True when the recorded commit made every move of its tree: the stage's tree holds nothing but real
// folders that were merged into existing ones, emptied. Such a publish is done; nothing of it is taken
// back.
bool everyMoveMade(int folderFd, const std::filesystem::path& relative, const std::set<std::filesystem::path>& merged) {
    bool listed = false;
    const auto names = namesIn(folderFd, listed);
    if (!listed) return false;
    for (const auto& name : names) {
        const auto here = relative / name;
        if (merged.count(here) == 0) return false;
        const UniqueFd inside(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inside || !everyMoveMade(inside.get(), here, merged)) return false;
    }
    return true;
}

// The whole record of a stage, opened through `stageFd`; nothing when it is not a plain file or not
// one this version reads.
std::optional<std::vector<StagedRecordLine>> readRecordIn(int stageFd) {
    const UniqueFd fd(::openat(stageFd, kRecordFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::vector<uint8_t> bytes;
    struct stat entry {};
    bool whole = ::fstat(fd.get(), &entry) == 0 && S_ISREG(entry.st_mode) && static_cast<uint64_t>(entry.st_size) <= kStagedRecordMaxBytes;
    if (whole) {
        bytes.resize(static_cast<size_t>(entry.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        whole = done == bytes.size();
    }
    if (!whole) return std::nullopt;
    return readStagedRecord(bytes);
}

// What a name in the folder says of the stage under it (Files/FileSteps.hpp).
enum class Phase { live, born, gone };

// Whether the run that made the stage open as `stageFd` is gone. A run makes and locks its lock file
// under a ".born-" name, under the destination's lock, which every clean-up holds too, and gives the
// stage a ".gone-" name before the lock file goes. So a ".part-" stage without one was made by hand or
// by an earlier version, which took its lock later, and only its age tells.
enum class Owner { gone, alive, unknown };

Owner ownerOf(int stageFd, const struct stat& stage, Phase phase, bool cutShort, bool bornAreAbandoned, std::string& why) {
    const UniqueFd lock(::openat(stageFd, kLockFile, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!lock) {
        if (errno != ENOENT) {
            why = std::strerror(errno);
            return Owner::unknown;
        }
        if (phase == Phase::gone || (phase == Phase::born && bornAreAbandoned)) return Owner::gone;
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const bool old = now - std::chrono::seconds(stage.st_mtim.tv_sec) >= filesteps::kAbandonedAfter;
        // A record is written under the destination's lock: the run that wrote it is not at work now.
        return old || cutShort ? Owner::gone : Owner::alive;
    }
    switch (tryLockExclusively(lock.get())) {
    case LockAttempt::taken: return Owner::gone;
    case LockAttempt::heldElsewhere: return Owner::alive;
    case LockAttempt::failed: break;
    }
    why = std::strerror(errno);
    return Owner::unknown;
}

// A stage of another user is theirs: only they (or root) can empty and remove it, and a take-back of it
// puts back their files. Left as it is, and said with what this run can tell of it.
void sayAnotherUsers(const std::filesystem::path& destination, const std::string& shown, uid_t owner, const std::string& state) {
    const std::string user = filesteps::userNamed(owner);
    const std::string who = owner == 0 ? "root" : "user " + user + " or root";
    say(destination, "left " + shown + ": it belongs to another user, " + user + ", and " + state + ": " + who + " can remove it");
}

// Takes back and removes the stage `name` in the folder open as `folderFd` (the destination itself when
// `stageInside`) when its run is gone.
void putRightIfAbandoned(int folderFd, bool stageInside, const std::string& name, Phase phase, const std::filesystem::path& shownAs,
                         const std::filesystem::path& destination, bool destinationLocked, bool bornAreAbandoned,
                         const std::function<void()>& beforeStep) {
    const std::string shown = shownText(shownAs.string());
    // A link or a file that only looks like a stage is not one; a link is said, as one inside a stage is.
    const UniqueFd stageFd(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const int openErr = errno;
    struct stat stage {};
    if (!stageFd || ::fstat(stageFd.get(), &stage) != 0) {
        if (isLinkAt(folderFd, name.c_str())) say(destination, "left " + shown + ": it is a link named like a hidden stage, and is not followed");
        // Another user's, closed to this one (as every stage is made): said, as any of theirs is.
        struct stat named {};
        if (!stageFd && ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(named.st_mode) &&
            named.st_uid != ::geteuid()) {
            sayAnotherUsers(destination, shown, named.st_uid,
                            "this run cannot tell whether a run of theirs still uses it (" + std::string(std::strerror(openErr)) + ")");
        }
        return;
    }
    if (stage.st_uid != ::geteuid()) {
        // Theirs to take back or remove, never this run's; a live run of theirs is left without a word.
        struct stat lock {};
        const bool hasLock = ::fstatat(stageFd.get(), kLockFile, &lock, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(lock.st_mode);
        const auto holding = hasLock ? filesteps::holdingOf(stageFd.get(), kLockFile, lock) : filesteps::Holding::cannotTell;
        // Held, or its lock just gone with the stage its run is removing.
        if (holding == filesteps::Holding::aRun || holding == filesteps::Holding::gone) return;
        sayAnotherUsers(destination, shown, stage.st_uid,
                        holding == filesteps::Holding::noRun ? "no run holds it" : "this run cannot tell whether a run of theirs still uses it");
        return;
    }
    const bool cutShort = ::faccessat(stageFd.get(), kRecordFile, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    std::string why;
    const Owner owner = ownerOf(stageFd.get(), stage, phase, cutShort, bornAreAbandoned, why);
    if (owner == Owner::alive) return;
    if (owner == Owner::unknown) {
        say(destination, "left " + shown + ": cannot tell whether a run still uses it (" + why + ")");
        return;
    }
    if (cutShort) {
        if (!destinationLocked) {
            say(destination, "a publish into it stopped part way and left " + shown +
                                 ": it is taken back only by a run that holds the folder's lock, and this run has none");
            return;
        }
        const auto lines = readRecordIn(stageFd.get());
        if (!lines) {
            say(destination, "a publish into it stopped part way and left " + shown +
                                 ", whose record this version does not read: it is left as it is (the files that "
                                 "publish replaced are in its \"kept\" folder)");
            return;
        }
        std::set<std::filesystem::path> merged;
        for (const auto& line : *lines) {
            if (line.kind == StagedRecordLine::Kind::into) merged.insert(line.relative);
        }
        const UniqueFd tree = openBelow(stageFd.get(), kTreeFolder);
        // Only once the destination is back may the stage's copies go.
        if (!(tree && everyMoveMade(tree.get(), {}, merged)) && !takeBack(stageFd.get(), folderFd, stageInside, destination, *lines, true)) {
            say(destination, "the files not put back are kept in " + shown);
            return;
        }
        if (beforeStep) beforeStep();
        ::unlinkat(stageFd.get(), kRecordFile, 0);
    }
    removeStage(folderFd, name, stageFd.get(), destination, beforeStep);
}

// Removes the folder `name` of the folder open as `folderFd`, which a commit moved in, once it is empty;
// what was made in it since stays, with the folder, and is said. False when it stays.
template <typename Tell>
bool removeFolderMovedIn(int folderFd, const std::string& name, const std::filesystem::path& relative,
                         const std::set<std::filesystem::path>& recorded, const Tell& tell) {
    if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0) return true;
    if (errno == ENOTEMPTY || errno == EEXIST) {
        const UniqueFd inside = openBelow(folderFd, name);
        bool listed = false;
        for (const auto& entry : inside ? namesIn(inside.get(), listed) : std::vector<std::string>{}) {
            if (recorded.count(relative / entry) == 0) tell("kept " + shownText((relative / entry).string()) + ": made since");
        }
    } else {
        tell("could not take out " + shownText(relative.string()) + ": " + std::strerror(errno));
    }
    return false;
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

bool removeEverythingIn(int folderFd) { return removeEverythingBelow(folderFd, 0); }

bool takeBack(int stageFd, int homeFd, bool stageInside, const std::filesystem::path& destination,
              const std::vector<StagedRecordLine>& lines, bool announce) {
    if (lines.empty()) return true;
    // As the commit opened it: the stage's own folder, or the name beside the stage, a link there not
    // followed. A link standing there now stands on the way to every entry.
    Way toDestination = Way::open;
    const UniqueFd destinationFd = openBelow(homeFd, stageInside ? std::filesystem::path() : destination.filename(), &toDestination);
    if (!destinationFd && toDestination != Way::link) {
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
        const auto parent = line.relative.parent_path();
        Way toFolder = toDestination, toOriginal = Way::open;
        const UniqueFd folderFd = destinationFd ? openBelow(destinationFd.get(), parent, &toFolder) : UniqueFd();
        const UniqueFd treeFd = openBelow(stageFd, kTreeFolder / parent);
        const UniqueFd keptFd = line.kind == Kind::over ? openBelow(stageFd, kKeptFolder / parent, &toOriginal) : UniqueFd();
        const auto original = keptFd ? identityAt(keptFd.get(), name.c_str()) : std::nullopt;
        const bool originalKept = original && (original->type == 'f' || original->type == 'l');
        // Still in the stage's tree: never moved in, so nothing of it is in the destination.
        const bool inTree = treeFd && identityAt(treeFd.get(), name.c_str()) == line.identity;
        if (!folderFd) {
            // A link that stood there before the commit was never gone through; one made since is.
            if (toFolder == Way::link && (!inTree || originalKept)) {
                tell("kept " + shown(line.relative) + ": a link now stands on its way");
                // Its original cannot go back there, so the stage that keeps it stays.
                if (originalKept) complete = false;
            }
            continue;
        }
        touched.insert(parent);
        const auto now = identityAt(folderFd.get(), name.c_str());
        const bool unchanged = now && *now == line.identity;
        if (line.kind == Kind::over) {
            if (!originalKept) {
                if (unchanged && toOriginal == Way::link) {
                    tell("kept " + shown(line.relative) + ": a link stands where its earlier file was kept, and is not followed");
                } else if (unchanged) {
                    tell("kept " + shown(line.relative) + ": its earlier file is gone");
                }
            } else if (now && now->device == original->device && now->inode == original->inode) {
                // Not replaced yet: the original is still in its place.
            } else if (unchanged || !now) {
                // A folder that took a link's place goes first (once what it held is out): a link cannot
                // be renamed over a folder.
                if (unchanged && now->type == 'd' && !removeFolderMovedIn(folderFd.get(), name, line.relative, recorded, tell)) {
                    complete = false;
                } else if (::renameat(keptFd.get(), name.c_str(), folderFd.get(), name.c_str()) == 0) {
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
            if (folder) {
                if (removeFolderMovedIn(folderFd.get(), name, line.relative, recorded, tell) && announce && line.kind == Kind::fresh) {
                    tell("took out " + shown(line.relative) + ", new in it");
                }
            } else if (::unlinkat(folderFd.get(), name.c_str(), 0) == 0) {
                if (announce && line.kind == Kind::fresh) tell("took out " + shown(line.relative) + ", new in it");
            } else {
                tell("could not take out " + shown(line.relative) + ": " + std::strerror(errno));
            }
        } else if (now && !inTree) {
            tell("kept " + shown(line.relative) + ": changed since");
        }
    }
    for (const auto& folder : touched) {
        if (const UniqueFd fd = openBelow(destinationFd.get(), folder)) ::fsync(fd.get());
    }
    return complete;
}

void removeAbandonedStages(int folderFd, bool stageInside, const std::filesystem::path& folder, const std::filesystem::path& destination,
                           bool destinationLocked, bool bornAreAbandoned, const std::filesystem::path& ownStage,
                           const std::function<void()>& beforeStep) {
    const std::string named = "." + destination.filename().string();
    const std::pair<std::string, Phase> prefixes[] = {{named + std::string(filesteps::kStageInfix), Phase::live},
                                                      {named + std::string(filesteps::kStageBirthInfix), Phase::born},
                                                      {named + std::string(filesteps::kStageDeathInfix), Phase::gone}};
    bool listed = false;
    for (const auto& name : namesIn(folderFd, listed)) {
        if (folder / name == ownStage) continue;
        for (const auto& [prefix, phase] : prefixes) {
            if (!filesteps::isTemporaryName(name, prefix)) continue;
            putRightIfAbandoned(folderFd, stageInside, name, phase, folder / name, destination, destinationLocked, bornAreAbandoned, beforeStep);
        }
    }
}

bool removeStage(int homeFd, const std::string& name, int stageFd, const std::filesystem::path& destination,
                 const std::function<void()>& beforeStep) {
    const auto step = [&] {
        if (beforeStep) beforeStep();
    };
    const bool stillNamed = filesteps::stillNamed(homeFd, name.c_str(), stageFd);
    std::string current = name;
    const std::string dying = "." + destination.filename().string() + std::string(filesteps::kStageDeathInfix);
    if (stillNamed && !filesteps::isTemporaryName(name, dying)) {
        step();
        current.clear();
        for (int attempt = 0; attempt < 100 && current.empty(); ++attempt) {
            const std::string dead = dying + filesteps::randomLettersAndDigits(filesteps::kTemporaryRandomLength);
            try {
                if (filesteps::moveWithoutReplacingAt(homeFd, name.c_str(), homeFd, dead.c_str(), destination)) current = dead;
            } catch (const std::exception&) {
                break;
            }
        }
    }
    if (current.empty()) {
        // Its name is a live stage's: the lock stays in it, free once its run is gone, so that the next
        // run removes the rest at once.
        bool listed = false;
        for (const auto& entry : namesIn(stageFd, listed)) {
            if (entry == kLockFile || ::unlinkat(stageFd, entry.c_str(), 0) == 0) continue;
            const UniqueFd inside(::openat(stageFd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inside && removeEverythingIn(inside.get())) ::unlinkat(stageFd, entry.c_str(), AT_REMOVEDIR);
        }
        return false;
    }
    step();
    // Emptied through the folder that was looked at; its name then goes only while it names an empty folder.
    if (!removeEverythingIn(stageFd)) return false;
    if (!stillNamed) return true;  // moved away by someone else: its name is theirs
    step();
    return ::unlinkat(homeFd, current.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace plat::stagedfolder
