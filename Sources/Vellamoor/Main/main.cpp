// The process entry: the application runs its one window until it is closed (with "--live-device-qa",
// the live-device check runs once shortly after start and prints its summary line).
#include "Vellamoor/Main/VellamoorApp.hpp"

#include "Platform/Core/Files/FileSizeSignal.hpp"
#include "Platform/GPU/Device.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

int main(int argc, char** argv) {
    // Under a user's file size limit a write past it fails where it is made (a recording says so in its
    // toast) instead of ending the game unsaid; the sound library grows its shared memory past small
    // limits as the game starts.
    plat::ignoreFileSizeSignal();
    int code = 1;
    try {
        VellamoorApp app(VellamoorLaunchOptions::parse(argc, argv));
        code = app.run();
        if (app.endedWhileSaving()) {
            // Ended while a recording is saved, which the line on standard error has said: the window,
            // the session and the GPU are left as they are (tearing them down takes a second or more),
            // and so are the static destructors, which would run beside the recording's writer.
            std::fflush(nullptr);
            std::_Exit(code);
        }
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Vellamoor: cannot go on: out of memory\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Vellamoor: cannot go on: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "Vellamoor: cannot go on\n");
    }
    // While the GPU driver is still starting up on its own thread, the static destructors (the
    // driver's among them) would run beside it and can leave the process spinning for ever.
    if (plat::gpu::Device::systemDefaultInPreparation()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
