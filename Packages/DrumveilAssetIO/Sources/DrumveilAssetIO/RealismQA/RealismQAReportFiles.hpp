#pragma once
// Where quality reports are saved and how: one per-user folder, "DrumveilRealismQA" in the user's
// documents folder (or in the user's own temporary folder when the home folder is the shared temporary
// folder), and every file written atomically, pretty-printed with sorted keys.

#include "Platform/Core/Json.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

// Nothing when no per-user folder can be had.
std::optional<std::filesystem::path> realismQAFolder();

// Writes `report` as `fileName` in `folder` (created when missing) and returns its path. Throws
// plat::JsonError for a report holding a non-finite number (nothing is written then), and
// plat::DomainError("plat.file", ...) when the name is not a plain file name or the file cannot be written.
std::filesystem::path writeRealismQAReport(const plat::json& report, std::string_view fileName,
                                           const std::filesystem::path& folder);
