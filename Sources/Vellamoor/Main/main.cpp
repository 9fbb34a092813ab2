// The process entry: the application runs its one window until it is closed.
#include "Vellamoor/Main/VellamoorApp.hpp"

int main(int, char**) {
    VellamoorApp app;
    return app.run();
}
