/*
 * Checks how raid maps are written as JSON and how a folder of such files is saved and read back.
 * The vault tests build a record with userMap, put it on disk through saveLocally or as raw text,
 * then call loadLocalVault and look at what came through and in which order. The fixture gives
 * each test a path of its own but does not create it, so a test that writes raw files needs the
 * folder made first. The folder-location test changes the process environment and restores it
 * before its last checks.
 */
#include "DrumveilCreatorStudio/RaidMaps/KivUGCVaultStorageV1175.hpp"
#include "Platform/Core/Files/AtomicFile.hpp"
#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/Tests/JsonRecordChecks.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>

// Named: test files are compiled together in batches, and helpers keep to their own file.
namespace raidmapvaulttests {
namespace {

namespace fs = std::filesystem;
using Vault = KivUGCVaultStorageV1175;
using Map = KivUGCRaidMapRecordV1175;

// The braces fill the record by position, so a change in its field order has to be matched here.
// 0.1f has no exact binary form, which makes it a real test of floats surviving as text.
Map userMap(std::string id, std::string createdISO, std::string title = "Night Shift") {
    return {std::move(id), std::move(title), "ADA-7", "Lower East Side", "Crates everywhere.",
            {{"p1", "Corner Crate", "crate", 1.5f, 0.0f, -3.25f, 0.1f, 1.0f}}, 3, false, std::move(createdISO)};
}

// The stream is a temporary, so the file is flushed and closed when the statement ends. The folder
// must exist already; if it does not, nothing is written and no error is raised.
void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class RaidMapVaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps test runs going on at once apart. Clearing the path
        // first covers a folder left by an earlier process with the same id that died before
        // TearDown.
        folder_ = fs::temp_directory_path() / ("vellam_vault_" + std::to_string(getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST(RaidMapRecords, RoundTripStrictlyAndRefuseWrongTypes) {
    plat::expectStrictRecord(userMap("m1", "2026-12-13T18:11:36Z"));
    plat::expectStrictRecord(KivUGCPropPlacementV1175{"b1", "Barrel", "barrel", -8.5f, 0.0f, -56.0f, 0.4f, 1.0f});
}

TEST(RaidMapRecords, VaultFormSortsKeysAndWritesShortestFloats) {
    const Map flagship = Vault::flagshipRaidPacks().front();
    const std::string text = flagship.vaultJSON();
    const std::vector<std::string> recordKeys{"\"authorCallsign\"", "\"createdISO\"", "\"district\"", "\"id\"",
                                              "\"likes\"", "\"placements\"", "\"summary\"", "\"syncedToCloudKit\"",
                                              "\"title\""};
    // Each search starts where the previous key was found, so the loop passes when the keys occur
    // in the listed, alphabetical order.
    size_t at = 0;
    for (const auto& key : recordKeys) {
        const size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_NE(text.find("\n"), std::string::npos);  // pretty-printed
    EXPECT_NE(text.find("-8.5"), std::string::npos);
    EXPECT_NE(text.find("0.4,"), std::string::npos);
    // Widened to double, 0.4f is about 0.4000000059605, so a writer that printed the double would
    // show 0.4000. The shortest text that reads back as the same float is 0.4.
    EXPECT_EQ(text.find("0.4000"), std::string::npos);
    // The compact form keeps declared order and has no whitespace between tokens.
    const std::string compact = flagship.compactJSON();
    // Searching backwards from 0 can match at the very start or not at all, so this is a prefix
    // test. Sorted keys would begin with authorCallsign instead.
    EXPECT_EQ(compact.rfind("{\"id\":\"flagship_6th_ave_mercy_siege\",\"title\":", 0), 0u) << compact;
    EXPECT_EQ(Map::decodeJSON(compact), flagship);
    EXPECT_EQ(Map::decodeJSON(text), flagship);
}

TEST(RaidMapRecords, FlagshipsAreTheThreeBuiltInMaps) {
    const auto maps = Vault::flagshipRaidPacks();
    ASSERT_EQ(maps.size(), 3u);
    // The three arrays follow the returned order, so a flagship that moves needs its entry moved
    // in all of them.
    const char* ids[] = {"flagship_6th_ave_mercy_siege", "flagship_coned_blackout_gauntlet", "flagship_squall_killbox"};
    const int64_t likes[] = {412, 289, 344};
    const size_t props[] = {4, 3, 4};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(maps[i].id, ids[i]);
        EXPECT_EQ(maps[i].likes, likes[i]);
        EXPECT_EQ(maps[i].placements.size(), props[i]);
        EXPECT_TRUE(maps[i].syncedToCloudKit);
        EXPECT_EQ(maps[i].createdISO.size(), 20u);
        EXPECT_EQ(maps[i].createdISO.back(), 'Z');
        for (const auto& p : maps[i].placements) EXPECT_EQ(p.y, 0.0f);
    }
    EXPECT_EQ(maps[0].placements[3].yawRad, -0.35f);
    EXPECT_EQ(maps[1].placements[2].scale, 1.35f);
    EXPECT_NE(maps[2].summary.find("Squalls \u2014 chained"), std::string::npos);
    EXPECT_LT(maps[0].vaultJSON().size(), 4096u);
}

TEST_F(RaidMapVaultTest, SavingCreatesTheFolderAndReplacesTheSameId) {
    EXPECT_TRUE(Vault::loadLocalVault(folder_ / "a" / "b").empty());  // missing folder
    const fs::path file = Vault::saveLocally(userMap("m1", "2026-01-01T00:00:00Z", "First"), folder_ / "a" / "b");
    EXPECT_EQ(file, folder_ / "a" / "b" / "m1.json");
    Vault::saveLocally(userMap("m1", "2026-01-01T00:00:00Z", "Second"), folder_ / "a" / "b");
    const auto maps = Vault::loadLocalVault(folder_ / "a" / "b");
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0], userMap("m1", "2026-01-01T00:00:00Z", "Second"));  // floats survive exactly
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder_ / "a" / "b")) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

// A save killed midway leaves its temporary beside the map; reading the vault clears it once no save can
// hold it, and leaves other files' temporaries alone.
TEST_F(RaidMapVaultTest, ReadingTheVaultClearsTheTemporariesOfKilledSaves) {
    Vault::saveLocally(userMap("m1", "2026-01-01T00:00:00Z"), folder_);
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    // Removal goes by name and age. The m2 leftover has no m2.json beside it and is still cleared,
    // while the fresh one stays because a running save could own it.
    const struct {
        const char* name;
        bool stale;
        bool removed;
    } leftovers[] = {{"m1.json.tmp-Ab12Cd", true, true}, {"m2.json.tmp-Xy34Zw", true, true},
                     {"m1.json.tmp-Fresh1", false, false}, {"notes.txt.tmp-Ab12Cd", true, false}};
    for (const auto& l : leftovers) {
        writeText(folder_ / l.name, "{\"id\":");
        // The age is set after the text is written, because writing would bring the time back to
        // now.
        if (l.stale) fs::last_write_time(folder_ / l.name, old);
    }
    EXPECT_EQ(Vault::loadLocalVault(folder_).size(), 1u);
    for (const auto& l : leftovers) EXPECT_EQ(!fs::exists(folder_ / l.name), l.removed) << l.name;
}

TEST_F(RaidMapVaultTest, RefusedIdsAndNonFiniteFloatsWriteNothing) {
    // The id becomes a file name, so each of these is refused before it reaches the disk. The NUL
    // case needs the explicit length 3: without it the string would stop at the NUL and be the
    // valid id a.
    for (const std::string& id : std::vector<std::string>{"", ".", "..", "../escape", "a/b", std::string("a\0b", 3), "m\xff"}) {
        SCOPED_TRACE(id);
        EXPECT_THROW(Vault::saveLocally(userMap(id, "2026-01-01T00:00:00Z"), folder_ / "v"), plat::DomainError);
    }
    // The vault asked for was v inside folder_, so the id has to be checked before any folder is
    // made. This covers ../escape too, which from v would land in folder_ itself.
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "escape.json"));

    const fs::path file = Vault::saveLocally(userMap("m1", "2026-01-01T00:00:00Z"), folder_);
    const std::string before = readText(file);
    for (const float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
        // Uses the id of the file already saved, so a save that went through would overwrite it
        // and show in the comparison at the end.
        Map broken = userMap("m1", "2027-01-01T00:00:00Z", "Broken");
        broken.placements[0].x = bad;
        EXPECT_THROW(Vault::saveLocally(broken, folder_), plat::JsonError);
    }
    // Text that is not UTF-8 is the JSON error too (never the JSON library's own), naming its key.
    try {
        Vault::saveLocally(userMap("m1", "2027-01-01T00:00:00Z", "Night\xff"), folder_);
        // Without this line a save that did not throw would leave the try block quietly and the
        // step would pass.
        ADD_FAILURE() << "saved";
    } catch (const plat::JsonError& e) {
        EXPECT_NE(std::string(e.what()).find("\"title\""), std::string::npos) << e.what();
    }
    EXPECT_EQ(readText(file), before);
}

