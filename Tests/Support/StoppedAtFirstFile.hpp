#pragma once
// Runs work in a child process and stops it (SIGSTOP, as a machine that stalls) as soon as it makes its
// first entry in a folder (inotify), so that a test can move the folder about, or put a link in its place,
// before the work goes on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace vellamtest {

// Stops the child that runs `work` once its first entry stands in `folder`, and asks `stoppedRightly`
// (given the child's id) whether it stopped where the test wants it; when not (it ran on too far, or
// ended), it is let finish, `again` puts things back, and it is tried again, five times at most.
// Returns what lets it go on and waits for its end, which throws with what the child said (the text of
// what `work` threw) when it failed; nothing (the failure added) when it could not be stopped so.
inline std::function<void()> beginStoppedAtFirstFile(const std::filesystem::path& folder, const std::function<void()>& work,
                                                     const std::function<bool(pid_t child)>& stoppedRightly,
                                                     const std::function<void()>& again = {}) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int watch = ::inotify_init1(IN_CLOEXEC);
        int said[2];
        if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0 || ::pipe2(said, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "inotify: " << std::strerror(errno);
            return {};
        }
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                work();
                ::_exit(0);
            } catch (const std::exception& e) {
                (void)!::write(said[1], e.what(), std::strlen(e.what()));
                ::_exit(1);
            }
        }
        ::close(said[1]);
        const auto waitForEnd = [child, from = said[0]] {
            ::kill(child, SIGCONT);
            std::string text;
            char buffer[512];
            for (ssize_t n = 0; (n = ::read(from, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
            ::close(from);
            int status = 0;
            ::waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the work failed: " + text);
        };
        // Its first entry made in the folder, or its end (the pipe closes), whichever comes first.
        pollfd waitFor[2] = {{watch, POLLIN, 0}, {said[0], POLLIN, 0}};
        while (::poll(waitFor, 2, -1) < 0 && errno == EINTR) {
        }
        ::kill(child, SIGSTOP);
        ::close(watch);
        int status = 0;
        const bool stopped = ::waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status);
        if (stopped && stoppedRightly(child)) return waitForEnd;
        // It ran on too far, or ended, before it stopped: once more.
        try {
            if (stopped) waitForEnd();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            return {};
        }
        if (!stopped) ::close(said[0]);
        if (again) again();
    }
    ADD_FAILURE() << "the work never stopped where it was wanted";
    return {};
}

}  // namespace vellamtest
