/*
 * Gives a test the video value under a second name, with the function body in the header itself.
 */
#include "Platform/Video/Video.h"
/* Being static, each source file that includes this gets its own copy, so the linker sees no
   duplicate symbol. */
static int movieChecked(void) { return videoValue(); }
