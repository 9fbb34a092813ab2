/*
 * Pins down the contracts of small core services: callbacks that live as long as their token, a
 * queue that runs posted work on the calling thread, random UUIDs and the per-user folder lookups.
 * The callback and queue tests record what ran in locals captured by reference and compare them
 * afterwards, so a call that should not happen is caught too. The folder tests steer the lookups
 * through environment variables, which belong to the whole process: each saves the old values,
 * sets its own and puts the old ones back.
 */
#include "Platform/Core/AppLifecycle.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/Folders.hpp"
#include "Platform/Core/MainQueue.hpp"
#include "Platform/Core/ChangeCallbacks.hpp"
#include "Platform/Core/Uuid.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ChangeCallbacks, DroppingTheTokenDisconnectsAndTokensMayOutliveTheirCallbacks) {
    std::vector<std::string> seen;
    // Declared outside the block so that it is destroyed after `callbacks`, which is the order
    // under test.
    plat::ObserverToken outliving;
    {
        plat::PropertyChangeCallbacks callbacks;
        auto a = callbacks.connect([&](std::string_view p) { seen.push_back("a:" + std::string(p)); });
        {
            // `b` lives only for this inner block, so "trauma" reaches both callbacks, in the
            // order they were connected, and "popups" the first alone.
            auto b = callbacks.connect([&](std::string_view p) { seen.push_back("b:" + std::string(p)); });
            callbacks.emit("trauma");
        }
        callbacks.emit("popups");
        outliving = std::move(a);
        // Moving a token keeps its connection: the one counted here is the first callback's, now
        // held by `outliving`.
        EXPECT_EQ(callbacks.connectionCount(), 1u);
    }
    outliving.reset();  // the callbacks are gone: nothing to disconnect, nothing crashes
    EXPECT_EQ(seen, (std::vector<std::string>{"a:trauma", "b:trauma", "a:popups"}));
}

TEST(ChangeCallbacks, ACallbackDisconnectedDuringEmitIsNotCalled) {
    plat::ChangeCallbacks<int> callbacks;
    int calls = 0;
    // Optional, so the first callback can capture it before the second connection exists and drop
    // it from inside emit.
    std::optional<plat::ObserverToken> second;
    auto first = callbacks.connect([&](int) { second.reset(); ++calls; });
    second = callbacks.connect([&](int) { ++calls; });
    callbacks.emit(1);
    // The first callback accounts for the one call. An emit that walked a copy of the list without
    // checking for disconnection would give 2.
    EXPECT_EQ(calls, 1);
}

TEST(MainQueue, RunsWorkPostedFromOtherThreadsInOrderOnTheCaller) {
    plat::MainQueue queue;
    std::vector<int> order;
    std::thread worker([&] {
        // `i` is captured by value because the loop has ended by the time the work runs.
        for (int i = 0; i < 5; ++i) queue.post([&order, i] { order.push_back(i); });
    });
    // The join puts all five posts before runPending, so the count is exact and `order` needs no
    // lock.
    worker.join();
    // The outer piece is the sixth one counted below; the 99 it posts from inside runPending must
    // be missing from `order` until the second turn.
    queue.post([&] { queue.post([&] { order.push_back(99); }); });
    EXPECT_EQ(queue.runPending(), 6u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(queue.runPending(), 1u);  // work posted while running waits for the next turn
    EXPECT_EQ(order.back(), 99);
}

TEST(AppLifecycle, ObserversSeeEventsUntilTheirTokenGoes) {
    std::vector<plat::AppLifecycleEvent> seen;
    {
        // shared() outlives the test, so the token's block is also what keeps the callback from
        // writing to `seen` after it is gone.
        auto token = plat::AppLifecycle::shared().observe([&](plat::AppLifecycleEvent e) { seen.push_back(e); });
        plat::AppLifecycle::shared().post(plat::AppLifecycleEvent::didResignActive);
    }
    plat::AppLifecycle::shared().post(plat::AppLifecycleEvent::willTerminate);
    EXPECT_EQ(seen, std::vector<plat::AppLifecycleEvent>{plat::AppLifecycleEvent::didResignActive});
}

TEST(Uuid, RandomUuidsAreVersionFourWithCanonicalText) {
    const auto canonical = [](const std::string& t) {
        if (t.size() != 36) return false;
        for (size_t i = 0; i < t.size(); ++i) {
            // The groups are 8-4-4-4-12 digits, which puts the dashes at these indexes; the
            // comparison below rejects a missing dash as well as an extra one.
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash != (t[i] == '-')) return false;
            if (!dash && std::string_view("0123456789abcdef").find(t[i]) == std::string_view::npos) return false;
        }
        // Index 14 opens the third group and holds the version. Index 19 opens the fourth, where
        // the variant's top bits 10 leave only 8, 9, a or b.
        return t[14] == '4' && std::string_view("89ab").find(t[19]) != std::string_view::npos;
    };
    std::set<std::string> texts;
    for (int i = 0; i < 100; ++i) {
        const auto text = plat::Uuid::random().text();
        EXPECT_TRUE(canonical(text)) << text;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 100u);
}

