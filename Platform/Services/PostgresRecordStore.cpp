// The record store on a PostgreSQL server, through libpq. Every value goes as a bound text parameter of
// PQsendQueryParams; the SQL texts are constants. Statements are sent without blocking and their answer is
// awaited with poll() against a deadline, so a server that stops answering (even one frozen on an open
// connection, where a server-side statement_timeout never fires) costs at most the time limit.

#include "Platform/Services/RecordStore.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <mutex>

namespace plat {
namespace {

// libpq's texts run over several lines ("…failed: …\n\tIs the server running…?\n"); the error is shown
// on one line, so it carries the first, without its trailing white space.
std::string firstLine(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line.empty() ? std::string("the server gave no reason") : std::string(line);
}

[[noreturn]] void fail(int64_t code, const std::string& message) {
    throw DomainError(std::string(RecordStore::kErrorDomain), code, firstLine(message));
}

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// A column of a row from the server, read as a whole number; nothing for anything else.
std::optional<int64_t> int64Cell(const PGresult* result, int row, int column) {
    if (PQgetisnull(result, row, column)) return std::nullopt;
    const char* text = PQgetvalue(result, row, column);
    const int length = PQgetlength(result, row, column);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text, text + length, value);
    if (error != std::errc() || end != text + length) return std::nullopt;
    return value;
}

std::string textCell(const PGresult* result, int row, int column) {
    return {PQgetvalue(result, row, column), static_cast<size_t>(PQgetlength(result, row, column))};
}

// Serialises the creation of the tables between clients that connect at the same moment.
constexpr const char* kSchema =
    "BEGIN;"
    "SELECT pg_advisory_xact_lock(744120175);"
    "CREATE TABLE IF NOT EXISTS public_records ("
    " record_type TEXT NOT NULL, record_name TEXT NOT NULL, fields TEXT NOT NULL,"
    " version BIGINT NOT NULL, modified_at BIGINT NOT NULL, PRIMARY KEY (record_type, record_name));"
    "CREATE INDEX IF NOT EXISTS public_records_by_time ON public_records (record_type, modified_at DESC, record_name);"
    "CREATE TABLE IF NOT EXISTS leaderboard_scores ("
    " leaderboard_id TEXT NOT NULL, player_id TEXT NOT NULL, display_name TEXT NOT NULL,"
    " day TEXT NOT NULL, score BIGINT NOT NULL, context BIGINT NOT NULL, submitted_at BIGINT NOT NULL,"
    " PRIMARY KEY (leaderboard_id, player_id, day));"
    "COMMIT;";

class PostgresRecordStore final : public RecordStore {
public:
    PostgresRecordStore(std::string connectionString, std::chrono::milliseconds timeLimit)
        : connectionString_(std::move(connectionString)), timeLimit_(timeLimit),
          connection_(connect(connectionString_)) {}
    ~PostgresRecordStore() override {
        if (connection_ != nullptr) PQfinish(connection_);
    }

    std::string_view backendName() const override { return "postgresql"; }

    int64_t saveRecord(const std::string& recordType, const std::string& recordName,
                       const std::map<std::string, std::string>& fields, int64_t modifiedAtMs) override {
        checkStoredTexts({recordType, recordName});
        const std::string text = encodeRecordFields(fields);
        if (text.size() > kMaxFieldsBytes) fail(tooLarge, "the record's fields exceed the store's limit");
        const std::string modified = std::to_string(modifiedAtMs);
        std::lock_guard lock(mutex_);
        // ON CONFLICT makes the upsert and the version bump one atomic step between concurrent clients.
        const auto result = run(
            "INSERT INTO public_records (record_type, record_name, fields, version, modified_at)"
            " VALUES ($1, $2, $3, 1, $4::bigint)"
            " ON CONFLICT (record_type, record_name) DO UPDATE SET fields = excluded.fields,"
            " version = public_records.version + 1, modified_at = excluded.modified_at"
            " RETURNING version",
            {recordType.c_str(), recordName.c_str(), text.c_str(), modified.c_str()}, PGRES_TUPLES_OK);
        const auto version = PQntuples(result.get()) == 1 ? int64Cell(result.get(), 0, 0) : std::nullopt;
        if (!version) fail(failed, "the server did not return the record's version");
        return *version;
    }

