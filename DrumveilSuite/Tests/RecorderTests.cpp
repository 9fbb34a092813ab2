/*
 * The tests drive the telemetry recorder from start to quit and look at what reaches its
 * transport. Most use a Rig, whose fakes replace the environment, the clock, the main queue and
 * the network, so a test decides when time passes and when queued work runs. Tracked events go
 * into the recorder's log; start, focus loss, quit or an explicit flush turn state into posts,
 * which the fake transport stores for checking. The last tests use the real transport against a
 * loopback listener.
 */
#include "DrumveilTelemetry/DrumveilTelemetry.hpp"
#include "LoopbackHttpListener.hpp"
#include "Platform/Core/MainQueue.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace {

using Event = DrumveilTelemetryEvent;

struct Post {
    std::string url;
    plat::ordered_json body;
};

class RecordingTransport final : public TelemetryTransport {
public:
    void post(std::string url, std::string jsonBody) override {
        // The body is parsed into ordered JSON, which keeps the key order, so a later dump() can
        // be compared with an exact string.
        posts.push_back({std::move(url), plat::parseOrderedJson(jsonBody)});
    }
    bool waitUntilIdle(std::chrono::milliseconds) override {
        // The count lets a test prove that the recorder waited for its posts; returning true at
        // once keeps the wait from costing time.
        ++waits;
        return true;
    }
    std::vector<Post> posts;
    int waits = 0;
};

// A recorder wired to fakes: its own environment, transport, main queue, lifecycle and clock.
struct Rig {
    explicit Rig(std::map<std::string, std::string> env = {}) : environment(std::move(env)) {
        DrumveilTelemetry::Dependencies deps;
        // This and the other lambdas hold the Rig's address, so a Rig must stay where it was built
        // for as long as its recorder lives.
        deps.environment = [this](const char* name) -> std::optional<std::string> {
            const auto it = environment.find(name);
            return it == environment.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        deps.transport = transport;
        deps.postToMain = [this](std::function<void()> task) { mainQueue.post(std::move(task)); };
        deps.lifecycle = &lifecycle;
        // The clock is read through the member on each call, so a test moves time by adding to
        // rig.now.
        deps.now = [this] { return now; };
        // An hour is far longer than any test runs, so no repeated heartbeat can slip into the
        // post counts.
        deps.heartbeatInterval = std::chrono::hours(1);
        recorder = std::make_unique<DrumveilTelemetry>(std::move(deps));
    }
    size_t postsTo(std::string_view path) const {
        size_t n = 0;
        for (const auto& p : transport->posts) n += p.url.ends_with(path) ? 1 : 0;
        return n;
    }

    std::map<std::string, std::string> environment;
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    plat::MainQueue mainQueue;
    plat::AppLifecycle lifecycle;
    std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2025} / 1 / 1};
    // Declared last so that it is destroyed first, while the lifecycle, queue and clock it was
    // given still exist.
    std::unique_ptr<DrumveilTelemetry> recorder;
};

const std::string kHub = "https://hub.example.test/base";

