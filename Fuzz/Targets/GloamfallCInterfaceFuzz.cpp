// The arena's C interface driven by a host that sends anything: each 17-byte command picks a call (step,
// interact, fire, snapshot, or a second arena) and carries four raw floats, NaN and infinity included.
// After every call the snapshot stays finite and the player inside the arena.

#include "FuzzTarget.hpp"

#include "DrumveilSimCore/DVGloamfallSim.h"

#include <cmath>
#include <cstring>

namespace {

// One op byte plus four 4-byte floats: 1 + 4 * 4 = 17. The reading loop and the seed builder both
// rely on this layout.
constexpr size_t kCommandBytes = 17;

// The arena must be live, since anything but the full float count counts as a failure. The bounds
// are inclusive, so a player standing exactly at x = -32 or z = 4 still passes.
void checkArena(void* arena) {
    float s[DV_GLOAMFALL_SNAPSHOT_FLOATS];
    vellamfuzz::check(dv_gloamfall_sim_snapshot(arena, s) == DV_GLOAMFALL_SNAPSHOT_FLOATS, "snapshot refused a live arena");
    for (const float v : s) vellamfuzz::check(std::isfinite(v), "snapshot holds a non-finite value");
    vellamfuzz::check(s[DV_GLOAMFALL_PLAYER_X] >= -32 && s[DV_GLOAMFALL_PLAYER_X] <= 28, "player left the arena in x");
    vellamfuzz::check(s[DV_GLOAMFALL_PLAYER_Z] >= -86 && s[DV_GLOAMFALL_PLAYER_Z] <= 4, "player left the arena in z");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both arenas live for the whole input, so a command meets the state that earlier commands
    // left behind.
    void* arenas[2] = {dv_gloamfall_sim_create(), dv_gloamfall_sim_create()};
    // A tail shorter than one command is ignored, so an input under 17 bytes makes no calls
    // between create and destroy.
    for (size_t at = 0; at + kCommandBytes <= size; at += kCommandBytes) {
        const uint8_t op = data[at];
        float f[4];
        std::memcpy(f, data + at + 1, sizeof f);
        // Bit 4 picks the arena and the low three bits pick the call: 0x10 steps the second arena,
        // 0x03 interacts in the first. The other bits change nothing.
        void* arena = arenas[(op >> 4) & 1];
        switch (op & 7) {
            case 0:
            case 1:
            case 2:
                dv_gloamfall_sim_step(arena, f[0], f[1], f[2], f[3]);
                break;
            case 3:
                (void)dv_gloamfall_sim_interact(arena);
                break;
            case 4: {
                // The argument takes the raw bits of the first float, so any 32-bit integer can
                // arrive. The seed's 1.4e-45f has the bit pattern 1 and so passes 1.
                int32_t shotgun;
                std::memcpy(&shotgun, f, sizeof shotgun);
                (void)dv_gloamfall_sim_fire(arena, shotgun);
                break;
            }
            case 5:
                vellamfuzz::check(dv_gloamfall_sim_snapshot(arena, nullptr) == 0, "snapshot wrote to null");
                break;
            case 6:
                dv_gloamfall_sim_step(nullptr, f[0], f[1], f[2], f[3]);
                vellamfuzz::check(dv_gloamfall_sim_interact(nullptr) == 0 && dv_gloamfall_sim_fire(nullptr, 1) == 0,
                                  "a null handle did something");
                break;
            default:
                // Sixteen equal steps run with no check between them; only the state after the
                // last is examined.
                for (int i = 0; i < 16; ++i) dv_gloamfall_sim_step(arena, f[0], f[1], f[2], f[3]);
                break;
        }
        checkArena(arena);
    }
    dv_gloamfall_sim_destroy(arenas[0]);
    dv_gloamfall_sim_destroy(arenas[1]);
    return 0;
}

std::vector<vellamfuzz::Input> vellamfuzz::seeds() {
    const auto command = [](uint8_t op, float a, float b, float c, float d) {
        Input bytes(kCommandBytes);
        bytes[0] = op;
        const float f[4] = {a, b, c, d};
        std::memcpy(bytes.data() + 1, f, sizeof f);
        return bytes;
    };
    const Input script[] = {
        command(0, 0.05f, 1, 0, 0),        command(7, 0.05f, 1, 0.5f, 0.01f), command(3, 0, 0, 0, 0),
        command(4, 1.4e-45f, 0, 0, 0),     command(0, NAN, INFINITY, -INFINITY, NAN), command(0x10, 1, -1e30f, 3e38f, 3e38f),
        command(5, 0, 0, 0, 0),            command(6, 0, 0, 0, 0),
    };
    std::vector<Input> out;
    // The commands joined in script order, so one seed carries arena state from call to call,
    // which the single-command seeds cannot do.
    Input all;
    for (const auto& c : script) {
        out.push_back(c);
        all.insert(all.end(), c.begin(), c.end());
    }
    out.push_back(all);
    return out;
}
