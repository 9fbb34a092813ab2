#pragma once
// Atomic file writes: parent folders are created, the bytes go to a temporary file in the same
// folder ("<name>.tmp-" and six random letters or digits), are fsynced, and the file is renamed over
// the target, so a reader never sees half a file. A process killed mid-write leaves its temporary
// file; the next write of the same file removes such leftovers once no writer holds them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace plat {

// Throws DomainError("plat.file", errno, ...) when the folder or file cannot be written.
void writeFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);
void writeFileAtomically(const std::filesystem::path& path, std::string_view text);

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
