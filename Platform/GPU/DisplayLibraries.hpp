#pragma once
// Keeps the display libraries' own reports off the console. SDL looks for a Wayland compositor before
// an X server, and libwayland-client prints "error: XDG_RUNTIME_DIR is invalid or not set in the
// environment." where there is no user session (a terminal over ssh, CI, a container), ahead of the
// caller's own line about the display. Its log lines go to the process's failure record instead
// (where "plat.display"). SDL loads the same libwayland-client.so.0 this links, so the handler set here is
// the one it reports through. Call it before SDL opens its video; later calls do nothing.

namespace plat::gpu {

void keepDisplayLibrariesOffTheConsole();

// SDL wakes a thread waiting for events with a message to one of its windows, sent over a second
// connection to the X server, which may take it only after that window has been closed on the first.
// The "BadWindow" the server answers reaches Xlib's error handler, and the default one ends the
// process. This lets exactly that error pass (noted where "plat.display") and hands every other to the
// handler before it. Call it before SDL opens its video: SDL hands the errors it does not want on to
// the handler it found, and puts that one back as its video closes, before it closes its connections,
// where an answer still on its way is read. It does nothing where no X display is named ($DISPLAY).
void letLateWakeupsToClosedWindowsPass();

// Another client may destroy the game's window under it (`xdotool windowclose`): no close is asked for,
// and the next request that draws into the window or changes it is answered "BadDrawable" or
// "BadWindow", on which Xlib's default handler ends the process. Once the window's X id is watched here
// (after letLateWakeupsToClosedWindowsPass, which installs the handler), those errors about that window
// pass (noted where "plat.display") and windowDestroyedUnderUs() turns true, for the caller to end as a
// close does. Errors about any other resource go on as before. 0 stops watching.
void watchWindowForDestruction(unsigned long xWindowID);
bool windowDestroyedUnderUs();

}  // namespace plat::gpu
