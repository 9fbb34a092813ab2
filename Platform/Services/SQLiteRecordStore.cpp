// The record store in one SQLite file on this machine.

#include "Platform/Services/RecordStore.hpp"
#include "Platform/Core/UtcTime.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <system_error>

namespace plat {
namespace {

// Every failure raised in this code goes through here, so callers see one error domain and tell
// cases apart by the code. Being noreturn, it can end a branch that has no value to give.
[[noreturn]] void fail(int64_t code, const std::string& message) {
    throw DomainError(std::string(RecordStore::kErrorDomain), code, message);
}

// Finalizes on each way out of a scope, a throw included. That matters for the destructor's
// sqlite3_close, which refuses to close a connection that still has unfinalized statements.
struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Compiles only the first statement in `sql`; text after it would be ignored, so a script such as
// kSchema has to go through sqlite3_exec instead.
Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) fail(RecordStore::failed, sqlite3_errmsg(db));
    return Statement(raw);
}

// SQLITE_TRANSIENT makes SQLite take its own copy, so `text` may go away before the statement is
// stepped. Parameter indexes start at 1, while the column indexes in columnText start at 0.
void bindText(sqlite3_stmt* s, int index, const std::string& text) {
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The text must be fetched before its byte count: sqlite3_column_text may convert the value, and
// sqlite3_column_bytes then gives the length of the converted form. An SQL NULL becomes an empty
// string.
std::string columnText(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text != nullptr ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(s, column))) : std::string();
}

// Runs on every open, hence IF NOT EXISTS throughout. The two primary keys are the conflict
// targets of the upserts below, so a key and its ON CONFLICT list must change together. The index
// has the same order as the query in records(), which can then read the newest rows without
// sorting the whole type.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS public_records ("
    " record_type TEXT NOT NULL, record_name TEXT NOT NULL, fields TEXT NOT NULL,"
    " version INTEGER NOT NULL, modified_at INTEGER NOT NULL, PRIMARY KEY (record_type, record_name));"
    "CREATE INDEX IF NOT EXISTS public_records_by_time ON public_records (record_type, modified_at DESC, record_name);"
    "CREATE TABLE IF NOT EXISTS leaderboard_scores ("
    " leaderboard_id TEXT NOT NULL, player_id TEXT NOT NULL, display_name TEXT NOT NULL,"
    " day TEXT NOT NULL, score INTEGER NOT NULL, context INTEGER NOT NULL, submitted_at INTEGER NOT NULL,"
    " PRIMARY KEY (leaderboard_id, player_id, day))";

// Owns one connection and lets one method at a time use it. Each method checks its texts before
// taking the lock, prepares its statement under it, and finalizes that statement before the lock
// is released.
class SQLiteRecordStore final : public RecordStore {
public:
    explicit SQLiteRecordStore(sqlite3* db) : db_(db) {}
    ~SQLiteRecordStore() override { sqlite3_close(db_); }

    std::string_view backendName() const override { return "sqlite"; }

    // Returns the record's version: 1 for a new type and name, otherwise the stored version plus
    // one. Saving the same name three times gives 1, 2, 3, and each save replaces the fields as a
    // whole.
    int64_t saveRecord(const std::string& recordType, const std::string& recordName,
                       const std::map<std::string, std::string>& fields, int64_t modifiedAtMs) override {
        checkStoredTexts({recordType, recordName});
        const std::string text = encodeRecordFields(fields);
        // The limit counts the encoded text, names and punctuation included, not just the values.
        // records() applies the same limit when it reads.
        if (text.size() > kMaxFieldsBytes) fail(tooLarge, "the record's fields exceed the store's limit");
        std::lock_guard lock(mutex_);
        // One statement: the upsert and the version bump are one atomic step, also between processes.
        auto save = prepare(db_,
            "INSERT INTO public_records (record_type, record_name, fields, version, modified_at)"
            " VALUES (?1, ?2, ?3, 1, ?4)"
            " ON CONFLICT (record_type, record_name) DO UPDATE SET fields = excluded.fields,"
            " version = public_records.version + 1, modified_at = excluded.modified_at"
            " RETURNING version");
        bindText(save.get(), 1, recordType);
        bindText(save.get(), 2, recordName);
        bindText(save.get(), 3, text);
        sqlite3_bind_int64(save.get(), 4, modifiedAtMs);
        // The first step delivers the RETURNING row, the second runs the statement to its end. The
        // version is read in between because the row is gone after the next step, and it is
        // returned only once SQLite has reported completion.
        if (sqlite3_step(save.get()) != SQLITE_ROW) fail(failed, sqlite3_errmsg(db_));
        const int64_t version = sqlite3_column_int64(save.get(), 0);
        if (sqlite3_step(save.get()) != SQLITE_DONE) fail(failed, sqlite3_errmsg(db_));
        return version;
    }

