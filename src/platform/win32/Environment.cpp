// Only Win32 code.
#include "platform/Environment.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

namespace platform {

bool applicationDataFolder(char* buffer) {
    buffer[0] = '\0';
    HRESULT result = SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, buffer);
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
