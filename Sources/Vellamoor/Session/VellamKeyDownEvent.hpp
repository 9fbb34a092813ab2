#pragma once
// One key press as the session needs it: the physical key (an SDL scancode, the same key whatever the
// keyboard layout), the modifiers held and whether it is the keyboard's auto-repeat.

#include <SDL_events.h>
#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include <cstdint>

struct VellamKeyDownEvent {
    SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN;
    uint16_t modifiers = KMOD_NONE;  // SDL_Keymod bits
    bool isRepeat = false;

    static VellamKeyDownEvent fromSDL(const SDL_KeyboardEvent& event) {
        return {event.keysym.scancode, event.keysym.mod, event.repeat != 0};
    }

    // Ctrl and Super take the Command key's role: keys held with either are not game commands.
    bool hasCommandModifier() const { return (modifiers & (KMOD_CTRL | KMOD_GUI)) != 0; }

    bool operator==(const VellamKeyDownEvent&) const = default;
};