    // Newest first, with the name as tie-break so that equal times still give a fixed order. The
    // limit counts rows before they are decoded, so rows skipped below can make the result shorter
    // than `limit`.
    std::vector<PublicRecord> records(const std::string& recordType, size_t limit) override {
        checkStoredTexts({recordType});
        std::lock_guard lock(mutex_);
        // The cast to BLOB makes length() count bytes rather than characters, the same unit
        // saveRecord measures. Oversized rows, which another program may have written, are dropped
        // before their text is copied out.
        auto query = prepare(db_,
            "SELECT record_name, fields, version, modified_at FROM public_records"
            " WHERE record_type = ?1 AND length(CAST(fields AS BLOB)) <= ?2"
            " ORDER BY modified_at DESC, record_name ASC LIMIT ?3");
        bindText(query.get(), 1, recordType);
        sqlite3_bind_int64(query.get(), 2, static_cast<int64_t>(kMaxFieldsBytes));
        // A size_t above INT64_MAX would turn negative in the cast, and SQLite reads a negative
        // LIMIT as no limit.
        sqlite3_bind_int64(query.get(), 3, static_cast<int64_t>(std::min<size_t>(limit, INT64_MAX)));
        std::vector<PublicRecord> out;
        int rc;
        while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
            auto fields = decodeRecordFields(columnText(query.get(), 1));
            if (!fields) continue;
            out.push_back({recordType, columnText(query.get(), 0), std::move(*fields),
                           sqlite3_column_int64(query.get(), 2), sqlite3_column_int64(query.get(), 3)});
        }
        // The loop also ends on an error, so anything but SQLITE_DONE means the list may be cut
        // short; it is thrown away rather than returned as complete.
        if (rc != SQLITE_DONE) fail(failed, sqlite3_errmsg(db_));
        return out;
    }

    // Deleting a name that is not stored also ends in SQLITE_DONE, so it is no error.
    void deleteRecord(const std::string& recordType, const std::string& recordName) override {
        checkStoredTexts({recordType, recordName});
        std::lock_guard lock(mutex_);
        auto remove = prepare(db_, "DELETE FROM public_records WHERE record_type = ?1 AND record_name = ?2");
        bindText(remove.get(), 1, recordType);
        bindText(remove.get(), 2, recordName);
        if (sqlite3_step(remove.get()) != SQLITE_DONE) fail(failed, sqlite3_errmsg(db_));
    }

    void submitScores(const std::vector<LeaderboardEntry>& entries, int64_t submittedAtMs) override {
        // All entries are checked before the transaction starts, so one refused text stops the
        // whole submission with nothing written.
        for (const auto& entry : entries) checkStoredTexts({entry.leaderboardID, entry.playerID, entry.displayName, entry.day});
        std::lock_guard lock(mutex_);
        // IMMEDIATE takes the write lock at once, so the boards are written together or not at all.
        execute("BEGIN IMMEDIATE");
        try {
            // The WHERE on the update keeps the day's best: with 120 stored, 90 or another 120
            // changes nothing, not even the name or time, and the step still reports SQLITE_DONE.
            // The statement lives inside the try block, so it is finalized before the handler
            // rolls back.
            auto insert = prepare(db_,
                "INSERT INTO leaderboard_scores"
                " (leaderboard_id, player_id, display_name, day, score, context, submitted_at)"
                " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
                " ON CONFLICT (leaderboard_id, player_id, day) DO UPDATE SET"
                " display_name = excluded.display_name, score = excluded.score, context = excluded.context,"
                " submitted_at = excluded.submitted_at WHERE excluded.score > leaderboard_scores.score");
            for (const auto& entry : entries) {
                // A statement that has been stepped takes no new bindings until it is reset. On
                // the first pass this does nothing.
                sqlite3_reset(insert.get());
                bindText(insert.get(), 1, entry.leaderboardID);
                bindText(insert.get(), 2, entry.playerID);
                bindText(insert.get(), 3, entry.displayName);
                bindText(insert.get(), 4, entry.day);
                sqlite3_bind_int64(insert.get(), 5, entry.score);
                // SQLite integers are signed, so the bits are kept and dayScores casts them back:
                // a context of 2^64 - 1 is stored as -1.
                sqlite3_bind_int64(insert.get(), 6, static_cast<int64_t>(entry.context));
                sqlite3_bind_int64(insert.get(), 7, submittedAtMs);
                if (sqlite3_step(insert.get()) != SQLITE_DONE) fail(failed, sqlite3_errmsg(db_));
            }
            execute("COMMIT");
        } catch (...) {
            // Called directly and its result ignored, because a throw from execute() would replace
            // the error being passed on. SQLite may also have ended the transaction by itself, in
            // which case there is nothing left to roll back.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    // Best score first; of two equal scores the one submitted earlier ranks higher.
    std::vector<LeaderboardEntry> dayScores(const std::string& leaderboardID, const std::string& day) override {
        checkStoredTexts({leaderboardID, day});
        std::lock_guard lock(mutex_);
        auto query = prepare(db_,
            "SELECT player_id, display_name, score, context FROM leaderboard_scores"
            " WHERE leaderboard_id = ?1 AND day = ?2 ORDER BY score DESC, submitted_at ASC");
        bindText(query.get(), 1, leaderboardID);
        bindText(query.get(), 2, day);
        std::vector<LeaderboardEntry> out;
        int rc;
        while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
            out.push_back({leaderboardID, columnText(query.get(), 0), columnText(query.get(), 1), day,
                           sqlite3_column_int64(query.get(), 2),
                           static_cast<uint64_t>(sqlite3_column_int64(query.get(), 3))});
        }
        if (rc != SQLITE_DONE) fail(failed, sqlite3_errmsg(db_));
        return out;
    }

    // Called only after a damaged file was replaced, before the store is handed to its user.
    void noteSetAside(std::filesystem::path file) { setAsideFile_ = std::move(file); }

private:
    // For statements without parameters or rows. It takes no lock itself: the caller already holds
    // mutex_, which is not recursive.
    void execute(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(failed, sqlite3_errmsg(db_));
    }

    // Held for a whole method, so a transaction is not mixed with another thread's statements and
    // sqlite3_errmsg still describes the call that just failed.
    std::mutex mutex_;
    sqlite3* db_;
};

}  // namespace

