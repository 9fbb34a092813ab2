// Socket options the discovery depends on: a refusal stops discovery, and hosting says why.
#include "GroupTestSupport.hpp"

#include "Platform/Core/DomainError.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The IP-level option this program's setsockopt refuses (-1: none).
std::atomic<int> gRefusedIpOption{-1};

}  // namespace

// Replaces the C library's for this test program; every other option goes to the kernel as before.
extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
    // Option numbers are unique only within a level, so the level is tested too: the same number
    // at SOL_SOCKET still reaches the kernel. The resting value -1 matches no real option.
    if (level == IPPROTO_IP && name == gRefusedIpOption.load()) {
        errno = ENOPROTOOPT;
        return -1;
    }
    // The raw system call is needed because calling setsockopt here would enter this replacement
    // again. syscall() also returns -1 and sets errno, so callers see the usual convention.
    return static_cast<int>(::syscall(SYS_setsockopt, fd, level, name, value, length));
}

namespace {

using namespace grouptest;

class SilentSink final : public plat::GroupTransportSink {
public:
    void sessionOffered(plat::GroupSessionOffer) override {}
    void participantsChanged(plat::GroupSessionId, std::vector<plat::GroupParticipantId>) override {}
    void sessionEnded(plat::GroupSessionId) override {}
    void messageReceived(plat::GroupSessionId, plat::GroupParticipantId, std::vector<uint8_t>) override {}
    void joinRequested(plat::GroupSessionId, plat::GroupParticipantId) override {}
    void transportStopped(std::string) override {}
};

TEST(NetworkGroupTransportOptions, ARefusedMulticastOptionStopsDiscoveryAndHostingSaysWhy) {
    const std::pair<int, const char*> cases[] = {
        {IP_MULTICAST_LOOP, "multicast loop failed"},
        {IP_MULTICAST_TTL, "multicast TTL failed"},
    };
    for (const auto& [option, reason] : cases) {
        // The refusal covers construction and start(), and is lifted before host() is called. An
        // error from host() therefore reports a failure the transport kept, not a refusal met
        // during that call.
        gRefusedIpOption = option;
        plat::NetworkGroupTransport transport(loopbackConfig(randomKey(), randomPort()));
        transport.start(kActivity, std::make_shared<SilentSink>());
        gRefusedIpOption = -1;
        try {
            (void)transport.host("activity");
            ADD_FAILURE() << "hosted although " << reason;
        } catch (const plat::DomainError& error) {
            // A substring search, so the message may carry more text around the reason.
            EXPECT_NE(error.message().find(reason), std::string::npos) << error.message();
        }
    }
}

}  // namespace
