#pragma once
// Atomic file writes: parent folders are created, the bytes go to a temporary file in the same
// folder ("<name>.tmp-" and six random letters or digits), are fsynced, and the file is renamed over
// the target, so a reader never sees half a file. A process killed mid-write leaves its temporary
// file; the next write of the same file removes such leftovers once no writer holds them.

#include "Platform/Core/StagedFolderRecord.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Throws DomainError("plat.file", errno, ...) when the folder or file cannot be written.
void writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);
void writeFileAtomically(const std::filesystem::path& path, std::string_view text);

// What writes killed mid-write left beside `path`: its temporaries, once no writer holds them (not locked,
// unchanged for 10 seconds). Never fails: what cannot be removed is left for a later clean-up.
void removeAbandonedTemporaries(const std::filesystem::path& path);
// The same for every file of a store in `folder`: the temporaries of the names `isStoreFile` accepts, and no
// others. A store calls it when it is opened, so one that is only read is cleaned too.
void removeAbandonedTemporaries(const std::filesystem::path& folder, const std::function<bool(std::string_view fileName)>& isStoreFile);

// A file written by a library that wants a path (an encoder, a muxer) and published only when complete:
// the bytes go to a new temporary file beside the final place (named and cleaned up as above), which
// `commit` fsyncs and renames there. A pending file that is never committed is removed when it goes
// away, so a failed write leaves nothing; one whose process is killed is removed by the next write.
class PendingFile {
public:
    enum class Placement {
        replaceExisting,  // an existing file at the path is replaced
        keepExisting,     // an existing file is kept: the file goes to "<stem>_2<ext>", "<stem>_3<ext>"…
    };

    // Creates the parent folders and the temporary file. Throws DomainError("plat.file", errno, ...) when
    // they cannot be made, and with EISDIR when the path names an existing folder (it is never removed) or
    // ends in a separator.
    explicit PendingFile(std::filesystem::path path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& temporaryPath() const { return temporary_; }
    // Writes the bytes into the temporary file, replacing what it held. Throws like writeFileAtomically;
    // the message names path(), the place the caller asked for, never the temporary file.
    void write(std::span<const uint8_t> bytes);
    // Syncs the temporary file and moves it into place; returns the path it now has. Throws like the
    // constructor (the temporary file is then removed). Once only.
    std::filesystem::path commit(Placement placement);

private:
    std::filesystem::path path_;
    std::filesystem::path temporary_;
    int lockFd_ = -1;  // holds the temporary file's lock while this object lives
    bool settled_ = false;
};

// A tree of files published all together or not at all. The caller writes the tree into `path()`, a
// fresh hidden folder on the destination's file system (inside the destination when it exists, beside
// it otherwise), and `commit` moves it into place: a new destination is renamed in whole; into an
// existing one each entry is moved over, its folders merged. Entries of the destination that the tree
// does not name are never touched.
// - Turns: one commit at a time per destination, across processes. A commit, and the take-back of a
//   killed one, holds the destination's lock (the file "." + its name + ".lock" inside it, or beside it
//   while it does not exist) from its first change to its end; a run that finds it held says on standard
//   error that it waits, and waits.
// - Failure: a write into `path()` that fails, a StagedFolder dropped before `commit`, or a commit that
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
//   killed before its commit leaves only its hidden stage, which the next StagedFolder removes once no
//   run holds it (named and aged as the temporary files above).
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
    // Where the tree is written: `path() / x` is published as `destination() / x`.
    const std::filesystem::path& path() const { return tree_; }
    // Runs `write`, which fills path(); an error it throws that names a staged path is thrown again naming
    // the place in the destination instead, so a message never shows the hidden stage.
    void fill(const std::function<void()>& write);
    // `message` with each staged path in it named as its place in the destination, for a reason that
    // is kept rather than thrown.
    std::string shownAsDestination(std::string message) const;
    // Refuses, before the work, a tree that the commit would refuse: throws as `commit` would when a file
    // of the destination stands where one of these files' folders goes (ENOTDIR) or a folder where one of
    // them goes (EISDIR). The paths are relative to the destination.
    void requireRoomFor(const std::vector<std::filesystem::path>& files) const;
    // Once only.
    void commit();

    // Called before each step of a commit that changes the destination or the stage's record of it,
    // numbered from 0; tests stop a run there. Null for none.
    static void setCommitStepHookForTesting(void (*hook)(int step));

private:
    void startRecord();
    void record(std::vector<StagedRecordLine> lines);
    StagedRecordLine recordLine(StagedRecordLine::Kind kind, const std::filesystem::path& relative) const;
    void moveTreeInto(const std::filesystem::path& relative);
    void discard() noexcept;

    std::filesystem::path destination_;
    std::filesystem::path stage_;  // holds the tree and, during a commit, what the commit changed
    std::filesystem::path tree_;
    std::vector<std::filesystem::path> createdParents_;  // outermost first
    int lockFd_ = -1;  // holds the stage's lock while this object lives
    int recordFd_ = -1;
    std::vector<StagedRecordLine> records_;  // what the commit wrote in its record so far
    int commitSteps_ = 0;
    bool intoExisting_ = false;  // the stage is inside the destination, so the tree cannot replace it whole
    bool settled_ = false;
};

// Creates the folder and its missing parents; an existing folder is fine. Throws
// DomainError("plat.file", errno, ...) when it cannot be made (a file in the way included).
void createFolders(const std::filesystem::path& folder);

// Writes in place (no temporary file), creating parent folders; throws like writeFileAtomically.
void writeFileInPlace(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Whole-file read; nothing when the file cannot be opened or is larger than maxBytes.
std::optional<std::vector<uint8_t>> readFileBytes(const std::filesystem::path& path,
                                                  uint64_t maxBytes = uint64_t(1) << 32);

// True when `candidate` names an entry strictly inside `folder` after resolving "." and "..".
// Paths built from outside text must pass this before use.
bool isPathInside(const std::filesystem::path& folder, const std::filesystem::path& candidate);

// A plain file name: not empty, not "." or "..", no separator and no NUL.
bool isPlainFileName(std::string_view name);

}  // namespace plat
