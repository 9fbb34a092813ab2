/*
 * Sends queued JSON bodies over HTTP from one worker thread. post appends a request under mutex_
 * and wakes run, which takes requests in order and signals idle_ when the queue is drained. The
 * destructor sets stopping_, which ends the wait in run and, through the progress callback, also a
 * transfer in flight.
 */
#include "DrumveilTelemetry/TelemetryTransport.hpp"

#include <curl/curl.h>

#include "Platform/Core/FailureLog.hpp"

#include <mutex>

namespace {

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reporting the full size tells libcurl the data was consumed; a smaller number would abort the
// transfer.
size_t discardAnswer(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

CurlTelemetryTransport::CurlTelemetryTransport() {
    initialiseCurlOnce();
    worker_ = std::thread([this] { run(); });
}

CurlTelemetryTransport::~CurlTelemetryTransport() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    worker_.join();
}

void CurlTelemetryTransport::post(std::string url, std::string jsonBody) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || queue_.size() >= kMaxQueued) return;  // fire and forget: a full queue drops
        queue_.push_back({std::move(url), std::move(jsonBody)});
    }
    wake_.notify_one();
}

// An empty queue is not enough, since the request being sent has already left it; busy_ covers
// that one.
bool CurlTelemetryTransport::waitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return queue_.empty() && !busy_; });
}

void CurlTelemetryTransport::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        Request request = std::move(queue_.front());
        queue_.pop_front();
        // Set under the same lock as the pop, so a waiter cannot see an empty queue and an idle
        // worker in between.
        busy_ = true;
        // The transfer must run unlocked: the progress callback takes mutex_ on this same thread,
        // and post must not wait for the network.
        lock.unlock();
        // Telemetry is fire and forget: a post that fails for any reason (out of memory included) is
        // dropped and noted, never the end of the process.
        try {
            send(request);
        } catch (const std::exception& e) {
            plat::noteFailure("kvtm.transport", e.what());
        }
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
    busy_ = false;
    idle_.notify_all();
}

void CurlTelemetryTransport::send(const Request& request) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept:");  // no headers beyond the content type
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // libcurl keeps only this pointer, so the request has to outlive curl_easy_perform; run holds
    // it until send returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTimeoutMs);
    // Keeps libcurl from using signals for time-outs, which do not suit a multi-threaded process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardAnswer);
    // Abort the transfer at once when the transport is being torn down.
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, +[](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        auto* transport = static_cast<CurlTelemetryTransport*>(self);
        std::lock_guard lock(transport->mutex_);
        return transport->stopping_ ? 1 : 0;
    });
    // Progress reporting is off by default, and the abort callback would not be called without
    // this.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_perform(curl);  // the outcome is never looked at
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}
