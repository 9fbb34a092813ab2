/*
 * Declares the recorder's value and passes the session and video declarations on to whoever
 * includes it.
 */
#include "App/Session/Session.h"
#include "Platform/Video/Video.h"
int recorderValue(void);
