#pragma once
// The folder a writer is handed: an open descriptor, never a path. Every file and folder under it is
// made, written and read by names relative to that descriptor, one name at a time and without following
// a link, so a folder on the way renamed or replaced by a link meanwhile never leads a write or a read
// elsewhere: nothing outside the folder is ever created or read. A name of ".." or an absolute path is
// refused.
// - Files are written atomically inside the folder (AtomicFile.hpp: a temporary beside the file, synced,
//   renamed over it); a link standing at a file's name is replaced as it stands, a folder there refused.
// - Messages name the folder as `shownAs()` says (for a staged publish: its destination), never the
//   place the descriptor was opened at.
// - Throws DomainError("plat.file", errno, ...) on any failure; reads return nothing instead.

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Files/UniqueFd.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace plat {

class OpenFolder {
public:
    // Takes the descriptor of a folder; `shownAs` names it in messages.
    OpenFolder(UniqueFd folder, std::filesystem::path shownAs);
    // The folder at `folder` as named (links on its path followed; empty for the working folder), made with
    // its parents when missing.
    static OpenFolder made(const std::filesystem::path& folder);
    // The folder at `folder` as named (links on its path followed), never made: throws when it is missing.
    static OpenFolder existing(const std::filesystem::path& folder);

    int descriptor() const { return fd_.get(); }
    const std::filesystem::path& shownAs() const { return shownAs_; }

    // The folder `relative` inside, made with its missing parents; a file or a link in the way is refused.
    OpenFolder makeFolder(const std::filesystem::path& relative) const;
    // Writes the file `relative` atomically, making its folders.
    void writeFile(const std::filesystem::path& relative, std::span<const uint8_t> bytes) const;
    void writeFile(const std::filesystem::path& relative, std::string_view text) const;
    // A new file `relative` for an encoder to write through its descriptor, placed by its commit
    // (AtomicFile.hpp); its folders are made.
    std::unique_ptr<PendingFile> pendingFile(const std::filesystem::path& relative,
                                             PendingFile::FailedCommit failedCommit = PendingFile::FailedCommit::remove) const;
    // The plain file `relative` opened for reading; not held (errno saying why) when it is missing, a
    // link stands on the way, or it is not a plain file.
    UniqueFd openFile(const std::filesystem::path& relative) const;
    // The whole plain file `relative`; nothing when it cannot be opened as openFile does or holds more
    // than `maxBytes`.
    std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& relative, uint64_t maxBytes) const;
    // Whether an entry of any kind stands at `relative` (no link followed).
    bool holds(const std::filesystem::path& relative) const;

private:
    UniqueFd fd_;
    std::filesystem::path shownAs_;
};

// The whole file open as `fd`, read from its start; nothing when it cannot be read or holds more than
// `maxBytes`.
std::optional<std::vector<uint8_t>> readWholeFile(int fd, uint64_t maxBytes);

}  // namespace plat
