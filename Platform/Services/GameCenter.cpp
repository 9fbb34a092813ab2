// The game services: the local player, and the leaderboards' worker that stores scores in the local
// record store, forwards them to a shared server and sends again what the server missed; one file
// because submitting, resending and reading the day's scores share that worker and its stores.
#include "Platform/Services/GameCenter.hpp"

#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/Folders.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/UtcTime.hpp"
#include "Platform/Core/Uuid.hpp"

#include <charconv>
#include <cstdio>
#include <future>

namespace plat {
namespace {

constexpr const char* kDomain = "plat.gamecenter";

enum ErrorCode : int64_t { notAuthenticated = 1, storeUnavailable = 2, storeFailed = 3 };

// The store's failure, told in this service's own domain.
DomainError asGameCenterError(const DomainError& e) {
    // A code means something only within its domain, so the domain is compared too; the same
    // number from elsewhere counts as a plain store failure.
    const bool unavailable = e.domain() == RecordStore::kErrorDomain && e.code() == RecordStore::unavailable;
    return DomainError(kDomain, unavailable ? storeUnavailable : storeFailed, e.message());
}

// Takes the whole text or nothing. A missing key, an empty text, trailing characters as in "12x"
// and a value beyond 64 bits all give no number, so a damaged field is never read as 0.
std::optional<int64_t> fieldNumber(const std::map<std::string, std::string>& fields, const std::string& key) {
    const auto found = fields.find(key);
    if (found == fields.end()) return std::nullopt;
    const std::string& text = found->second;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// One submission waiting for the server, as the local store keeps it: the boards as a JSON list of texts,
// the rest as decimal or plain texts.
struct GameCenter::Unsent {
    std::vector<LeaderboardEntry> entries;
    int64_t submittedAt = 0;

    // Needs at least one entry. Only the board differs between the entries of one submission, so
    // the other values are taken from the first; boards a and b become one record with the list
    // ["a","b"].
    static std::map<std::string, std::string> fields(const std::vector<LeaderboardEntry>& entries, int64_t submittedAt) {
        json boards = json::array();
        for (const auto& e : entries) boards.push_back(e.leaderboardID);
        const LeaderboardEntry& first = entries.front();
        return {{"boards", boards.dump()},
                {"playerID", first.playerID},
                {"displayName", first.displayName},
                {"day", first.day},
                {"score", std::to_string(first.score)},
                {"context", std::to_string(first.context)},
                {"submittedAt", std::to_string(submittedAt)}};
    }

    // Nothing for a record that is not one (the file is outside bytes).
    static std::optional<Unsent> decode(const PublicRecord& record) {
        const auto& f = record.fields;
        const auto score = fieldNumber(f, "score");
        const auto context = fieldNumber(f, "context");
        const auto submittedAt = fieldNumber(f, "submittedAt");
        // Checked up front so that the lookups with at() below cannot throw for a missing key.
        if (!score || !context || !submittedAt || !f.contains("boards") || !f.contains("playerID") ||
            !f.contains("displayName") || !f.contains("day")) {
            return std::nullopt;
        }
        Unsent unsent{{}, *submittedAt};
        try {
            const json boards = parseJson(f.at("boards"));
            if (!boards.is_array() || boards.empty()) return std::nullopt;
            // One board that is not a text refuses the whole record, so a submission is never sent
            // for only some of its boards.
            for (const auto& board : boards) {
                if (!board.is_string()) return std::nullopt;
                unsent.entries.push_back({board.get<std::string>(), f.at("playerID"), f.at("displayName"), f.at("day"),
                                          *score, static_cast<uint64_t>(*context)});
            }
        } catch (const JsonError&) {
            return std::nullopt;
        }
        return unsent;
    }
};

// A user named ann gets the id "local:ann" and is signed in. Without a user name the result is a
// default-built player.
LocalPlayer GameCenter::osUserPlayer() {
    const std::string name = currentUserName();
    if (name.empty()) return {};
    return {"local:" + name, name, true};
}

// Built once, on the first call, which is also when the server setting is read. The instance is
// never deleted, so its destructor does not run at exit and the worker is not joined; use
// waitUntilIdle to wait for queued scores.
GameCenter& GameCenter::shared() {
    static GameCenter* const instance = [] {
        const auto server = configuredRecordServer();
        const auto openLocal = [] { return openSQLiteRecordStore(recordStoreDatabasePath()); };
        if (!server) return new GameCenter(StoreOpener(openLocal), osUserPlayer());
        return new GameCenter(openLocal, [connection = *server] { return openPostgresRecordStore(connection); },
                              osUserPlayer(), [] { return std::chrono::system_clock::now(); });
    }();
    return *instance;
}

GameCenter::GameCenter(std::filesystem::path databasePath, LocalPlayer localPlayer, Clock clock)
    : GameCenter([path = std::move(databasePath)] { return openSQLiteRecordStore(path); }, std::move(localPlayer),
                 std::move(clock)) {}

// Without a server opener no retry time is ever set, so the interval given here has no effect. The
// thread starts in the body, once the initialiser list is done, because it uses the members at
// once.
GameCenter::GameCenter(StoreOpener openStore, LocalPlayer localPlayer, Clock clock)
    : openLocal_(std::move(openStore)), localPlayer_(std::move(localPlayer)), clock_(std::move(clock)),
      retryInterval_(std::chrono::seconds(30)) {
    worker_ = std::thread([this] { workerLoop(); });
}

GameCenter::GameCenter(StoreOpener openLocal, StoreOpener openServer, LocalPlayer localPlayer, Clock clock,
                       std::chrono::milliseconds retryInterval)
    : openLocal_(std::move(openLocal)), openServer_(std::move(openServer)), localPlayer_(std::move(localPlayer)),
      clock_(std::move(clock)), retryInterval_(retryInterval) {
    worker_ = std::thread([this] { workerLoop(); });
    // Queued before a caller can submit anything, so scores left by an earlier run are the first
    // to be tried.
    post([this] { sendUnsent(); });
}

// The flag is set under the lock so that the worker cannot miss it between testing its condition
// and going to sleep. The join waits until the queued jobs are done, since they use this object's
// members.
GameCenter::~GameCenter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

LocalPlayer GameCenter::localPlayer() const {
    std::lock_guard lock(mutex_);
    return localPlayer_;
}

int64_t GameCenter::submissionCount() const {
    std::lock_guard lock(mutex_);
    return submissionCount_;
}

void GameCenter::setNoticeHandler(NoticeHandler handler) {
    std::vector<std::string> unheard;
    {
        std::lock_guard lock(mutex_);
        noticeHandler_ = std::move(handler);
        // The notices are taken only when there is a handler to hear them; clearing the handler
        // leaves them waiting.
        if (noticeHandler_) unheard.swap(unheardNotices_);
    }
    if (unheard.empty()) return;
    // Told on the worker, like every other notice, and by whichever handler is set when it runs.
    post([this, unheard = std::move(unheard)] {
        for (const std::string& text : unheard) tell(text);
    });
}

void GameCenter::tell(const std::string& text) {
    NoticeHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = noticeHandler_;
        // Nobody listens yet: the notice waits for the first handler rather than being lost.
        if (!handler) unheardNotices_.push_back(text);
    }
    // Called on a copy and without the lock, so a handler may call back into this service. A
    // handler replaced at this moment may still hear this one notice.
    if (handler) handler(text);
}

// False when the limit passes first. An empty queue is not enough, because a running job has
// already left it. Scores waiting for a retry do not count as work, so idle does not mean the
// server has everything. A job that called this would wait out the limit, being busy itself.
bool GameCenter::waitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return jobs_.empty() && !busy_; });
}

