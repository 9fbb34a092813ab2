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
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using plat::RecordStore;
using Fields = std::map<std::string, std::string>;

enum class Backend { sqlite, postgresql };

// Every TEST_P below runs once per backend with the same expectations, so a difference in
// behaviour between the two stores fails here. The tests reach the database through open(), and
// through execute() where they need rows or triggers that the store itself would not write.
class RecordStoreContract : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::postgresql) {
            std::string whyNot;
            server_ = vellamtest::PostgresServer::start(whyNot);
            // A skip in SetUp also keeps the test body from running, so a machine without
            // PostgreSQL still runs the SQLite half.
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
            // Goes around the store's text and size checks. The tables must exist already, so
            // tests open a store before calling this.
            PGconn* c = PQconnectdb(server_->connectionString().c_str());
            PGresult* r = PQexec(c, sql.c_str());
            EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
            PQclear(r);
            PQfinish(c);
            return;
        }
        sqlite3* db = nullptr;
        // A fatal failure leaves only this helper; the test that called it goes on.
        ASSERT_EQ(sqlite3_open((scratch_ / "store" / "records.sqlite3").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    vellamtest::ScratchFolder scratch_{"vellam_records"};
    // Null for SQLite. Whether it is set is what open() and execute() use to choose the backend.
    std::unique_ptr<vellamtest::PostgresServer> server_;
};

// Versions count per type and name: the second save of Map m1 gives 2, while Ghost m1 starts at 1.
// The fields are replaced as a whole, not merged.
TEST_P(RecordStoreContract, SavingANameAgainReplacesTheOneRecord) {
    auto store = open();
    EXPECT_EQ(store->saveRecord("Map", "m1", {{"title", "First"}}, 1000), 1);
    EXPECT_EQ(store->saveRecord("Map", "m2", {{"title", "Other"}}, 2000), 1);
    EXPECT_EQ(store->saveRecord("Map", "m1", {{"title", "Second"}, {"author", "ADA"}}, 3000), 2);
    EXPECT_EQ(store->saveRecord("Ghost", "m1", {}, 4000), 1);  // types are apart

    auto again = open();  // what a later run, or another machine, reads
    const auto maps = again->records("Map", 100);
    ASSERT_EQ(maps.size(), 2u);
    // m1 comes first because its second save moved its time to 3000, past the 2000 of m2, although
    // it was created earlier.
    EXPECT_EQ(maps[0], (plat::PublicRecord{"Map", "m1", {{"author", "ADA"}, {"title", "Second"}}, 2, 3000}));
    EXPECT_EQ(maps[1], (plat::PublicRecord{"Map", "m2", {{"title", "Other"}}, 1, 2000}));
    EXPECT_EQ(again->records("Map", 1).size(), 1u);
    EXPECT_TRUE(again->records("Nothing", 100).empty());
}

TEST_P(RecordStoreContract, OutsideTextIsStoredLiterallyOrRefusedAlike) {
    auto store = open();
    // Quotes, a statement end, a comment mark and multi-byte characters in one text, used below as
    // type, name, field name and field value at once.
    const std::string hostile = "x'); DROP TABLE public_records; -- \u00e9\u2014\"\\";
    store->saveRecord(hostile, hostile, {{hostile, hostile}}, 1);
    const auto back = store->records(hostile, 10);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].recordName, hostile);
    EXPECT_EQ(back[0].fields.at(hostile), hostile);

    // The explicit length keeps the NUL inside the first string; built from the literal alone it
    // would end at "a". The bytes 0xff and 0xfe never occur in valid UTF-8.
    for (const std::string& bad : {std::string("a\0b", 3), std::string("\xff\xfe")}) {
        try {
            store->saveRecord("Map", bad, {}, 1);
            ADD_FAILURE() << "a name that is not UTF-8 without NUL was stored";
        } catch (const plat::DomainError& e) {
            EXPECT_EQ(e.code(), RecordStore::refusedText);
        }
        // The same text is refused inside the fields too, not only as a name.
        EXPECT_THROW(store->saveRecord("Map", "ok", {{"k", bad}}, 1), plat::DomainError);
    }
    // The value alone is exactly as long as the limit, so the field name and punctuation of the
    // encoded form push it over.
    EXPECT_THROW(store->saveRecord("Map", "big", {{"k", std::string(RecordStore::kMaxFieldsBytes, 'x')}}, 1),
                 plat::DomainError);
    // Refused saves must leave nothing behind: no record under the name "ok" or "big" either.
    EXPECT_EQ(store->records("Map", 10).size(), 0u);
}

