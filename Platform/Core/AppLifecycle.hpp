#pragma once
// Application lifecycle notifications: the application shell posts them from its event loop (focus lost,
// quit) on the main thread; services observe them with a token.

#include "Platform/Core/ChangeCallbacks.hpp"

namespace plat {

enum class AppLifecycleEvent { willTerminate, didResignActive };

class AppLifecycle {
public:
    static AppLifecycle& shared() {
        static AppLifecycle* const instance = new AppLifecycle();  // lives as long as the process
        return *instance;
    }

    [[nodiscard]] ObserverToken observe(std::function<void(AppLifecycleEvent)> handler) {
        return callbacks_.connect(std::move(handler));
    }
    // Main thread only; observers run before this returns.
    void post(AppLifecycleEvent event) { callbacks_.emit(event); }

private:
    ChangeCallbacks<AppLifecycleEvent> callbacks_;
};

}  // namespace plat
