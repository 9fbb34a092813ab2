/*
 * Finds per-user folders, the user's name and files that sit beside the running program, on Linux.
 * The environment is asked first for the home, data, cache and temporary folders, with the
 * password database or a fixed path behind it; the videos and documents folders come from the
 * xdg-user-dir program instead. Nothing is cached, so a later call sees a changed environment.
 * Apart from the temporary folder on disk, which is created when missing, the folders are only
 * named and may not exist.
 */
#include "Platform/Core/Folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace plat {
namespace {

// Unset, empty and relative values all come back as the empty path, so callers need only test
// empty() before going on to their next source.
std::filesystem::path absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path();
}

// Reentrant password-database lookup of the effective user.
bool lookupUser(std::string& name, std::string& home) {
    // sysconf gives -1 when the system names no limit; 16384 bytes are used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `result` null, so
    // both are tested.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) return false;
    // The entry's strings point into `buffer`, so they are copied out before it goes.
    name = entry.pw_name != nullptr ? entry.pw_name : "";
    home = entry.pw_dir != nullptr ? entry.pw_dir : "";
    return true;
}

// The first line a program prints, run without a shell with stdin and stderr on /dev/null; nothing when
// it cannot be started or fails. Output beyond `maxBytes` is ignored.
std::optional<std::string> firstOutputLine(const char* program, const char* argument, size_t maxBytes = 4096) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 puts on its stdout
    // does not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    std::string output;
    std::array<char, 512> chunk{};
    // End of file comes only once every write end is closed, which is why the parent closed its
    // own before this loop.
    for (;;) {
        const ssize_t n = ::read(fds[0], chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Reading goes on past the limit so that the child never blocks on a full pipe. With 4000
        // bytes held and 512 read, 96 are kept.
        if (output.size() < maxBytes) output.append(chunk.data(), std::min<size_t>(static_cast<size_t>(n), maxBytes - output.size()));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output.substr(0, output.find('\n'));
}

}  // namespace

namespace {

// The XDG user folder named `kind` ("VIDEOS", "DOCUMENTS"), else `fallback` under the home folder.
std::filesystem::path xdgUserFolder(const char* kind, const char* fallback) {
    const auto home = homeFolder();
    // "/home/a/" and "/home/a" are the same folder.
    const auto normal = [](const std::filesystem::path& p) {
        // Normalising keeps a trailing slash as an empty file name, which parent_path() then
        // drops; the root is left as it is.
        auto n = p.lexically_normal();
        return n.has_filename() || n == n.root_path() ? n : n.parent_path();
    };
    // An empty answer makes a relative path, so it ends at the fallback too.
    if (const auto answer = firstOutputLine("xdg-user-dir", kind)) {
        const std::filesystem::path folder(*answer);
        // xdg-user-dir answers the home folder itself when no such folder is set.
        if (folder.is_absolute() && normal(folder) != normal(home)) return folder;
    }
    return home / fallback;
}

}  // namespace

std::filesystem::path videosFolder() { return xdgUserFolder("VIDEOS", "Videos"); }

std::filesystem::path documentsFolder() { return xdgUserFolder("DOCUMENTS", "Documents"); }

std::optional<std::filesystem::path> userTemporaryFolder() {
    if (auto runtime = absoluteEnv("XDG_RUNTIME_DIR"); !runtime.empty()) return runtime;
    return userTemporaryFolderOnDisk();
}

std::optional<std::filesystem::path> userTemporaryFolderOnDisk() {
    std::filesystem::path temporary = absoluteEnv("TMPDIR");
    if (temporary.empty()) temporary = "/tmp";
    const auto folder = temporary / ("vellamoor-" + std::to_string(geteuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // Whoever made the name first: it must be our own folder, closed to others, and not a link.
    struct stat info {};
    // lstat looks at a link itself, not its target. Mode 0700 passes; 0750 leaves 050 under the
    // mask and is refused.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0) {
        return std::nullopt;
    }
    return folder;
}

std::filesystem::path homeFolder() {
    if (auto home = absoluteEnv("HOME"); !home.empty()) return home;
    std::string name, home;
    if (lookupUser(name, home) && !home.empty()) return home;
    return "/tmp";
}

std::filesystem::path dataHomeFolder() {
    if (auto data = absoluteEnv("XDG_DATA_HOME"); !data.empty()) return data;
    return homeFolder() / ".local" / "share";
}

// Unlike dataHomeFolder(), this gives nothing when no home is known, rather than a folder under
// /tmp.
std::optional<std::filesystem::path> userDataHomeFolder() {
    if (auto data = absoluteEnv("XDG_DATA_HOME"); !data.empty()) return data;
    if (auto home = absoluteEnv("HOME"); !home.empty()) return home / ".local" / "share";
    std::string name, home;
    if (lookupUser(name, home) && std::filesystem::path(home).is_absolute()) {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return std::nullopt;
}

std::filesystem::path cacheHomeFolder() {
    if (auto cache = absoluteEnv("XDG_CACHE_HOME"); !cache.empty()) return cache;
    return homeFolder() / ".cache";
}

std::string currentUserName() {
    std::string name, home;
    if (lookupUser(name, home) && !name.empty()) return name;
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "";
}

std::filesystem::path runningProgram() {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program;
}

// With /usr/bin/app, `installed` is tried under /usr first. Then the nearest folder upwards
// holding CMakeCache.txt is taken as the build tree, and its answer is final even if `accept`
// refuses. An empty `program`, as runningProgram() gives on failure, finds nothing.
std::optional<std::filesystem::path> findProgramCompanion(
    const std::filesystem::path& program, const std::filesystem::path& installed, const std::filesystem::path& built,
    const std::function<bool(const std::filesystem::path&)>& accept) {
    const auto binDir = program.parent_path();
    if (binDir.empty()) return std::nullopt;
    if (auto candidate = binDir.parent_path() / installed; accept(candidate)) return candidate;
    for (auto dir = binDir; !dir.empty(); dir = dir.parent_path()) {
        std::error_code error;
        if (std::filesystem::exists(dir / "CMakeCache.txt", error)) {
            if (auto candidate = dir / built; accept(candidate)) return candidate;
            return std::nullopt;
        }
        // The root is its own parent, so without this the loop would not end.
        if (dir == dir.root_path()) break;
    }
    return std::nullopt;
}

}  // namespace plat