TEST_P(RecordStoreContract, RowsThatDoNotDecodeAreLeftOut) {
    auto store = open();
    store->saveRecord("Map", "good", {{"title", "Good"}}, 5);
    // Valid JSON that is not an object, then an object with a value that is not text, then text
    // that breaks off. Each must cost only its own row, not the whole listing.
    execute("INSERT INTO public_records VALUES ('Map', 'array', '[1,2]', 1, 1)");
    execute("INSERT INTO public_records VALUES ('Map', 'number', '{\"title\": 7}', 1, 2)");
    execute("INSERT INTO public_records VALUES ('Map', 'cut', '{\"title\": \"x', 1, 3)");
    // Both expressions give 1,100,000 characters; in SQLite each of the 550,000 zero bytes prints
    // as two hex digits. The row is otherwise well formed, so its size is the only reason to leave
    // it out.
    const std::string filler = server_ ? "repeat('x', 1100000)" : "hex(zeroblob(550000))";
    execute("INSERT INTO public_records VALUES ('Map', 'huge', '{\"t\":\"' || " + filler + " || '\"}', 1, 4)");
    const auto maps = store->records("Map", 100);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].recordName, "good");
}

// Six clients with five saves each must end at version 30. If a store read the version and wrote
// it back in separate steps, two clients could both write the same number and the total would fall
// short.
TEST_P(RecordStoreContract, ConcurrentSavesOfOneNameKeepOneRecord) {
    open();  // the tables exist before the clients race
    constexpr int kClients = 6, kSaves = 5;
    std::vector<std::thread> clients;
    // Sized before the threads start, so each one writes its own element and the vector never
    // moves.
    std::vector<std::string> errors(kClients);
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            try {
                // Each thread opens a connection of its own, so the saves meet inside the database
                // and not at a lock within one store object.
                auto store = open();
                for (int s = 0; s < kSaves; ++s) {
                    store->saveRecord("Map", "shared", {{"by", std::to_string(c)}}, c * 100 + s);
                }
            } catch (const std::exception& e) {
                // An exception that left the thread's function would end the whole test process,
                // so its text is kept and checked after the join.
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
    // Both game centers read the same variable, so one change moves the time for both. Each
    // submission is answered before the next one changes it.
    const auto clock = [&now] { return now; };
    const auto opener = [this] { return open(); };
    plat::GameCenter ada(opener, {"local:ada", "ada", true}, clock);
    plat::GameCenter bob(opener, {"local:bob", "bob", true}, clock);
    const auto submit = [&now](plat::GameCenter& gc, int64_t score) {
        // A different time for every submission, starting at 23:58:01. Without it the equal scores
        // below would have no earlier and later, and their order would be left open.
        now += seconds{1};
        auto answer = std::make_shared<std::promise<std::optional<plat::DomainError>>>();
        auto outcome = answer->get_future();
        gc.submitScore(score, 9, gc.localPlayer(), {"daily"}, [answer](const auto& e) { answer->set_value(e); });
        ASSERT_EQ(outcome.wait_for(seconds{30}), std::future_status::ready);
        const auto error = outcome.get();
        // The message is evaluated only when the check fails, and then the error is present, so
        // the dereference is never reached on success.
        EXPECT_FALSE(error) << error->what();
    };
    submit(ada, 120);
    submit(bob, 150);
    submit(ada, 90);   // lower: the day's best stands
    submit(ada, 150);  // equal to bob's, but later: ranked after him
    now += minutes{3};  // the next UTC day starts a fresh board
    submit(bob, 10);

    // Ada's 150 beats her own 120 and replaces it at 23:58:04, two seconds after Bob's 150, so she
    // ranks second. Each board is read through the client that did not make the last change to it,
    // which shows that both see one database.
    const auto day = bob.dayScores("daily", "2026-12-14");
    ASSERT_EQ(day.size(), 2u);
    EXPECT_EQ(day[0], (plat::LeaderboardEntry{"daily", "local:bob", "bob", "2026-12-14", 150, 9}));
    EXPECT_EQ(day[1].playerID, "local:ada");
    EXPECT_EQ(day[1].score, 150);
    const auto next = ada.dayScores("daily", "2026-12-15");
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].score, 10);
}

