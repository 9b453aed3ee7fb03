// Only Win32 code.
#include "platform/Environment.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include "platform/win32/Support.h"

namespace platform {

bool applicationDataFolder(char* buffer) {
    buffer[0] = '\0';
    // SHELL32 is loaded from the system folder when first needed, not at the program's start.
    static const auto folderPath =
        systemFunction<decltype(&SHGetFolderPathA)>("shell32.dll", "SHGetFolderPathA");
    if (folderPath == nullptr) return false;
    HRESULT result = folderPath(nullptr, CSIDL_APPDATA, nullptr, 0, buffer);
    if (FAILED(result)) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

unsigned long currentDirectory(unsigned long size, char* buffer) {
    return GetCurrentDirectoryA(size, buffer);
}

}  // namespace platform
