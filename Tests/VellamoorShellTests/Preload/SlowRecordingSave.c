/* Preloaded into the game by its end-to-end tests: a disk slow to finish a recording's save, so that the
 * game meets a close while the save runs however fast the machine is. VELLAM_SLOW_SAVE says where the
 * save is held, for VELLAM_SLOW_SAVE_SECONDS:
 *   before-move  the sync of the recording's file before its move to its name (the file still hidden);
 *   after-move   the sync of its folder after that move (the file saved under its name, the save not yet
 *                reported).
 * Every other call goes on as it is. Built without the sanitizers, which would load their runtime behind
 * it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* The recorder writes under ".recording-<uuid>.mp4.keep-" and six letters or digits. */
static int isRecordingsHiddenName(const char* name) {
    const char* base = strrchr(name, '/');
    base = base ? base + 1 : name;
    return strncmp(base, ".recording-", 11) == 0 && strstr(base, ".mp4.keep-") != NULL;
}

static int heldHere(const char* where) {
    const char* wanted = getenv("VELLAM_SLOW_SAVE");
    return wanted != NULL && strcmp(wanted, where) == 0;
}

static void hold(void) {
    const char* seconds = getenv("VELLAM_SLOW_SAVE_SECONDS");
    struct timespec left = {seconds ? atoi(seconds) : 60, 0};
    while (nanosleep(&left, &left) != 0) {
    }
}

/* The next definition of `name` after this module's: ISO C has no cast from dlsym's object pointer to a
 * function pointer, so its bytes are copied. */
#define REAL(name)                               \
    __typeof__(&name) real;                      \
    do {                                         \
        void* found = dlsym(RTLD_NEXT, #name);   \
        memcpy(&real, &found, sizeof real);      \
    } while (0)

/* Set on the thread that has just moved a recording to its name, for the folder's sync that follows. */
static _Thread_local int movedRecording;

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    REAL(renameat2);
    const int result = real(fromFolder, from, toFolder, to, flags);
    if (result == 0 && isRecordingsHiddenName(from)) movedRecording = 1;
    return result;
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    REAL(renameat);
    const int result = real(fromFolder, from, toFolder, to);
    if (result == 0 && isRecordingsHiddenName(from)) movedRecording = 1;
    return result;
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    REAL(linkat);
    const int result = real(fromFolder, from, toFolder, to, flags);
    if (result == 0 && isRecordingsHiddenName(from)) movedRecording = 1;
    return result;
}

int fsync(int fd) {
    REAL(fsync);
    if (heldHere("before-move")) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = readlink(link, target, sizeof target - 1);
        if (length > 0) {
            target[length] = '\0';
            if (isRecordingsHiddenName(target)) hold();
        }
        return real(fd);
    }
    const int result = real(fd);
    if (movedRecording) {
        movedRecording = 0;
        if (heldHere("after-move")) hold();
    }
    return result;
}
