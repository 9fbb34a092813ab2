#pragma once
// The steps the atomic file writes (AtomicFile.hpp) and the staged folder (StagedFolder.hpp) share: the
// error they throw, whole writes, folder syncs, a move that never replaces, the names of their
// temporaries and what a publish says of a folder. For those two, and the screen recorder's final move of
// a recording to its name.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace plat::filesteps {

// Throws DomainError("plat.file", err, ...): `what`, the path shown on one line, and the reason.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int err);

// All of `bytes`, or throws like fail() naming `path`.
void writeAll(int fd, std::span<const uint8_t> bytes, const std::filesystem::path& path);

void syncFolder(const std::filesystem::path& folder);
// Syncs the folder holding `path`, which makes a rename into it durable.
void syncFolderOf(const std::filesystem::path& path);

// Moves `from` to `to` unless `to` exists (false then); throws like fail() when the move is refused.
bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// An entry of any kind (a link not followed) stands at `path`.
bool entryExists(const std::filesystem::path& path);
// The names in `folder`, sorted.
std::vector<std::string> entryNames(const std::filesystem::path& folder, std::error_code& ec);

// A write's temporary file is "<name>.tmp-" and mkstemp's six letters or digits, beside the target; a
// staged folder is "." + its name + ".part-" and mkdtemp's six, beside or inside the destination.
inline constexpr std::string_view kTemporaryInfix = ".tmp-";
inline constexpr std::string_view kStageInfix = ".part-";
inline constexpr size_t kTemporaryRandomLength = 6;
// A temporary file younger than this may belong to a write that has created it but not yet locked it.
inline constexpr auto kAbandonedAfter = std::chrono::seconds(10);

// `candidate` is `prefix` and the six random letters or digits.
bool isTemporaryName(std::string_view candidate, std::string_view prefix);

// What a publish has to tell of a folder it changes (a wait, a take-back) goes to standard error, after
// the program's name: the tools that publish say it to the user who ran them.
void say(const std::filesystem::path& destination, const std::string& text);

}  // namespace plat::filesteps
