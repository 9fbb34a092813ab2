#pragma once
// Change callbacks for main-thread observable objects (not operating-system signals: those are held or
// caught in Publishing/TerminationSignalsHeld.hpp and Files/FileSizeSignal.hpp).
// - An owner connects a callback and keeps the returned token; dropping the token disconnects it, so a
//   callback never outlives the object that registered it.
// - A token may outlive its callbacks: it then disconnects nothing.
// - Callbacks run synchronously in connection order; a callback may connect or disconnect others while
//   it runs (a callback disconnected meanwhile is not called).
// - Not thread-safe: change callbacks belong to the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

class ObserverToken {
public:
    ObserverToken() = default;
    explicit ObserverToken(std::function<void()> disconnect) : disconnect_(std::move(disconnect)) {}
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    ObserverToken(ObserverToken&& other) noexcept : disconnect_(std::exchange(other.disconnect_, nullptr)) {}
    ObserverToken& operator=(ObserverToken&& other) noexcept {
        if (this != &other) {
            reset();
            disconnect_ = std::exchange(other.disconnect_, nullptr);
        }
        return *this;
    }
    ~ObserverToken() { reset(); }

    void reset() {
        if (disconnect_) std::exchange(disconnect_, nullptr)();
    }
    bool isConnected() const { return static_cast<bool>(disconnect_); }

private:
    std::function<void()> disconnect_;
};

template <typename... Args>
class ChangeCallbacks {
public:
    using Callback = std::function<void(Args...)>;

    ChangeCallbacks() = default;
    ChangeCallbacks(const ChangeCallbacks&) = delete;
    ChangeCallbacks& operator=(const ChangeCallbacks&) = delete;

    [[nodiscard]] ObserverToken connect(Callback callback) {
        const uint64_t id = registry_->nextId++;
        registry_->entries.emplace_back(id, std::make_shared<Callback>(std::move(callback)));
        std::weak_ptr<Registry> weak = registry_;
        return ObserverToken([weak, id] {
            if (auto registry = weak.lock()) registry->remove(id);
        });
    }

    void emit(Args... args) const {
        if (registry_->entries.empty()) return;
        const auto snapshot = registry_->entries;
        for (const auto& [id, callback] : snapshot) {
            if (registry_->contains(id)) (*callback)(args...);
        }
    }

    size_t connectionCount() const { return registry_->entries.size(); }

private:
    struct Registry {
        uint64_t nextId = 1;
        std::vector<std::pair<uint64_t, std::shared_ptr<Callback>>> entries;

        void remove(uint64_t id) {
            std::erase_if(entries, [id](const auto& e) { return e.first == id; });
        }
        bool contains(uint64_t id) const {
            for (const auto& e : entries) {
                if (e.first == id) return true;
            }
            return false;
        }
    };
    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

// The change notification of an observable object: the name of the property that was written.
using PropertyChangeCallbacks = ChangeCallbacks<std::string_view>;

}  // namespace plat
