#pragma once
// Child processes for the two-process tests: each is started with the group-session variables of the
// test's own environment replaced by the test's, its standard output read until it exits, and killed
// past a time limit so that a broken network fails the test instead of hanging it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string output;
    int status = -1;

    bool exitedCleanly() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

inline Child spawnChild(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    Child child;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("VELLAMOOR_GROUP_", 0) != 0) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    child.out = pipeFds[0];
    return child;
}

// Collects the children's output until they exit, killing them past the limit.
inline void awaitChildren(std::vector<Child*> children, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    size_t running = children.size();
    while (running > 0) {
        for (auto* c : children) {
            if (c->out < 0) continue;
            pollfd p{c->out, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char buffer[512];
                const ssize_t n = ::read(c->out, buffer, sizeof(buffer));
                if (n > 0) {
                    c->output.append(buffer, size_t(n));
                    continue;
                }
                ::close(c->out);
                c->out = -1;
                ::waitpid(c->pid, &c->status, 0);
                --running;
            }
        }
        if (std::chrono::steady_clock::now() > end) {
            for (auto* c : children) {
                if (c->out >= 0) {
                    ::kill(c->pid, SIGKILL);
                    ::waitpid(c->pid, &c->status, 0);
                    ::close(c->out);
                    c->out = -1;
                }
            }
            return;
        }
    }
}

// Reads the child's output until it has said `said` (or its output ends, or the limit passes), then kills
// it with SIGKILL wherever it is, as a crash or the OOM killer would; whether it said it.
inline bool killOnceSaid(Child& child, const std::string& said, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (child.output.find(said) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{child.out, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(child.out, buffer, sizeof buffer);
        if (n <= 0) break;
        child.output.append(buffer, size_t(n));
    }
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, &child.status, 0);
    ::close(child.out);
    child.out = -1;
    return child.output.find(said) != std::string::npos;
}

}  // namespace testsupport
