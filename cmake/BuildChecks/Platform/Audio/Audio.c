/*
 * Passes the core value through unchanged as the audio value.
 */
#include "Platform/Audio/Audio.h"
#include "Platform/Core/Core.h"
int audioValue(void) { return coreValue(); }
