#pragma once
// Paths as the export tools record them: absolute, "." and ".." resolved, no trailing separator, so a
// record names the same place however the caller spelled it.

#include <filesystem>

inline std::filesystem::path exportFolderPath(const std::filesystem::path& folder) {
    std::filesystem::path plain = std::filesystem::absolute(folder).lexically_normal();
    if (!plain.has_filename() && plain.has_parent_path() && plain != plain.root_path()) plain = plain.parent_path();
    return plain;
}
