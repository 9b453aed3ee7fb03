#pragma once
// What the layer does around the program's run, for the program's entry (src/entry).

namespace platform {

// Prepares the process, then runs run and returns its result, the exit code. On Windows no
// library is then ever loaded from the installation folder, the current directory or PATH, which
// the user who starts an elevated updater may fill: only from the system folder. A system without
// the call that restricts the search so (before Windows 8 without its update) keeps only the
// current directory out. Elsewhere nothing is prepared. How: win32/Entry.cpp.
int runEntry(int (*run)());

}  // namespace platform