TEST_F(RaidMapVaultTest, LoadingKeepsOnlyWellFormedJsonFiles) {
    fs::create_directories(folder_ / "f.json");  // a folder is no file
    const std::string valid = userMap("a", "2026-01-01T00:00:00Z").vaultJSON();
    writeText(folder_ / "a.json", valid);
    writeText(folder_ / "b.JSON", userMap("b", "2026-01-01T00:00:00Z").vaultJSON());
    writeText(folder_ / "c.txt", userMap("c", "2026-01-01T00:00:00Z").vaultJSON());
    auto withoutLikes = plat::parseJson(userMap("d", "2026-01-01T00:00:00Z").compactJSON());
    // A missing field rejects the whole record; it is not read as 0 likes.
    withoutLikes.erase("likes");
    writeText(folder_ / "d.json", withoutLikes.dump());
    writeText(folder_ / "e.json", "not json {");
    writeText(folder_ / "g.json", valid.substr(0, valid.size() / 2));  // cut short
    ASSERT_EQ(::mkfifo((folder_ / "h.json").c_str(), 0600), 0);      // would block a plain read
    // A loader that opened the pipe for a plain read would wait for a writer, so a break here
    // shows as a hang and not as a failed check.
    const auto maps = Vault::loadLocalVault(folder_);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].id, "a");
}

