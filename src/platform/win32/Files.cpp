// Only Win32 code.
#include "platform/Files.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

namespace platform {

NativeError copyFile(const char* source, const char* target) {
    return CopyFileA(source, target, FALSE) ? 0 : GetLastError();
}

NativeError deleteFile(const char* path) {
    return DeleteFileA(path) ? 0 : GetLastError();
}

ShellOperationResult deleteMatching(const char* pattern) {
    // pFrom is a list of names closed by an empty one: the string's own terminator follows the
    // one appended here.
    std::string from(pattern);
    from.push_back('\0');
    SHFILEOPSTRUCTA operation;
    ZeroMemory(&operation, sizeof operation);
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.pTo = nullptr;
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    operation.hNameMappings = nullptr;
    operation.lpszProgressTitle = nullptr;
    return SHFileOperationA(&operation);
}

NativeError findFirstMatch(const char* path) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE) return GetLastError();
    FindClose(find);
    return 0;
}

}  // namespace platform
