#pragma once
// Platform/Services — game services kept on this machine.
// - The local player is the OS user; it counts as signed in whenever the user's login name is known.
// - Leaderboards live in the record store, one SQLite file under the user's data folder, so scores
//   persist across runs. Each leaderboard keeps every player's best score per UTC day of submission.
// - All SQL takes outside values as bound parameters, never as text. The database is opened on the
//   first submission or query; the folder is created then (owner-only).
// - Safe from any thread (one lock per instance); SQLite waits up to two seconds for another process.

#include "Platform/Core/DomainError.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace plat {

struct LocalPlayer {
    std::string playerID;
    std::string displayName;
    bool isAuthenticated = false;

    bool operator==(const LocalPlayer&) const = default;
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

// The system's record store: one SQLite file under the data folder.
std::filesystem::path recordStoreDatabasePath();

class GameCenter {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using Completion = std::function<void(const std::optional<DomainError>&)>;

    // The OS user on the record store; created on first use and never released.
    static GameCenter& shared();
    // The OS user as a player.
    static LocalPlayer osUserPlayer();

    GameCenter(std::filesystem::path databasePath, LocalPlayer localPlayer,
               Clock clock = [] { return std::chrono::system_clock::now(); });
    ~GameCenter();
    GameCenter(const GameCenter&) = delete;
    GameCenter& operator=(const GameCenter&) = delete;

    LocalPlayer localPlayer() const;

    // Records the score on each leaderboard, keeping the player's best of the day. The completion runs
    // before this returns, with the error when the player is not signed in or the store cannot be written.
    void submitScore(int64_t score, uint64_t context, const LocalPlayer& player,
                     const std::vector<std::string>& leaderboardIDs, const Completion& completion);

    // One day's best scores on a leaderboard, best first (ties: earlier submission first).
    // Throws DomainError when the store cannot be read.
    std::vector<LeaderboardEntry> dayScores(const std::string& leaderboardID, const std::string& day);

    // Submissions that reached the store layer (signed in or not).
    int64_t submissionCount() const;

private:
    sqlite3* database();  // opens on first use; throws DomainError

    mutable std::mutex mutex_;
    std::filesystem::path databasePath_;
    LocalPlayer localPlayer_;
    Clock clock_;
    sqlite3* db_ = nullptr;
    int64_t submissionCount_ = 0;
};

}  // namespace plat
