/*
 * Records events in memory and turns them into two kinds of JSON post, a periodic heartbeat and a
 * session summary. start checks the hub address, opens a session, registers the lifecycle
 * observers and starts a timer thread; track fills the list that flushDistilledSession later
 * distills. Both senders end in postJSON, which drops the body when no hub address is held and
 * otherwise gives it to the transport. The timer thread reads no recorder field itself: it posts
 * tasks that first check, through a weak pointer to alive_, that the recorder still exists.
 */
#include "DrumveilTelemetry/DrumveilTelemetry.hpp"

#include "Platform/Core/FailureLog.hpp"
#include "Platform/Core/MainQueue.hpp"
#include "Platform/Core/Uuid.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

bool isLoopbackHost(std::string_view host) {
    const std::string h = plat::asciiLowercased(host);
    if (h == "localhost" || h == "[::1]") return true;
    // 127.0.0.0/8 in dotted form.
    if (h.rfind("127.", 0) != 0) return false;
    int dots = 0;
    for (char c : h) {
        if (c == '.') ++dots;
        else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return dots == 3;
}

}  // namespace

DrumveilTelemetry& DrumveilTelemetry::shared() {
    // The instance is never deleted, so the destructor and its thread join do not run during
    // static destruction.
    static DrumveilTelemetry* const instance = new DrumveilTelemetry();  // lives as long as the process
    return *instance;
}

