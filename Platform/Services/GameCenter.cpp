#include "Platform/Services/GameCenter.hpp"

#include "Platform/Core/Folders.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <system_error>

namespace plat {
namespace {

constexpr const char* kDomain = "plat.gamecenter";

enum ErrorCode : int64_t { notAuthenticated = 1, storeUnavailable = 2, storeFailed = 3 };

std::string utcDay(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    const year_month_day ymd{floor<days>(instant)};
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buffer;
}

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        throw DomainError(kDomain, storeFailed, sqlite3_errmsg(db));
    }
    return Statement(raw);
}

void bindText(sqlite3_stmt* s, int index, const std::string& text) {
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string columnText(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text != nullptr ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(s, column))) : std::string();
}

}  // namespace

std::filesystem::path recordStoreDatabasePath() { return dataHomeFolder() / "vellamoor" / "records.sqlite3"; }

LocalPlayer GameCenter::osUserPlayer() {
    const std::string name = currentUserName();
    if (name.empty()) return {};
    return {"local:" + name, name, true};
}

GameCenter& GameCenter::shared() {
    static GameCenter* const instance = new GameCenter(recordStoreDatabasePath(), osUserPlayer());
    return *instance;
}

GameCenter::GameCenter(std::filesystem::path databasePath, LocalPlayer localPlayer, Clock clock)
    : databasePath_(std::move(databasePath)), localPlayer_(std::move(localPlayer)), clock_(std::move(clock)) {}

GameCenter::~GameCenter() {
    if (db_ != nullptr) sqlite3_close(db_);
}

LocalPlayer GameCenter::localPlayer() const {
    std::lock_guard lock(mutex_);
    return localPlayer_;
}

int64_t GameCenter::submissionCount() const {
    std::lock_guard lock(mutex_);
    return submissionCount_;
}

sqlite3* GameCenter::database() {
    if (db_ != nullptr) return db_;
    std::error_code ec;
    std::filesystem::create_directories(databasePath_.parent_path(), ec);
    if (ec) throw DomainError(kDomain, storeUnavailable, "cannot create " + databasePath_.parent_path().string());
    std::filesystem::permissions(databasePath_.parent_path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(databasePath_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw DomainError(kDomain, storeUnavailable, "cannot open " + databasePath_.string() + ": " + message);
    }
    sqlite3_busy_timeout(db, 2000);
    const char* schema =
        "CREATE TABLE IF NOT EXISTS leaderboard_scores ("
        " leaderboard_id TEXT NOT NULL, player_id TEXT NOT NULL, display_name TEXT NOT NULL,"
        " day TEXT NOT NULL, score INTEGER NOT NULL, context INTEGER NOT NULL, submitted_at INTEGER NOT NULL,"
        " PRIMARY KEY (leaderboard_id, player_id, day))";
    char* error = nullptr;
    if (sqlite3_exec(db, schema, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error != nullptr ? error : "schema failed";
        sqlite3_free(error);
        sqlite3_close(db);
        throw DomainError(kDomain, storeFailed, message);
    }
    db_ = db;
    return db_;
}

void GameCenter::submitScore(int64_t score, uint64_t context, const LocalPlayer& player,
                             const std::vector<std::string>& leaderboardIDs, const Completion& completion) {
    std::optional<DomainError> outcome;
    {
        std::lock_guard lock(mutex_);
        submissionCount_ += 1;
        if (!player.isAuthenticated || player.playerID.empty()) {
            outcome = DomainError(kDomain, notAuthenticated, "the player is not signed in");
        } else {
            try {
                sqlite3* db = database();
                const auto now = clock_();
                const std::string day = utcDay(now);
                const int64_t submittedAt =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
                // A day's best stands: a lower or equal later score changes nothing.
                auto insert = prepare(db,
                    "INSERT INTO leaderboard_scores"
                    " (leaderboard_id, player_id, display_name, day, score, context, submitted_at)"
                    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
                    " ON CONFLICT (leaderboard_id, player_id, day) DO UPDATE SET"
                    " display_name = excluded.display_name, score = excluded.score, context = excluded.context,"
                    " submitted_at = excluded.submitted_at WHERE excluded.score > leaderboard_scores.score");
                for (const auto& id : leaderboardIDs) {
                    sqlite3_reset(insert.get());
                    bindText(insert.get(), 1, id);
                    bindText(insert.get(), 2, player.playerID);
                    bindText(insert.get(), 3, player.displayName);
                    bindText(insert.get(), 4, day);
                    sqlite3_bind_int64(insert.get(), 5, score);
                    sqlite3_bind_int64(insert.get(), 6, static_cast<int64_t>(context));
                    sqlite3_bind_int64(insert.get(), 7, submittedAt);
                    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
                        throw DomainError(kDomain, storeFailed, sqlite3_errmsg(db));
                    }
                }
            } catch (const DomainError& e) {
                outcome = e;
            }
        }
    }
    if (completion) completion(outcome);
}

std::vector<LeaderboardEntry> GameCenter::dayScores(const std::string& leaderboardID, const std::string& day) {
    std::lock_guard lock(mutex_);
    sqlite3* db = database();
    auto query = prepare(db,
        "SELECT player_id, display_name, score, context FROM leaderboard_scores"
        " WHERE leaderboard_id = ?1 AND day = ?2 ORDER BY score DESC, submitted_at ASC");
    bindText(query.get(), 1, leaderboardID);
    bindText(query.get(), 2, day);
    std::vector<LeaderboardEntry> out;
    int rc;
    while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
        out.push_back({leaderboardID, columnText(query.get(), 0), columnText(query.get(), 1), day,
                       sqlite3_column_int64(query.get(), 2), static_cast<uint64_t>(sqlite3_column_int64(query.get(), 3))});
    }
    if (rc != SQLITE_DONE) throw DomainError(kDomain, storeFailed, sqlite3_errmsg(db));
    return out;
}

}  // namespace plat
