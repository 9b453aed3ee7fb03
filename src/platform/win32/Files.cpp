// Only Win32 code.
#include "platform/Files.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstring>
#include <string>

#include "platform/FileReplacement.h"
#include "platform/win32/FileReplacement.h"
#include "platform/win32/Support.h"

namespace platform {

NativeError copyFile(const char* source, const char* target) {
    // A set of one: written beside the target, flushed and moved into place (FileReplacement.cpp).
    return copyFilesTogether({FileCopy{source, target}});
}

NativeError deleteFile(const char* path) {
    return DeleteFileA(path) ? 0 : GetLastError();
}

namespace {

int shellDelete(const char* pattern) {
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
    // SHELL32 is loaded from the system folder when first needed, not at the program's start.
    // Without it nothing is deleted, and the result says so.
    static const auto fileOperation =
        systemFunction<decltype(&SHFileOperationA)>("shell32.dll", "SHFileOperationA");
    if (fileOperation == nullptr) return static_cast<int>(ERROR_MOD_NOT_FOUND);
    return fileOperation(&operation);
}

// Whether pattern still names an entry, a folder's own "." and ".." aside.
bool anythingLeft(const char* pattern) {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool left = false;
    do {
        left = std::strcmp(entry.cFileName, ".") != 0 && std::strcmp(entry.cFileName, "..") != 0;
    } while (!left && FindNextFileA(find, &entry));
    FindClose(find);
    return left;
}

}  // namespace

ShellOperationResult deleteMatching(const char* pattern) {
    // The shell stops at a file that it cannot delete, most often one that a scanner or an ending
    // process still holds (win32/Support.h). Its result is its own code, no error number
    // that would tell a holder: while it fails and leaves something, it is tried again, and the
    // last try's result is the result.
    return static_cast<ShellOperationResult>(
        retryWhileHeld([&] { return static_cast<unsigned long>(shellDelete(pattern)); },
                       [&](unsigned long) { return anythingLeft(pattern); }));
}

NativeError findFirstMatch(const char* path) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE) return GetLastError();
    FindClose(find);
    return 0;
}

}  // namespace platform
