/* Needs no other header, which keeps core free of dependencies on the layers above it. */
int coreValue(void);
