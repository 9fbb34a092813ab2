#pragma once
// DrumveilTelemetry — the process-wide, fire-and-forget telemetry recorder.
// - One shared instance, used from the main thread only: `start` once, `track` per event. It keeps the
//   last 64 events in memory, posts a heartbeat at start and every 90 s, and posts one distilled summary
//   when the application loses focus or quits after new events. Nothing is stored on disk or retried,
//   no answer is read, and no failure ever reaches the caller.
// - Nothing leaves the machine unless the hub address is set (DRUMVEIL_TELEMETRY_HUB_URL, an https
//   address, or http on loopback); "XCTestConfigurationFilePath" present or "KVTM_TEST_MODE"="1" mutes
//   all sending.
// - Posts are queued to a libcurl worker thread; the heartbeat timer runs on its own thread and hands
//   each beat to the main queue. On quit the summary is sent before the application goes, waiting at
//   most two seconds for it.

#include "DrumveilTelemetry/DrumveilSessionDistiller.hpp"
#include "DrumveilTelemetry/TelemetryTransport.hpp"
#include "Platform/Core/AppLifecycle.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class DrumveilTelemetry {
public:
    // Everything the recorder takes from its surroundings; the defaults are the real ones.
    struct Dependencies {
        std::function<std::optional<std::string>(const char* name)> environment;       // default: getenv
        std::shared_ptr<TelemetryTransport> transport;                                  // default: libcurl, made on first post
        std::function<void(std::function<void()>)> postToMain;                          // default: plat::MainQueue
        plat::AppLifecycle* lifecycle = nullptr;                                        // default: the shared one
        std::function<std::chrono::system_clock::time_point()> now;                     // default: the wall clock
        std::chrono::milliseconds heartbeatInterval = std::chrono::seconds(90);
        std::chrono::milliseconds quitFlushWait = std::chrono::seconds(2);
    };

    static constexpr const char* kHubEnvironmentVariable = "DRUMVEIL_TELEMETRY_HUB_URL";
    static constexpr size_t kMaxEvents = 64;
    // The platform as messages name it.
    static constexpr std::string_view kPlatform = "Linux";

    static DrumveilTelemetry& shared();
    // The hub address from the environment; nothing when unset or not a usable address.
    static std::optional<std::string> defaultHubBaseURL();
    // `url` when it may receive telemetry: https with a host and no credentials, or http to a loopback
    // host; nothing otherwise.
    static std::optional<std::string> usableHubBaseURL(std::string_view url);
    // The base joined to the path by exactly one "/".
    static std::string requestURL(std::string_view base, std::string_view path);

    DrumveilTelemetry();
    explicit DrumveilTelemetry(Dependencies dependencies);
    ~DrumveilTelemetry();
    DrumveilTelemetry(const DrumveilTelemetry&) = delete;
    DrumveilTelemetry& operator=(const DrumveilTelemetry&) = delete;

    // Arms the recorder; later calls only update the slug, version and hub address.
    void start(std::string_view app, std::optional<std::string> version, std::optional<std::string> hubBaseURL);
    void track(DrumveilTelemetryEvent event);

    // The recorder's own sends (the heartbeat loop and the lifecycle observers call them).
    void sendHeartbeatNow();
    void flushDistilledSession();

    const std::string& appSlug() const { return appSlug_; }
    const std::string& appVersion() const { return appVersion_; }
    const std::string& currentScreen() const { return currentScreen_; }
    const std::string& sessionKey() const { return sessionKey_; }
    std::chrono::system_clock::time_point sessionStartedAt() const { return sessionStartedAt_; }
    const std::vector<DrumveilTelemetryEvent>& events() const { return events_; }
    const std::optional<std::string>& hubBaseURL() const { return hubBaseURL_; }
    bool isStarted() const { return isStarted_; }
    bool hasFlushedCurrentSession() const { return hasFlushedCurrentSession_; }
    bool isRunningUnderTests() const { return isRunningUnderTests_; }

private:
    void resetEphemeralSession();
    void installLifecycleObservers();
    void startHeartbeatLoop();
    void stopHeartbeatLoop();
    void postJSON(const plat::ordered_json& body, std::string_view path);

    Dependencies deps_;
    std::string appSlug_ = "drumveil";
    std::string appVersion_ = "1.0";
    std::string currentScreen_ = "home";
    std::string sessionKey_;
    std::chrono::system_clock::time_point sessionStartedAt_;
    std::vector<DrumveilTelemetryEvent> events_;
    std::optional<std::string> hubBaseURL_;
    std::vector<plat::ObserverToken> observers_;
    bool isStarted_ = false;
    bool hasFlushedCurrentSession_ = false;
    bool isRunningUnderTests_ = false;

    // Tasks handed to the main queue check this before touching the recorder.
    std::shared_ptr<DrumveilTelemetry*> alive_;
    std::thread heartbeatThread_;
    int heartbeatStopFd_ = -1;
};
