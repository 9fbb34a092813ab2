/*
 * Forwards the video value unchanged as the session's value, so the session layer adds nothing to
 * the sum.
 */
#include "App/Session/Session.h"
#include "Platform/Video/Video.h"
int sessionValue(void) { return videoValue(); }
