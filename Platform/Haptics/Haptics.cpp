/*
 * Reduces a haptic pattern to one steady two-motor rumble and plays it through SDL. Opening a
 * device starts the SDL subsystems, tries game controllers first and plain haptic devices second,
 * and gives the open handle to a wrapper object. That object then owns both the handle and the
 * subsystem reference, and its destructor releases them in that order.
 */
#include "Platform/Haptics/Haptics.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

namespace plat {

// The pattern's inner timing is lost: each motor takes its strongest event, and the rumble runs
// from zero to the latest event end. An empty pattern gives zero strengths for 20 ms.
RumbleStrength rumbleFor(std::span<const HapticEvent> pattern) {
    float low = 0, high = 0;
    double end = 0;
    for (const auto& e : pattern) {
        // Finiteness is tested first because std::clamp passes NaN through, and rounding NaN to an
        // integer has no defined result.
        const float intensity = std::clamp(std::isfinite(e.intensity) ? e.intensity : 0.0f, 0.0f, 1.0f);
        const float sharpness = std::clamp(std::isfinite(e.sharpness) ? e.sharpness : 0.0f, 0.0f, 1.0f);
        // Sharpness takes at most half from the low motor: intensity 1 and sharpness 1 give 0.5,
        // which rounds to 32768.
        low = std::max(low, intensity * (1.0f - 0.5f * sharpness));
        high = std::max(high, intensity * sharpness);
        const double stop = e.relativeTime + e.duration;
        // An infinite end is skipped, so it does not stretch the rumble to the 5 second cap.
        if (std::isfinite(stop)) end = std::max(end, stop);
    }
    RumbleStrength out;
    out.lowFrequency = static_cast<uint16_t>(std::lround(low * 65535.0f));
    out.highFrequency = static_cast<uint16_t>(std::lround(high * 65535.0f));
    // Motors need a few milliseconds to be felt at all; a rumble is never left running for long.
    out.durationMs = static_cast<uint32_t>(std::lround(std::clamp(end, 0.02, 5.0) * 1000.0));
    return out;
}

namespace {

class GameControllerRumble final : public HapticDevice {
public:
    explicit GameControllerRumble(SDL_GameController* controller) : controller_(controller) {}
    ~GameControllerRumble() override {
        SDL_GameControllerClose(controller_);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_HAPTIC);
    }
    bool play(std::span<const HapticEvent> pattern) override {
        const auto r = rumbleFor(pattern);
        return SDL_GameControllerRumble(controller_, r.lowFrequency, r.highFrequency, r.durationMs) == 0;
    }
    std::string name() const override {
        const char* n = SDL_GameControllerName(controller_);
        return n != nullptr ? n : "game controller";
    }

private:
    SDL_GameController* controller_;
};

class HapticRumble final : public HapticDevice {
public:
    explicit HapticRumble(SDL_Haptic* haptic) : haptic_(haptic) {}
    ~HapticRumble() override {
        SDL_HapticClose(haptic_);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_HAPTIC);
    }
    bool play(std::span<const HapticEvent> pattern) override {
        // A single-motor device: the stronger of the two motors' shares.
        const auto r = rumbleFor(pattern);
        // SDL expects a strength from 0 to 1, so the 16-bit scale is undone: 32768 and 65535 give
        // 1.0.
        const float strength = static_cast<float>(std::max(r.lowFrequency, r.highFrequency)) / 65535.0f;
        return SDL_HapticRumblePlay(haptic_, strength, r.durationMs) == 0;
    }
    std::string name() const override { return "haptic device"; }

private:
    SDL_Haptic* haptic_;
};

}  // namespace

std::unique_ptr<HapticDevice> openSystemHapticDevice() {
    // SDL counts subsystem references. This one passes to the returned device, or is dropped at
    // the end when none is found.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_HAPTIC) != 0) return nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (!SDL_IsGameController(i)) continue;
        SDL_GameController* controller = SDL_GameControllerOpen(i);
        if (controller == nullptr) continue;
        if (SDL_GameControllerHasRumble(controller)) return std::make_unique<GameControllerRumble>(controller);
        SDL_GameControllerClose(controller);
    }
    for (int i = 0; i < SDL_NumHaptics(); ++i) {
        SDL_Haptic* haptic = SDL_HapticOpen(i);
        if (haptic == nullptr) continue;
        // SDL requires the rumble to be initialised before it can be played, so a device that
        // fails this is closed and the search goes on.
        if (SDL_HapticRumbleSupported(haptic) == SDL_TRUE && SDL_HapticRumbleInit(haptic) == 0) {
            return std::make_unique<HapticRumble>(haptic);
        }
        SDL_HapticClose(haptic);
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_HAPTIC);
    return nullptr;
}

}  // namespace plat
