#pragma once
// Platform/Services — the game services: the local player and the leaderboards.
// - The local player is the OS user; it counts as signed in whenever the user's login name is known.
// - Leaderboards live in the record store (RecordStore.hpp): the SQLite file under the user's data folder
//   by default, a shared PostgreSQL server when one is configured, so every machine naming it shares one
//   daily board. Each leaderboard keeps every player's best score per UTC day of submission.
// - Submissions return at once: the store's own worker writes them, so a slow or frozen server never holds
//   up the caller. With a server, a score goes to the local board first, noted as unsent in the same
//   file, and from there to the server; one the server does not take is sent again when it answers (tried
//   every retry interval and with every later submission) or at the next start.
// - What the player should know (a damaged local store set aside, scores that cannot be saved, scores
//   kept for a silent server) goes to the notice handler: each kind once per run, a set-aside file each
//   time one is found. A notice raised before any handler is set (the stores are opened at once when a
//   server is set) is kept and goes to the first handler set.
// - The stores are opened on the worker at first need; a failed open is tried again on the next.
// - Safe from any thread (one lock per instance).

#include "Platform/Core/DomainError.hpp"
#include "Platform/Services/RecordStore.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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
    using NoticeHandler = std::function<void(const std::string&)>;

    // The texts of the notices.
    static constexpr std::string_view kStoreSetAsideNotice = "Score book damaged: kept aside, fresh one started";
    static constexpr std::string_view kStoreUnwritableNotice = "Scores can't be saved on this machine";
    static constexpr std::string_view kScoresKeptNotice = "Score kept here till the shared board answers";
    // Record type of the scores waiting for the server, in the local store.
    static constexpr std::string_view kUnsentRecordType = "vellamoor.unsentScore";

    // The OS user on the configured record store; created on first use and never released.
    static GameCenter& shared();
    // The OS user as a player.
    static LocalPlayer osUserPlayer();

    // Leaderboards in the SQLite store at `databasePath`.
    GameCenter(std::filesystem::path databasePath, LocalPlayer localPlayer,
               Clock clock = [] { return std::chrono::system_clock::now(); });
    // Leaderboards in the store `openStore` gives.
    GameCenter(StoreOpener openStore, LocalPlayer localPlayer,
               Clock clock = [] { return std::chrono::system_clock::now(); });
    // Leaderboards on the server `openServer` gives, each score first kept in the local store `openLocal`.
    // Scores left unsent by an earlier run are sent at once.
    GameCenter(StoreOpener openLocal, StoreOpener openServer, LocalPlayer localPlayer, Clock clock,
               std::chrono::milliseconds retryInterval = std::chrono::seconds(30));
    // Finishes the submissions already asked for (each statement within the store's time limit), then
    // stops the worker; unsent scores stay in the local store.
    ~GameCenter();
    GameCenter(const GameCenter&) = delete;
    GameCenter& operator=(const GameCenter&) = delete;

    LocalPlayer localPlayer() const;

    // Records the score on each leaderboard (all of them or none), keeping the player's best of the day.
    // Returns at once. A player who is not signed in gets the completion with the error before this returns
    // and nothing is stored; otherwise the completion runs on the worker, with the error when the score
    // could be stored nowhere (with a server: neither locally nor on the server).
    void submitScore(int64_t score, uint64_t context, const LocalPlayer& player,
                     const std::vector<std::string>& leaderboardIDs, const Completion& completion);

    // One day's best scores on a leaderboard (the server's, when there is one), best first (ties: earlier
    // submission first), read after every submission asked for before. Blocks: with a server, call it from
    // a worker. Throws DomainError when the store cannot be read.
    std::vector<LeaderboardEntry> dayScores(const std::string& leaderboardID, const std::string& day);

    // Submissions that reached the store layer (signed in or not).
    int64_t submissionCount() const;

    // Where notices for the player go; called on the worker. Each notice also goes to standard error;
    // those raised while no handler was set go to this one (on the worker) as soon as it is set.
    void setNoticeHandler(NoticeHandler handler);

    // Waits until the worker has no work asked for (a retry that is only scheduled does not count); false
    // when `limit` passed first.
    bool waitUntilIdle(std::chrono::milliseconds limit);

private:
    struct Unsent;

    void post(std::function<void()> job);
    void workerLoop();
    // Worker only: the stores, opened at first need.
    RecordStore& local();
    RecordStore& server();
    void store(const std::vector<LeaderboardEntry>& entries, int64_t submittedAt, const Completion& completion);
    void sendUnsent();
    void notice(bool& saidAlready, std::string_view text, const std::string& detail);
    // To the handler, or kept for the first one set.
    void tell(const std::string& text);

    mutable std::mutex mutex_;
    StoreOpener openLocal_;
    StoreOpener openServer_;  // empty: the local store is the only one
    LocalPlayer localPlayer_;
    Clock clock_;
    std::chrono::milliseconds retryInterval_;
    int64_t submissionCount_ = 0;
    NoticeHandler noticeHandler_;
    std::vector<std::string> unheardNotices_;  // raised while no handler was set

    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    std::optional<std::chrono::steady_clock::time_point> retryAt_;

    // The worker's own.
    std::unique_ptr<RecordStore> local_;
    std::unique_ptr<RecordStore> server_;
    bool saidUnwritable_ = false;
    bool saidKept_ = false;
    std::thread worker_;
};

}  // namespace plat
