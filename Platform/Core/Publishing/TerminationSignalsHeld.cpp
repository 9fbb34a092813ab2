#include "Platform/Core/Publishing/TerminationSignalsHeld.hpp"

#include <cerrno>

#include <unistd.h>

namespace plat {

TerminationSignalsHeld::TerminationSignalsHeld() {
    caught_.store(kNone);
    struct sigaction hold {};
    hold.sa_handler = &note;
    sigemptyset(&hold.sa_mask);
    for (const int signal : kSignals) sigaddset(&hold.sa_mask, signal);
    hold.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kSignals.size(); ++i) {
        auto& before = previous_[i];
        if (::sigaction(kSignals[i], nullptr, &before) != 0) continue;
        const bool ignored = (before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN;
        installed_[i] = !ignored && ::sigaction(kSignals[i], &hold, nullptr) == 0;
    }
}

void TerminationSignalsHeld::release() noexcept {
    if (released_) return;
    released_ = true;
    for (size_t i = 0; i < kSignals.size(); ++i) {
        if (installed_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
    // From here a handler still to run sends its signal on itself; one that noted first is sent on here.
    const int first = caught_.exchange(kReleased);
    if (first > 0) ::kill(::getpid(), first);
}

void TerminationSignalsHeld::setHandlerHookForTesting(void (*hook)(int signal)) noexcept { handlerHook_.store(hook); }

void TerminationSignalsHeld::note(int signal) {
    const int savedErrno = errno;
    if (auto* hook = handlerHook_.load(); hook != nullptr) hook(signal);
    int expected = kNone;
    if (!caught_.compare_exchange_strong(expected, signal) && expected == kReleased) {
        // Taken by another thread as the hold ended: the disposition before it is back, so this acts as it.
        ::kill(::getpid(), signal);
    }
    errno = savedErrno;
}

}  // namespace plat
