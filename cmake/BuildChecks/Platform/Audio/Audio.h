/* Lets the video code call into audio without seeing that its value comes from core. */
int audioValue(void);
