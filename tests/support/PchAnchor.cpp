// The program that owns the test suites' precompiled header (tests/CMakeLists.txt): it is
// compiled with the suites' own flags, so that the header it makes is one they can use.
int main() { return 0; }
