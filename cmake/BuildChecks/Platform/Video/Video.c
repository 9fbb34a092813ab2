/*
 * Adds the audio and core values, so core counts both directly and by way of audio: 1 + 1 = 2.
 */
#include "Platform/Video/Video.h"
#include "Platform/Audio/Audio.h"
#include "Platform/Core/Core.h"
int videoValue(void) { return audioValue() + coreValue(); }
