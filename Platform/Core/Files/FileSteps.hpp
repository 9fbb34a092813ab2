#pragma once
// The steps the atomic file writes (AtomicFile.hpp) and the staged folder (Publishing/StagedFolder.hpp) share: the
// error they throw, whole writes, a move that never replaces, the names of their temporaries, how an
// abandoned one is found, and what a publish says of a folder. For those two, and for what the screen
// recorder leaves behind (Platform/Video/RecordingLeftovers.hpp).

#include "Platform/Core/Files/UniqueFd.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

struct flock;
struct stat;

namespace plat::filesteps {

// Throws DomainError("plat.file", err, ...): `what`, the path shown on one line, and the reason.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int err);

// All of `bytes`, or throws like fail() naming `path`.
void writeAll(int fd, std::span<const uint8_t> bytes, const std::filesystem::path& path);

// Moves the entry `from` of the folder open as `fromFd` to the name `to` in the folder open as `toFd`
// unless an entry of any kind stands there (false then); no link is followed. Where the file system has
// neither the no-replace rename nor links (some network and FUSE shares), a plain rename once the name is
// seen free. Throws like fail(), naming `shownAs`, when the move is refused.
bool moveWithoutReplacingAt(int fromFd, const char* from, int toFd, const char* to, const std::filesystem::path& shownAs);
// Moves `from` of the folder open as `folderFd` to `path`'s name in it, or where that is taken to the first
// free "<stem>_2<ext>", "<stem>_3<ext>"…; returns the path it now has. Throws like fail() when the move is
// refused; when no name is free, DomainError("plat.file", EEXIST, "no free name for <name> in <folder>:
// every name up to <stem>_10000<ext> is taken").
std::filesystem::path moveToFreeName(int folderFd, const char* from, const std::filesystem::path& path);

// The names in the folder open as `folderFd`, sorted; nothing, with `listed` false and errno saying why,
// when it cannot be read.
std::vector<std::string> namesIn(int folderFd, bool& listed);

// The folder at `folder` ("." when empty) opened for the steps above; not held (errno saying why) when it
// cannot be opened.
UniqueFd openFolder(const std::filesystem::path& folder);

// `count` random letters and digits, for a name nobody else picks.
std::string randomLettersAndDigits(size_t count);

// A write's temporary file is "<name>.tmp-" and mkstemp's six letters or digits, beside the target; a
// staged folder is "." + its name + ".part-" and six random letters or digits, beside or inside the
// destination. While it is being made, until its lock is in it, it is named ".born-" instead of ".part-";
// while it is being removed, from before its lock goes, ".gone-".
inline constexpr std::string_view kTemporaryInfix = ".tmp-";
// A write of a file the user made (PendingFile's FailedCommit::keep) is "<name>.keep-" and six letters or
// digits instead: no clean-up of abandoned temporaries takes that name, so what such a write kept, or left
// when killed, stays for the look that saves it (Platform/Video/RecordingLeftovers.hpp).
inline constexpr std::string_view kKeptInfix = ".keep-";
inline constexpr std::string_view kStageInfix = ".part-";
inline constexpr std::string_view kStageBirthInfix = ".born-";
inline constexpr std::string_view kStageDeathInfix = ".gone-";
inline constexpr size_t kTemporaryRandomLength = 6;
// A temporary file younger than this may belong to a write that has created it but not yet locked it.
inline constexpr auto kAbandonedAfter = std::chrono::seconds(10);

// `candidate` is `prefix` and the six random letters or digits.
bool isTemporaryName(std::string_view candidate, std::string_view prefix);

// Whether `name` in the folder open as `folderFd` is still the file open as `fd` (no link followed).
bool stillNamed(int folderFd, const char* name, int fd);

// A file as the file system tells it apart, whatever its names: its device and inode.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The file open as `fd`; nothing (errno saying why) when it cannot be read.
std::optional<FileIdentity> identityOf(int fd);
// Every name `file` has in the folder open as `folderFd` (no link followed), sorted; nothing, with `listed`
// false and errno saying why, when the folder cannot be read.
std::vector<std::string> namesOf(int folderFd, const FileIdentity& file, bool& listed);

// The temporary file `name` of the folder open as `folderFd`, opened for writing and locked, when its
// writer is gone: a plain file of this user (never a link, a device or another user's file in a shared
// folder), unchanged for kAbandonedAfter, whose lock nobody holds. The lock is tried on a descriptor
// opened for writing, as NFS requires (FileLock.hpp). Not held otherwise, and where the lock cannot be
// tried. `opened` gets the file's status.
UniqueFd openAbandoned(int folderFd, const std::string& name, struct stat& opened);

// The user `uid` by name (shown on one line), else by number.
std::string userNamed(uid_t uid);

// Whether a run holds the lock of a plain file another user owns, `name` in the folder open as `folderFd`
// (`named`, its status as found there), which this run may only read: asked through a descriptor opened
// for reading, never taken (FileLock.hpp). A file changed within kAbandonedAfter cannot be told: its maker
// may not have locked it yet. `gone` when the name no longer holds that file (its holder removed it).
enum class Holding { aRun, noRun, cannotTell, gone };
Holding holdingOf(int folderFd, const char* name, const struct stat& named);

// Who may remove the entry `entry` of another user from the folder open as `folderFd`, in words: "user
// alice or root", or "you, user alice or root" where the folder lets this run's user remove it too
// (writable, and not sticky unless that user owns it).
std::string whoMayRemove(int folderFd, const struct stat& entry);

// The system calls of the steps above and of the atomic writes, through which tests make one fail: while
// a step's errno is set (not 0), each call of it fails with that errno and does nothing. Any thread.
// `lock` is every lock call of FileLock.hpp, failing as on a file system without locks.
enum class Step { renameWithoutReplacing, link, rename, sync, truncate, lock, count };
void failStepForTesting(Step step, int err);
int renameWithoutReplacing(int fromFd, const char* from, int toFd, const char* to);
int linkAt(int fromFd, const char* from, int toFd, const char* to);
int renameAt(int fromFd, const char* from, int toFd, const char* to);
int sync(int fd);
int truncate(int fd, int64_t size);
int lockRange(int fd, int command, struct flock* range);

// What a publish has to tell of a folder it changes (a wait, a take-back) goes to standard error, after
// the program's name: the tools that publish say it to the user who ran them.
void say(const std::filesystem::path& destination, const std::string& text);

}  // namespace plat::filesteps
