// Only Win32 code.
#include "platform/FolderLock.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/Support.h"

namespace platform {

const NativeError LOCK_HELD_ELSEWHERE = WAIT_TIMEOUT;

NativeError lockFolder(const char* folder) {
    // The folder's identity: a volume and a file on it. Every path that leads to the folder,
    // whatever its case, drive or short names, leads to the same two numbers.
    Handle opened(CreateFileA(folder, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!opened.valid()) return GetLastError();
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(opened.get(), &information)) return GetLastError();
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ERROR_DIRECTORY;
    opened.close();

    char name[64];
    std::snprintf(name, sizeof name, "Local\\update-folder-lock-%08lx-%08lx%08lx",
                  information.dwVolumeSerialNumber, information.nFileIndexHigh,
                  information.nFileIndexLow);
    // Not inheritable: no program that the process starts keeps the lock. A mutex of that name
    // made by a process whose rights we lack (ERROR_ACCESS_DENIED), or another object of that
    // name (ERROR_INVALID_HANDLE), is no run of ours that holds the lock.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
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
