// Instances of the co-op peer program meet in a room over loopback, exchange state and voice for a few
// seconds, and leave while the last one sees them go: two players, and a room of three.
#include "Platform/GroupSession/Tests/GroupTestSupport.hpp"
#include "Tests/Support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::string peers;  // comma-separated, in the order they came
    int avatars = 0;
    size_t voice = 0;
    int left = 0;
    std::string xs;
};

std::optional<Outcome> parseOutcome(const std::string& output) {
    const auto at = output.find("COOP ");
    if (at == std::string::npos) return std::nullopt;
    char peers[128] = {};
    char xs[64] = {};
    Outcome o;
    if (std::sscanf(output.c_str() + at, "COOP peer=%127s avatar=%d voice=%zu left=%d x=%63s", peers, &o.avatars,
                    &o.voice, &o.left, xs) != 5) {
        return std::nullopt;
    }
    o.peers = peers;
    o.xs = xs;
    return o;
}

std::vector<std::string> groupEnvironment() {
    return {
        "VELLAMOOR_GROUP_KEY=" + grouptest::randomKey(),
        "VELLAMOOR_GROUP_PORT=" + std::to_string(grouptest::randomPort()),
        "VELLAMOOR_GROUP_INTERFACE=127.0.0.1",
    };
}

std::set<std::string> nameSet(const std::string& commaSeparated) {
    std::set<std::string> out;
    std::stringstream in(commaSeparated);
    for (std::string name; std::getline(in, name, ',');) out.insert(name);
    return out;
}

TEST(CoopTwoProcess, TwoPlayersMeetExchangeStateAndVoiceAndLeaveCleanly) {
#ifndef VELLAM_COOP_PEER
    GTEST_SKIP() << "the peer program is not part of this build";
#else
    const std::vector<std::string> env = groupEnvironment();
    const std::string peer = VELLAM_COOP_PEER;
    // The one who leaves first has the shorter window, so it is gone while the other still plays: the voice
    // that came from it counts though its queue went with it.
    auto first = testsupport::spawnChild(
        {peer, "--name", "Ranger", "--room", "nyc-6ave", "--x", "5", "--seconds", "2", "--leave", "first"}, env);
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
    EXPECT_EQ(f->peers, "Scout");
    EXPECT_EQ(s->peers, "Ranger");
    EXPECT_EQ(f->avatars, 1);
    EXPECT_EQ(s->avatars, 1);
    EXPECT_EQ(f->xs, "-5") << "the other player's avatar stands where it said";
    EXPECT_EQ(s->xs, "5");
    EXPECT_GT(f->voice, 0u) << "the other player's voice arrived";
    EXPECT_GT(s->voice, 0u);
    EXPECT_EQ(s->left, 1) << "the player who stayed saw the other leave";
#endif
}

// More than one other player may come, up to the room's size: each player meets every other one, hears
// them and sees their avatars; one that asked for only one other player starts when the first comes.
TEST(CoopTwoProcess, ThreePlayersInOneRoomEachMeetBothOthers) {
#ifndef VELLAM_COOP_PEER
    GTEST_SKIP() << "the peer program is not part of this build";
#else
    const std::vector<std::string> env = groupEnvironment();
    const std::string peer = VELLAM_COOP_PEER;
    struct Player {
        const char* name;
        const char* x;
        const char* leave;
        const char* peers;
    };
    const Player players[] = {
        {"Ranger", "5", "first", "2"},
        {"Scout", "-5", "first", "2"},
        {"Medic", "9", "second", "1"},
    };
    std::vector<testsupport::Child> children;
    // The one who waits for a single other player starts its window when the first comes; the window is
    // long enough for the third, a sanitized process, to start and join on a busy machine.
    for (const auto& p : players) {
        children.push_back(testsupport::spawnChild({peer, "--name", p.name, "--room", "NYC-6AVE", "--x", p.x,
                                                    "--seconds", "8", "--leave", p.leave, "--peers", p.peers},
                                                   env));
        ASSERT_GT(children.back().pid, 0);
    }
    testsupport::awaitChildren({&children[0], &children[1], &children[2]}, std::chrono::seconds(120));

    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(players[i].name);
        ASSERT_TRUE(children[i].exitedCleanly()) << children[i].output;
        const auto o = parseOutcome(children[i].output);
        ASSERT_TRUE(o) << children[i].output;
        std::set<std::string> others;
        std::set<std::string> othersX;
        for (const auto& p : players) {
            if (&p == &players[i]) continue;
            others.insert(p.name);
            othersX.insert(p.x);
        }
        EXPECT_EQ(nameSet(o->peers), others);
        EXPECT_EQ(o->avatars, 2);
        EXPECT_EQ(nameSet(o->xs), othersX) << "each avatar stands where its player said";
        EXPECT_GT(o->voice, 0u);
    }
    EXPECT_EQ(parseOutcome(children[2].output)->left, 1) << "the player who stayed saw both others leave";
#endif
}

}  // namespace
