// The record store's contract, run on each backend: the SQLite file and a private PostgreSQL server.

#include "Platform/Services/GameCenter.hpp"
#include "Platform/Services/RecordStore.hpp"
#include "Tests/Support/PostgresServer.hpp"
#include "Tests/Support/ScratchFolder.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace {

using plat::RecordStore;
using Fields = std::map<std::string, std::string>;

enum class Backend { sqlite, postgresql };

class RecordStoreContract : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::postgresql) {
            std::string whyNot;
            server_ = vellamtest::PostgresServer::start(whyNot);
            if (!server_) GTEST_SKIP() << "no private PostgreSQL server: " << whyNot;
        }
    }

    // A client of the one database; each call is a new connection, as another process or machine has.
    std::unique_ptr<RecordStore> open() const {
        if (server_) return plat::openPostgresRecordStore(server_->connectionString());
        return plat::openSQLiteRecordStore(scratch_ / "store" / "records.sqlite3");
    }

    // Writes a row behind the store's back, as another program sharing the database might.
    void execute(const std::string& sql) const {
        if (server_) {
            PGconn* c = PQconnectdb(server_->connectionString().c_str());
            PGresult* r = PQexec(c, sql.c_str());
            EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
            PQclear(r);
            PQfinish(c);
            return;
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((scratch_ / "store" / "records.sqlite3").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    vellamtest::ScratchFolder scratch_{"vellam_records"};
    std::unique_ptr<vellamtest::PostgresServer> server_;
};

TEST_P(RecordStoreContract, SavingANameAgainReplacesTheOneRecord) {
    auto store = open();
    EXPECT_EQ(store->saveRecord("Map", "m1", {{"title", "First"}}, 1000), 1);
    EXPECT_EQ(store->saveRecord("Map", "m2", {{"title", "Other"}}, 2000), 1);
    EXPECT_EQ(store->saveRecord("Map", "m1", {{"title", "Second"}, {"author", "ADA"}}, 3000), 2);
    EXPECT_EQ(store->saveRecord("Ghost", "m1", {}, 4000), 1);  // types are apart

    auto again = open();  // what a later run, or another machine, reads
    const auto maps = again->records("Map", 100);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0], (plat::PublicRecord{"Map", "m1", {{"author", "ADA"}, {"title", "Second"}}, 2, 3000}));
    EXPECT_EQ(maps[1], (plat::PublicRecord{"Map", "m2", {{"title", "Other"}}, 1, 2000}));
    EXPECT_EQ(again->records("Map", 1).size(), 1u);
    EXPECT_TRUE(again->records("Nothing", 100).empty());
}

TEST_P(RecordStoreContract, OutsideTextIsStoredLiterallyOrRefusedAlike) {
    auto store = open();
    const std::string hostile = "x'); DROP TABLE public_records; -- \u00e9\u2014\"\\";
    store->saveRecord(hostile, hostile, {{hostile, hostile}}, 1);
    const auto back = store->records(hostile, 10);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].recordName, hostile);
    EXPECT_EQ(back[0].fields.at(hostile), hostile);

    for (const std::string& bad : {std::string("a\0b", 3), std::string("\xff\xfe")}) {
        try {
            store->saveRecord("Map", bad, {}, 1);
            ADD_FAILURE() << "a name that is not UTF-8 without NUL was stored";
        } catch (const plat::DomainError& e) {
            EXPECT_EQ(e.code(), RecordStore::refusedText);
        }
        EXPECT_THROW(store->saveRecord("Map", "ok", {{"k", bad}}, 1), plat::DomainError);
    }
    EXPECT_THROW(store->saveRecord("Map", "big", {{"k", std::string(RecordStore::kMaxFieldsBytes, 'x')}}, 1),
                 plat::DomainError);
    EXPECT_EQ(store->records("Map", 10).size(), 0u);
}

TEST_P(RecordStoreContract, RowsThatDoNotDecodeAreLeftOut) {
    auto store = open();
    store->saveRecord("Map", "good", {{"title", "Good"}}, 5);
    execute("INSERT INTO public_records VALUES ('Map', 'array', '[1,2]', 1, 1)");
    execute("INSERT INTO public_records VALUES ('Map', 'number', '{\"title\": 7}', 1, 2)");
    execute("INSERT INTO public_records VALUES ('Map', 'cut', '{\"title\": \"x', 1, 3)");
    const std::string filler = server_ ? "repeat('x', 1100000)" : "hex(zeroblob(550000))";
    execute("INSERT INTO public_records VALUES ('Map', 'huge', '{\"t\":\"' || " + filler + " || '\"}', 1, 4)");
    const auto maps = store->records("Map", 100);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].recordName, "good");
}

