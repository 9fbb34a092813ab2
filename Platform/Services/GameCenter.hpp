#pragma once
// Platform/Services — the game services: the local player and the leaderboards.
// - The local player is the OS user; it counts as signed in whenever the user's login name is known.
// - Leaderboards live in the record store (RecordStore.hpp): the SQLite file under the user's data folder
//   by default, a shared PostgreSQL server when one is configured, so every machine naming it shares one
//   daily board. Each leaderboard keeps every player's best score per UTC day of submission.
// - The store is opened on the first submission or query; a failed open is tried again on the next.
// - Safe from any thread (one lock per instance).

#include "Platform/Core/DomainError.hpp"
#include "Platform/Services/RecordStore.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plat {

struct LocalPlayer {
    std::string playerID;
    std::string displayName;
    bool isAuthenticated = false;

    bool operator==(const LocalPlayer&) const = default;
};

class GameCenter {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using Completion = std::function<void(const std::optional<DomainError>&)>;
    using StoreOpener = std::function<std::unique_ptr<RecordStore>()>;

    // The OS user on the configured record store; created on first use and never released.
    static GameCenter& shared();
    // The OS user as a player.
    static LocalPlayer osUserPlayer();

    // Leaderboards in the SQLite store at `databasePath`.
    GameCenter(std::filesystem::path databasePath, LocalPlayer localPlayer,
               Clock clock = [] { return std::chrono::system_clock::now(); });
    // Leaderboards in the store `openStore` gives (called on first use).
    GameCenter(StoreOpener openStore, LocalPlayer localPlayer,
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
    RecordStore& store();  // opens on first use; throws DomainError

    mutable std::mutex mutex_;
    StoreOpener openStore_;
    std::unique_ptr<RecordStore> store_;
    LocalPlayer localPlayer_;
    Clock clock_;
    int64_t submissionCount_ = 0;
};

}  // namespace plat
