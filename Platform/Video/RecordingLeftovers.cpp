#include "Platform/Video/RecordingLeftovers.hpp"

#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Files/FileLock.hpp"
#include "Platform/Core/Files/FileSteps.hpp"
#include "Platform/Core/Files/UniqueFd.hpp"
#include "Platform/Video/VideoProbe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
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

// A leftover whose writer may be gone but that changed too lately to tell: its lock free (a writer that has
// made it and not yet locked it, or one gone), and when a look may take it.
std::optional<std::chrono::system_clock::time_point> tooRecent(int folderFd, const std::string& name) {
    struct stat named {};
    if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    const auto lastWritten = lastWrittenOf(named);
    if (std::chrono::system_clock::now() - lastWritten >= filesteps::kAbandonedAfter) return std::nullopt;
    const UniqueFd fd(::openat(folderFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A running game holds its recording's lock the whole time it writes: that one is not a leftover. The
    // lock is only asked after, never taken: its writer may be about to take it.
    if (!fd || isLockHeldElsewhere(fd.get()) != std::optional<bool>(false)) return std::nullopt;
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(lastWritten + filesteps::kAbandonedAfter);
}

// One leftover of the folder open as `folderFd`, if its writer is gone: cut where the cut is sure, or
// before damage that keeps it from opening, and named, named whole, or removed when it holds no media
// data at all. `visible` is a kept movie's own name, else the recorder's is asked of `nameFor`. The lock
// taken on it keeps another game's look at the same folder away until it is settled.
void settle(int folderFd, const std::filesystem::path& folder, const std::string& name, const std::optional<std::string>& visible,
            const RecordingNamer& nameFor, std::vector<RecordingLeftover>& settled) {
    using Became = RecordingLeftover::Became;
    const bool recording = !visible;
    // Opened for writing, as the cut needs; not when a running game writes it, or that cannot be told.
    struct stat opened {};
    const UniqueFd fd = filesteps::openAbandoned(folderFd, name, opened);
    if (!fd) {
        if (const auto at = tooRecent(folderFd, name)) settled.push_back({name, Became::tooRecent, {}, {}, *at, recording});
        return;
    }
    const auto lastWritten = lastWrittenOf(opened);

    bool readFailed = false;
    const FragmentWalk walked = walkFragments(fd.get(), readFailed);
    if (readFailed) return;
    if (!walked.holdsMedia) {
        if (::unlinkat(folderFd, name.c_str(), 0) == 0) settled.push_back({name, Became::removed, {}, {}, {}, recording});
        return;
    }
    // Cut only where the boxes read as written say whole fragments end; anything else is kept as it is, as
    // a player may still play it, but where its damage keeps it from opening at all while the whole
    // fragments before the damage, read as written, open: those are all of it that plays.
    const bool sure = walked.readsAsWritten && walked.wholeBytes > 0;
    const bool beforeDamage = !sure && walked.wholeBytes > 0 && walked.wholeBytes <= walked.asWrittenBytes &&
                              movieOpens(fd.get(), opened.st_size) == std::optional<bool>(false) &&
                              movieOpens(fd.get(), walked.wholeBytes) == std::optional<bool>(true);
    const std::string named = visible ? *visible : nameFor(lastWritten);
    if (!isPlainFileName(named) || named.starts_with('.')) return;
    const auto stuck = [&](int err) { settled.push_back({name, Became::stuck, {}, std::generic_category().message(err), {}, recording}); };
    // Nothing changes the file before its move: one that cannot be moved stays as it was, its bytes and
    // its time (which names it at a later look) untouched.
    if (filesteps::sync(fd.get()) != 0) return stuck(errno);
    if (!filesteps::stillNamed(folderFd, name.c_str(), fd.get())) return;
    std::filesystem::path placed;
    try {
        placed = filesteps::moveToFreeName(folderFd, name.c_str(), folder / named);
        ::fsync(folderFd);
    } catch (const DomainError& failed) {
        // A read-only folder, no free name: left for a later look, and said.
        return stuck(failed.code() > 0 ? int(failed.code()) : EIO);
    }
    // Cut once it has its name; a cut that fails leaves it whole there, a partial fragment at its end.
    bool cut = sure || beforeDamage;
    if (cut && walked.wholeBytes < opened.st_size) cut = filesteps::truncate(fd.get(), walked.wholeBytes) == 0 && filesteps::sync(fd.get()) == 0;
    settled.push_back({name, !cut ? Became::savedMaybeDamaged : sure ? Became::saved : Became::savedBeforeDamage, placed, {}, {}, recording});
}

// `name` is `stem` followed by a writer's infix, ".keep-" or ".tmp-", and six letters or digits.
std::optional<std::string_view> stemOfWritersFile(std::string_view name) {
    for (const std::string_view infix : {filesteps::kKeptInfix, filesteps::kTemporaryInfix}) {
        if (name.size() < infix.size() + filesteps::kTemporaryRandomLength) continue;
        const std::string_view stem = name.substr(0, name.size() - infix.size() - filesteps::kTemporaryRandomLength);
        if (filesteps::isTemporaryName(name, std::string(stem) + std::string(infix))) return stem;
    }
    return std::nullopt;
}

}  // namespace

std::string hiddenRecordingName(const Uuid& id) { return std::string(kHiddenPrefix) + id.text() + std::string(kExtension); }

bool isRecordingLeftoverName(std::string_view name) {
    const size_t finished = kHiddenPrefix.size() + kUuidTextLength + kExtension.size();
    const auto hidden = [&](std::string_view bare) {
        return bare.size() == finished && bare.starts_with(kHiddenPrefix) && isUuidText(bare.substr(kHiddenPrefix.size(), kUuidTextLength)) &&
               bare.ends_with(kExtension);
    };
    if (hidden(name)) return true;
    const auto stem = stemOfWritersFile(name);
    return stem && hidden(*stem);
}

std::optional<std::string> keptMovieName(std::string_view name) {
    const auto stem = stemOfWritersFile(name);
    if (!stem || stem->size() <= kExtension.size() || !stem->ends_with(kExtension) || stem->starts_with('.') || !isPlainFileName(*stem)) {
        return std::nullopt;
    }
    return std::string(*stem);
}

std::vector<RecordingLeftover> keepRecordingLeftovers(const std::filesystem::path& folder, const RecordingNamer& nameFor) {
    std::vector<RecordingLeftover> settled;
    const UniqueFd folderFd = filesteps::openFolder(folder);
    if (!folderFd || !nameFor) return settled;
    bool listed = false;
    for (const auto& name : filesteps::namesIn(folderFd.get(), listed)) {
        if (isRecordingLeftoverName(name)) {
            settle(folderFd.get(), folder, name, std::nullopt, nameFor, settled);
        } else if (const auto visible = keptMovieName(name)) {
            settle(folderFd.get(), folder, name, visible, nameFor, settled);
        }
    }
    return settled;
}

}  // namespace plat
