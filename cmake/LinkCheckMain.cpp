// The program of a library's link check: it is linked, never run.
int main() { return 0; }