void GameCenter::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

// Runs the jobs one at a time in the order they were posted. As the stores are used only from this
// thread, they need no lock; the mutex guards the queue, the flags and the retry time. Queued jobs
// come before stopping, and stopping before a retry that is due.
void GameCenter::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto ready = [this] {
            return stopping_ || !jobs_.empty() || (retryAt_ && std::chrono::steady_clock::now() >= *retryAt_);
        };
        // The retry time is set only by jobs on this thread, so it cannot change during the wait.
        if (retryAt_) {
            wake_.wait_until(lock, *retryAt_, ready);
        } else {
            wake_.wait(lock, ready);
        }
        std::function<void()> job;
        if (!jobs_.empty()) {
            job = std::move(jobs_.front());
            jobs_.pop_front();
        } else if (stopping_) {
            return;  // every job asked for is done; scores still unsent wait for the next start
        } else if (retryAt_ && std::chrono::steady_clock::now() >= *retryAt_) {
            // Cleared before the resend runs, because a failing resend sets a new time only when
            // none is set.
            retryAt_.reset();
            job = [this] { sendUnsent(); };
        } else {
            continue;
        }
        busy_ = true;
        // Jobs take the mutex themselves when they give a notice or set a retry, and callers must
        // be able to post meanwhile.
        lock.unlock();
        // A job reports its own store errors; anything else it meets (running out of memory) must not end
        // the process from this thread: it is noted and the next job runs.
        try {
            job();
        } catch (const std::exception& e) {
            noteFailure("plat.gameCenter", e.what());
        }
        lock.lock();
        busy_ = false;
        if (jobs_.empty()) idle_.notify_all();
    }
}

