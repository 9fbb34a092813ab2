/*
 * Tests point a client at baseURL() and collect what it sent with waitFor(). The constructor binds
 * the socket and starts the thread, which takes one connection at a time, reads a whole request,
 * replies, and then adds it to requests_ under mutex_. waitFor() sleeps on arrived_ with the same
 * mutex until enough have come. Destruction stops the thread before the socket goes.
 */
#pragma once
// A one-thread HTTP listener on 127.0.0.1 for tests: it answers every request with 200 and keeps what
// it received.

#include "Platform/Core/UnicodeText.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class LoopbackHttpListener {
public:
    LoopbackHttpListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, so parallel test runs do not collide;
        // getsockname below reads back which one it chose.
        addr.sin_port = 0;
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(fd_, 16);
        socklen_t len = sizeof(addr);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The thread starts last, when the socket listens and the members declared after thread_,
        // which run() uses, are already constructed.
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackHttpListener() {
        stop_ = true;
        // Joining comes before close, so run() never polls a descriptor that is closed or reused.
        // An idle thread notices stop_ within one 50 ms poll.
        thread_.join();
        close(fd_);
    }

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Waits (bounded) until at least `count` requests arrived; returns what arrived.
    std::vector<ReceivedRequest> waitFor(size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        // On a timeout this still returns, with fewer than `count` requests, so callers must check
        // the size before indexing.
        arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
        return requests_;
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            serve(client);
            close(client);
        }
    }

    void serve(int client) {
        std::string data;
        char buffer[4096];
        size_t headerEnd = std::string::npos;
        size_t contentLength = 0;
        for (;;) {
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return;
            const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
            if (n <= 0) return;
            data.append(buffer, static_cast<size_t>(n));
            if (headerEnd == std::string::npos) {
                headerEnd = data.find("\r\n\r\n");
                if (headerEnd != std::string::npos) contentLength = parseLength(data.substr(0, headerEnd));
            }
            // The body starts 4 bytes after headerEnd, past the blank line: with headerEnd 100 and
            // a length of 20, reading goes on until 124 bytes are in.
            if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) break;
        }
        ReceivedRequest r;
        const std::string head = data.substr(0, headerEnd);
        size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        // For "POST /api/heartbeat HTTP/1.1", s1 is 4 and s2 is 19, so the target is the 14
        // characters from index 5.
        const size_t s1 = requestLine.find(' '), s2 = requestLine.rfind(' ');
        r.method = requestLine.substr(0, s1);
        r.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
        while (lineEnd != std::string::npos && lineEnd < head.size()) {
            const size_t next = head.find("\r\n", lineEnd + 2);
            const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                const std::string name = plat::asciiLowercased(line.substr(0, colon));
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                r.headers[name] = value;
            }
            lineEnd = next;
        }
        r.body = data.substr(headerEnd + 4, contentLength);
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        // sizeof counts the terminating NUL, hence the -1. MSG_NOSIGNAL keeps a client that has
        // already hung up from ending the test program with SIGPIPE.
        [[maybe_unused]] const auto sent = send(client, reply, sizeof(reply) - 1, MSG_NOSIGNAL);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(r));
        }
        arrived_.notify_all();
    }

    static size_t parseLength(const std::string& head) {
        const std::string lower = plat::asciiLowercased(head);
        const size_t at = lower.find("content-length:");
        if (at == std::string::npos) return 0;
        return static_cast<size_t>(std::stoul(lower.substr(at + 15)));
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<ReceivedRequest> requests_;
};
