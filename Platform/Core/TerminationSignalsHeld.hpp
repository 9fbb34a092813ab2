#pragma once
// Holds the signals a user ends a run with (Ctrl-C, kill, a closed terminal, quit) while a commit
// changes the destination, then lets the first that came act as it would have: it finds the tree whole,
// old or new. It is sent to the process again, not to this thread, which may block it (a commit on a
// worker thread) where another thread would have taken it. A signal the process ignores stays ignored.
// Dispositions are the process's, so commits take turns.

#include <array>
#include <csignal>

namespace plat {

class TerminationSignalsHeld {
public:
    TerminationSignalsHeld();
    ~TerminationSignalsHeld() { release(); }
    TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
    TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

    void release() noexcept;

private:
    static constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    static void note(int signal);
    static inline volatile std::sig_atomic_t caught_ = 0;
    std::array<struct sigaction, kSignals.size()> previous_{};
    std::array<bool, kSignals.size()> installed_{};
    bool released_ = false;
};

}  // namespace plat