// Opens the local store on first use, on the worker. When opening throws, nothing is kept, so the
// next job that needs the store tries again.
RecordStore& GameCenter::local() {
    if (!local_) {
        local_ = openLocal_();
        if (const auto& aside = local_->setAsideFile()) {
            bool once = false;  // each set-aside file is told
            notice(once, kStoreSetAsideNotice, aside->string());
        }
    }
    return *local_;
}

// Opened only when first needed, so building the service never waits for the server. A failed
// opening is tried again at the next call.
RecordStore& GameCenter::server() {
    if (!server_) server_ = openServer_();
    return *server_;
}

// Tells a kind of trouble once per flag, so a server that stays away does not repeat itself at
// every score. The detail goes to stderr only; a handler gets the text alone. The length is passed
// to the format because a string_view need not end in a null character.
void GameCenter::notice(bool& saidAlready, std::string_view text, const std::string& detail) {
    if (saidAlready) return;
    saidAlready = true;
    std::fprintf(stderr, "vellamoor: %.*s (%s)\n", static_cast<int>(text.size()), text.data(), detail.c_str());
    tell(std::string(text));
}

// Returns without waiting for any store. A refused player or an empty board list completes at once
// on the caller's thread, the latter without an error; otherwise the completion runs on the
// worker. Refused submissions are counted as well.
void GameCenter::submitScore(int64_t score, uint64_t context, const LocalPlayer& player,
                             const std::vector<std::string>& leaderboardIDs, const Completion& completion) {
    std::optional<DomainError> refused;
    std::chrono::system_clock::time_point now;
    {
        std::lock_guard lock(mutex_);
        submissionCount_ += 1;
        if (!player.isAuthenticated || player.playerID.empty()) {
            refused = DomainError(kDomain, notAuthenticated, "the player is not signed in");
        }
        now = clock_();
    }
    if (refused || leaderboardIDs.empty()) {
        if (completion) completion(refused);
        return;
    }
    std::vector<LeaderboardEntry> entries;
    for (const auto& id : leaderboardIDs) {
        // The day and the submission time come from one clock reading, so a score submitted just
        // before midnight UTC keeps its day even if the worker stores it after midnight.
        entries.push_back({id, player.playerID, player.displayName, utcDateText(now), score, context});
    }
    const int64_t submittedAt = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    post([this, entries = std::move(entries), submittedAt, completion] { store(entries, submittedAt, completion); });
}

