// A library named like punchkit that exports something else.
extern "C" __attribute__((visibility("default"))) int NotCreateInstance(void) { return 0; }