TEST_F(RaidMapVaultTest, WhatTheVaultLeavesOutIsNotedWithItsReason) {
    fs::create_directories(folder_);
    struct Case {
        const char* reason;  // what the note holds
        std::function<void()> act;
    };
    const Case cases[] = {
        {"e.json is not a raid map",
         [&] {
             writeText(folder_ / "e.json", "not json {");
             EXPECT_TRUE(Vault::loadLocalVault(folder_).empty());
         }},
        {"the round trip could not save",
         [&] {
             // A plain file in the middle of a path stops the folder from being made even for
             // root, which a permission bit would not do.
             writeText(folder_ / "file", "a file where the folder should be");
             EXPECT_FALSE(Vault::verifyPublishAndReloadRoundTrip(folder_ / "file" / "vault").ok);
         }},
    };
    for (const auto& c : cases) {
        // The failure counter outlives a single case, so the check is on its increase: one note
        // per act, neither none nor two.
        const uint64_t before = plat::failureCount("kiv.raidMapVault");
        c.act();
        EXPECT_EQ(plat::failureCount("kiv.raidMapVault"), before + 1) << c.reason;
        EXPECT_NE(plat::recentFailures().back().reason.find(c.reason), std::string::npos)
            << plat::recentFailures().back().reason;
    }
}

TEST_F(RaidMapVaultTest, NewestFirstWithTiesInFileNameOrder) {
    fs::create_directories(folder_);
    // File names, ids and writing order are set against each other. The newest map sits in y.json,
    // and tie2 is written before tie1, yet the equal June stamps are settled by a.json coming
    // before b.json.
    writeText(folder_ / "z.json", userMap("old", "2025-01-01T00:00:00Z").vaultJSON());
    writeText(folder_ / "b.json", userMap("tie2", "2026-06-01T00:00:00Z").vaultJSON());
    writeText(folder_ / "a.json", userMap("tie1", "2026-06-01T00:00:00Z").vaultJSON());
    writeText(folder_ / "y.json", userMap("new", "2026-12-13T18:11:36Z").vaultJSON());
    std::vector<std::string> order;
    for (const auto& m : Vault::loadLocalVault(folder_)) order.push_back(m.id);
    EXPECT_EQ(order, (std::vector<std::string>{"new", "tie1", "tie2", "old"}));
}

