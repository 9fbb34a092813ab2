/*
 * Swaps the dispositions of the signals in kSignals for a handler that only notes the first
 * arrival; release() restores each one it replaced, then sends the noted signal again so that its
 * former disposition decides the outcome.
 */
#include "Platform/Core/TerminationSignalsHeld.hpp"

#include <unistd.h>

namespace plat {

TerminationSignalsHeld::TerminationSignalsHeld() {
    caught_ = 0;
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
    // Comes after the restoring loop: sent earlier, the signal would reach note() again and be
    // lost.
    if (caught_ != 0) ::kill(::getpid(), caught_);
}

void TerminationSignalsHeld::note(int signal) {
    if (caught_ == 0) caught_ = signal;
}

}  // namespace plat
