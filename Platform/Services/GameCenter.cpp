#include "Platform/Services/GameCenter.hpp"

#include "Platform/Core/Folders.hpp"

#include <cstdio>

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

// The store's failure, told in this service's own domain.
DomainError asGameCenterError(const DomainError& e) {
    const bool unavailable = e.domain() == RecordStore::kErrorDomain && e.code() == RecordStore::unavailable;
    return DomainError(kDomain, unavailable ? storeUnavailable : storeFailed, e.message());
}

}  // namespace

LocalPlayer GameCenter::osUserPlayer() {
    const std::string name = currentUserName();
    if (name.empty()) return {};
    return {"local:" + name, name, true};
}

GameCenter& GameCenter::shared() {
    static GameCenter* const instance = new GameCenter(StoreOpener(openConfiguredRecordStore), osUserPlayer());
    return *instance;
}

GameCenter::GameCenter(std::filesystem::path databasePath, LocalPlayer localPlayer, Clock clock)
    : GameCenter([path = std::move(databasePath)] { return openSQLiteRecordStore(path); }, std::move(localPlayer),
                 std::move(clock)) {}

GameCenter::GameCenter(StoreOpener openStore, LocalPlayer localPlayer, Clock clock)
    : openStore_(std::move(openStore)), localPlayer_(std::move(localPlayer)), clock_(std::move(clock)) {}

GameCenter::~GameCenter() = default;

LocalPlayer GameCenter::localPlayer() const {
    std::lock_guard lock(mutex_);
    return localPlayer_;
}

int64_t GameCenter::submissionCount() const {
    std::lock_guard lock(mutex_);
    return submissionCount_;
}

RecordStore& GameCenter::store() {
    if (!store_) store_ = openStore_();
    return *store_;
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
                RecordStore& records = store();
                const auto now = clock_();
                const int64_t submittedAt =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
                for (const auto& id : leaderboardIDs) {
                    records.submitScore({id, player.playerID, player.displayName, utcDay(now), score, context},
                                        submittedAt);
                }
            } catch (const DomainError& e) {
                outcome = asGameCenterError(e);
            }
        }
    }
    if (completion) completion(outcome);
}

std::vector<LeaderboardEntry> GameCenter::dayScores(const std::string& leaderboardID, const std::string& day) {
    std::lock_guard lock(mutex_);
    try {
        return store().dayScores(leaderboardID, day);
    } catch (const DomainError& e) {
        throw asGameCenterError(e);
    }
}

}  // namespace plat
