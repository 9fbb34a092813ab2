/*
 * Drives the lobby controller directly, without any view, and checks its starting state, room
 * codes, muting and simulated chatter. Each test builds its own lobby, so no state passes between
 * tests. Voice levels change through pulses at explicit times, which lets the expected levels be
 * exact numbers. Two helpers flatten the speakers into plain lists, in speaker order, so one
 * comparison covers the whole lobby.
 */
#include "DrumveilCreatorStudio/Coop/KivSpatialProximityVoiceAndFriendslopLobbyV1020.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace voicelobbytests {
namespace {

using Lobby = KivFriendslopLobbyControllerV1020;

// The prefix, a hyphen and a number from 1000 to 9999.
bool isRoomCode(const std::string& code, const std::string& prefix) {
    // The length check comes first so that the hyphen lookup and the substring below stay in
    // range; it also leaves exactly four characters after the hyphen.
    if (code.size() != prefix.size() + 5 || code.compare(0, prefix.size(), prefix) != 0 || code[prefix.size()] != '-') {
        return false;
    }
    const std::string digits = code.substr(prefix.size() + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    // Four digits cap the value at 9999, so only the lower bound needs a test: GLM-0999 parses to
    // 999 and is rejected.
    return std::stoi(digits) >= 1000;
}

std::vector<float> levels(const Lobby& lobby) {
    std::vector<float> out;
    for (const auto& s : lobby.speakers()) out.push_back(s.voiceActivityLevel);
    return out;
}

std::vector<bool> speaking(const Lobby& lobby) {
    std::vector<bool> out;
    for (const auto& s : lobby.speakers()) out.push_back(lobby.isSpeaking(s));
    return out;
}

TEST(VoiceLobby, StartsWithFourSpeakersAndItsTexts) {
    const Lobby lobby("GLM", "Korin");
    EXPECT_TRUE(isRoomCode(lobby.roomCode(), "GLM")) << lobby.roomCode();
    EXPECT_EQ(lobby.connectionBanner(), "4P Drop-In Ready · Spatial Voice ON");
    EXPECT_TRUE(lobby.isProximityVoiceEnabled());
    EXPECT_TRUE(lobby.isMicLive());
    EXPECT_FALSE(lobby.pushToTalkEnabled());
    const std::vector<KivProximityVoiceSpeakerV1020> expected = {
        {"p1", "Korin", {0, 1.4f, 0}, {}, 0, false, true, 0.18f},
        {"p2", "Vav (Co-Op)", {-2.4f, 1.4f, -1.2f}, {}, 0, false, false, 0.42f},
        {"p3", "Dozu (Co-Op)", {3.1f, 1.4f, -2.5f}, {}, 0, false, false, 0.12f},
        {"p4", "Duz (Winch)", {0.5f, 4.2f, -5.0f}, {}, 1, false, false, 0.3f},
    };
    EXPECT_EQ(lobby.speakers(), expected);
    // The starting levels 0.42 and 0.3 count as speaking, 0.18 and 0.12 do not.
    EXPECT_EQ(speaking(lobby), (std::vector<bool>{false, true, false, true}));
}

TEST(VoiceLobby, NewRoomCodeIsAnnouncedInTheBanner) {
    Lobby lobby("GLM", "Korin");
    std::vector<std::string> changes;
    const auto token = lobby.observe([&](std::string_view what) { changes.emplace_back(what); });
    for (int i = 0; i < 50; ++i) {
        lobby.regenerateRoomCode("NYC");
        ASSERT_TRUE(isRoomCode(lobby.roomCode(), "NYC")) << lobby.roomCode();
        EXPECT_EQ(lobby.connectionBanner(), "New 4P Room " + lobby.roomCode() + " Open!");
    }
    // Two notifications per new code: 50 rounds give 100.
    EXPECT_EQ(changes.size(), 100u);
}

TEST(VoiceLobby, ToggleMuteMatchesIdsExactly) {
    Lobby lobby("GLM", "Korin");
    // A copy, so later toggles on the lobby cannot change what they are compared with.
    const auto before = lobby.speakers();
    for (const char* id : {"P3", "p9", ""}) {
        lobby.toggleMute(id);
        EXPECT_EQ(lobby.speakers(), before) << id;
    }
    lobby.toggleMute("p3");
    EXPECT_TRUE(lobby.speakers()[2].isMuted);
    lobby.toggleMute("p3");
    // Compares whole records, so a mute and unmute must leave the voice level as it was too.
    EXPECT_EQ(lobby.speakers(), before);
}

TEST(VoiceLobby, ChatterFollowsTimeMutesAndSwitches) {
    Lobby lobby("GLM", "Korin");
    int notified = 0;
    const auto token = lobby.observe([&](std::string_view what) { notified += what == "speakers" ? 1 : 0; });
    lobby.pulseSimulatedChatter(0.0f);
    EXPECT_EQ(notified, 4) << "one change per speaker";
    const auto atZero = levels(lobby);
    EXPECT_FLOAT_EQ(atZero[0], 0.18f);
    EXPECT_NEAR(atZero[1], (std::sin(2.1f) - 0.55f) * 2.1f, 1e-6f);
    // Pins the formula to a number: sin(2.1) is about 0.863, less 0.55 is 0.313, times 2.1 is
    // about 0.658.
    EXPECT_NEAR(atZero[1], 0.658f, 1e-3f);
    EXPECT_FLOAT_EQ(atZero[2], 0.04f);
    EXPECT_FLOAT_EQ(atZero[3], 0.04f);

    lobby.toggleMute("p2");
    lobby.pulseSimulatedChatter(0.0f);
    EXPECT_EQ(lobby.speakers()[1].voiceActivityLevel, 0.0f);
    EXPECT_FALSE(lobby.isSpeaking(lobby.speakers()[1])) << "a muted speaker shows red, never speaking";
    // Unmuted again so that p2 can talk while the microphone is off.
    lobby.toggleMute("p2");

    lobby.setMicLive(false);
    lobby.pulseSimulatedChatter(0.5f);
    EXPECT_EQ(lobby.speakers()[0].voiceActivityLevel, 0.0f);
    EXPECT_NE(levels(lobby), std::vector<float>(4, 0.0f)) << "the others keep talking";

    Lobby off("GLM", "Korin");
    off.setProximityVoiceEnabled(false);
    // Switching voice off leaves the old level of 0.42 in place, so the level alone cannot decide
    // who is speaking; the next pulse brings it to 0.
    EXPECT_GT(off.speakers()[1].voiceActivityLevel, 0.2f);
    EXPECT_FALSE(off.isSpeaking(off.speakers()[1])) << "voice off: the dot stays white before the next pulse";
    off.pulseSimulatedChatter(1.0f);
    EXPECT_EQ(levels(off), std::vector<float>(4, 0.0f));
    for (float t : {0.0f, 0.37f, 2.5f, 100.0f}) {
        lobby.pulseSimulatedChatter(t);
        for (float level : levels(lobby)) {
            EXPECT_GE(level, 0.0f);
            // A sine peaks at 1, so the chatter formula tops out at (1 - 0.55) * 2.1 = 0.945; the
            // small margin absorbs float rounding.
            EXPECT_LE(level, 0.945f + 1e-6f);
        }
    }
}

}  // namespace
}  // namespace voicelobbytests
