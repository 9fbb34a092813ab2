/*
 * Supplies the constant at the bottom of the call chain, from which the audio, video, session and
 * recorder values are all built.
 */
#include "Platform/Core/Core.h"
int coreValue(void) { return 1; }
