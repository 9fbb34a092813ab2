/*
 * Compares the recorder's value with the one from the support header and reports the result as the
 * exit status.
 */
#include "App/Recorder/Recorder.h"
#include <Tests/Support/MovieCheck.h>
/* Exit status 0 means the two values are equal, 1 that they differ. */
int main(void) { return recorderValue() == movieChecked() ? 0 : 1; }