namespace {

// The open database with its tables; SQLITE_NOTADB or SQLITE_CORRUPT in `damaged` when the file is not one.
sqlite3* openWithTables(const std::filesystem::path& file, int& damaged) {
    damaged = SQLITE_OK;
    sqlite3* db = nullptr;
    // Opening does not yet read the file's content, so a file full of garbage passes here and is
    // found out by the schema script below.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails; it carries the message and
        // still has to be closed. The message is copied first because closing frees it.
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        fail(RecordStore::unavailable, "cannot open " + file.string() + ": " + message);
    }
    // Other processes (a second game, a tool) may hold the file for a moment: the statement time limit.
    sqlite3_busy_timeout(db, static_cast<int>(RecordStore::kStatementTimeLimit.count()));
    char* error = nullptr;
    const int rc = sqlite3_exec(db, kSchema, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string message = error != nullptr ? error : "schema failed";
        sqlite3_free(error);
        sqlite3_close(db);
        // The low byte of a result is its primary code. An extended code such as 1544
        // (SQLITE_READONLY_DIRECTORY) reduces to 8, SQLITE_READONLY, so the comparisons hold for
        // both forms.
        const int primary = rc & 0xff;
        if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
            damaged = primary;
            return nullptr;
        }
        fail(primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN ? RecordStore::unavailable : RecordStore::failed,
             message);
    }
    return db;
}

}  // namespace

// Opens the store, and when the file proves damaged, moves it aside and opens once more on the now
// free name. Other failures, such as a file that cannot be opened, leave the file where it is.
std::unique_ptr<RecordStore> openSQLiteRecordStore(const std::filesystem::path& file) {
    std::error_code ec;
    const auto folder = file.parent_path();
    // A bare file name has no parent folder to create. Access is narrowed to the owner only for a
    // folder made here; one that already exists keeps its permissions.
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) fail(RecordStore::unavailable, "cannot create " + folder.string());
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     ec);
    }
    int damaged = SQLITE_OK;
    if (sqlite3* db = openWithTables(file, damaged)) return std::make_unique<SQLiteRecordStore>(db);

    // Not a database: keep it (with its journal) under a new name for whoever wants to look, start afresh.
    std::filesystem::path aside = file;
    aside += ".damaged-" + plat::utcNowISO8601(plat::IsoForm::basic);
    // Renaming would silently replace a file of the same name, so a stamp already in use gets a
    // number: -2, then -3.
    for (int n = 2; std::filesystem::exists(aside, ec); ++n) {
        aside = file;
        aside += ".damaged-" + plat::utcNowISO8601(plat::IsoForm::basic) + "-" + std::to_string(n);
    }
    std::filesystem::rename(file, aside, ec);
    if (ec) fail(RecordStore::unavailable, file.string() + " is not a database and cannot be moved aside: " + ec.message());
    // These must leave with the database: SQLite finds them by name and could take an old journal
    // for one that belongs to the fresh file.
    for (const char* companion : {"-journal", "-wal", "-shm"}) {
        std::filesystem::path from = file, to = aside;
        from += companion;
        to += companion;
        if (std::filesystem::exists(from, ec)) std::filesystem::rename(from, to, ec);
    }
    // The name is free now, so this creates a new file. There is no second round of moving aside;
    // damage reported again is an error.
    sqlite3* db = openWithTables(file, damaged);
    if (db == nullptr) fail(RecordStore::failed, "a fresh store at " + file.string() + " is not a database");
    auto store = std::make_unique<SQLiteRecordStore>(db);
    store->noteSetAside(aside);
    return store;
}

}  // namespace plat
