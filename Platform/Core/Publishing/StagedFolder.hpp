#pragma once
// Publishing a tree of files into a folder all together or not at all. The stage's layout and the
// take-back of a publish stopped part way are in StagedFolderTakeBack.hpp, the record it keeps in
// StagedFolderRecord.hpp.

#include "Platform/Core/Files/OpenFolder.hpp"
#include "Platform/Core/Publishing/StagedFolderRecord.hpp"
#include "Platform/Core/Files/UniqueFd.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// A tree of files published all together or not at all. The caller writes the tree into the folder `fill`
// hands it, a fresh hidden folder on the destination's file system (inside the destination when it exists,
// beside it otherwise), held open and never named by a path, and `commit` moves it into place: a new destination is renamed in whole; into an
// existing one each entry is moved over, its folders merged. Entries of the destination that the tree
// does not name are never touched.
// - Turns: one commit at a time per destination, across processes. A commit, and the take-back of a
//   killed one, holds the destination's lock (the file "." + its name + ".lock" inside it, or beside it
//   while it does not exist) from its first change to its end; a run that finds it held says on standard
//   error that it waits, and waits; the lock file takes the mode of any file made there, so users sharing
//   the folder through its group take turns too. Where the file system refuses locks on the file the run
//   made, the run says so and goes on without it; anything else at the lock's name (a link, a folder, a
//   pipe, another user's lock file it cannot open for writing, named as theirs and said held or held by
//   no run) is left as it is and refused, nothing published (DestinationLock.hpp).
// - Failure: a write into the stage that fails, a StagedFolder dropped before `commit`, or a commit that
//   fails (a file in the way of a folder, a folder in the way of a file, a move refused) leaves the
//   destination as it was: what was moved is taken back, the stage and the parent folders made for it
//   are removed.
// - Interruption: SIGINT, SIGTERM, SIGHUP and SIGQUIT arriving during a commit are held until it is done
//   (or taken back), then sent to the process again, so they act as they would have and find the old tree
//   or the new one. A run killed outright mid-commit leaves a mix whose stage holds a record of each
//   entry as it was moved in (StagedFolderRecord.hpp) and the original of every file replaced; the next
//   StagedFolder of the same destination takes it back, but only where the destination still holds
//   exactly what the killed run moved in: what was made or changed since is kept, and standard error
//   tells what was put back and what was kept. A run killed after its last move counts as done. A stage
//   whose record this version does not read (an earlier version's) is left as it is, and said. A run
//   killed before its commit, or while its stage is made or removed, leaves only its hidden stage, which
//   the next StagedFolder removes at once: a live run holds its stage's lock file locked, and a stage is
//   never removed while its lock is held; the stage takes its name only once its lock is in it, and
//   gives it up before the lock goes (StagedFolderTakeBack.hpp).
// - Links: below the destination every step goes from an open folder to a name in it, and no link is
//   followed, so nothing outside the destination is ever created, replaced or removed. A link standing
//   where the tree puts an entry (a file, or a folder it would otherwise merge into) is replaced as the
//   entry it is: it is kept in the stage until the commit is done, so a take-back puts it back, and
//   standard error says what it led to. The destination itself is the folder as named when the run
//   begins, links on its path followed; it and the folder holding it are opened then, and every later
//   step, the destination's lock included, goes through those open folders: a destination moved away or
//   replaced by a link meanwhile never leads a step elsewhere. The writers fill the stage through its open
//   folder (Files/OpenFolder.hpp), so no file of the tree is made elsewhere either. A commit whose destination no
//   longer stands at its name when it is done (moved away, or a link put there, or in place of a folder on
//   its path) fails, saying where the files went: the folder the run opened, wherever it now is.
// - What is found on disk is outside input (StagedFolderTakeBack.hpp): a stage of another user is left
//   as it is, and said unless a run of theirs holds it now; no link in a stage or in the destination is followed by a take-back or a
//   clean-up, nor a link named like a stage; what only a link leads to is kept, and said.
// - Throws DomainError("plat.file", errno, ...) when the stage cannot be made (ENOTDIR when the
//   destination is a file) or the commit fails.
class StagedFolder {
public:
    explicit StagedFolder(const std::filesystem::path& destination);
    ~StagedFolder();
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;

    // The destination, absolute and without a trailing separator.
    const std::filesystem::path& destination() const { return destination_; }
    // Runs `write` with the stage's folder: its file `x` is published as `destination() / x`. The folder
    // names itself as the destination in messages, so no message shows the hidden stage.
    void fill(const std::function<void(const OpenFolder& stage)>& write) const;
    // Refuses, before the work, a tree that the commit would refuse: throws as `commit` would when a file
    // of the destination stands where one of these files' folders goes (ENOTDIR) or a folder where one of
    // them goes (EISDIR); a link there is no refusal, as the commit replaces it. The paths are relative
    // to the destination.
    void requireRoomFor(const std::vector<std::filesystem::path>& files) const;
    // Once only.
    void commit();

    // Called before each step of a commit that changes the destination or the stage's record of it,
    // numbered from 0; tests stop a run there. Null for none.
    static void setCommitStepHookForTesting(void (*hook)(int step));
    // Called before each step that makes a stage, or removes one (its own or one a killed run left),
    // numbered from 0 for each StagedFolder; tests stop a run there. Null for none.
    static void setStageStepHookForTesting(void (*hook)(int step));
    // Called as `fill` begins, before `write`; tests change the folders around a run there. Null for none.
    static void setFillHookForTesting(void (*hook)());

    // A parent folder the run made for the destination, by its name in the folder it was made in.
    struct CreatedFolder {
        UniqueFd parentFd;
        std::string name;
    };

private:
    struct ReplacedLink {
        std::filesystem::path relative;
        std::string target;
    };

    void makeStage();
    void startRecord();
    void record(std::vector<StagedRecordLine> lines);
    void addInsideLines(int folderFd, const std::filesystem::path& relative, std::vector<StagedRecordLine>& lines) const;
    UniqueFd keptFolder(const std::filesystem::path& relative);
    void moveTreeInto(int fromFd, int toFd, const std::filesystem::path& relative);
    void beforeStageStep() noexcept;
    void discard() noexcept;
    void requireStillNamed(int publishedFd) const;

    std::filesystem::path destination_;
    std::filesystem::path stage_;  // holds the tree and, during a commit, what the commit changed
    std::optional<OpenFolder> tree_;  // the stage's tree, once made
    std::vector<CreatedFolder> createdParents_;  // outermost first
    UniqueFd parentFd_; // the folder holding the destination, as named when the run began
    UniqueFd homeFd_;   // the folder the stage stands in: the destination, or its parent while it is missing
    std::string stageName_;
    UniqueFd stageFd_;  // the stage as made: every step in it goes through this descriptor
    UniqueFd lockFd_;   // holds the stage's lock while this object lives
    UniqueFd recordFd_;
    std::vector<StagedRecordLine> records_;  // what the commit wrote in its record so far
    std::vector<ReplacedLink> replacedLinks_;
    int stageSteps_ = 0;
    int commitSteps_ = 0;
    bool intoExisting_ = false;  // the stage is inside the destination, so the tree cannot replace it whole
    bool settled_ = false;
};

}  // namespace plat
