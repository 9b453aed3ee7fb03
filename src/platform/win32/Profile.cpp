// Only Win32 code: the system's own private-profile functions.
#include "platform/Profile.h"

#include <windows.h>

namespace platform {

unsigned long readProfileString(const char* section, const char* key, const char* defaultValue,
                                char* buffer, unsigned long size, const char* fileName) {
    return GetPrivateProfileStringA(section, key, defaultValue, buffer, size, fileName);
}

BoolResult writeProfileString(const char* section, const char* key, const char* value,
                              const char* fileName) {
    return WritePrivateProfileStringA(section, key, value, fileName);
}

}  // namespace platform
