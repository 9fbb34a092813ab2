#include "Platform/Core/ToolMain.hpp"

#include "Platform/Core/BlasThreadStart.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Core/Files/FileSizeSignal.hpp"
#include "Platform/Core/UnicodeText.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <system_error>

namespace {

// Before any library's initialiser, in every tool (each one links this file through runTool).
[[gnu::section(".preinit_array"), gnu::used]] void (*oneBlasThreadUnderMemoryLimit)(int, char**, char**) =
    plat::restartWithOneBlasThreadUnderMemoryLimit;

}  // namespace

namespace plat {
namespace {

// Without allocating: the message may be about memory running out.
void say(std::string_view tool, const char* text) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(tool.size()), tool.data(), text);
}

// Outside text, with its control bytes shown escaped.
void sayShown(std::string_view tool, const char* text) {
    try {
        say(tool, shownText(text).c_str());
    } catch (const std::bad_alloc&) {
        say(tool, "out of memory");
    }
}

// True when the descriptor was not open; it is then held on /dev/null.
bool holdIfClosed(int fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
    const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (held >= 0 && held != fd) {
        ::dup2(held, fd);
        ::close(held);
    }
    return true;
}

// Flushes and closes standard output; when something written to it did not arrive, the reason ("" when
// none is known).
std::optional<std::string> outputFault() {
    // std::cout writes through stdout's buffer: stdio first, while its errno is the final flush's.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flushError = errno;
    std::cout.flush();
    if (!flushed || std::ferror(stdout) || std::cout.bad()) {
        // An earlier failed write leaves no errno behind; a failed final flush does.
        return !flushed && flushError != 0 ? std::string(std::strerror(flushError)) : std::string();
    }
    // A file system may report a failed write only when the file is closed.
    if (::close(STDOUT_FILENO) != 0 && errno != EINTR) return std::string(std::strerror(errno));
    return std::nullopt;
}

}  // namespace

int runTool(std::string_view tool, int failedStatus, const std::function<int()>& work) {
    // Past a file size limit a write fails with EFBIG, which the tool reports, instead of SIGXFSZ ending
    // it unsaid (and leaving a temporary file behind).
    ignoreFileSizeSignal();
    holdIfClosed(STDIN_FILENO);
    const bool outputClosed = holdIfClosed(STDOUT_FILENO);
    holdIfClosed(STDERR_FILENO);
    if (outputClosed) {
        say(tool, "standard output is closed");
        return failedStatus;
    }
    int status = failedStatus;
    try {
        status = work();
    } catch (const std::bad_alloc&) {
        say(tool, "out of memory");
    } catch (const DomainError& e) {
        // Its words alone: the domain and code are for callers, and the code is not always the cause.
        sayShown(tool, e.message().c_str());
    } catch (const std::system_error& e) {
        // std::thread's "Resource temporarily unavailable": a thread's stack is memory, so a memory limit
        // stops threads as much as a thread limit does.
        if (e.code() == std::errc::resource_unavailable_try_again && !dynamic_cast<const std::filesystem::filesystem_error*>(&e)) {
            say(tool, "out of memory or threads: a thread could not be started");
        } else {
            sayShown(tool, e.what());
        }
    } catch (const std::exception& e) {
        sayShown(tool, e.what());
    } catch (...) {
        say(tool, "failed for a reason it cannot name");
    }
    try {
        if (const auto fault = outputFault()) {
            const std::string text = fault->empty() ? std::string("standard output could not be written in full")
                                                    : "standard output could not be written: " + *fault;
            say(tool, text.c_str());
            status = std::max(status, failedStatus);
        }
    } catch (const std::bad_alloc&) {
        say(tool, "out of memory");
        status = std::max(status, failedStatus);
    }
    // A message that could not be written is not a success either; there is nowhere left to say so.
    if (std::fflush(stderr) != 0 || std::ferror(stderr)) status = std::max(status, failedStatus);
    return status;
}

}  // namespace plat
