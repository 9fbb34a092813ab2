#pragma once
// Showing a saved file in the desktop's file manager.
// - First the freedesktop FileManager1 interface on the session bus (ShowItems: the file's folder opens
//   with the file selected); where no file manager answers there, `xdg-open` on the file's folder.
// - xdg-open is started with posix_spawnp and an argument vector, never through a shell, so no character
//   of the path is interpreted; its output goes to /dev/null and it is reaped by a thread of its own.
// - Blocks for the D-Bus call (at most a couple of seconds): call it off the main thread. Prints nothing.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace plat {

struct FileManagerReveal {
    enum class Outcome { fileManager, xdgOpen, failed };

    // file:// URI of an absolute path, every byte but the unreserved ones and "/" percent-encoded.
    static std::string fileUri(const std::filesystem::path& file);
    // The fallback's argument vector: xdg-open and the file's folder, as one argument each.
    static std::vector<std::string> fallbackArguments(const std::filesystem::path& file);

    static Outcome reveal(const std::filesystem::path& file);
    // The same with the two ways given (tests): `showItems` gets the URI, `spawn` the argument vector;
    // each answers whether it worked.
    static Outcome reveal(const std::filesystem::path& file, const std::function<bool(const std::string&)>& showItems,
                          const std::function<bool(const std::vector<std::string>&)>& spawn);

    // ShowItems over the session bus; false when there is no bus or no file manager answers.
    static bool showItemsOverDBus(const std::string& uri);
    // Starts `arguments` (found on PATH) without a shell and without waiting; false when it cannot start.
    static bool spawnDetached(const std::vector<std::string>& arguments);
};

}  // namespace plat
