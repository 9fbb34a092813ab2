#include "Platform/Core/Folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace plat {
namespace {

std::filesystem::path absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path();
}

// Reentrant password-database lookup of the effective user.
bool lookupUser(std::string& name, std::string& home) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) return false;
    name = entry.pw_name != nullptr ? entry.pw_name : "";
    home = entry.pw_dir != nullptr ? entry.pw_dir : "";
    return true;
}

}  // namespace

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
        if (dir == dir.root_path()) break;
    }
    return std::nullopt;
}

}  // namespace plat