TEST_P(RecordStoreContract, OneScoreOnSeveralBoardsLandsOnAllOrNone) {
    auto store = open();
    const auto entry = [](const std::string& board, int64_t score) {
        return plat::LeaderboardEntry{board, "local:ada", "ada", "2026-12-15", score, 3};
    };
    // A board that refuses in the middle of the submission, as a server error or a kill half-way would.
    if (server_) {
        // The trigger raises an error for one board name only, so the submission fails at its
        // second entry with the first already written.
        execute("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                " IF NEW.leaderboard_id = 'refuses' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$;"
                "CREATE TRIGGER refuse BEFORE INSERT ON leaderboard_scores FOR EACH ROW EXECUTE FUNCTION refuse()");
    } else {
        // RAISE(ABORT) undoes just the failing statement and leaves the transaction open. That
        // board "a" ends up empty therefore depends on the store rolling back.
        execute("CREATE TRIGGER refuse BEFORE INSERT ON leaderboard_scores WHEN NEW.leaderboard_id = 'refuses'"
                " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // Board "a" comes before the refusal and "c" after it, so the two checks below cover both an
    // entry to be undone and one never reached.
    EXPECT_THROW(store->submitScores({entry("a", 10), entry("refuses", 10), entry("c", 10)}, 1), plat::DomainError);
    EXPECT_TRUE(store->dayScores("a", "2026-12-15").empty());
    EXPECT_TRUE(store->dayScores("c", "2026-12-15").empty());

    // The store stays usable after the failed transaction.
    store->submitScores({entry("a", 20), entry("b", 20), entry("c", 20)}, 2);
    // The 15 loses to the 20 on board "a", yet the submission succeeds and the 30 still lands on
    // "b". A score that is too low is no failure and does not hold back the others.
    store->submitScores({entry("a", 15), entry("b", 30)}, 3);  // each board keeps its own best
    EXPECT_EQ(store->dayScores("a", "2026-12-15").at(0).score, 20);
    EXPECT_EQ(store->dayScores("b", "2026-12-15").at(0).score, 30);
    EXPECT_EQ(store->dayScores("c", "2026-12-15").at(0).score, 20);
}

// Deletion needs both parts of the key: Ghost m1 survives the deletion of Map m1. Deleting a name
// that was never saved must pass without an error.
TEST_P(RecordStoreContract, ARecordIsDeletedByTypeAndName) {
    auto store = open();
    store->saveRecord("Map", "m1", {}, 1);
    store->saveRecord("Map", "m2", {}, 2);
    store->saveRecord("Ghost", "m1", {}, 3);
    store->deleteRecord("Map", "m1");
    store->deleteRecord("Map", "never saved");
    const auto maps = store->records("Map", 10);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].recordName, "m2");
    EXPECT_EQ(store->records("Ghost", 10).size(), 1u);
}

// The function gives the test names a readable ending in place of an index. GoogleTest requires
// these endings to be unique and allows no spaces or dashes in them.
INSTANTIATE_TEST_SUITE_P(Backends, RecordStoreContract, ::testing::Values(Backend::sqlite, Backend::postgresql),
                         [](const auto& info) { return info.param == Backend::sqlite ? "SQLite" : "PostgreSQL"; });