TEST(TelemetryRecorder, MutedByTheTestEnvironmentVariablesExactly) {
    struct Case { std::map<std::string, std::string> env; bool muted; };
    // KVTM_TEST_MODE mutes only as exactly "1": neither "true", "01" nor "1 " with its trailing
    // space counts.
    const Case cases[] = {
        {{{"KVTM_TEST_MODE", "1"}}, true},
        {{{"XCTestConfigurationFilePath", ""}}, true},
        {{{"KVTM_TEST_MODE", "true"}}, false},
        {{{"KVTM_TEST_MODE", "01"}}, false},
        {{{"KVTM_TEST_MODE", "1 "}}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        Rig rig(c.env);
        EXPECT_EQ(rig.recorder->isRunningUnderTests(), c.muted);
        // Each case tries the ways a post can start: the start itself, a focus loss with its
        // queued flush, and a direct flush. A muted recorder must stay silent through them all.
        rig.recorder->start("vellamoor", "1.3", kHub);
        rig.recorder->track(Event::coreAction("roll_Carved Bone"));
        rig.lifecycle.post(plat::AppLifecycleEvent::didResignActive);
        rig.mainQueue.runPending();
        rig.recorder->flushDistilledSession();
        EXPECT_EQ(rig.transport->posts.empty(), c.muted);
        EXPECT_EQ(rig.recorder->events().size(), 1u);  // events are still kept under tests
    }
}

TEST(TelemetryRecorder, StartSendsOneHeartbeatAndLaterStartsOnlyUpdateSettings) {
    Rig rig;
    rig.recorder->track(Event::coreAction("before start"));
    rig.recorder->start("Vellamoor", "1.3", kHub + "/");
    // ASSERT rather than EXPECT, because the next line indexes posts[0] and must not run on an
    // empty vector.
    ASSERT_EQ(rig.transport->posts.size(), 1u);
    // This reference points into the posts vector, which may reallocate on the next post, so it is
    // used only before the second heartbeat below.
    const auto& beat = rig.transport->posts[0];
    EXPECT_EQ(beat.url, "https://hub.example.test/base/api/heartbeat");
    const std::string key = rig.recorder->sessionKey();
    // The 19 characters are "dv-" (3), 8 more, "-" at index 11, 4 more, "-" at index 16 and a last
    // 2.
    ASSERT_EQ(key.size(), 19u);
    EXPECT_EQ(key.rfind("dv-", 0), 0u);
    EXPECT_EQ(key[11], '-');
    EXPECT_EQ(key[16], '-');
    // The app name arrives cleaned to lower case while the platform keeps its capital; comparing
    // dumps also checks the key order.
    EXPECT_EQ(beat.body.dump(), plat::ordered_json({{"sessionKey", key}, {"app", "vellamoor"}, {"platform", "Linux"},
                                                    {"ver", "1.3"}, {"screen", "home"}}).dump());
    EXPECT_TRUE(rig.recorder->events().empty());  // tracked before start: discarded by the reset

    // A second start changes the app and version but keeps the session key and sends no heartbeat.
    // A missing version becomes "1.0".
    rig.recorder->start("Other App", std::nullopt, kHub);
    EXPECT_EQ(rig.transport->posts.size(), 1u);
    EXPECT_EQ(rig.recorder->sessionKey(), key);
    EXPECT_EQ(rig.recorder->appSlug(), "other_app");
    EXPECT_EQ(rig.recorder->appVersion(), "1.0");
    // The last tracked screen, cleaned like any token, replaces "home" in the next heartbeat.
    rig.recorder->track(Event::screen("  Main Menu!  "));
    rig.recorder->sendHeartbeatNow();
    ASSERT_EQ(rig.transport->posts.size(), 2u);
    EXPECT_EQ(rig.transport->posts[1].url, "https://hub.example.test/base/api/heartbeat");
    EXPECT_EQ(rig.transport->posts[1].body["screen"], "main_menu");
    EXPECT_EQ(rig.transport->posts[1].body["app"], "other_app");
}

TEST(TelemetryRecorder, KeepsTheLast64Events) {
    Rig rig;
    rig.recorder->start("v", "1", kHub);
    // One event more than the log holds: the 65th pushes out the oldest, so the front is "2", not
    // "1".
    for (int i = 1; i <= 65; ++i) rig.recorder->track(Event::coreAction(std::to_string(i)));
    ASSERT_EQ(rig.recorder->events().size(), 64u);
    EXPECT_EQ(rig.recorder->events().front().text, "2");
    EXPECT_EQ(rig.recorder->events().back().text, "65");
}

TEST(TelemetryRecorder, OneSummaryPerRunOfFocusLossesAndEachCoversTheWholeLog) {
    Rig rig;
    rig.recorder->start("vellamoor", "1.3", kHub);
    rig.recorder->track(Event::onboardingComplete());
    rig.recorder->track(Event::coreAction("roll_Carved Bone"));
    // 75 seconds after start lies between 60 and 300, which gives the "1-5m" bucket expected
    // below.
    rig.now += std::chrono::seconds(75);
    rig.lifecycle.post(plat::AppLifecycleEvent::didResignActive);
    EXPECT_EQ(rig.postsTo("/api/app-signal"), 0u);  // the flush runs after the handler, on the main queue
    rig.mainQueue.runPending();
    // Nothing was tracked since the last summary, so this second focus loss must not send another.
    rig.lifecycle.post(plat::AppLifecycleEvent::didResignActive);
    rig.mainQueue.runPending();
    ASSERT_EQ(rig.postsTo("/api/app-signal"), 1u);
    const auto& summary = rig.transport->posts.back();
    EXPECT_EQ(summary.url, "https://hub.example.test/base/api/app-signal");
    EXPECT_EQ(summary.body.dump(), R"({"app":"vellamoor","ver":"1.3","platform":"linux","stage":"core_use","hook":"roll_carved_bone","friction":"none","durBucket":"1-5m"})");

    // A new event allows another summary. Its hook still comes from the action tracked before the
    // first one, which shows that a flush does not empty the log.
    rig.recorder->track(Event::friction("Slow Load"));
    rig.lifecycle.post(plat::AppLifecycleEvent::didResignActive);
    rig.mainQueue.runPending();
    ASSERT_EQ(rig.postsTo("/api/app-signal"), 2u);
    EXPECT_EQ(rig.transport->posts.back().body["hook"], "roll_carved_bone");
    EXPECT_EQ(rig.transport->posts.back().body["friction"], "slow_load");
}

TEST(TelemetryRecorder, QuitSendsTheSummaryAtOnceAndWaitsForIt) {
    Rig rig;
    rig.recorder->start("vellamoor", "1.3", kHub);
    rig.recorder->track(Event::coreAction("new_match_2p_classic"));
    rig.lifecycle.post(plat::AppLifecycleEvent::willTerminate);
    EXPECT_EQ(rig.postsTo("/api/app-signal"), 1u);  // no main-queue turn needed
    EXPECT_EQ(rig.transport->waits, 1);
    // Nothing is left queued either, so a later queue turn could not send the summary a second
    // time.
    EXPECT_EQ(rig.mainQueue.pendingCount(), 0u);
}

TEST(TelemetryRecorder, WithoutAUsableHubNothingLeaves) {
    // The two hubs are a missing one and a plain http address that is not loopback.
    for (const std::optional<std::string>& hub : {std::optional<std::string>(), std::optional<std::string>("http://hub.example.test")}) {
        Rig rig;
        rig.recorder->start("v", "1", hub);
        rig.recorder->track(Event::coreAction("x"));
        rig.recorder->flushDistilledSession();
        EXPECT_TRUE(rig.transport->posts.empty());
        // The session counts as flushed even though nothing was sent.
        EXPECT_TRUE(rig.recorder->hasFlushedCurrentSession());
    }
}

TEST(TelemetryRecorder, HeartbeatsRepeatThroughTheMainQueue) {
    Rig rig;
    // This test needs a short heartbeat interval, so it builds a recorder of its own on the Rig's
    // fakes. The Rig's own recorder is never started and adds no posts.
    DrumveilTelemetry::Dependencies deps;
    deps.environment = [](const char*) { return std::optional<std::string>(); };
    deps.transport = rig.transport;
    deps.postToMain = [&](std::function<void()> task) { rig.mainQueue.post(std::move(task)); };
    deps.lifecycle = &rig.lifecycle;
    deps.heartbeatInterval = std::chrono::milliseconds(5);
    auto recorder = std::make_unique<DrumveilTelemetry>(std::move(deps));
    recorder->start("v", "1", kHub);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Repeated beats wait in the main queue until this loop runs it. The deadline uses the real
    // clock, so a recorder that stops beating fails the test after 20 seconds instead of hanging
    // it.
    while (rig.transport->posts.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        rig.mainQueue.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Three posts mean the one sent by start plus at least two repeats.
    EXPECT_GE(rig.transport->posts.size(), 3u);
    recorder.reset();
    // Beats queued before the recorder went are dropped, not run on a dead recorder.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const size_t before = rig.transport->posts.size();
    rig.mainQueue.runPending();
    EXPECT_EQ(rig.transport->posts.size(), before);
}

TEST(TelemetryHub, OnlyHttpsOrLoopbackHttpWithoutCredentials) {
    struct Case { const char* url; bool usable; };
    // The host has to match as a whole: "127.0.0.1.evil.test" begins like the loopback address but
    // is refused. The scheme is compared without regard to case, and a user name, a query or a
    // space rules an address out even under https.
    const Case cases[] = {
        {"https://hub.example.test", true},
        {"HTTPS://hub.example.test:8443/x/", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost/", true},
        {"http://[::1]:9", true},
        {"http://hub.example.test", false},
        {"http://127.0.0.1.evil.test", false},
        {"https://user:pw@hub.example.test", false},
        {"https://hub.example.test/?q=1", false},
        {"https://", false},
        {"ftp://hub.example.test", false},
        {"file:///etc/passwd", false},
        {"https://hub.example.test/a b", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(DrumveilTelemetry::usableHubBaseURL(c.url).has_value(), c.usable) << c.url;
    // Whichever side brings the slash, the join has exactly one, and a slash at the end of the
    // path is dropped.
    EXPECT_EQ(DrumveilTelemetry::requestURL("https://h/x", "/api/heartbeat/"), "https://h/x/api/heartbeat");
    EXPECT_EQ(DrumveilTelemetry::requestURL("https://h/x/", "/api/heartbeat"), "https://h/x/api/heartbeat");
}

TEST(TelemetryHub, TheDefaultAddressComesFromTheEnvironment) {
    const char* saved = std::getenv(DrumveilTelemetry::kHubEnvironmentVariable);
    // The value is copied before the variable changes, because setenv and unsetenv may invalidate
    // the text getenv returned. Later, `saved` only tells whether the variable was set at all.
    const std::string savedValue = saved ? saved : "";
    unsetenv(DrumveilTelemetry::kHubEnvironmentVariable);
    EXPECT_FALSE(DrumveilTelemetry::defaultHubBaseURL());
    setenv(DrumveilTelemetry::kHubEnvironmentVariable, "https://hub.example.test", 1);
    EXPECT_EQ(DrumveilTelemetry::defaultHubBaseURL(), "https://hub.example.test");
    // The variable's value has to pass the hub rules too: plain http to a host that is not
    // loopback gives no default.
    setenv(DrumveilTelemetry::kHubEnvironmentVariable, "http://hub.example.test", 1);
    EXPECT_FALSE(DrumveilTelemetry::defaultHubBaseURL());
    if (saved) setenv(DrumveilTelemetry::kHubEnvironmentVariable, savedValue.c_str(), 1);
    else unsetenv(DrumveilTelemetry::kHubEnvironmentVariable);
}

// Real posts through libcurl to a listener of the test's own; never the network.
TEST(TelemetryOverHttp, PostsReachALoopbackHubAsCompactJson) {
    // Declared before the recorder, so it is destroyed after it and can still answer while the
    // recorder shuts down.
    LoopbackHttpListener hub;
    plat::MainQueue mainQueue;
    plat::AppLifecycle lifecycle;
    DrumveilTelemetry::Dependencies deps;
    deps.environment = [](const char*) { return std::optional<std::string>(); };
    deps.postToMain = [&](std::function<void()> task) { mainQueue.post(std::move(task)); };
    deps.lifecycle = &lifecycle;
    deps.heartbeatInterval = std::chrono::hours(1);
    auto recorder = std::make_unique<DrumveilTelemetry>(std::move(deps));
    recorder->start("vellamoor", "1.3", hub.baseURL() + "/");
    recorder->track(Event::coreAction("roll_Carved Bone"));
    lifecycle.post(plat::AppLifecycleEvent::willTerminate);  // waits (bounded) for the summary to leave

    const auto requests = hub.waitFor(2);
    // Exactly two, in order: the heartbeat from start, then the summary from willTerminate. The
    // long interval keeps a third away.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/heartbeat");
    // The listener stores header names in lower case, so lookups must use lower case whatever the
    // client sent.
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
    EXPECT_EQ(requests[0].body, plat::dumpChecked(plat::ordered_json{{"sessionKey", recorder->sessionKey()},
                                                                     {"app", "vellamoor"}, {"platform", "Linux"},
                                                                     {"ver", "1.3"}, {"screen", "home"}}));
    EXPECT_EQ(requests[1].target, "/api/app-signal");
    EXPECT_EQ(plat::parseJson(requests[1].body)["hook"], "roll_carved_bone");
}

TEST(TelemetryOverHttp, AnUnreachableHubIsIgnored) {
    CurlTelemetryTransport transport;
    int port;
    {
        LoopbackHttpListener closed;  // take a free port, then close it
        // rfind finds the colon before the port, not the one after "http". Leaving the block
        // destroys the listener, and the port then has nobody listening on it.
        port = std::stoi(closed.baseURL().substr(closed.baseURL().rfind(':') + 1));
    }
    transport.post("http://127.0.0.1:" + std::to_string(port) + "/api/heartbeat", "{}");
    // A failed post must still count as finished; otherwise this wait would run into its limit and
    // return false.
    EXPECT_TRUE(transport.waitUntilIdle(std::chrono::seconds(20)));
}

}  // namespace
