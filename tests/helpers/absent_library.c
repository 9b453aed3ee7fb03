/* A library that the tests never ship: needs_absent_library is linked against it, so that a copy
   of that program anywhere the library is not found is one that its loader gives up on. */
#ifdef _WIN32
__declspec(dllexport)
#endif
    int absentLibraryAnswer(void) {
    return 0;
}
