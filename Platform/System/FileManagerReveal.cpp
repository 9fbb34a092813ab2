/*
 * Shows a file in the desktop's file manager, over D-Bus if possible and through xdg-open
 * otherwise. The public reveal passes the two real ways to the overload that holds the order of
 * attempts, so that order can be exercised with substitutes. The D-Bus way gets the file as a URI,
 * the fallback gets its folder as a plain path. Neither way keeps state between calls.
 */
#include "Platform/System/FileManagerReveal.hpp"

#include "Platform/Core/Files/FileSizeSignal.hpp"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

// POSIX leaves this declaration to the program; posix_spawnp below needs it to hand our
// environment to the child.
extern char** environ;

namespace plat {

namespace {

constexpr int kDBusTimeoutMs = 2000;

// Spelled out as ASCII ranges because isalnum depends on the locale and could let other bytes
// through. The slash stays so that the path keeps its separators.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string FileManagerReveal::fileUri(const std::filesystem::path& file) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : file.string()) {
        if (unreserved(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

// A bare file name such as "save.png" has an empty parent path, so the current folder is named
// instead of passing an empty argument.
std::vector<std::string> FileManagerReveal::fallbackArguments(const std::filesystem::path& file) {
    return {"xdg-open", file.parent_path().empty() ? std::string(".") : file.parent_path().string()};
}

FileManagerReveal::Outcome FileManagerReveal::reveal(const std::filesystem::path& file) {
    return reveal(file, &showItemsOverDBus, &spawnDetached);
}

// The second way runs only when the first is empty or answers false, so at most one of them
// succeeds. An empty function counts as a failed way.
FileManagerReveal::Outcome FileManagerReveal::reveal(const std::filesystem::path& file,
                                                     const std::function<bool(const std::string&)>& showItems,
                                                     const std::function<bool(const std::vector<std::string>&)>& spawn) {
    if (showItems && showItems(fileUri(file))) return Outcome::fileManager;
    if (spawn && spawn(fallbackArguments(file))) return Outcome::xdgOpen;
    return Outcome::failed;
}

bool FileManagerReveal::showItemsOverDBus(const std::string& uri) {
    DBusError error;
    dbus_error_init(&error);
    // A private connection: closed here, so nothing of ours stays on a bus SDL may share.
    DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (connection == nullptr) {
        dbus_error_free(&error);
        return false;
    }
    // libdbus ends the process when a bus connection from dbus_bus_get drops, unless this is
    // turned off.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    bool shown = false;
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
    if (call != nullptr) {
        const char* item = uri.c_str();
        const char* startupId = "";
        DBusMessageIter args, items;
        dbus_message_iter_init_append(call, &args);
        // ShowItems takes an array of URIs and then a startup id. The append calls want the
        // address of the value, here the address of the char pointer.
        const bool built = dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &items) &&
                           dbus_message_iter_append_basic(&items, DBUS_TYPE_STRING, &item) &&
                           dbus_message_iter_close_container(&args, &items) &&
                           dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &startupId);
        if (built) {
            // An error reply also comes back as null with the error filled in, so a non-null reply
            // means the call was accepted.
            DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, kDBusTimeoutMs, &error);
            if (reply != nullptr) {
                shown = true;
                dbus_message_unref(reply);
            }
            dbus_error_free(&error);
        }
        dbus_message_unref(call);
    }
    // A private connection has to be closed before its last reference goes.
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return shown;
}

bool FileManagerReveal::spawnDetached(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return false;
    std::vector<char*> argv;
    // These pointers reach into the caller's strings, which must stay unchanged until posix_spawnp
    // returns.
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    // The running game prints nothing, and neither do the programs it starts.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The file manager meets the user's file size limit as their shell would start it, not as we do.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    startWithFileSizeSignalDefault(attributes);
    pid_t child = -1;
    // Returns the error number itself instead of setting errno.
    const int result = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) return false;
    // The pid is captured by copy because this function returns while the thread still waits. An
    // interrupted wait is repeated, or the child would stay a zombie.
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    // True means that the program started, not that it opened anything.
    return true;
}

}  // namespace plat
