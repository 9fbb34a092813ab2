// Two instances of the peer program play one seeded match over loopback, each with its own frame
// times, and must finish with the same match.
#include "Platform/GroupSession/Tests/GroupTestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string output;
    int status = -1;
};

Child spawnPeer(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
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

// Collects both children's output until they exit, killing them past the limit.
struct Outcome {
    uint64_t digest = 0;
    int winner = -1;
    int throws = 0;
    int replayed = 0;
};

std::optional<Outcome> parseOutcome(const std::string& output) {
    const auto at = output.find("OUTCOME ");
    if (at == std::string::npos) return std::nullopt;
    Outcome o;
    if (std::sscanf(output.c_str() + at, "OUTCOME digest=%" SCNx64 " winner=%d throws=%d replayed=%d", &o.digest,
                    &o.winner, &o.throws, &o.replayed) != 4) {
        return std::nullopt;
    }
    return o;
}

void awaitChildren(std::vector<Child*> children, std::chrono::seconds limit) {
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

TEST(SharePlayTwoProcess, AWholeSeededMatchEndsIdenticallyOnBothDevices) {
#ifndef VELLAM_SHAREPLAY_PEER
    GTEST_SKIP() << "the peer program is not part of this build";
#else
    const std::vector<std::string> env = {
        "VELLAMOOR_GROUP_KEY=" + grouptest::randomKey(),
        "VELLAMOOR_GROUP_PORT=" + std::to_string(grouptest::randomPort()),
        "VELLAMOOR_GROUP_INTERFACE=127.0.0.1",
    };
    const std::string peer = VELLAM_SHAREPLAY_PEER;
    Child host = spawnPeer({peer, "--role", "host", "--seed", "777", "--frames", "0.0166667", "--deadline", "100"}, env);
    Child guest = spawnPeer(
        {peer, "--role", "guest", "--seed", "0", "--frames", "0.0069444,0.0103093,0.0333333,0.004,0.0125", "--deadline", "100"},
        env);
    ASSERT_GT(host.pid, 0);
    ASSERT_GT(guest.pid, 0);
    awaitChildren({&host, &guest}, std::chrono::seconds(120));

    ASSERT_TRUE(WIFEXITED(host.status) && WEXITSTATUS(host.status) == 0) << "host: " << host.output;
    ASSERT_TRUE(WIFEXITED(guest.status) && WEXITSTATUS(guest.status) == 0) << "guest: " << guest.output;
    const auto h = parseOutcome(host.output);
    const auto g = parseOutcome(guest.output);
    ASSERT_TRUE(h) << host.output;
    ASSERT_TRUE(g) << guest.output;
    EXPECT_EQ(h->digest, g->digest) << "the two devices finished different matches";
    EXPECT_EQ(h->winner, g->winner);
    // Every throw of one device was replayed by the other, and both seats threw.
    EXPECT_EQ(h->throws, g->replayed);
    EXPECT_EQ(g->throws, h->replayed);
    EXPECT_GT(h->throws, 0);
    EXPECT_GT(g->throws, 0);
#endif
}

}  // namespace
