// The arena kernel behind the C interface. A handle is a DVGloamfallSimBox: a reference-counted box
// whose host owns one reference; each call holds another while it runs, so a box is freed only when
// nothing uses it. No exception crosses into the host.
#include "DrumveilSimCore/DVGloamfallSim.h"

#include "DrumveilSimCore/SimGloamfallArenaKernel.hpp"

#include <atomic>
#include <cstdint>
#include <new>

static_assert(sizeof(DVGloamfallCSnapshot) == DV_GLOAMFALL_SNAPSHOT_FLOATS * sizeof(float));

namespace {

struct DVGloamfallSimBox {
    std::atomic<int32_t> references{1};
    SimGloamfallArenaKernel kernel;
};

void release(DVGloamfallSimBox* box) noexcept {
    if (box->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete box;
}

// Holds a reference for one call.
class Held {
public:
    explicit Held(void* handle) noexcept : box_(static_cast<DVGloamfallSimBox*>(handle)) {
        if (box_) box_->references.fetch_add(1, std::memory_order_relaxed);
    }
    ~Held() {
        if (box_) release(box_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    explicit operator bool() const noexcept { return box_ != nullptr; }
    SimGloamfallArenaKernel& kernel() const noexcept { return box_->kernel; }

private:
    DVGloamfallSimBox* box_;
};

float flag(bool value) { return value ? 1.0f : 0.0f; }

}  // namespace

extern "C" {

void* dv_gloamfall_sim_create(void) {
    try {
        return new DVGloamfallSimBox();
    } catch (const std::bad_alloc&) {  // the one way creation fails; the host sees null
        return nullptr;
    }
}

void dv_gloamfall_sim_destroy(void* handle) {
    if (handle) release(static_cast<DVGloamfallSimBox*>(handle));
}

void dv_gloamfall_sim_step(void* handle, float dt, float moveForward, float moveStrafe, float yawDelta) {
    const Held held(handle);
    if (held) held.kernel().step(dt, moveForward, moveStrafe, yawDelta);
}

int32_t dv_gloamfall_sim_interact(void* handle) {
    const Held held(handle);
    return held ? held.kernel().triggerInteract() : 0;
}

int32_t dv_gloamfall_sim_fire(void* handle, int32_t isShotgun) {
    const Held held(handle);
    return held ? held.kernel().triggerFire(isShotgun != 0) : 0;
}

int32_t dv_gloamfall_sim_snapshot(void* handle, float* out) {
    const Held held(handle);
    if (!held || !out) return 0;
    const SimGloamfallSnapshot s = held.kernel().snapshot();
    const float values[DV_GLOAMFALL_SNAPSHOT_FLOATS] = {
        static_cast<float>(s.tick),
        s.playerPos.x,
        s.playerPos.y,
        s.playerPos.z,
        s.playerYaw,
        s.corePos.x,
        s.corePos.y,
        s.corePos.z,
        s.substationPos.x,
        s.substationPos.z,
        s.mercyLobbyPos.x,
        s.mercyLobbyPos.z,
        s.powerRestored01,
        s.squallIntensity01,
        static_cast<float>(s.scrap),
        flag(s.carryingConEdCore),
        flag(s.insideMercyLobby),
        static_cast<float>(s.mercyFloorIndex),
        flag(s.carAlarmActive),
        static_cast<float>(s.aliveZombies),
    };
    for (int i = 0; i < DV_GLOAMFALL_SNAPSHOT_FLOATS; ++i) out[i] = values[i];
    return DV_GLOAMFALL_SNAPSHOT_FLOATS;
}

}  // extern "C"
