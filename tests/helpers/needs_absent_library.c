/* A whole program of the system that imports a function from absent_library, which the tests do
   not put beside it: delivered as the manager, it cannot start (the loader does not find the
   library). */
#ifdef _WIN32
__declspec(dllimport)
#endif
    int absentLibraryAnswer(void);

int main(void) {
    return absentLibraryAnswer();
}
