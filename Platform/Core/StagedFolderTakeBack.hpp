#pragma once
// What a StagedFolder (StagedFolder.hpp) keeps in its stage, and how a publish stopped part way is taken
// back: by the commit that failed, or by the next run of the same destination when a run was killed.

#include "Platform/Core/StagedFolderRecord.hpp"

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace plat::stagedfolder {

// What a commit into an existing destination keeps in its stage, so that a run killed part way can be
// taken back: the record (StagedFolderRecord.hpp) exists from before the first move until the last one
// is done, and "kept/<path>" holds the original of each file replaced, its folders mirroring the
// destination's. The tree being published is in "tree". An earlier version left an empty record and
// marks instead; such a stage is left alone.
inline constexpr const char* kTreeFolder = "tree";
inline constexpr const char* kRecordFile = "publishing";
inline constexpr const char* kKeptFolder = "kept";

// An entry as the record names it.
StagedEntryIdentity identityOf(const struct stat& entry);

// Puts the destination back as it was before the commit recorded in `lines` (last step first), but only
// where it still holds exactly what the commit moved in: a replaced file goes back over the new one while
// that is unchanged, an entry moved in where nothing stood is removed while it is unchanged (a folder
// once nothing else is in it), and everything else (made or changed since, or never reached) is kept.
// What it kept is said, and with `announce` what it put back too. Running it again after it was cut
// short is harmless. False when an original could not be put back: the stage, which holds it, must stay.
bool takeBack(const std::filesystem::path& stage, const std::filesystem::path& destination,
              const std::vector<StagedRecordLine>& lines, bool announce);

// Removes the stages in `folder` named `prefix` and six random letters or digits that no run holds
// (killed before their commit), each taken back first when its commit was cut short. `destination` is
// theirs. Never fails: what cannot be removed is left for a later run.
void removeAbandonedStages(const std::filesystem::path& folder, const std::string& prefix,
                           const std::filesystem::path& destination);

}  // namespace plat::stagedfolder