TEST(RecordStoreSetting, TheEnvironmentNamesTheServerElseTheLocalFile) {
    vellamtest::ScratchFolder scratch("vellam_records_env");
    // Copied into a string at once, because the pointer from getenv may no longer hold the old
    // value after setenv or unsetenv.
    const char* savedServer = std::getenv(plat::kRecordStoreServerVariable);
    const std::optional<std::string> server = savedServer ? std::optional<std::string>(savedServer) : std::nullopt;
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> data = savedData ? std::optional<std::string>(savedData) : std::nullopt;

    // Points the data folder at the scratch folder, so the test does not touch the records of the
    // user running it.
    setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
    unsetenv(plat::kRecordStoreServerVariable);
    EXPECT_EQ(plat::openConfiguredRecordStore()->backendName(), "sqlite");
    EXPECT_TRUE(std::filesystem::exists(scratch / "vellamoor" / "records.sqlite3"));

    // A server that is not there: the store says so, quickly, in its own domain.
    setenv(plat::kRecordStoreServerVariable, ("host=" + scratch.path().string() + " port=1 connect_timeout=2").c_str(),
           1);
    // With a folder as host, libpq looks for a Unix socket inside it, and the scratch folder has
    // none. The connection fails without any network traffic.
    try {
        plat::openConfiguredRecordStore();
        ADD_FAILURE() << "a missing server was reported as open";
    } catch (const plat::DomainError& e) {
        EXPECT_EQ(e.domain(), RecordStore::kErrorDomain);
        EXPECT_EQ(e.code(), RecordStore::unavailable);
    }

    // A variable that was unset has to be unset again and not left empty, which is why the old
    // values are kept as optionals. The checks above do not end the test when they fail, so these
    // lines are still reached.
    if (server) setenv(plat::kRecordStoreServerVariable, server->c_str(), 1); else unsetenv(plat::kRecordStoreServerVariable);
    if (data) setenv("XDG_DATA_HOME", data->c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

// libpq explains a refused connection over several lines; the store's error is its first, for a
// one-line status.
TEST(RecordStoreErrors, AServersErrorIsItsFirstLine) {
    vellamtest::ScratchFolder scratch("vellam_records_lines");
    // Three ways to find no server: a folder without a socket, a local TCP port, and a folder that
    // does not exist. libpq words these failures differently, and each must still come out as one
    // non-empty line.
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
    // A non-ASCII name and a value with quotes, which the encoding has to escape and restore
    // exactly.
    const Fields fields{{"a", "1"}, {"\u00e9", "\"quoted\""}};
    EXPECT_EQ(plat::decodeRecordFields(plat::encodeRecordFields(fields)), fields);
    // Among these are texts that are not valid JSON, such as the empty one and the object without
    // its closing brace, and valid JSON that is not an object or holds a number, a null or an
    // object where text belongs. All must give no value rather than an exception.
    for (const char* bad : {"", "[]", "{\"a\":1}", "{\"a\":null}", "{\"a\":\"x\"", "\"text\"", "{\"a\":{}}"}) {
        EXPECT_FALSE(plat::decodeRecordFields(bad)) << bad;
    }
}

TEST(PostgresRecordStore, AFrozenServerCostsAStatementAtMostItsTimeLimit) {
    std::string whyNot;
    auto server = vellamtest::PostgresServer::start(whyNot);
    if (!server) GTEST_SKIP() << "no private PostgreSQL server: " << whyNot;
    const auto limit = std::chrono::milliseconds(800);
    // Two limits are at work: 800 ms for a statement on an open connection, and two seconds for
    // making a new one.
    auto store = plat::openPostgresRecordStore(server->connectionString() + " connect_timeout=2", limit);
    const plat::LeaderboardEntry entry{"daily", "local:ada", "ada", "2026-12-15", 5, 1};
    // Makes sure the connection is open and in use before the server stops answering.
    store->submitScore(entry, 1);

    server->freeze();  // the connection stays open; nothing answers on it
    // The first attempt is cut off by the statement limit, the second while connecting. The bounds
    // below, 3 and 6 seconds, leave room above each limit for a slow machine.
    for (int attempt = 0; attempt < 2; ++attempt) {  // the second one meets a server that takes no connection
        const auto start = std::chrono::steady_clock::now();
        try {
            store->submitScore({"daily", "local:ada", "ada", "2026-12-15", 9, 1}, 2);
            ADD_FAILURE() << "a frozen server took the score";
        } catch (const plat::DomainError& e) {
            EXPECT_EQ(e.code(), RecordStore::unavailable) << e.what();
        }
        // Blocking until the server wakes would never end; the limit (or the connect timeout) bounds it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(attempt == 0 ? 3 : 6));
    }
    server->thaw();
    // The same store object must recover without being reopened. 12 beats both 5 and 9, so the
    // check below holds even if a submission from the frozen time was carried out after the thaw.
    store->submitScore({"daily", "local:ada", "ada", "2026-12-15", 12, 1}, 3);  // connects again
    EXPECT_EQ(store->dayScores("daily", "2026-12-15").at(0).score, 12);
}

// Covers both results that lead to setting a file aside: one that is no database at all, and one
// that starts like a database but is damaged further on.
TEST(SQLiteRecordStore, AFileThatIsNoDatabaseIsKeptAsideAndAFreshStoreMade) {
    vellamtest::ScratchFolder scratch("vellam_records_damaged");
    const auto file = scratch / "records.sqlite3";
    const std::string garbage(4096, '\x5a');
    for (const bool withHeader : {false, true}) {
        // Emptied for each kind of damage, so the kept file of the first round cannot be mistaken
        // for that of the second.
        std::filesystem::remove_all(scratch.path());
        std::filesystem::create_directories(scratch.path());
        {
            std::ofstream out(file, std::ios::binary);
            // A real header over garbage pages reads as a damaged database, not as no database.
            if (withHeader) out << std::string("SQLite format 3\0", 16) << std::string(84, '\0');
            // With the header the file has 100 + 4096 bytes, without it 4096. The size check below
            // accepts both, since it asks only for more than 4095.
            out << garbage;
        }
        auto store = plat::openSQLiteRecordStore(file);
        ASSERT_TRUE(store->setAsideFile().has_value()) << withHeader;
        const auto aside = *store->setAsideFile();
        EXPECT_EQ(aside.parent_path(), scratch.path());
        EXPECT_EQ(aside.filename().string().rfind("records.sqlite3.damaged-", 0), 0u) << aside;
        EXPECT_GT(std::filesystem::file_size(aside), garbage.size() - 1);  // kept, bytes and all
        // The replacement has to be usable at once, in the same store object that reports the file
        // set aside.
        store->submitScore({"daily", "local:ada", "ada", "2026-12-15", 7, 1}, 1);
        // Read through a second connection, so the score must really be in the new file.
        EXPECT_EQ(plat::openSQLiteRecordStore(file)->dayScores("daily", "2026-12-15").size(), 1u);
        EXPECT_FALSE(plat::openSQLiteRecordStore(file)->setAsideFile().has_value());  // healthy now
    }
}

// A game center on a private server, each score first kept in a local file.
class GameCenterWithServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        server_ = vellamtest::PostgresServer::start(whyNot);
        if (!server_) GTEST_SKIP() << "no private PostgreSQL server: " << whyNot;
    }

    std::unique_ptr<plat::GameCenter> make(std::string connection) {
        // The connection text is captured by value because the server may be opened, and opened
        // again, long after this function has returned. The short limits, 700 ms for a statement
        // and 200 ms at the end, let the tests see a failure and a new attempt within their waits.
        auto gc = std::make_unique<plat::GameCenter>(
            [this] { return plat::openSQLiteRecordStore(scratch_ / "records.sqlite3"); },
            [connection] { return plat::openPostgresRecordStore(connection, std::chrono::milliseconds(700)); },
            plat::LocalPlayer{"local:ada", "ada", true}, [] { return kNow; }, std::chrono::milliseconds(200));
        // Writes to the fixture from the worker's thread, hence the lock. The tests keep the game
        // center in a local variable, so it is gone before the fixture's fields are.
        gc->setNoticeHandler([this](const std::string& text) {
            std::lock_guard lock(mutex_);
            notices_.push_back(text);
        });
        return gc;
    }
    // The connect timeout keeps a frozen server from holding up a new connection for longer than
    // the tests are willing to wait.
    std::string reachable() const { return server_->connectionString() + " connect_timeout=2"; }

    static void submit(plat::GameCenter& gc, int64_t score) {
        auto answer = std::make_shared<std::promise<std::optional<plat::DomainError>>>();
        auto outcome = answer->get_future();
        // One submission for three boards, with a single answer for all of them. The answer says
        // that the score was stored locally, not that the server has it.
        gc.submitScore(score, 4, gc.localPlayer(), {"daily", "weekly", "all-time"},
                       [answer](const auto& e) { answer->set_value(e); });
        ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto error = outcome.get();
        EXPECT_FALSE(error) << error->what();  // kept locally at least
    }
    // The best score of each of the three boards, as a reader of that store sees them (0: none).
    static std::vector<int64_t> boards(RecordStore& store) {
        std::vector<int64_t> best;
        for (const char* board : {"daily", "weekly", "all-time"}) {
            // dayScores puts the best score first, so the first entry is enough.
            const auto scores = store.dayScores(board, "2026-12-15");
            best.push_back(scores.empty() ? 0 : scores[0].score);
        }
        return best;
    }
    // Opens a connection of its own, so it shows what the server holds and not what the game
    // center believes it sent. The temporary store lives until boards() has returned.
    std::vector<int64_t> serverBoards() { return boards(*plat::openPostgresRecordStore(reachable())); }
    std::vector<int64_t> localBoards() { return boards(*plat::openSQLiteRecordStore(scratch_ / "records.sqlite3")); }
    size_t unsent() {
        // Scores waiting for the server are records of a type of their own in the local file, so
        // they outlast the process. They are counted here through a separate connection.
        return plat::openSQLiteRecordStore(scratch_ / "records.sqlite3")
            ->records(std::string(plat::GameCenter::kUnsentRecordType), 100)
            .size();
    }
    std::vector<std::string> notices() {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    // Polls `done` for up to 20 seconds.
    template <typename Done>
    static bool eventually(Done done) {
        // The condition is tested before the deadline, so it is checked at least once however slow
        // the machine is. The steady clock is not affected by changes to the system time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // A fixed noon, so all scores fall on 2026-12-15, the day that boards() reads, whatever the
    // date and hour of the run.
    static constexpr auto kNow = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours{12};
    vellamtest::ScratchFolder scratch_{"vellam_gc_server"};
    std::unique_ptr<vellamtest::PostgresServer> server_;
    std::mutex mutex_;
    std::vector<std::string> notices_;
};

TEST_F(GameCenterWithServer, AScoreAFrozenServerMissesIsKeptAndSentWhenItAnswers) {
    auto gc = make(reachable());
    submit(*gc, 10);
    // The callback comes once the score is in the local file, so the test waits for the worker to
    // finish sending before it looks at the server.
    ASSERT_TRUE(gc->waitUntilIdle(std::chrono::seconds(20)));
    EXPECT_EQ(serverBoards(), (std::vector<int64_t>{10, 10, 10}));

    server_->freeze();
    const auto start = std::chrono::steady_clock::now();
    submit(*gc, 25);  // answered from the local file while the server says nothing
    // A generous bound; what matters is that the player's answer does not wait for the server to
    // wake.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(localBoards(), (std::vector<int64_t>{25, 25, 25}));
    ASSERT_TRUE(eventually([this] { return !notices().empty(); }));
    EXPECT_EQ(notices(), std::vector<std::string>{std::string(plat::GameCenter::kScoresKeptNotice)});
    // One record for the submission, not one for each of its three boards.
    EXPECT_EQ(unsent(), 1u);

    server_->thaw();
    // No new score is submitted after the thaw, so only the game center's own repeated attempts
    // can empty the list.
    ASSERT_TRUE(eventually([this] { return unsent() == 0; })) << "the retry never sent the kept score";
    EXPECT_EQ(serverBoards(), (std::vector<int64_t>{25, 25, 25}));
    EXPECT_EQ(notices().size(), 1u);  // told once per run
}

TEST_F(GameCenterWithServer, ScoresLeftUnsentAreSentAtTheNextStart) {
    {
        // The host names a folder that does not exist, so each connection fails quickly and both
        // scores stay in the local file when this game center ends.
        auto gc = make("host=" + (scratch_ / "nowhere").string() + " port=1 connect_timeout=2");
        submit(*gc, 31);
        submit(*gc, 33);
        ASSERT_TRUE(gc->waitUntilIdle(std::chrono::seconds(20)));
    }
    // Both scores wait, although 33 beats 31 on every board: submissions are kept one by one and
    // not merged into the best.
    EXPECT_EQ(unsent(), 2u);
    EXPECT_EQ(serverBoards(), (std::vector<int64_t>{0, 0, 0}));
    // Nothing is submitted to this game center; starting it on the same local file is enough to
    // send what was left.
    auto next = make(reachable());
    ASSERT_TRUE(next->waitUntilIdle(std::chrono::seconds(20)));
    EXPECT_EQ(unsent(), 0u);
    // The boards keep the higher score, so 33 stands in whichever order the two were sent.
    EXPECT_EQ(serverBoards(), (std::vector<int64_t>{33, 33, 33}));
    EXPECT_EQ(next->dayScores("weekly", "2026-12-15").at(0).score, 33);  // read from the server
}

}  // namespace
