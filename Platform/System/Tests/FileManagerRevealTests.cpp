/*
 * Checks how a file is shown in its folder: the file manager is asked first with the file's URI,
 * and xdg-open on the parent folder follows when it does not answer. `reveal` takes both steps as
 * callables, so the order is checked with lambdas that record what they were given. The real bus
 * call and the real spawn are tried just where they have to fail, so no window opens.
 */
#include "Platform/System/FileManagerReveal.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Reveal = plat::FileManagerReveal;

TEST(FileManagerReveal, TheFallbackIsAnArgumentVectorThatNoShellReads) {
    // Characters a shell would act on stay inside the one argument.
    const std::filesystem::path file = "/home/u/Videos/Drumveil Clips/a;b $(rm -rf ~)`x`'q\"|&.mp4";
    const auto argv = Reveal::fallbackArguments(file);
    ASSERT_EQ(argv.size(), 2u);
    EXPECT_EQ(argv[0], "xdg-open");
    EXPECT_EQ(argv[1], "/home/u/Videos/Drumveil Clips");
    // Here the folder itself holds a space and a semicolon; both arrive unescaped, as an argument
    // vector needs no quoting.
    const auto odd = Reveal::fallbackArguments("/tmp/x y;z/clip.mp4");
    EXPECT_EQ(odd, (std::vector<std::string>{"xdg-open", "/tmp/x y;z"}));
}

TEST(FileManagerReveal, AsksTheFileManagerFirstThenFallsBack) {
    struct Case {
        bool fileManagerAnswers;
        bool spawnWorks;
        Reveal::Outcome outcome;
        int spawns;
    };
    const Case cases[] = {
        {true, true, Reveal::Outcome::fileManager, 0},
        {false, true, Reveal::Outcome::xdgOpen, 1},
        {false, false, Reveal::Outcome::failed, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> uris;
        std::vector<std::vector<std::string>> spawned;
        const auto outcome = Reveal::reveal(
            "/home/u/Videos/My Clips/Vellamoor_CreatorRec_1.mp4",
            [&](const std::string& uri) {
                uris.push_back(uri);
                return c.fileManagerAnswers;
            },
            [&](const std::vector<std::string>& argv) {
                spawned.push_back(argv);
                return c.spawnWorks;
            });
        EXPECT_EQ(outcome, c.outcome);
        // One question per case, also when it goes unanswered: a refusal leads to the spawn, not
        // to a second try.
        ASSERT_EQ(uris.size(), 1u);
        EXPECT_EQ(uris[0], "file:///home/u/Videos/My%20Clips/Vellamoor_CreatorRec_1.mp4");
        EXPECT_EQ(static_cast<int>(spawned.size()), c.spawns);
    }
}

TEST(FileManagerReveal, UrisEncodeEveryByteButTheUnreservedOnes) {
    // The slash stays as separator. "ä" is two bytes in UTF-8, C3 A4, and each gets its own
    // escape.
    EXPECT_EQ(Reveal::fileUri("/a b/ä#?%.mp4"), "file:///a%20b/%C3%A4%23%3F%25.mp4");
}

TEST(FileManagerReveal, NoSessionBusMeansNoFileManagerAndAProgramThatIsNotThereDoesNotStart) {
    // scripts/test gives a session bus address that leads nowhere; a real bus would show a folder.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus != nullptr && std::string(bus).find("/nonexistent/") != std::string::npos) {
        EXPECT_FALSE(Reveal::showItemsOverDBus("file:///tmp"));
    }
    // A failed start has to come back as false, since `reveal` tells `xdgOpen` from `failed` by
    // it.
    EXPECT_FALSE(Reveal::spawnDetached({"vellam-no-such-program-anywhere", "/tmp"}));
    EXPECT_FALSE(Reveal::spawnDetached({}));
}

}  // namespace
