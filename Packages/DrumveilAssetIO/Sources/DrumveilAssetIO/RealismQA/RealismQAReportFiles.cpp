/*
 * Chooses a per-user folder for quality reports and writes a report as a JSON file into a folder
 * the caller names. The two steps are separate: choosing creates nothing, and a caller must handle
 * an empty choice before writing.
 */
#include "DrumveilAssetIO/RealismQA/RealismQAReportFiles.hpp"

#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Folders.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <cerrno>
#include <string>
#include <system_error>

std::optional<std::filesystem::path> realismQAFolder() {
    // The shared temporary folder as home (no HOME, no password entry) is no one's own: a fixed name
    // there could be anyone's.
    std::error_code error;
    const auto canonical = [&](const std::filesystem::path& p) { return std::filesystem::weakly_canonical(p, error); };
    const std::filesystem::path home = canonical(plat::homeFolder());
    // Compares resolved paths, so a home reached through a symbolic link to the temporary folder
    // is still recognised as shared.
    const bool homeIsShared = home == canonical("/tmp") || home == canonical(std::filesystem::temp_directory_path(error));
    if (!homeIsShared) return plat::documentsFolder() / "DrumveilRealismQA";
    if (const auto own = plat::userTemporaryFolder()) return *own / "DrumveilRealismQA";
    return std::nullopt;
}

std::filesystem::path writeRealismQAReport(const plat::json& report, std::string_view fileName,
                                           const std::filesystem::path& folder) {
    // Checked before joining, because an absolute name joined with `/` would replace the folder
    // altogether.
    if (!plat::isPlainFileName(fileName)) {
        throw plat::DomainError("plat.file", EINVAL, "not a plain file name: " + plat::shownText(fileName));
    }
    // Serialised first, so a report that cannot be dumped throws before any file is touched.
    const std::string text = plat::dumpChecked(report, 2) + "\n";
    const auto path = folder / std::string(fileName);
    plat::writeFileAtomically(path, text);
    return path;
}
