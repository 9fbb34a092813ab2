// Two instances of the co-op peer program meet in a room over loopback, exchange state and voice for a
// few seconds, and one leaves while the other sees it go.
#include "Platform/GroupSession/Tests/GroupTestSupport.hpp"
#include "Tests/Support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::string peer;
    int avatar = 0;
    size_t voice = 0;
    int left = 0;
};

std::optional<Outcome> parseOutcome(const std::string& output) {
    const auto at = output.find("COOP ");
    if (at == std::string::npos) return std::nullopt;
    char peer[64] = {};
    Outcome o;
    if (std::sscanf(output.c_str() + at, "COOP peer=%63s avatar=%d voice=%zu left=%d", peer, &o.avatar, &o.voice,
                    &o.left) != 4) {
        return std::nullopt;
    }
    o.peer = peer;
    return o;
}

TEST(CoopTwoProcess, TwoPlayersMeetExchangeStateAndVoiceAndLeaveCleanly) {
#ifndef VELLAM_COOP_PEER
    GTEST_SKIP() << "the peer program is not part of this build";
#else
    const std::vector<std::string> env = {
        "VELLAMOOR_GROUP_KEY=" + grouptest::randomKey(),
        "VELLAMOOR_GROUP_PORT=" + std::to_string(grouptest::randomPort()),
        "VELLAMOOR_GROUP_INTERFACE=127.0.0.1",
    };
    const std::string peer = VELLAM_COOP_PEER;
    auto first = testsupport::spawnChild(
        {peer, "--name", "Ranger", "--room", "nyc-6ave", "--x", "5", "--seconds", "3", "--leave", "first"}, env);
    auto second = testsupport::spawnChild(
        {peer, "--name", "Scout", "--room", "NYC-6AVE", "--x", "-5", "--seconds", "3", "--leave", "second"}, env);
    ASSERT_GT(first.pid, 0);
    ASSERT_GT(second.pid, 0);
    testsupport::awaitChildren({&first, &second}, std::chrono::seconds(90));

    ASSERT_TRUE(first.exitedCleanly()) << "first: " << first.output;
    ASSERT_TRUE(second.exitedCleanly()) << "second: " << second.output;
    const auto f = parseOutcome(first.output);
    const auto s = parseOutcome(second.output);
    ASSERT_TRUE(f) << first.output;
    ASSERT_TRUE(s) << second.output;
    EXPECT_EQ(f->peer, "Scout");
    EXPECT_EQ(s->peer, "Ranger");
    EXPECT_EQ(f->avatar, 1) << "the other player's avatar stands where it said";
    EXPECT_EQ(s->avatar, 1);
    EXPECT_GT(f->voice, 0u) << "the other player's voice arrived";
    EXPECT_GT(s->voice, 0u);
    EXPECT_EQ(s->left, 1) << "the player who stayed saw the other leave";
#endif
}

}  // namespace
