#pragma once
// The user's folders and identity as the XDG base-directory rules give them. Relative values of the
// XDG variables are ignored, as the rules require.

#include <filesystem>
#include <string>

namespace plat {

// $HOME when absolute, else the password database's home folder.
std::filesystem::path homeFolder();
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::filesystem::path dataHomeFolder();
// The login name of the effective user; empty when it cannot be found.
std::string currentUserName();

}  // namespace plat