TEST(Folders, DataHomeFollowsXdgAndIgnoresRelativeValues) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied now because setenv may invalidate what getenv returned; later `saved` only tells
    // whether the variable was set.
    const std::string savedValue = saved ? saved : "";
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(plat::dataHomeFolder(), std::filesystem::path("/srv/data"));
    setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(plat::dataHomeFolder(), plat::homeFolder() / ".local" / "share");
    if (saved) setenv("XDG_DATA_HOME", savedValue.c_str(), 1); else unsetenv("XDG_DATA_HOME");
    EXPECT_FALSE(plat::currentUserName().empty());
}

TEST(Folders, VideosAndDocumentsAreTheXdgUserFoldersElseAtHome) {
    // mkdtemp replaces the X's in place, so the template has to be a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vellam_home_XXXXXX").string();
    const std::filesystem::path home = ::mkdtemp(tmpl.data());
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_VIDEOS_DIR", "XDG_DOCUMENTS_DIR"}) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    // Values from the running session could otherwise answer instead of the file written below.
    unsetenv("XDG_VIDEOS_DIR");
    unsetenv("XDG_DOCUMENTS_DIR");

    // No user-dirs file: xdg-user-dir answers the home folder itself, which means "not set".
    EXPECT_EQ(plat::videosFolder(), home / "Videos");
    EXPECT_EQ(plat::documentsFolder(), home / "Documents");
    // The user's own folders, as xdg-user-dirs writes them.
    plat::writeFileAtomically(home / "config" / "user-dirs.dirs",
                              std::string_view("XDG_VIDEOS_DIR=\"$HOME/Filme\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"));
    // The folder names differ from the defaults, so a match proves that the file was read and its
    // $HOME expanded.
    EXPECT_EQ(plat::videosFolder(), home / "Filme");
    EXPECT_EQ(plat::documentsFolder(), home / "Dokumente");
    // A folder switched off by pointing it at the home folder.
    plat::writeFileAtomically(home / "config" / "user-dirs.dirs", std::string_view("XDG_VIDEOS_DIR=\"$HOME/\"\n"));
    EXPECT_EQ(plat::videosFolder(), home / "Videos");

    for (const auto& [name, value] : saved) {
        if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
    }
    std::filesystem::remove_all(home);
}

}  // namespace

namespace {

TEST(Folders, UserTemporaryFolderIsClosedToOthersAndNeverTakenOver) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vellam_tmp_XXXXXX").string();
    const std::filesystem::path shared = ::mkdtemp(tmpl.data());
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(plat::userTemporaryFolder(), std::filesystem::path("/run/user/4242"));
    setenv("TMPDIR", shared.c_str(), 1);
    const auto own = shared / ("vellamoor-" + std::to_string(::geteuid()));
    // The runtime folder is memory; the on-disk variant passes it by.
    EXPECT_EQ(plat::userTemporaryFolderOnDisk(), own);
    // Removed so that the next call has to create the folder afresh, and its permissions can be
    // checked.
    std::filesystem::remove(own);
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(plat::userTemporaryFolder(), own);
    EXPECT_EQ(std::filesystem::status(own).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    // Someone else's trap at the fixed name: a folder others may enter, or a link.
    std::filesystem::permissions(own, std::filesystem::perms::all);
    // The folder still belongs to this user, so its mode alone must cause the refusal; it is not
    // quietly tightened and used.
    EXPECT_FALSE(plat::userTemporaryFolder());
    std::filesystem::remove(own);
    // The link's target is private and owned by this user, so following the link would find
    // nothing amiss: the link itself has to be noticed.
    std::filesystem::create_directory_symlink(shared, own);
    EXPECT_FALSE(plat::userTemporaryFolder());

    for (const auto& [name, value] : saved) {
        if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
    }
    // `own` now links back to `shared`; remove_all deletes a link without following it.
    std::filesystem::remove_all(shared);
}

}  // namespace
