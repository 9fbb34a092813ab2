#pragma once
// Holds the signals a user ends a run with (Ctrl-C, kill, a closed terminal, quit) while a commit
// changes the destination, then lets the first that came act as it would have: it finds the tree whole,
// old or new. It is sent to the process again, not to this thread, which may block it (a commit on a
// worker thread) where another thread would have taken it. A signal the process ignores stays ignored.
// Dispositions are the process's, so commits take turns.

#include <array>
#include <atomic>
#include <csignal>

namespace plat {

class TerminationSignalsHeld {
public:
    TerminationSignalsHeld();
    ~TerminationSignalsHeld() { release(); }
    TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
    TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

    void release() noexcept;

    // Called first thing in the holding handler, on whichever thread took the signal.
    static void setHandlerHookForTesting(void (*hook)(int signal)) noexcept;

private:
    static constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    // The first signal held, none, or the hold over. Another thread can be inside the handler while
    // the hold ends, so the handler and release() settle who sends the signal on in one exchange.
    static constexpr int kNone = 0;
    static constexpr int kReleased = -1;
    static inline std::atomic<int> caught_{kNone};
    static_assert(std::atomic<int>::is_always_lock_free, "the handler touches it");
    static inline std::atomic<void (*)(int)> handlerHook_{nullptr};
    static void note(int signal);
    std::array<struct sigaction, kSignals.size()> previous_{};
    std::array<bool, kSignals.size()> installed_{};
    bool released_ = false;
};

}  // namespace plat