    std::vector<PublicRecord> records(const std::string& recordType, size_t limit) override {
        checkStoredTexts({recordType});
        const std::string maxBytes = std::to_string(kMaxFieldsBytes);
        const std::string count = std::to_string(std::min<size_t>(limit, INT64_MAX));
        std::lock_guard lock(mutex_);
        const auto result = run(
            "SELECT record_name, fields, version, modified_at FROM public_records"
            " WHERE record_type = $1 AND octet_length(fields) <= $2::bigint"
            " ORDER BY modified_at DESC, record_name ASC LIMIT $3::bigint",
            {recordType.c_str(), maxBytes.c_str(), count.c_str()}, PGRES_TUPLES_OK);
        std::vector<PublicRecord> out;
        const int rows = PQntuples(result.get());
        out.reserve(static_cast<size_t>(rows));
        for (int row = 0; row < rows; ++row) {
            auto fields = decodeRecordFields(textCell(result.get(), row, 1));
            const auto version = int64Cell(result.get(), row, 2);
            const auto modified = int64Cell(result.get(), row, 3);
            if (!fields || !version || !modified) continue;
            out.push_back({recordType, textCell(result.get(), row, 0), std::move(*fields), *version, *modified});
        }
        return out;
    }

    void deleteRecord(const std::string& recordType, const std::string& recordName) override {
        checkStoredTexts({recordType, recordName});
        std::lock_guard lock(mutex_);
        run("DELETE FROM public_records WHERE record_type = $1 AND record_name = $2",
            {recordType.c_str(), recordName.c_str()}, PGRES_COMMAND_OK);
    }

    void submitScores(const std::vector<LeaderboardEntry>& entries, int64_t submittedAtMs) override {
        for (const auto& entry : entries) checkStoredTexts({entry.leaderboardID, entry.playerID, entry.displayName, entry.day});
        const std::string submitted = std::to_string(submittedAtMs);
        std::lock_guard lock(mutex_);
        // One transaction: a client killed or cut off half-way leaves no board changed.
        run("BEGIN", {}, PGRES_COMMAND_OK);
        try {
            for (const auto& entry : entries) {
                const std::string score = std::to_string(entry.score);
                const std::string context = std::to_string(static_cast<int64_t>(entry.context));
                run("INSERT INTO leaderboard_scores"
                    " (leaderboard_id, player_id, display_name, day, score, context, submitted_at)"
                    " VALUES ($1, $2, $3, $4, $5::bigint, $6::bigint, $7::bigint)"
                    " ON CONFLICT (leaderboard_id, player_id, day) DO UPDATE SET"
                    " display_name = excluded.display_name, score = excluded.score, context = excluded.context,"
                    " submitted_at = excluded.submitted_at WHERE excluded.score > leaderboard_scores.score",
                    {entry.leaderboardID.c_str(), entry.playerID.c_str(), entry.displayName.c_str(),
                     entry.day.c_str(), score.c_str(), context.c_str(), submitted.c_str()},
                    PGRES_COMMAND_OK);
            }
            run("COMMIT", {}, PGRES_COMMAND_OK);
        } catch (...) {
            rollback();
            throw;
        }
    }

    std::vector<LeaderboardEntry> dayScores(const std::string& leaderboardID, const std::string& day) override {
        checkStoredTexts({leaderboardID, day});
        std::lock_guard lock(mutex_);
        const auto result = run(
            "SELECT player_id, display_name, score, context FROM leaderboard_scores"
            " WHERE leaderboard_id = $1 AND day = $2 ORDER BY score DESC, submitted_at ASC",
            {leaderboardID.c_str(), day.c_str()}, PGRES_TUPLES_OK);
        std::vector<LeaderboardEntry> out;
        const int rows = PQntuples(result.get());
        for (int row = 0; row < rows; ++row) {
            const auto score = int64Cell(result.get(), row, 2);
            const auto context = int64Cell(result.get(), row, 3);
            if (!score || !context) continue;
            out.push_back({leaderboardID, textCell(result.get(), row, 0), textCell(result.get(), row, 1), day, *score,
                           static_cast<uint64_t>(*context)});
        }
        return out;
    }

