#include "Platform/GPU/DisplayLibraries.hpp"

#include "Platform/Core/FailureLog.hpp"

#include <wayland-client-core.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace {

extern "C" void recordWaylandReport(const char* format, va_list arguments) {
    char line[512];
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    if (length < 0) return;
    std::string_view text(line);
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    plat::noteFailure("plat.display", text);
}

}  // namespace

namespace plat::gpu {

void keepDisplayLibrariesOffTheConsole() {
    static std::once_flag once;
    std::call_once(once, [] { wl_log_set_handler_client(recordWaylandReport); });
}

}  // namespace plat::gpu
