#pragma once
// The name that the Windows folder lock gives its mutex, computed as a second process would from
// the folder alone: what a test needs to look at the mutex or to make one of that name first.
#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace testsupport {

// The name of the mutex of folder's lock in namespace ("Global" or "Local"): the folder's volume
// serial number and its 128-bit file identifier where the system gives one, else its file index;
// and where the volume has no serial number, a hash of its final path.
inline std::string mutexName(const std::filesystem::path& folder, const char* space) {
    HANDLE opened = CreateFileA(folder.string().c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return std::string();
    unsigned long long volume = 0;
    unsigned char id[16] = {};
    FILE_ID_INFO info;
    if (GetFileInformationByHandleEx(opened, FileIdInfo, &info, sizeof info)) {
        volume = info.VolumeSerialNumber;
        std::memcpy(id, &info.FileId, sizeof id);
    } else {
        BY_HANDLE_FILE_INFORMATION information;
        GetFileInformationByHandle(opened, &information);
        volume = information.dwVolumeSerialNumber;
        std::memcpy(id, &information.nFileIndexLow, 4);
        std::memcpy(id + 4, &information.nFileIndexHigh, 4);
    }
    char name[128];
    int length = std::snprintf(name, sizeof name, "%s\\update-folder-lock-%016llx-", space, volume);
    for (unsigned char byte : id) {
        length += std::snprintf(name + length, sizeof name - length, "%02x", byte);
    }
    if (volume == 0) {
        char path[MAX_PATH];
        DWORD size = GetFinalPathNameByHandleA(opened, path, MAX_PATH,
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        unsigned long long hash = 14695981039346656037ull;
        for (DWORD i = 0; i < size && i < MAX_PATH; ++i) {
            hash ^= static_cast<unsigned char>(path[i]);
            hash *= 1099511628211ull;
        }
        std::snprintf(name + length, sizeof name - length, "-%016llx", hash);
    }
    CloseHandle(opened);
    return name;
}

}  // namespace testsupport
#endif
