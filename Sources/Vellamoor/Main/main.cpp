// The process entry: the application runs its one window until it is closed (with "--live-device-qa",
// the live-device check runs once shortly after start and prints its summary line).
#include "Vellamoor/Main/VellamoorApp.hpp"

int main(int argc, char** argv) {
    VellamoorApp app(VellamoorLaunchOptions::parse(argc, argv));
    return app.run();
}
