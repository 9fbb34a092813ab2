#include "Platform/Core/Folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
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

}  // namespace plat
