#pragma once
// Change callbacks for main-thread observable objects.
// - `Signal<Args...>` keeps a list of callbacks; `connect` returns a `Subscription` token.
// - A Subscription cancels its callback when it is destroyed or cancelled, so an observer that goes
//   away is never called afterwards, even in the middle of an emission.
// - Main thread only: neither type locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace plat {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto c = std::exchange(cancel_, nullptr)) c();
    }
    bool isActive() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

template <typename... Args>
class Signal {
public:
    Signal() : state_(std::make_shared<State>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    [[nodiscard]] Subscription connect(std::function<void(Args...)> callback) {
        const uint64_t id = ++state_->nextId;
        state_->slots.push_back({id, std::move(callback)});
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, id] {
            if (auto state = weak.lock()) {
                auto& slots = state->slots;
                for (auto it = slots.begin(); it != slots.end(); ++it) {
                    if (it->id == id) {
                        slots.erase(it);
                        break;
                    }
                }
            }
        });
    }

    // Calls every callback connected now; one cancelled during the emission is skipped.
    void emit(const Args&... args) const {
        const auto state = state_;  // a callback may destroy the owner of this signal
        std::vector<uint64_t> ids;
        ids.reserve(state->slots.size());
        for (const auto& slot : state->slots) ids.push_back(slot.id);
        for (const uint64_t id : ids) {
            std::function<void(Args...)> callback;
            for (const auto& slot : state->slots) {
                if (slot.id == id) {
                    callback = slot.callback;
                    break;
                }
            }
            if (callback) callback(args...);
        }
    }

    size_t connectionCount() const { return state_->slots.size(); }

private:
    struct Slot {
        uint64_t id;
        std::function<void(Args...)> callback;
    };
    struct State {
        uint64_t nextId = 0;
        std::vector<Slot> slots;
    };
    std::shared_ptr<State> state_;
};

}  // namespace plat
