/* Reaches RecorderTest.c through both Recorder.h and MovieCheck.h, which works because C allows a
   function to be declared again. */
int videoValue(void);
