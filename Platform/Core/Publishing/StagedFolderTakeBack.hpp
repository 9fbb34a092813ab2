#pragma once
// What a StagedFolder (StagedFolder.hpp) keeps in its stage, and how a publish stopped part way is taken
// back: by the commit that failed, or by the next run of the same destination when a run was killed.
// A stage found on disk is outside input: another user's, one made by hand, one with links in it. Every
// step inside a stage and inside the destination goes from an open folder to a name in it, and no link
// is followed on the way, so nothing outside the destination is ever moved or removed.

#include "Platform/Core/Publishing/StagedFolderRecord.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace plat::stagedfolder {

// What a stage holds: "tree", the files being published; "lock", a file its run holds locked while it
// lives (Files/FileLock.hpp), in it from before the stage takes its name until after it has given that up;
// during a commit into an existing destination, the record (StagedFolderRecord.hpp), which exists from
// before the first move until the last one is done, and
// "kept/<path>", the original of each file or link replaced, its folders mirroring the destination's.
// An earlier version left an empty record and marks instead; such a stage is left alone.
inline constexpr const char* kTreeFolder = "tree";
inline constexpr const char* kLockFile = "lock";
inline constexpr const char* kRecordFile = "publishing";
inline constexpr const char* kKeptFolder = "kept";

// An entry as the record names it.
StagedEntryIdentity identityOf(const struct stat& entry);

// Puts the destination back as it was before the commit recorded in `lines` (last step first), but only
// where it still holds exactly what the commit moved in: a replaced file goes back over the new one while
// that is unchanged, an entry moved in where nothing stood is removed while it is unchanged (a folder
// once nothing else is in it), and everything else (made or changed since, never reached, or reached
// only through a link) is kept. What it kept is said, and with `announce` what it put back too. Running
// it again after it was cut short is harmless. False when an original could not be put back: the stage
// (open as `stageFd`), which holds it, must stay. The destination is reached as the commit reached it,
// from the folder the stage stands in, open as `homeFd`: that folder itself when `stageInside`, else
// the destination's name in it, a link there not followed (what only it leads to is kept, and said).
bool takeBack(int stageFd, int homeFd, bool stageInside, const std::filesystem::path& destination,
              const std::vector<StagedRecordLine>& lines, bool announce);

// Puts right the stages in the folder open as `folderFd` (the destination itself when `stageInside`, or
// the folder holding it; `folder` names it in messages) named after
// `destination` (Files/FileSteps.hpp: "." + its name + ".part-" and six random letters or digits) whose run is
// gone: their lock is free, or, for one without a lock file (made by hand or by an earlier version), it
// has not changed for a while. Each is taken back first when its commit was cut short, which only a run
// holding the destination's lock does, then removed. A stage still being made (".born-") is a run's only
// while that run holds the destination's lock, so one found with `bornAreAbandoned` (the caller holds
// that lock in this folder) goes at once, others by age; one being removed (".gone-") goes at once unless
// its run, removing it, still holds its lock. A stage of another user is left; unless a run of theirs
// holds its lock now, it is said, with whether no run holds it or this run cannot tell (it cannot look
// into the stage) and who can remove it. A link named like a stage, or one whose lock cannot be tried is
// left, and said. `ownStage`, the caller's, is passed over. Never fails:
// what cannot be removed is left for a later run. `beforeStep`, when set, runs before each step that
// removes a stage.
void removeAbandonedStages(int folderFd, bool stageInside, const std::filesystem::path& folder, const std::filesystem::path& destination,
                           bool destinationLocked, bool bornAreAbandoned, const std::filesystem::path& ownStage,
                           const std::function<void()>& beforeStep = {});

// Removes the stage named `name` in the folder open as `homeFd`, open itself as `stageFd`: it is renamed
// to a ".gone-" name of `destination` first, so that its lock goes only once no live stage's name holds
// it, then emptied, following no link, and removed. Where it cannot be renamed (a full disk), all but its
// lock goes and the rest is left for the next run, which finds the lock free. True when it is gone.
// `beforeStep`, when set, runs before each step.
bool removeStage(int homeFd, const std::string& name, int stageFd, const std::filesystem::path& destination,
                 const std::function<void()>& beforeStep = {});

// Removes everything in the folder open as `folderFd`, following no link; false when something stays.
bool removeEverythingIn(int folderFd);

}  // namespace plat::stagedfolder
