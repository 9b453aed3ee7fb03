// Only Win32 code.
#include "platform/FolderLock.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/Support.h"

namespace platform {

const NativeError LOCK_HELD_ELSEWHERE = WAIT_TIMEOUT;

NativeError lockFolder(const char* folder) {
    // The folder's identity: a volume and a file on it. Every path that leads to the folder,
    // whatever its case, drive or short names, leads to the same numbers.
    FileIdentity identity;
    if (unsigned long error = fileIdentity(folder, identity)) return error;
    if ((identity.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ERROR_DIRECTORY;

    char name[96];
    int length =
        std::snprintf(name, sizeof name, "Local\\update-folder-lock-%016llx-", identity.volume);
    for (unsigned char byte : identity.id) {
        length += std::snprintf(name + length, sizeof name - length, "%02x", byte);
    }
    // Not inheritable: no program that the process starts keeps the lock. A mutex of that name
    // made by a process whose rights we lack (ERROR_ACCESS_DENIED), or another object of that
    // name (ERROR_INVALID_HANDLE), is no run of ours that holds the lock.
    Handle mutex(CreateMutexA(nullptr, FALSE, name));
    if (!mutex.valid()) return GetLastError();
    DWORD waited = WaitForSingleObject(mutex.get(), 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        // The handle is never closed: the lock lasts as long as the process.
        mutex.release();
        return 0;
    }
    return waited == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError();
}

}  // namespace platform
