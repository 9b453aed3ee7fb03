// Only Win32 code: the program's entry, in a console-subsystem program without a window. The
// four entry arguments are not used: the updater reads no command line.
#include <windows.h>

#include "platform/Entry.h"
#include "update/Update.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return platform::runEntry(runUpdate);
}
