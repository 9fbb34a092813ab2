#pragma once
// Runs work that publishes through plat::StagedFolder in a child process that sends itself `signal` just
// before a step of a commit (or of making or removing a stage), as a user's Ctrl-C or a kill at that moment would: to the process, which
// gives it to a thread that does not block it.

#include "Platform/Core/Publishing/StagedFolder.hpp"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <thread>

namespace vellamtest {

enum class CommitStop {
    stopped,    // the child ended by the signal
    pastTheEnd, // the commit ended before that step
    otherwise,  // the child could not start or ended some other way
};

enum class CommitThread {
    main,                     // the work runs on the child's only thread
    workerBlockingTheSignal,  // on a second thread that blocks the signal, the main thread waiting for it
};

// Whose steps are counted: a commit's, or those that make and remove a stage.
enum class Steps { commit, stage };

// Stops before the first step for which `stopHere` is true (it may look at the destination).
inline CommitStop runStoppingCommitWhen(const std::function<bool(int step)>& stopHere, int signal,
                                        const std::function<void()>& work, CommitThread thread = CommitThread::main,
                                        Steps steps = Steps::commit) {
    static const std::function<bool(int)>* stopWhen = nullptr;
    static int stopWith = 0;
    stopWhen = &stopHere;
    stopWith = signal;
    const pid_t child = ::fork();
    if (child < 0) return CommitStop::otherwise;
    if (child == 0) {
        const auto hook = [](int at) {
            static bool sent = false;
            if (!sent && (*stopWhen)(at)) {
                sent = true;
                ::kill(::getpid(), stopWith);
            }
        };
        if (steps == Steps::commit) {
            plat::StagedFolder::setCommitStepHookForTesting(hook);
        } else {
            plat::StagedFolder::setStageStepHookForTesting(hook);
        }
        // An exception ends the child here: it never goes on to run the rest of the parent's tests.
        const auto workInChild = [&] {
            try {
                work();
            } catch (...) {
                ::_exit(4);
            }
        };
        if (thread == CommitThread::main) {
            workInChild();
        } else {
            std::thread worker([&] {
                sigset_t blocked;
                sigemptyset(&blocked);
                sigaddset(&blocked, signal);
                ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
                workInChild();
            });
            worker.join();
        }
        ::_exit(3);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return CommitStop::otherwise;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return CommitStop::pastTheEnd;
    return WIFSIGNALED(status) && WTERMSIG(status) == signal ? CommitStop::stopped : CommitStop::otherwise;
}

inline CommitStop runStoppingCommitAt(int step, int signal, const std::function<void()>& work,
                                      CommitThread thread = CommitThread::main) {
    return runStoppingCommitWhen([step](int at) { return at == step; }, signal, work, thread);
}

// Stops before the step that makes or removes a stage numbered `step`.
inline CommitStop runStoppingStageAt(int step, int signal, const std::function<void()>& work) {
    return runStoppingCommitWhen([step](int at) { return at == step; }, signal, work, CommitThread::main, Steps::stage);
}

}  // namespace vellamtest
