// Only Win32 code.
#include "platform/Entry.h"

#include <windows.h>

namespace platform {

namespace {

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

// The library search restricted to the system folder (SetDefaultDllDirectories with
// LOAD_LIBRARY_SEARCH_SYSTEM32), and the current directory taken out of it (SetDllDirectoryA("")),
// which is all that a system without SetDefaultDllDirectories can do.
void restrictLibrarySearch() {
    // Looked up, not imported: a system without it would refuse to start the program at all.
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC found =
        kernel != nullptr ? GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr;
    if (found != nullptr) {
        auto setDefaultDllDirectories =
            reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void (*)()>(found));
        setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    SetDllDirectoryA("");
}

}  // namespace

int runEntry(int (*run)()) {
    restrictLibrarySearch();
    return run();
}

}  // namespace platform
