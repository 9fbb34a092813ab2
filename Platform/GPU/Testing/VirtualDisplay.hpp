#pragma once
// For test programs only: a private X server for a test (Xvfb, which picks a free display number itself
// and writes it to a pipe), so windows never land on a developer's desktop and input reaches only them.
// DISPLAY points at it while the object lives and is restored afterwards.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace plat::gpu::testing {

class VirtualDisplay {
public:
    enum class Use { always, onlyWithoutDisplay };

    // With `onlyWithoutDisplay` an existing DISPLAY is used as it is and no server is started.
    explicit VirtualDisplay(Use use = Use::onlyWithoutDisplay, int screenWidth = 1024, int screenHeight = 768) {
        const char* previous = std::getenv("DISPLAY");
        if (previous) previousDisplay_ = previous;
        if (use == Use::onlyWithoutDisplay && previous && *previous) {
            name_ = previous;
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) return;
        // The server gets the pipe's end as descriptor 3 and no other of this process's descriptors.
        constexpr int kDisplayFd = 3;
        const std::string fd = std::to_string(kDisplayFd);
        const std::string screen = std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24";
        // -noreset: an X server resets as its last client leaves, and a window opened during the reset
        // (the next case of a program that opens one after another) finds no server.
        std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The server writes nothing the test needs, and must hold none of the test's output open (nor any
        // other descriptor): where the test process ends without its destructors (a sanitizer's report, a
        // crash), a runner reading that output would wait for the server instead of saying the failure.
        if (fds[0] != kDisplayFd) posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_adddup2(&actions, fds[1], kDisplayFd);
        posix_spawn_file_actions_addclosefrom_np(&actions, kDisplayFd + 1);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            pid_ = 0;
            close(fds[0]);
            return;
        }
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return;
        name_ = ":" + number;
        setenv("DISPLAY", name_.c_str(), 1);
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            if (previousDisplay_) {
                setenv("DISPLAY", previousDisplay_->c_str(), 1);
            } else {
                unsetenv("DISPLAY");
            }
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool ready() const { return !name_.empty(); }
    const std::string& name() const { return name_; }
    // The server's process, 0 where none was started.
    pid_t serverProcess() const { return pid_; }

private:
    pid_t pid_ = 0;
    std::string name_;
    std::optional<std::string> previousDisplay_;
};

}  // namespace plat::gpu::testing
