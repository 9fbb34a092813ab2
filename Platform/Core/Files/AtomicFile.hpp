#pragma once
// Atomic file writes: parent folders are created, the bytes go to a temporary file in the same
// folder ("<name>.tmp-" and six random letters or digits), are fsynced, and the file is renamed over
// the target, so a reader never sees half a file. A process killed mid-write leaves its temporary
// file; a later write of the same file removes such leftovers once no writer holds them and they have
// stood unchanged for 10 seconds (a writer locks its temporary a moment after making it). Another user's
// (a folder shared through its group) is removed the same way where the folder lets this user remove it,
// and otherwise (a sticky folder) said on standard error, with who can remove it.
// A write opens the target's folder once, as named (links on its path followed), and makes, writes,
// renames and removes its files by name in that open folder from start to end: a folder on the path
// moved away or replaced by a link meanwhile leaves the file where the write began, nothing reaches
// through the new link. An entry at the target's name, a link included (to a folder too), is replaced as
// it stands; no link there is written through. A real folder at the name, or a path ending in a
// separator, is refused with EISDIR ("refusing to write a file over the folder …") before anything is
// written.

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Files/FileSteps.hpp"
#include "Platform/Core/Files/UniqueFd.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Throws DomainError("plat.file", errno, ...) when the folder or file cannot be written, with EISDIR
// when a folder stands at the path, as PendingFile does.
void writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);
void writeFileAtomically(const std::filesystem::path& path, std::string_view text);

// What writes killed mid-write left beside `path`: its temporaries, once no writer holds them (not locked,
// unchanged for 10 seconds). Never fails: what cannot be removed is left for a later clean-up (another
// user's that no write holds is said, as above).
void removeAbandonedTemporaries(const std::filesystem::path& path);
// The same for every file of a store in `folder`: the temporaries of the names `isStoreFile` accepts, and no
// others. A store calls it when it is opened, so one that is only read is cleaned too.
void removeAbandonedTemporaries(const std::filesystem::path& folder, const std::function<bool(std::string_view fileName)>& isStoreFile);

// A file written by a library (an encoder, a muxer) and published only when complete: the bytes go to a
// new temporary file beside the final place (named and cleaned up as above), which `commit` fsyncs and
// renames there. The library writes through `descriptor()`, never by a path, so that the file stays the one
// made in the folder opened at the start whatever happens to the folders' names meanwhile. A pending file
// that is never committed is removed when it goes away, so a failed write leaves nothing. What a failed
// commit does is the caller's choice: a file that can be made again is removed, and one whose process is
// killed is removed by the next write; one the user made (a recording, a clip) is kept. That one is
// written as "<name>.keep-" and six letters or digits (filesteps::kKeptInfix), a name no clean-up of
// abandoned temporaries takes, whether its commit failed or its process was killed: only the look for
// what the recorder and the clipper left (Platform/Video/RecordingLeftovers.hpp) saves it. Nor does such
// a write clean up the ".tmp-" files of its name.
class PendingFile {
public:
    enum class Placement {
        replaceExisting,  // an existing file at the path is replaced
        keepExisting,     // an existing file is kept: the file goes to "<stem>_2<ext>", "<stem>_3<ext>"…
    };
    enum class FailedCommit {
        remove,  // the temporary file goes: the caller can make it again
        keep,    // it stays under its ".keep-" name, its lock released, and the error says where (KeptFileError)
    };

    // Creates the parent folders and the temporary file. Throws DomainError("plat.file", errno, ...) when
    // they cannot be made, and with EISDIR when a folder stands at the path (it is never removed; a link
    // to one is replaced, as any link there is) or it ends in a separator.
    explicit PendingFile(std::filesystem::path path, FailedCommit failedCommit = FailedCommit::remove);
    // The same in the folder open as `folder`, under `path`'s name; `path` names the file in messages.
    PendingFile(UniqueFd folder, std::filesystem::path path, FailedCommit failedCommit = FailedCommit::remove);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The temporary file, open for reading and writing (and locked) while this object lives; a writer
    // that moves its position and cuts the file does so on this descriptor.
    int descriptor() const { return fileFd_.get(); }
    // The temporary file, by which it is found under whatever name it has later; nothing when it cannot be read.
    std::optional<filesteps::FileIdentity> identity() const { return filesteps::identityOf(fileFd_.get()); }
    // Writes the bytes into the temporary file, replacing what it held. Throws like writeFileAtomically;
    // the message names path(), the place the caller asked for, never the temporary file.
    void write(std::span<const uint8_t> bytes);
    // Syncs the temporary file and moves it into place: at path(), or under `fileName` (a plain file name)
    // in the same folder when one is given; returns the path it now has. Throws like the constructor; the
    // temporary file is then removed, or kept (FailedCommit::keep) and a KeptFileError thrown, whose failed
    // sync names the kept file. Once only.
    std::filesystem::path commit(Placement placement, std::string_view fileName = {});
    // Instead of a commit, for a file the user made that cannot be finished: leaves the temporary file
    // where it is, its lock released, and throws the KeptFileError of `failure`.
    [[noreturn]] void keep(const DomainError& failure);

private:
    void removeTemporary();

    std::filesystem::path path_;
    FailedCommit failedCommit_;
    UniqueFd folderFd_;  // the folder the temporary file was made in, held until it is placed
    std::string temporaryName_;
    UniqueFd fileFd_;  // the temporary file; holds its lock while this object lives
    bool settled_ = false;
};

// While one lives, no pending file of this process is made or removed and no file of this layer is moved
// into place: a thread about to waits until it goes, and one such step under way is let finish first (a
// sync before a move is no such step, and waits for nothing). A process that ends while it writes takes one
// before it says which of its files stand where, so that what it says stays so until it has ended.
class PendingFilesHeld {
public:
    PendingFilesHeld();
    ~PendingFilesHeld();
    PendingFilesHeld(const PendingFilesHeld&) = delete;
    PendingFilesHeld& operator=(const PendingFilesHeld&) = delete;
};

// A commit that failed and kept its file: the failure (its domain, code and message, to which " (kept as
// <where>)" is added) and the path of the temporary file that stays. Its lock is released, so that the
// leftover look may take it; no clean-up of abandoned temporaries does.
class KeptFileError : public DomainError {
public:
    KeptFileError(const DomainError& failure, std::filesystem::path keptAt);
    const std::filesystem::path& keptAt() const { return keptAt_; }
    // The failure's own message, without where the file is kept.
    const std::string& failure() const { return failure_; }

private:
    std::filesystem::path keptAt_;
    std::string failure_;
};

// Creates the folder and its missing parents; an existing folder is fine. Throws
// DomainError("plat.file", errno, ...) when it cannot be made (a file in the way included).
void createFolders(const std::filesystem::path& folder);

// Writes in place (no temporary file), creating parent folders; throws like writeFileAtomically, with
// ELOOP when the path's last name is a link (it is never written through, nor replaced: there is no
// temporary file to put in its place).
void writeFileInPlace(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Whole-file read (readWholeFile, OpenFolder.hpp); nothing when the file cannot be opened or read (a named
// pipe included, never waited on), or is larger than maxBytes.
std::optional<std::vector<uint8_t>> readFileBytes(const std::filesystem::path& path,
                                                  uint64_t maxBytes = uint64_t(1) << 32);

// True when `candidate` names an entry strictly inside `folder` after resolving "." and "..".
// Paths built from outside text must pass this before use.
bool isPathInside(const std::filesystem::path& folder, const std::filesystem::path& candidate);

// A plain file name: not empty, not "." or "..", no separator and no NUL.
bool isPlainFileName(std::string_view name);

}  // namespace plat
