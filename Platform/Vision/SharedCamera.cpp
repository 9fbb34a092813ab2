/*
 * Lets several readers share one capture device. The first open starts a thread that puts each
 * frame it reads into State and raises a sequence number; a reader waits until that number passes
 * the last one it saw, then copies the frame. Dropping the last reader stops and joins the thread
 * before the device is destroyed. lifecycle_ serialises opening and releasing and is taken before
 * State's mutex, which guards what the thread and the readers share.
 */
#include "Platform/Vision/SharedCamera.hpp"

#include <condition_variable>
#include <thread>
#include <utility>

namespace plat {

struct SharedCamera::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<const CameraFrame> frame;
    uint64_t sequence = 0;  // of `frame`, counted over the process's life
    bool ended = false;     // the device stopped delivering
    bool stopping = false;
    int users = 0;
    int64_t opens = 0;
    std::unique_ptr<CameraDevice> device;
    std::thread capture;
};

class SharedCamera::User final : public CameraDevice {
public:
    User(SharedCamera& owner, std::shared_ptr<State> state, uint64_t seen)
        : owner_(owner), state_(std::move(state)), seen_(seen) {}
    ~User() override { owner_.release(); }
    User(const User&) = delete;
    User& operator=(const User&) = delete;

    bool read(CameraFrame& frame) override {
        std::shared_ptr<const CameraFrame> newest;
        {
            std::unique_lock lock(state_->mutex);
            state_->changed.wait(lock, [&] { return state_->sequence > seen_ || state_->ended || state_->stopping; });
            // A frame this user has not seen is still delivered after the device ended: with seen_
            // at 7 and sequence at 8 this read succeeds, and the next one gives false.
            if (state_->sequence <= seen_ || !state_->frame) return false;
            newest = state_->frame;
            seen_ = state_->sequence;
        }
        frame = *newest;  // copied outside the lock: the capture thread never waits for a user
        return true;
    }

private:
    SharedCamera& owner_;
    std::shared_ptr<State> state_;
    uint64_t seen_;
};

SharedCamera::SharedCamera(Opener openDevice) : openDevice_(std::move(openDevice)), state_(std::make_shared<State>()) {}

SharedCamera::~SharedCamera() {
    // Users outliving the camera would be a programming error; the capture thread must not outlive it.
    std::lock_guard lifecycle(lifecycle_);
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    if (state_->capture.joinable()) state_->capture.join();
}

SharedCamera& SharedCamera::shared() {
    // Never destroyed: users may be dropped by objects that static destruction reaches after this one.
    static auto* camera = new SharedCamera([](std::string* whyNot) { return openDefaultCamera(whyNot); });
    return *camera;
}

std::unique_ptr<CameraDevice> SharedCamera::open(std::string* whyNot) {
    std::lock_guard lifecycle(lifecycle_);
    State& s = *state_;
    bool first = false;
    {
        std::lock_guard lock(s.mutex);
        // The answer stays true after the unlock, because users changes only under lifecycle_,
        // which is held to the end. The device can thus be opened without blocking userCount.
        first = s.users == 0;
    }
    if (first) {
        auto device = openDevice_ ? openDevice_(whyNot) : nullptr;
        if (!device) return nullptr;
        {
            std::lock_guard lock(s.mutex);
            s.device = std::move(device);
            s.ended = false;
            s.stopping = false;
            s.frame.reset();
            ++s.opens;
        }
        s.capture = std::thread([state = state_] {
            CameraDevice* device = nullptr;
            {
                std::lock_guard lock(state->mutex);
                // The bare pointer stays valid for the whole loop, since release joins this thread
                // before it resets the device; the blocking read therefore needs no lock.
                device = state->device.get();
            }
            for (;;) {
                auto frame = std::make_shared<CameraFrame>();
                const bool ok = device->read(*frame);
                {
                    std::lock_guard lock(state->mutex);
                    if (state->stopping) return;
                    if (ok) {
                        state->frame = std::move(frame);
                        ++state->sequence;
                    } else {
                        state->ended = true;
                    }
                }
                state->changed.notify_all();
                if (!ok) return;
            }
        });
    }
    std::lock_guard lock(s.mutex);
    ++s.users;
    // Starting at the current sequence makes a new user wait for a frame published after it
    // joined. This relies on sequence never going back when the device is reopened.
    return std::make_unique<User>(*this, state_, s.sequence);
}

void SharedCamera::release() {
    std::lock_guard lifecycle(lifecycle_);
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (--s.users > 0) return;
        s.stopping = true;
    }
    s.changed.notify_all();
    // Joined with State's mutex free, because the thread must take it to see stopping; holding it
    // here would deadlock.
    if (s.capture.joinable()) s.capture.join();
    std::lock_guard lock(s.mutex);
    s.device.reset();
    s.frame.reset();
}

int SharedCamera::userCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->users;
}

int64_t SharedCamera::deviceOpenCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->opens;
}

}  // namespace plat