TEST_F(RaidMapVaultTest, AnIdRepeatedInSeveralFilesIsListedOnceNewestWinning) {
    fs::create_directories(folder_);
    writeText(folder_ / "m1.json", userMap("m1", "2026-01-01T00:00:00Z", "Older").vaultJSON());
    writeText(folder_ / "copy of m1.json", userMap("m1", "2026-03-01T00:00:00Z", "Newer").vaultJSON());
    writeText(folder_ / "other.json", userMap("m2", "2026-02-01T00:00:00Z").vaultJSON());
    const auto maps = Vault::loadLocalVault(folder_);
    ASSERT_EQ(maps.size(), 2u);
    // The March copy beats the January one although the latter sits in the file named after the
    // id. The list follows the winner's stamp: March puts m1 ahead of m2's February, where January
    // would have put it second.
    EXPECT_EQ(maps[0].title, "Newer");
    EXPECT_EQ(maps[1].id, "m2");
}

TEST_F(RaidMapVaultTest, OversizedFilesAreSkippedUnread) {
    fs::create_directories(folder_);
    Map big = userMap("big", "2026-01-01T00:00:00Z");
    // The summary alone fills the limit, so the keys and quotes around it push the file past. The
    // record is otherwise valid, which leaves size as the reason for the skip.
    big.summary.assign(Vault::kMaxVaultFileBytes, 'x');
    writeText(folder_ / "big.json", big.vaultJSON());
    EXPECT_TRUE(Vault::loadLocalVault(folder_).empty());
}

TEST_F(RaidMapVaultTest, SelfCheckWritesFlagshipOneAndReadsItBack) {
    const auto result = Vault::verifyPublishAndReloadRoundTrip(folder_);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.propCount, 4);
    const fs::path file = folder_ / "flagship_6th_ave_mercy_siege.json";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(result.byteSize, static_cast<int64_t>(fs::file_size(file)));
    EXPECT_LT(result.byteSize, 4096);

    fs::create_directories(folder_ / "blocked");
    writeText(folder_ / "blocked" / "file", "x");
    // A failed check has to equal a default result, so no size or prop count from a half-done
    // attempt may show.
    EXPECT_EQ(Vault::verifyPublishAndReloadRoundTrip(folder_ / "blocked" / "file" / "sub"), KivUGCRoundTripResultV1175{});
}

TEST(RaidMapRecords, FlagshipsBuiltApartDifferOnlyInTheirStamp) {
    auto first = Vault::flagshipRaidPacks();
    // Stamps hold whole seconds, so the pause has to be longer than one second to be sure that the
    // two differ.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    auto second = Vault::flagshipRaidPacks();
    ASSERT_EQ(first.size(), second.size());
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_NE(first[i].createdISO, second[i].createdISO);
        second[i].createdISO = first[i].createdISO;
        EXPECT_EQ(first[i], second[i]);
    }
}

// The vault folder follows the data folder and never falls back to a path other users share.
TEST(RaidMapVaultFolder, FollowsTheDataFolderElseAPrivateTemporaryFolder) {
    // The environment belongs to the whole process, so the old values are kept for later tests. An
    // empty optional marks a variable that was unset, which differs from one set to an empty
    // string.
    struct SavedEnv {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<SavedEnv> saved;
    for (const char* name : {"XDG_DATA_HOME", "HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(Vault::localVaultDirectory(), fs::path("/srv/data/DrumveilFab/UGCBlueprints"));

    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/ada", 1);
    EXPECT_EQ(Vault::localVaultDirectory(), fs::path("/home/ada/.local/share/DrumveilFab/UGCBlueprints"));

    // Restored before the fallback is tested, so that part runs with the real temporary folder.
    // The checks above are EXPECTs for this reason: a failed ASSERT would return and skip the
    // loop.
    for (const auto& s : saved) {
        if (s.value) setenv(s.name, s.value->c_str(), 1); else unsetenv(s.name);
    }
    // Without a home the vault goes into this user's own mode-0700 temporary folder.
    const fs::path fallback = Vault::localVaultDirectory(std::nullopt);
    ASSERT_FALSE(fallback.empty());
    EXPECT_EQ(fallback.filename(), "UGCBlueprints");
    const fs::path owner = fallback.parent_path().parent_path();
    EXPECT_NE(owner, fs::temp_directory_path());
    struct stat info {};
    ASSERT_EQ(::stat(owner.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, geteuid());
    // 077 picks out the group and other bits: mode 0700 gives 0, while 0755 would give 055.
    EXPECT_EQ(info.st_mode & 077, 0u);
}

}  // namespace
}  // namespace raidmapvaulttests