    void createTables() {
        std::lock_guard lock(mutex_);
        try {
            run(kSchema, {}, PGRES_COMMAND_OK);
        } catch (...) {
            rollback();
            throw;
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    // Ends an open transaction; a connection that cannot even do that is dropped.
    void rollback() {
        if (connection_ == nullptr || PQstatus(connection_) != CONNECTION_OK) return;
        try {
            run("ROLLBACK", {}, PGRES_COMMAND_OK);
        } catch (const DomainError&) {
            drop();
        }
    }

    void drop() {
        PQfinish(connection_);
        connection_ = nullptr;
    }

    // Waits until the socket is ready for `events` or the deadline passes; false on the deadline.
    bool waitFor(short events, Clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd descriptor{PQsocket(connection_), events, 0};
            const int ready = ::poll(&descriptor, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return true;  // let libpq find and report the socket's fault
        }
    }

    [[noreturn]] void timedOut() {
        // The connection is in an unknown state half-way through a statement: never reuse it.
        drop();
        fail(unavailable, "the record server did not answer within " + std::to_string(timeLimit_.count()) + " ms");
    }

    [[noreturn]] void connectionFault(int64_t code) {
        const std::string message = connection_ != nullptr ? PQerrorMessage(connection_) : "no connection";
        if (connection_ != nullptr && PQstatus(connection_) != CONNECTION_OK) drop();
        fail(code, message);
    }

    Result run(const char* sql, std::initializer_list<const char*> values, ExecStatusType expected) {
        // A connection the server dropped (a restart, an idle timeout, a time limit) is opened again.
        if (connection_ == nullptr || PQstatus(connection_) != CONNECTION_OK) reconnect();
        const auto deadline = Clock::now() + timeLimit_;
        const int sent = values.size() == 0
                             ? PQsendQuery(connection_, sql)
                             : PQsendQueryParams(connection_, sql, static_cast<int>(values.size()), nullptr,
                                                 values.begin(), nullptr, nullptr, 0);
        if (sent != 1) connectionFault(unavailable);
        // Non-blocking: the query may still sit in libpq's buffer until the server reads it.
        for (;;) {
            const int flushed = PQflush(connection_);
            if (flushed == 0) break;
            if (flushed < 0) connectionFault(unavailable);
            if (!waitFor(POLLIN | POLLOUT, deadline)) timedOut();
            if (PQconsumeInput(connection_) != 1) connectionFault(unavailable);
        }
        // Every result of the text is read; the last one counts, as with PQexec, but an error anywhere wins.
        Result last;
        std::optional<std::string> failure;
        for (;;) {
            while (PQisBusy(connection_)) {
                if (!waitFor(POLLIN, deadline)) timedOut();
                if (PQconsumeInput(connection_) != 1) connectionFault(unavailable);
            }
            Result next(PQgetResult(connection_));
            if (!next) break;
            const auto status = PQresultStatus(next.get());
            if ((status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) && !failure) {
                const char* text = PQresultErrorMessage(next.get());
                failure = text != nullptr && *text != '\0' ? text : PQresStatus(status);
            }
            last = std::move(next);
        }
        if (failure) fail(failed, *failure);
        if (!last || PQresultStatus(last.get()) != expected) fail(failed, "the server gave an unexpected result");
        return last;
    }

    void reconnect() {
        if (connection_ != nullptr) drop();
        connection_ = connect(connectionString_);
    }

public:
    // A connection in non-blocking mode, or DomainError(unavailable).
    static PGconn* connect(const std::string& connectionString) {
        // Defaults first: the connection string's own settings, expanded in place of dbname, override them.
        const char* keywords[] = {"connect_timeout", "client_encoding", "application_name", "dbname", nullptr};
        const char* values[] = {"10", "UTF8", "vellamoor", connectionString.c_str(), nullptr};
        PGconn* connection = PQconnectdbParams(keywords, values, 1);
        if (connection == nullptr) fail(RecordStore::unavailable, "out of memory");
        if (PQstatus(connection) != CONNECTION_OK || PQsetnonblocking(connection, 1) != 0) {
            const std::string message = PQerrorMessage(connection);
            PQfinish(connection);
            fail(RecordStore::unavailable, message);
        }
        // The server's notices ("relation already exists, skipping") are no business of the program's output.
        PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
        return connection;
    }

private:
    std::string connectionString_;
    std::chrono::milliseconds timeLimit_;
    std::mutex mutex_;
    PGconn* connection_;
};

}  // namespace

std::unique_ptr<RecordStore> openPostgresRecordStore(const std::string& connectionString,
                                                     std::chrono::milliseconds timeLimit) {
    auto store = std::make_unique<PostgresRecordStore>(connectionString, timeLimit);
    store->createTables();
    return store;
}

}  // namespace plat
