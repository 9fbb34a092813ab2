#pragma once
// Application lifecycle notifications: the application shell posts them from its event loop (focus lost,
// quit) on the main thread; services observe them with a token.

#include "Platform/Core/Signal.hpp"

namespace plat {

enum class AppLifecycleEvent { willTerminate, didResignActive };

class AppLifecycle {
public:
    static AppLifecycle& shared() {
        static AppLifecycle* const instance = new AppLifecycle();  // lives as long as the process
        return *instance;
    }

    [[nodiscard]] ObserverToken observe(std::function<void(AppLifecycleEvent)> handler) {
        return signal_.connect(std::move(handler));
    }
    // Main thread only; observers run before this returns.
    void post(AppLifecycleEvent event) { signal_.emit(event); }

private:
    Signal<AppLifecycleEvent> signal_;
};

}  // namespace plat
