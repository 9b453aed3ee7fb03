// The floor of the whole-run benchmark's memory and start-up figures: a C++ program that does
// nothing, linked the way update is (libstdc++, libm, libgcc_s and libc as shared libraries,
// loaded even though nothing in it calls them).
int main() {}
