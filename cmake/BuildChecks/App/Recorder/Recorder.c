/*
 * Sums the session and video values, reaching sessionValue and videoValue only through its own
 * header.
 */
#include "App/Recorder/Recorder.h"
/* Video is counted twice, once through the session: 2 + 2 = 4. */
int recorderValue(void) { return sessionValue() + videoValue(); }