// With a server, the order is what protects the score: note it as unsent, store it locally, send
// it, then remove the note. The completion reports an error only when neither the local store nor
// the server took the score.
void GameCenter::store(const std::vector<LeaderboardEntry>& entries, int64_t submittedAt, const Completion& completion) {
    std::optional<DomainError> outcome;
    if (!openServer_) {
        try {
            local().submitScores(entries, submittedAt);
        } catch (const DomainError& e) {
            outcome = asGameCenterError(e);
            notice(saidUnwritable_, kStoreUnwritableNotice, e.message());
        }
        if (completion) completion(outcome);
        return;
    }

    // Noted as unsent in the same file first, so a score the server never took survives to the next start.
    const std::string name = Uuid::random().text();
    bool keptLocally = false;
    try {
        RecordStore& board = local();
        board.saveRecord(std::string(kUnsentRecordType), name, Unsent::fields(entries, submittedAt), submittedAt);
        board.submitScores(entries, submittedAt);
        keptLocally = true;
    } catch (const DomainError& e) {
        outcome = asGameCenterError(e);
        notice(saidUnwritable_, kStoreUnwritableNotice, e.message());
    }
    try {
        server().submitScores(entries, submittedAt);
        // The server has the score, so an earlier local failure is no longer the outcome, though
        // its notice has been given.
        outcome.reset();
        if (keptLocally) {
            // Removed only after the server took the score. If the process ends between the two
            // steps, the note remains and the score is sent again at the next start.
            local().deleteRecord(std::string(kUnsentRecordType), name);
            sendUnsent();  // the server answers: older scores waiting for it go along
        }
    } catch (const DomainError& e) {
        if (keptLocally) {
            notice(saidKept_, kScoresKeptNotice, e.message());
            // Taken only after the notice, which locks the same mutex itself.
            std::lock_guard lock(mutex_);
            // A retry already planned is not moved: with an interval of 30 seconds, failures at 0
            // and 20 seconds still lead to a retry at 30, so steady submissions cannot keep
            // putting it off.
            if (!retryAt_) retryAt_ = std::chrono::steady_clock::now() + retryInterval_;
        } else {
            outcome = asGameCenterError(e);
        }
    }
    if (completion) completion(outcome);
}

// Sends the waiting records in batches of up to 200 until a read finds none. Every handled record
// is deleted before the next read, so 450 records take reads of 200, 200 and 50 and a last empty
// one. When the server fails, that record and those after it stay for the next attempt.
void GameCenter::sendUnsent() {
    if (!openServer_) return;
    RecordStore* opened = nullptr;
    try {
        // Opened in its own try because a local failure has a different notice and plans no retry.
        opened = &local();
    } catch (const DomainError& e) {
        notice(saidUnwritable_, kStoreUnwritableNotice, e.message());
        return;
    }
    RecordStore& board = *opened;
    try {
        for (;;) {
            const auto waiting = board.records(std::string(kUnsentRecordType), 200);
            if (waiting.empty()) return;
            for (const auto& record : waiting) {
                // A record that does not decode can never be sent; it is not kept waiting for ever.
                if (const auto unsent = Unsent::decode(record)) server().submitScores(unsent->entries, unsent->submittedAt);
                board.deleteRecord(std::string(kUnsentRecordType), record.recordName);
            }
        }
    } catch (const DomainError& e) {
        notice(saidKept_, kScoresKeptNotice, e.message());
        std::lock_guard lock(mutex_);
        if (!retryAt_) retryAt_ = std::chrono::steady_clock::now() + retryInterval_;
    }
}

// Blocks the caller until the worker has read the scores, after the jobs queued before it, so a
// score the same thread submitted earlier has been handled by then. With a server configured only
// the server is read, and its failure is thrown rather than answered from the local store.
std::vector<LeaderboardEntry> GameCenter::dayScores(const std::string& leaderboardID, const std::string& day) {
    const auto read = [this, &leaderboardID, &day] {
        try {
            return (openServer_ ? server() : local()).dayScores(leaderboardID, day);
        } catch (const DomainError& e) {
            throw asGameCenterError(e);
        }
    };
    // A completion or notice handler may call this on the worker, where waiting for a queued job
    // would never end; the read is done directly instead.
    if (std::this_thread::get_id() == worker_.get_id()) return read();
    std::packaged_task<std::vector<LeaderboardEntry>()> task(read);
    auto answer = task.get_future();
    post([&task] { task(); });
    // An error thrown by the read is carried through the future and thrown again here, on the
    // caller's thread.
    return answer.get();
}

}  // namespace plat
