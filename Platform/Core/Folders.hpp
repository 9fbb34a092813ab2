#pragma once
// The user's folders and identity as the XDG base-directory rules give them. Relative values of the
// XDG variables are ignored, as the rules require.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace plat {

// $HOME when absolute, else the password database's home folder.
std::filesystem::path homeFolder();
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::filesystem::path dataHomeFolder();
// The same folder, but nothing when neither $XDG_DATA_HOME nor a home folder is known (where
// dataHomeFolder would fall back to a folder under /tmp that other users share).
std::optional<std::filesystem::path> userDataHomeFolder();
// $XDG_CACHE_HOME when absolute, else ~/.cache.
std::filesystem::path cacheHomeFolder();
// The user's videos folder: what `xdg-user-dir VIDEOS` answers (run without a shell) when that is an
// absolute folder other than the home folder itself, else ~/Videos. The folder may not exist yet.
std::filesystem::path videosFolder();
// The user's documents folder, found the same way (`xdg-user-dir DOCUMENTS`, else ~/Documents).
std::filesystem::path documentsFolder();
// A folder for temporary files that only this user can enter: $XDG_RUNTIME_DIR when absolute, else
// "vellamoor-<uid>" in the temporary folder ($TMPDIR when absolute, else /tmp), created with mode 0700.
// Nothing when that name is taken by a link, by something that is not this user's folder, or by a folder
// others may enter (a shared temporary folder is never used by a fixed name).
std::optional<std::filesystem::path> userTemporaryFolder();
// The same folder in the temporary folder, skipping $XDG_RUNTIME_DIR: that one lives in memory, so files
// whose storage is what matters (a disk benchmark's) go here.
std::optional<std::filesystem::path> userTemporaryFolderOnDisk();
// The login name of the effective user; empty when it cannot be found.
std::string currentUserName();

// The running program's file (/proc/self/exe); empty when it cannot be read.
std::filesystem::path runningProgram();
// A file or folder that comes with a program: `<prefix>/<installed>` for a program installed as
// `<prefix>/bin/<name>`, else `<build root>/<built>` for a program anywhere in a CMake build tree (the
// nearest folder up that holds CMakeCache.txt). The first of the two that `accept` takes; nothing when
// neither is taken or the program has no folder.
std::optional<std::filesystem::path> findProgramCompanion(
    const std::filesystem::path& program, const std::filesystem::path& installed, const std::filesystem::path& built,
    const std::function<bool(const std::filesystem::path&)>& accept);

}  // namespace plat
