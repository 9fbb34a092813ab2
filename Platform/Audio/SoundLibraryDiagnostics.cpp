// ALSA's own error reports go to a handler that drops them. SDL loads the same libasound.so.2 we link,
// so the handler set here is the one its ALSA backend reports through.
#include "Platform/Audio/AudioOutput.hpp"

#include <alsa/asoundlib.h>

#include <mutex>

namespace {

extern "C" void dropAlsaReport(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

namespace plat {

void keepSoundLibrariesOffTheConsole() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(dropAlsaReport); });
}

}  // namespace plat