std::optional<std::string> DrumveilTelemetry::usableHubBaseURL(std::string_view url) {
    for (const char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
    }
    const std::string lower = plat::asciiLowercased(url);
    bool secure;
    size_t hostStart;
    if (lower.rfind("https://", 0) == 0) {
        secure = true;
        hostStart = 8;
    } else if (lower.rfind("http://", 0) == 0) {
        secure = false;
        hostStart = 7;
    } else {
        return std::nullopt;
    }
    const size_t authorityEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
    const std::string_view authority = url.substr(hostStart, authorityEnd - hostStart);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;  // no credentials
    // requestURL appends the path at the end of the base, where a query or fragment would swallow
    // it.
    if (url.find_first_of("?#", hostStart) != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    // An IPv6 literal contains colons itself, so it is cut at its bracket rather than at the first
    // colon. The brackets stay because isLoopbackHost compares with them.
    if (host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = host.substr(0, close + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    // An authority such as ":8080" has a port but no host.
    if (host.empty()) return std::nullopt;
    if (!secure && !isLoopbackHost(host)) return std::nullopt;  // plain http only stays on this machine
    return std::string(url);
}

std::optional<std::string> DrumveilTelemetry::defaultHubBaseURL() {
    const char* value = std::getenv(kHubEnvironmentVariable);
    if (value == nullptr) return std::nullopt;
    return usableHubBaseURL(value);
}

std::string DrumveilTelemetry::requestURL(std::string_view base, std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string url(base);
    if (url.empty() || url.back() != '/') url += '/';
    url += path;
    return url;
}

DrumveilTelemetry::DrumveilTelemetry() : DrumveilTelemetry(Dependencies{}) {}

DrumveilTelemetry::DrumveilTelemetry(Dependencies dependencies)
    : deps_(std::move(dependencies)), alive_(std::make_shared<DrumveilTelemetry*>(this)) {
    // Only empty dependencies get a default. The transport stays null here, and postJSON makes one
    // when it first has something to send.
    if (!deps_.environment) {
        deps_.environment = [](const char* name) -> std::optional<std::string> {
            const char* v = std::getenv(name);
            return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
        };
    }
    if (!deps_.postToMain) {
        deps_.postToMain = [](std::function<void()> task) { plat::MainQueue::shared().post(std::move(task)); };
    }
    if (deps_.lifecycle == nullptr) deps_.lifecycle = &plat::AppLifecycle::shared();
    if (!deps_.now) deps_.now = [] { return std::chrono::system_clock::now(); };
    sessionStartedAt_ = deps_.now();
    // The environment is read once, at construction; later changes to these variables do not alter
    // the muting.
    const auto testMode = deps_.environment("KVTM_TEST_MODE");
    isRunningUnderTests_ = deps_.environment("XCTestConfigurationFilePath").has_value() ||
                           (testMode.has_value() && *testMode == "1");
}

DrumveilTelemetry::~DrumveilTelemetry() {
    // Expire the token before joining, so that a beat still waiting in the main queue, or posted
    // during the join, finds nothing to call.
    alive_.reset();
    stopHeartbeatLoop();
}

void DrumveilTelemetry::start(std::string_view app, std::optional<std::string> version,
                              std::optional<std::string> hubBaseURL) {
    appSlug_ = DrumveilSessionDistiller::sanitizeToken(app);
    appVersion_ = version ? std::move(*version) : std::string("1.0");
    // An unusable address counts as none, so a later call can also switch sending off.
    hubBaseURL_ = hubBaseURL ? usableHubBaseURL(*hubBaseURL) : std::nullopt;
    if (isStarted_) return;
    isStarted_ = true;
    resetEphemeralSession();
    // Under tests the session is open and track records as usual, but no observer or thread is
    // created.
    if (isRunningUnderTests_) return;
    installLifecycleObservers();
    sendHeartbeatNow();
    startHeartbeatLoop();
}

// Events tracked before start are discarded here, and the session's duration counts from this
// moment.
void DrumveilTelemetry::resetEphemeralSession() {
    sessionKey_ = "dv-" + plat::Uuid::random().text().substr(0, 16);
    sessionStartedAt_ = deps_.now();
    events_.clear();
    hasFlushedCurrentSession_ = false;
}

void DrumveilTelemetry::track(DrumveilTelemetryEvent event) {
    if (event.kind == DrumveilTelemetryEvent::Kind::screen) {
        currentScreen_ = DrumveilSessionDistiller::sanitizeToken(event.text);
    }
    // Makes room for one more: with 64 events held, 64 - 64 + 1 = 1 is erased from the front, and
    // the push brings the count back to 64.
    if (events_.size() >= kMaxEvents) {
        events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(events_.size() - kMaxEvents + 1));
    }
    events_.push_back(std::move(event));
    // A new event makes another summary due. Flushing does not clear events_, so that summary
    // again covers the earlier events still held.
    hasFlushedCurrentSession_ = false;
}

void DrumveilTelemetry::installLifecycleObservers() {
    std::weak_ptr<DrumveilTelemetry*> weak = alive_;
    observers_.push_back(deps_.lifecycle->observe([this, weak](plat::AppLifecycleEvent event) {
        if (event != plat::AppLifecycleEvent::willTerminate) return;
        // The application is going: a summary handed to a later task would never run, so send it now
        // and give it a bounded moment to leave.
        if (!weak.lock()) return;
        flushDistilledSession();
        // The transport can still be null when nothing has been posted.
        if (deps_.transport) deps_.transport->waitUntilIdle(deps_.quitFlushWait);
    }));
    observers_.push_back(deps_.lifecycle->observe([this, weak](plat::AppLifecycleEvent event) {
        if (event != plat::AppLifecycleEvent::didResignActive) return;
        // If the application quits before this task runs, the quit flush has set the flag and the
        // task sends nothing more.
        deps_.postToMain([weak] {
            if (auto alive = weak.lock()) (*alive)->flushDistilledSession();
        });
    }));
}

void DrumveilTelemetry::sendHeartbeatNow() {
    if (!isStarted_ || isRunningUnderTests_) return;
    const HeartbeatBody body{sessionKey_, appSlug_, std::string(kPlatform), appVersion_, currentScreen_};
    postJSON(body.toJSON(), "/api/heartbeat");
}

// The flag is set before sending, so a failed post is not repeated until track clears it. A
// session without events still sends one summary, with stage "opened".
void DrumveilTelemetry::flushDistilledSession() {
    if (!isStarted_ || isRunningUnderTests_ || hasFlushedCurrentSession_) return;
    hasFlushedCurrentSession_ = true;
    const double duration = std::chrono::duration<double>(deps_.now() - sessionStartedAt_).count();
    const auto signal = DrumveilSessionDistiller::distill(appSlug_, appVersion_, kPlatform, events_, duration);
    postJSON(signal.toJSON(), "/api/app-signal");
}

void DrumveilTelemetry::postJSON(const plat::ordered_json& body, std::string_view path) {
    if (!hubBaseURL_) return;  // no hub configured: nothing leaves the machine
    std::string bytes;
    try {
        bytes = plat::dumpChecked(body);
    } catch (const std::exception& error) {
        // A body that cannot be encoded is not sent.
        plat::noteFailure("kvtm.telemetry", std::string(path) + " not sent: " + error.what());
        return;
    }
    if (!deps_.transport) deps_.transport = std::make_shared<CurlTelemetryTransport>();
    deps_.transport->post(requestURL(*hubBaseURL_, path), std::move(bytes));
}

void DrumveilTelemetry::startHeartbeatLoop() {
    // A boot-time clock keeps counting while the machine sleeps, so a beat is due 90 s of real time later.
    int timer = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
    // The monotonic fallback stands still during suspend, so beats then come later by the time
    // slept.
    if (timer < 0) timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    heartbeatStopFd_ = eventfd(0, EFD_CLOEXEC);
    // Without both descriptors there is no periodic beat; the recorder otherwise keeps working.
    if (timer < 0 || heartbeatStopFd_ < 0) {
        if (timer >= 0) close(timer);
        if (heartbeatStopFd_ >= 0) close(heartbeatStopFd_);
        heartbeatStopFd_ = -1;
        return;
    }
    const auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(deps_.heartbeatInterval);
    itimerspec period{};
    // Splits the interval into seconds and nanoseconds: 1500 ms gives 1 and 500,000,000. An
    // all-zero value would disarm the timer, so a zero interval becomes 1 ms.
    period.it_value.tv_sec = static_cast<time_t>(interval.count() / 1'000'000'000);
    period.it_value.tv_nsec = static_cast<long>(interval.count() % 1'000'000'000);
    if (period.it_value.tv_sec == 0 && period.it_value.tv_nsec == 0) period.it_value.tv_nsec = 1'000'000;
    period.it_interval = period.it_value;
    timerfd_settime(timer, 0, &period, nullptr);

    std::weak_ptr<DrumveilTelemetry*> weak = alive_;
    auto post = deps_.postToMain;
    const int stopFd = heartbeatStopFd_;
    // The thread works on copies and never uses this. It closes the timer itself, while the stop
    // descriptor belongs to stopHeartbeatLoop.
    heartbeatThread_ = std::thread([timer, stopFd, weak, post] {
        pollfd fds[2] = {{timer, POLLIN, 0}, {stopFd, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) continue;  // an interrupted wait is ignored
            // Stop is checked before the timer, so a beat due at the same moment is dropped.
            if (fds[1].revents != 0) break;
            if (fds[0].revents & POLLIN) {
                // Reading resets the timer's readiness; without it poll would return at once
                // again. Several missed periods arrive as one count and cause one beat.
                uint64_t expirations = 0;
                if (read(timer, &expirations, sizeof(expirations)) != sizeof(expirations)) continue;
                post([weak] {
                    if (auto alive = weak.lock()) (*alive)->sendHeartbeatNow();
                });
            }
        }
        close(timer);
    });
}

void DrumveilTelemetry::stopHeartbeatLoop() {
    if (!heartbeatThread_.joinable()) return;
    const uint64_t one = 1;
    // A non-zero count makes the eventfd readable and wakes poll. The descriptor is closed only
    // after the join, because the thread polls it until then.
    [[maybe_unused]] const auto written = write(heartbeatStopFd_, &one, sizeof(one));
    heartbeatThread_.join();
    close(heartbeatStopFd_);
    heartbeatStopFd_ = -1;
}
