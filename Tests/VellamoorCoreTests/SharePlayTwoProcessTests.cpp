// Two instances of the peer program play one seeded match over loopback, each with its own frame
// times, and must finish with the same match, having shown the same odds; when the guest goes, the host
// no longer shows a live shared match.
#include "Platform/GroupSession/Tests/GroupTestSupport.hpp"
#include "Tests/Support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace shareplaytwoprocesstests {
namespace {

using testsupport::Child;
using testsupport::awaitChildren;

struct Outcome {
    uint64_t digest = 0;
    int winner = -1;
    int throws = 0;
    int replayed = 0;
    uint64_t odds = 0;
    std::optional<int> activeAfter;  // whether the match still showed as live once the peer had gone
};

std::optional<Outcome> parseOutcome(const std::string& output) {
    const auto at = output.find("OUTCOME ");
    if (at == std::string::npos) return std::nullopt;
    Outcome o;
    if (std::sscanf(output.c_str() + at, "OUTCOME digest=%" SCNx64 " winner=%d throws=%d replayed=%d odds=%" SCNx64,
                    &o.digest, &o.winner, &o.throws, &o.replayed, &o.odds) != 5) {
        return std::nullopt;
    }
    int active = -1;
    if (const auto after = output.find("AFTER "); after != std::string::npos &&
        std::sscanf(output.c_str() + after, "AFTER active=%d", &active) == 1) {
        o.activeAfter = active;
    }
    return o;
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
    Child host = testsupport::spawnChild({peer, "--role", "host", "--seed", "777", "--frames", "0.0166667", "--deadline", "100", "--stay", "15"}, env);
    Child guest = testsupport::spawnChild(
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
    // Each device started from its own seed; the odds come from the shared one and agree all along.
    EXPECT_EQ(h->odds, g->odds) << "the two devices showed different odds";
    EXPECT_EQ(h->activeAfter, 0) << "the host still showed a live shared match after the guest had gone";
#endif
}

}  // namespace
}  // namespace shareplaytwoprocesstests
