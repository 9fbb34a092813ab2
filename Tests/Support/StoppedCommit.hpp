#pragma once
// Runs work that publishes through plat::StagedFolder in a child process that raises `signal` just
// before step `step` of a commit, as a user's Ctrl-C or a kill at that moment would.

#include "Platform/Core/AtomicFile.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace vellamtest {

enum class CommitStop {
    stopped,    // the child ended by the signal
    pastTheEnd, // the commit ended before that step
    otherwise,  // the child could not start or ended some other way
};

inline CommitStop runStoppingCommitAt(int step, int signal, const std::function<void()>& work) {
    static int stopAt = 0;
    static int stopWith = 0;
    stopAt = step;
    stopWith = signal;
    const pid_t child = ::fork();
    if (child < 0) return CommitStop::otherwise;
    if (child == 0) {
        plat::StagedFolder::setCommitStepHookForTesting([](int at) {
            if (at == stopAt) ::raise(stopWith);
        });
        work();
        ::_exit(3);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return CommitStop::otherwise;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return CommitStop::pastTheEnd;
    return WIFSIGNALED(status) && WTERMSIG(status) == signal ? CommitStop::stopped : CommitStop::otherwise;
}

}  // namespace vellamtest
