#pragma once
// Runs a program as a user would, without a shell: arguments as given, SIGXFSZ at its default (as a
// shell starts a command), standard input from /dev/null, standard output and error captured together
// (or standard output sent where a failing write is wanted), and the exit status.

#include "Platform/Core/Files/FileSizeSignal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace vellamtest {

struct ProgramRun {
    int exitStatus = -1;  // -1 when it could not start or did not exit normally
    std::string output;   // standard output and error, interleaved
};

enum class StandardOutput {
    captured,  // with standard error, into ProgramRun::output
    full,      // /dev/full: every write fails with ENOSPC
    closed,    // not open at all
};

// `program` is looked up on PATH when it holds no slash. `extraEnvironment` entries ("NAME=value")
// come before the test's own environment, so they win.
inline ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {},
                             StandardOutput standardOutput = StandardOutput::captured) {
    ProgramRun run;
    if (argv.empty()) return run;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return run;
    std::vector<std::string> args = argv;
    std::vector<char*> rawArgs;
    for (auto& a : args) rawArgs.push_back(a.data());
    rawArgs.push_back(nullptr);
    std::vector<std::string> env = extraEnvironment;
    std::vector<char*> rawEnv;
    for (auto& e : env) rawEnv.push_back(e.data());
    for (char** e = environ; *e != nullptr; ++e) rawEnv.push_back(*e);
    rawEnv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (standardOutput == StandardOutput::captured) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    } else if (standardOutput == StandardOutput::full) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    // SIGXFSZ at its default, as a user's shell starts a command, whatever this process does with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    plat::startWithFileSizeSignalDefault(attributes);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, rawArgs[0], &actions, &attributes, rawArgs.data(), rawEnv.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return run;
    }
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t n = ::read(fds[0], chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.output.append(chunk.data(), static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return run;
    }
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    return run;
}

}  // namespace vellamtest
