#pragma once
// Platform/Haptics — haptic patterns on whatever rumble hardware the machine has.
// - A device plays patterns of events (type, intensity, sharpness, start, duration). The system device
//   is the first SDL2 game controller with rumble, else the first SDL2 haptic device with rumble; no
//   such hardware means no device, and callers stay silent.
// - Devices are replaceable: tests hand a player a RecordingHapticDevice, which keeps what it was asked.
// - Devices are used from one thread at a time (the main thread in the game); nothing here blocks.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace plat {

enum class HapticEventType { transient, continuous };

struct HapticEvent {
    HapticEventType type = HapticEventType::transient;
    float intensity = 0;     // 0 to 1
    float sharpness = 0;     // 0 dull to 1 crisp
    double relativeTime = 0; // seconds from the pattern's start
    double duration = 0;     // seconds

    bool operator==(const HapticEvent&) const = default;
};

// Motor strengths for a two-motor rumble: the low-frequency motor carries the body of an event, the
// high-frequency motor its crispness.
struct RumbleStrength {
    uint16_t lowFrequency = 0;
    uint16_t highFrequency = 0;
    uint32_t durationMs = 0;

    bool operator==(const RumbleStrength&) const = default;
};
RumbleStrength rumbleFor(std::span<const HapticEvent> pattern);

class HapticDevice {
public:
    virtual ~HapticDevice() = default;
    // Starts the pattern; false when the hardware refused it.
    virtual bool play(std::span<const HapticEvent> pattern) = 0;
    virtual std::string name() const = 0;
};

// The machine's rumble hardware, or nothing when there is none (or SDL cannot look).
std::unique_ptr<HapticDevice> openSystemHapticDevice();

// A device that plays nothing and keeps every pattern it was given.
class RecordingHapticDevice final : public HapticDevice {
public:
    bool play(std::span<const HapticEvent> pattern) override {
        patterns.emplace_back(pattern.begin(), pattern.end());
        return acceptsPatterns;
    }
    std::string name() const override { return "recording"; }

    std::vector<std::vector<HapticEvent>> patterns;
    bool acceptsPatterns = true;
};

}  // namespace plat