TEST_P(RecordStoreContract, ConcurrentSavesOfOneNameKeepOneRecord) {
    open();  // the tables exist before the clients race
    constexpr int kClients = 6, kSaves = 5;
    std::vector<std::thread> clients;
    std::vector<std::string> errors(kClients);
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            try {
                auto store = open();
                for (int s = 0; s < kSaves; ++s) {
                    store->saveRecord("Map", "shared", {{"by", std::to_string(c)}}, c * 100 + s);
                }
            } catch (const std::exception& e) {
                errors[static_cast<size_t>(c)] = e.what();
            }
        });
    }
    for (auto& t : clients) t.join();
    for (const auto& e : errors) EXPECT_EQ(e, "");
    const auto maps = open()->records("Map", 100);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].version, kClients * kSaves);
}

TEST_P(RecordStoreContract, TwoMachinesShareOneDailyBoardThatTurnsAtMidnightUTC) {
    using namespace std::chrono;
    system_clock::time_point now = sys_days{year{2026} / 12 / 14} + hours{23} + minutes{58};
    const auto clock = [&now] { return now; };
    const auto opener = [this] { return open(); };
    plat::GameCenter ada(opener, {"local:ada", "ada", true}, clock);
    plat::GameCenter bob(opener, {"local:bob", "bob", true}, clock);
    const auto submit = [&now](plat::GameCenter& gc, int64_t score) {
        now += seconds{1};
        std::optional<plat::DomainError> outcome;
        gc.submitScore(score, 9, gc.localPlayer(), {"daily"}, [&](const auto& e) { outcome = e; });
        EXPECT_FALSE(outcome) << outcome->what();
    };
    submit(ada, 120);
    submit(bob, 150);
    submit(ada, 90);   // lower: the day's best stands
    submit(ada, 150);  // equal to bob's, but later: ranked after him
    now += minutes{3};  // the next UTC day starts a fresh board
    submit(bob, 10);

    const auto day = bob.dayScores("daily", "2026-12-14");
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(day[0], (plat::LeaderboardEntry{"daily", "local:bob", "bob", "2026-12-14", 150, 9}));
    EXPECT_EQ(day[1].playerID, "local:ada");
    EXPECT_EQ(day[1].score, 150);
    const auto next = ada.dayScores("daily", "2026-12-15");
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].score, 10);
}

INSTANTIATE_TEST_SUITE_P(Backends, RecordStoreContract, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         [](const auto& info) { return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL"; });

TEST(RecordStoreSetting, TheEnvironmentNamesTheServerElseTheLocalFile) {
    vellamtest::ScratchFolder scratch("vellam_records_env");
    const char* savedServer = std::getenv(plat::kRecordStoreServerVariable);
    const std::optional<std::string> server = savedServer ? std::optional<std::string>(savedServer) : std::nullopt;
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> data = savedData ? std::optional<std::string>(savedData) : std::nullopt;

    setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
    unsetenv(plat::kRecordStoreServerVariable);
    EXPECT_EQ(plat::openConfiguredRecordStore()->backendName(), "sqlite");
    EXPECT_TRUE(std::filesystem::exists(scratch / "vellamoor" / "records.sqlite3"));

    // A server that is not there: the store says so, quickly, in its own domain.
    setenv(plat::kRecordStoreServerVariable, ("host=" + scratch.path().string() + " port=1 connect_timeout=2").c_str(),
           1);
    try {
        plat::openConfiguredRecordStore();
        ADD_FAILURE() << "a missing server was reported as open";
    } catch (const plat::DomainError& e) {
        EXPECT_EQ(e.domain(), RecordStore::kErrorDomain);
        EXPECT_EQ(e.code(), RecordStore::unavailable);
    }

    if (server) setenv(plat::kRecordStoreServerVariable, server->c_str(), 1); else unsetenv(plat::kRecordStoreServerVariable);
    if (data) setenv("XDG_DATA_HOME", data->c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

// libpq explains a refused connection over several lines; the store's error is its first, for a
// one-line status.
TEST(RecordStoreErrors, AServersErrorIsItsFirstLine) {
    vellamtest::ScratchFolder scratch("vellam_records_lines");
    for (const std::string& where : {"host=" + scratch.path().string() + " port=1", std::string("host=127.0.0.1 port=1"),
                                     "host=" + (scratch / "missing").string()}) {
        try {
            plat::openPostgresRecordStore(where + " connect_timeout=2");
            ADD_FAILURE() << where << ": reported as open";
        } catch (const plat::DomainError& e) {
            EXPECT_EQ(e.code(), RecordStore::unavailable) << where;
            EXPECT_FALSE(e.message().empty()) << where;
            EXPECT_EQ(e.message().find_first_of("\r\n"), std::string::npos) << where << ": " << e.message();
        }
    }
}

TEST(RecordStoreFields, OnlyAnObjectOfTextsDecodes) {
    const Fields fields{{"a", "1"}, {"\u00e9", "\"quoted\""}};
    EXPECT_EQ(plat::decodeRecordFields(plat::encodeRecordFields(fields)), fields);
    for (const char* bad : {"", "[]", "{\"a\":1}", "{\"a\":null}", "{\"a\":\"x\"", "\"text\"", "{\"a\":{}}"}) {
        EXPECT_FALSE(plat::decodeRecordFields(bad)) << bad;
    }
}

}  // namespace
