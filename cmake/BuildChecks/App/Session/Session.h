/* Holds a declaration only, so a repeated include in one source file is harmless. */
int sessionValue(void);
