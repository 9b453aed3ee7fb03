// Only Win32 code.
#include "platform/FolderLock.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// FNV-1a: a path of any length becomes a name part of fixed length.
std::uint64_t hashOf(const char* text, std::size_t length) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(text[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

NativeError lockFolder(const char* folder) {
    char path[MAX_PATH];
    DWORD length = GetFullPathNameA(folder, MAX_PATH, path, nullptr);
    if (length == 0) return GetLastError();
    if (length >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    // "C:\dir\" and "C:\dir" are one folder; a root such as "C:\" keeps its separator.
    while (length > 3 && path[length - 1] == '\\') path[--length] = '\0';
    // File names are compared without regard to case, so one folder has one name in any case.
    CharUpperBuffA(path, length);

    char name[64];
    std::snprintf(name, sizeof name, "Local\\update-folder-lock-%016llx",
                  static_cast<unsigned long long>(hashOf(path, length)));
    // Not inheritable: no program that the process starts keeps the lock.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    // ERROR_ACCESS_DENIED: the mutex exists, made by a process whose rights we lack.
    if (mutex == nullptr) return GetLastError();
    DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        // The handle is never closed: the lock lasts as long as the process.
        return 0;
    }
    DWORD error = waited == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError();
    CloseHandle(mutex);
    return error;
}

}  // namespace platform
