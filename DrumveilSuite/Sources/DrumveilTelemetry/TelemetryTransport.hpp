#pragma once
// How telemetry bodies leave the machine. Posting only queues: a worker thread sends, so the caller never
// waits on the network. Nothing is retried and no answer is read.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TelemetryTransport {
public:
    virtual ~TelemetryTransport() = default;
    // Queues one JSON POST to `url`; returns at once.
    virtual void post(std::string url, std::string jsonBody) = 0;
    // Waits at most `limit` for every queued post to finish; true when all did.
    virtual bool waitUntilIdle(std::chrono::milliseconds limit) = 0;
};

// libcurl on one worker thread: 8-second time-out per request, "Content-Type: application/json", TLS
// peers verified, no redirects followed, only http and https. At most 32 posts wait; more are dropped.
class CurlTelemetryTransport final : public TelemetryTransport {
public:
    static constexpr size_t kMaxQueued = 32;
    static constexpr long kTimeoutMs = 8000;

    CurlTelemetryTransport();
    ~CurlTelemetryTransport() override;  // abandons queued posts and aborts the one in flight

    void post(std::string url, std::string jsonBody) override;
    bool waitUntilIdle(std::chrono::milliseconds limit) override;

private:
    struct Request {
        std::string url;
        std::string body;
    };
    void run();
    void send(const Request& request);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Request> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};
