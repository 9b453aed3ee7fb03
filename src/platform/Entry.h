#pragma once
// What the program's entry does around the update run.

namespace platform {

// Prepares the process, then runs run and returns its result, the exit code. On Windows the
// library search is first restricted to the system folder (SetDefaultDllDirectories with
// LOAD_LIBRARY_SEARCH_SYSTEM32, and SetDllDirectoryA("") for the current directory), so that no
// library is ever loaded from the installation folder, the current directory or PATH, which the
// user who starts an elevated updater may fill. A system without SetDefaultDllDirectories (before
// Windows 8 without its update) keeps only the current directory out. Elsewhere nothing is
// prepared.
int runEntry(int (*run)());

}  // namespace platform
