// Only Win32 code.
#include "platform/FolderLock.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win32/Support.h"

namespace platform {

const NativeError LOCK_HELD_ELSEWHERE = WAIT_TIMEOUT;

namespace {

// A 64-bit FNV-1a hash of the final path of folder (GetFinalPathNameByHandleA); 0 or the error.
unsigned long finalPathHash(const char* folder, unsigned long long& hash) {
    Handle opened(CreateFileA(folder, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!opened.valid()) return GetLastError();
    std::string path(MAX_PATH, '\0');
    DWORD length =
        GetFinalPathNameByHandleA(opened.get(), &path[0], static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= path.size()) {
        path.assign(length, '\0');
        length = GetFinalPathNameByHandleA(opened.get(), &path[0], static_cast<DWORD>(path.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length >= path.size()) length = 0;
    }
    if (length == 0) return GetLastError();
    hash = 14695981039346656037ull;
    for (DWORD i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(path[i]);
        hash *= 1099511628211ull;
    }
    return 0;
}

}  // namespace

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
    if (identity.volume == 0) {
        // A volume without a serial number tells nothing: under Wine every folder on a host file
        // system that it knows no disk of (a tmpfs, a bind mount) has serial 0, and two such file
        // systems number their files alike. The folder's final path, which resolves links, tells
        // such folders apart.
        unsigned long long hash = 0;
        if (unsigned long error = finalPathHash(folder, hash)) return error;
        std::snprintf(name + length, sizeof name - length, "-%016llx", hash);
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
