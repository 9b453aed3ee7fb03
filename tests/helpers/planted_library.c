/* A library that the Windows tests put where the system's default library search would find it
   (the current directory, PATH, the program's own folder): loading it by name shows whether the
   search still looks there. */
__declspec(dllexport) int planted(void) {
    return 1;
}
