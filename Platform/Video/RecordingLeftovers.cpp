#include "Platform/Video/RecordingLeftovers.hpp"

#include "Platform/Core/Publishing/AtomicFile.hpp"
#include "Platform/Core/Publishing/FileSteps.hpp"
#include "Platform/Core/Publishing/UniqueFd.hpp"
#include "Platform/Video/VideoProbe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

namespace plat {
namespace {

constexpr std::string_view kHiddenPrefix = ".recording-";
constexpr std::string_view kExtension = ".mp4";
constexpr size_t kUuidTextLength = 36;

bool isUuidText(std::string_view text) {
    if (text.size() != kUuidTextLength) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::chrono::system_clock::time_point lastWrittenOf(const struct stat& file) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(file.st_mtim.tv_sec) + std::chrono::nanoseconds(file.st_mtim.tv_nsec)));
}

// One leftover of the folder open as `folderFd`, if its writer is gone: cut and named, or removed. The
// lock taken on it keeps another game's look at the same folder away until it is settled.
void settle(int folderFd, const std::filesystem::path& folder, const std::string& name, const RecordingNamer& nameFor,
            std::vector<RecordingLeftover>& settled) {
    // Opened for writing, as the cut needs; not when a running game writes it, or that cannot be told.
    struct stat opened {};
    const UniqueFd fd = filesteps::openAbandoned(folderFd, name, opened);
    if (!fd) return;
    const auto lastWritten = lastWrittenOf(opened);

    bool readFailed = false;
    const int64_t whole = wholeFragmentBytes(fd.get(), readFailed);
    if (readFailed) return;
    if (whole == 0) {
        if (::unlinkat(folderFd, name.c_str(), 0) == 0) settled.push_back({name, {}});
        return;
    }
    const std::string visible = nameFor(lastWritten);
    if (!isPlainFileName(visible) || visible.starts_with('.')) return;
    if (whole < opened.st_size && ::ftruncate(fd.get(), whole) != 0) return;
    if (::fsync(fd.get()) != 0) return;
    if (!filesteps::stillNamed(folderFd, name.c_str(), fd.get())) return;
    try {
        const auto placed = filesteps::moveToFreeName(folderFd, name.c_str(), folder / visible);
        ::fsync(folderFd);
        settled.push_back({name, placed});
    } catch (const std::exception&) {
        // Cannot be moved (a read-only folder, no free name): left for a later look, cut as it plays.
    }
}

}  // namespace

std::string hiddenRecordingName(const Uuid& id) { return std::string(kHiddenPrefix) + id.text() + std::string(kExtension); }

bool isRecordingLeftoverName(std::string_view name) {
    const size_t finished = kHiddenPrefix.size() + kUuidTextLength + kExtension.size();
    if (name.size() < finished || !name.starts_with(kHiddenPrefix) || !isUuidText(name.substr(kHiddenPrefix.size(), kUuidTextLength)) ||
        name.substr(kHiddenPrefix.size() + kUuidTextLength, kExtension.size()) != kExtension) {
        return false;
    }
    if (name.size() == finished) return true;
    const std::string prefix = std::string(name.substr(0, finished)) + std::string(filesteps::kTemporaryInfix);
    return filesteps::isTemporaryName(name, prefix);
}

std::vector<RecordingLeftover> keepRecordingLeftovers(const std::filesystem::path& folder, const RecordingNamer& nameFor) {
    std::vector<RecordingLeftover> settled;
    const UniqueFd folderFd = filesteps::openFolder(folder);
    if (!folderFd || !nameFor) return settled;
    bool listed = false;
    for (const auto& name : filesteps::namesIn(folderFd.get(), listed)) {
        if (isRecordingLeftoverName(name)) settle(folderFd.get(), folder, name, nameFor, settled);
    }
    return settled;
}

}  // namespace plat
