#pragma once
// The one camera of the process. A V4L2 device can be opened by one reader at a time, so head parallax
// and the facecam never open it themselves: each opens a user of the shared camera, which opens the
// device for the first user, runs one capture thread that keeps only the newest frame, and closes the
// device (its light goes off) when the last user is gone.
// - A user is a CameraDevice: read() blocks until a frame newer than the last one this user read, so a
//   slow user skips frames instead of queueing them (late frames are dropped). It gives false once the
//   device stopped delivering; that user should then be dropped, and the next open tries the device again.
// - Users may live on any threads; each one is read by one thread at a time. Dropping the last user
//   waits for the capture thread's read in progress (one frame time).
// - Tests make their own SharedCamera around a fake device opener.

#include "Platform/Vision/Camera.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace plat {

class SharedCamera {
public:
    // Opens the device; nullptr when it cannot, with why in its argument (when not null).
    using Opener = std::function<std::unique_ptr<CameraDevice>(std::string* whyNot)>;

    explicit SharedCamera(Opener openDevice);
    // Every user must be gone by then.
    ~SharedCamera();
    SharedCamera(const SharedCamera&) = delete;
    SharedCamera& operator=(const SharedCamera&) = delete;

    // The process's camera: openDefaultCamera() behind it.
    static SharedCamera& shared();

    // A new user; opens the device when it is the first. nullptr when the device cannot be opened, with
    // the opener's reason in `whyNot`.
    std::unique_ptr<CameraDevice> open(std::string* whyNot = nullptr);

    int userCount() const;
    // How many times the device has been opened.
    int64_t deviceOpenCount() const;

private:
    struct State;
    class User;
    void release();

    Opener openDevice_;
    std::shared_ptr<State> state_;
    mutable std::mutex lifecycle_;  // open and the last release, one at a time
};

}  // namespace plat
