#pragma once
// Platform/Services/RecordStore — the system's one record store: published records (the public
// database) and leaderboards, behind one interface with two backends.
// - SQLite (the default): one file under the user's data folder, private to this machine and user.
// - PostgreSQL through libpq, when `VELLAMOOR_RECORD_STORE` holds a connection string: every machine that
//   names the same server shares its records and daily boards.
// - Both keep the same tables and pass the same contract tests. Every outside value travels as a bound
//   parameter, never as SQL text. Records are keyed by (type, name): saving a name again replaces the one
//   record and bumps its version, atomically, also when several clients save at once.
// - A record's fields are texts, stored as one compact JSON object. Rows read back are outside bytes: a
//   row whose fields do not decode is left out, and rows are capped in size and count by the query itself.
// - Texts are stored as given when they are UTF-8 without NUL; any other text (which one backend would
//   cut or refuse and the other keep) is refused by both.
// - Failures (no server, a refused statement, a full disk) throw DomainError("plat.recordstore", ...).
// - Every statement has a time limit (kStatementTimeLimit): a server that stops answering, even one frozen
//   on an open connection, makes the call fail as unavailable once the limit has passed (the connection is
//   then dropped and opened again by the next call); a SQLite file another process holds waits as long.
// - One store object may be used from any thread (one lock per object; libpq connections are not shared
//   between threads). Calls block: callers on the main thread that may reach a server use a worker.

#include "Platform/Core/DomainError.hpp"

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct PublicRecord {
    std::string recordType;
    std::string recordName;
    std::map<std::string, std::string> fields;
    int64_t version = 0;       // 1 when first saved, one more on every later save
    int64_t modifiedAtMs = 0;  // the saving client's clock, milliseconds since 1970 UTC

    bool operator==(const PublicRecord&) const = default;
};

struct LeaderboardEntry {
    std::string leaderboardID;
    std::string playerID;
    std::string displayName;
    std::string day;  // UTC "yyyy-MM-dd" of the submission
    int64_t score = 0;
    uint64_t context = 0;

    bool operator==(const LeaderboardEntry&) const = default;
};

class RecordStore {
public:
    static constexpr std::string_view kErrorDomain = "plat.recordstore";
    enum ErrorCode : int64_t { unavailable = 1, failed = 2, tooLarge = 3, refusedText = 4 };
    // A record's fields are refused past this many bytes of JSON, and such rows are never read back.
    static constexpr size_t kMaxFieldsBytes = size_t(1) << 20;
    static constexpr std::chrono::milliseconds kStatementTimeLimit{5000};

    virtual ~RecordStore() = default;

    // "sqlite" or "postgresql".
    virtual std::string_view backendName() const = 0;

    // Creates the record or replaces the fields of the one of that type and name; returns its version.
    virtual int64_t saveRecord(const std::string& recordType, const std::string& recordName,
                               const std::map<std::string, std::string>& fields, int64_t modifiedAtMs) = 0;
    // The type's records, most recently saved first (ties by name), at most `limit` of them.
    virtual std::vector<PublicRecord> records(const std::string& recordType, size_t limit) = 0;

    // Removes the record of that type and name, if there is one.
    virtual void deleteRecord(const std::string& recordType, const std::string& recordName) = 0;

    // Keeps the player's best score of the entry's day on its leaderboard: a lower or equal later score
    // changes nothing.
    void submitScore(const LeaderboardEntry& entry, int64_t submittedAtMs) { submitScores({entry}, submittedAtMs); }
    // As submitScore for each entry (one score on several boards), in one transaction: all or none.
    virtual void submitScores(const std::vector<LeaderboardEntry>& entries, int64_t submittedAtMs) = 0;
    // One day's best scores on a leaderboard, best first (ties: earlier submission first).
    virtual std::vector<LeaderboardEntry> dayScores(const std::string& leaderboardID, const std::string& day) = 0;

    // The damaged file this store moved aside when it was opened (SQLite only), to be told to the user.
    const std::optional<std::filesystem::path>& setAsideFile() const { return setAsideFile_; }

protected:
    std::optional<std::filesystem::path> setAsideFile_;
};

// The environment variable that names a PostgreSQL server by a libpq connection string.
inline constexpr const char* kRecordStoreServerVariable = "VELLAMOOR_RECORD_STORE";

// The SQLite file of the store on this machine: "vellamoor/records.sqlite3" under the data folder.
std::filesystem::path recordStoreDatabasePath();

// Opens (creating the file, its owner-only folder and the tables) the SQLite store at `file`. A file that
// is not a database (damaged, overwritten) is kept beside it as "<name>.damaged-<UTC time>" and a fresh
// store is made in its place (see setAsideFile).
std::unique_ptr<RecordStore> openSQLiteRecordStore(const std::filesystem::path& file);
// Connects to the PostgreSQL server and creates the tables when missing. A connection string without its
// own connect_timeout waits at most 10 seconds for the server; each statement waits at most `timeLimit`.
std::unique_ptr<RecordStore> openPostgresRecordStore(const std::string& connectionString,
                                                     std::chrono::milliseconds timeLimit = RecordStore::kStatementTimeLimit);
// The connection string kRecordStoreServerVariable holds, when it is set and not empty.
std::optional<std::string> configuredRecordServer();
// The store the environment names: PostgreSQL when kRecordStoreServerVariable is set and not empty, else
// the SQLite file at recordStoreDatabasePath().
std::unique_ptr<RecordStore> openConfiguredRecordStore();

// Throws DomainError(refusedText) unless every text is UTF-8 without NUL; both backends call it first.
void checkStoredTexts(std::initializer_list<std::string_view> texts);

// A record's fields as stored, and back; decoding gives nothing for anything but one JSON object of texts.
std::string encodeRecordFields(const std::map<std::string, std::string>& fields);
std::optional<std::map<std::string, std::string>> decodeRecordFields(std::string_view text);

}  // namespace plat
