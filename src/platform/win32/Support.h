#pragma once
// Only Win32 code. What every file of the Windows back end shares: a handle that closes itself,
// the identity of a file (what the shared headers call a file's identity is fileIdentity here),
// the one retry routine for files that others hold, functions of system libraries that the
// program does not import, and the steps of whole-file writes.
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/FileReplacement.h"

namespace platform {

// A handle that closes itself.
class Handle {
  public:
    explicit Handle(HANDLE opened = INVALID_HANDLE_VALUE) : handle(opened) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle; }
    // Functions such as CreateMutexA answer null where CreateFileA answers
    // INVALID_HANDLE_VALUE; neither is a handle.
    bool valid() const { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
    void reset(HANDLE other) {
        close();
        handle = other;
    }
    // Gives the handle up, unclosed, to a new owner.
    HANDLE release() {
        HANDLE held = handle;
        handle = INVALID_HANDLE_VALUE;
        return held;
    }
    // Closes now; the error of the close, or 0.
    unsigned long close() {
        if (!valid()) return 0;
        BOOL closed = CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        return closed ? 0 : GetLastError();
    }

  private:
    HANDLE handle;
};

// What tells one file or folder from every other, whatever the path that reaches it (its case,
// drive, short names, links): a volume and a file on it. The file's 128-bit identifier where the
// system gives one (FileIdInfo: ReFS needs all of it), else the volume's serial number and the
// 64-bit index. With what the checks that read it also need: the attributes and the link count.
struct FileIdentity {
    unsigned long long volume = 0;
    unsigned char id[16] = {};
    DWORD attributes = 0;
    DWORD links = 0;
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && std::memcmp(id, other.id, sizeof id) == 0;
    }
};

// The attributes of the open file or folder, without its identity, whose volume serial number is
// the costly part under Wine; 0 or GetLastError().
inline unsigned long fileAttributes(HANDLE open, DWORD& attributes) {
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandleEx(open, FileBasicInfo, &basic, sizeof basic)) {
        attributes = basic.FileAttributes;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(open, &information)) return GetLastError();
    attributes = information.dwFileAttributes;
    return 0;
}

// The attributes and the number of names of the open file or folder, as above; 0 or
// GetLastError().
inline unsigned long fileAttributes(HANDLE open, DWORD& attributes, DWORD& links) {
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (GetFileInformationByHandleEx(open, FileBasicInfo, &basic, sizeof basic) &&
        GetFileInformationByHandleEx(open, FileStandardInfo, &standard, sizeof standard)) {
        attributes = basic.FileAttributes;
        links = standard.NumberOfLinks;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(open, &information)) return GetLastError();
    attributes = information.dwFileAttributes;
    links = information.nNumberOfLinks;
    return 0;
}

// The identity of the open file or folder; 0 or GetLastError(). FileIdInfo where the system has
// it, else GetFileInformationByHandle. Both read the volume's serial number, the costly part under
// Wine (see fileIndex).
inline unsigned long fileIdentity(HANDLE open, FileIdentity& identity) {
    FILE_ID_INFO id;
    if (GetFileInformationByHandleEx(open, FileIdInfo, &id, sizeof id)) {
        identity.volume = id.VolumeSerialNumber;
        static_assert(sizeof identity.id == sizeof id.FileId, "a 128-bit identifier");
        std::memcpy(identity.id, &id.FileId, sizeof identity.id);
        return fileAttributes(open, identity.attributes, identity.links);
    }
    // A system before Windows 8 without its update, or a file system that gives no FileIdInfo.
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(open, &information)) return GetLastError();
    identity.volume = information.dwVolumeSerialNumber;
    std::memset(identity.id, 0, sizeof identity.id);
    std::memcpy(identity.id, &information.nFileIndexLow, sizeof information.nFileIndexLow);
    std::memcpy(identity.id + 4, &information.nFileIndexHigh, sizeof information.nFileIndexHigh);
    identity.attributes = information.dwFileAttributes;
    identity.links = information.nNumberOfLinks;
    return 0;
}

// The identity of what path names, a folder too, links followed; 0 or GetLastError(). Opening it
// needs no right but reading its attributes, and shares it with everyone.
inline unsigned long fileIdentity(const char* path, FileIdentity& identity) {
    // FILE_FLAG_BACKUP_SEMANTICS opens a folder.
    Handle opened(CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!opened.valid()) return GetLastError();
    return fileIdentity(opened.get(), identity);
}

// The final path of what handle is open on, as the system resolves it (links followed, names
// normalized, the volume's DOS name); empty when it cannot say, GetLastError() then telling why.
inline std::string finalPathOf(HANDLE handle) {
    std::string path(MAX_PATH, '\0');
    DWORD length = GetFinalPathNameByHandleA(handle, &path[0], static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= path.size()) {
        // Too small: length is the size needed, terminator included.
        path.assign(length, '\0');
        length = GetFinalPathNameByHandleA(handle, &path[0], static_cast<DWORD>(path.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length >= path.size()) length = 0;
    }
    path.resize(length);
    return path;
}

// ---------------------------------------------------------------------------------------------
// Files that others hold
//
// A file that another process holds open without sharing cannot be opened, replaced or deleted:
// the call fails with a sharing violation, or with access denied (MoveFileExA's answer for a
// target held so, and the answer for a file whose deletion is pending). Right after the manager
// and its checker have ended, such holders are common and brief: a virus scanner reading the
// program that was just copied, the search indexer, the last moments of an ending process. Which
// calls wait, and for how long at most, is HELD_FILE_MOST_WAIT_MS (platform/FileReplacement.h);
// here is how: the first tries come soon, as most holds last a moment.

// The waits between the tries, in milliseconds.
inline constexpr DWORD HELD_FILE_WAITS[] = {50, 100, 200, 400, 800, 450};

constexpr unsigned long heldFileWaitTotal() {
    unsigned long total = 0;
    for (DWORD wait : HELD_FILE_WAITS) total += wait;
    return total;
}
static_assert(heldFileWaitTotal() <= HELD_FILE_MOST_WAIT_MS,
              "a file that stays held may add no more than the contract allows to one call");

// Whether error is what a call gets while another process holds the file (see above).
inline bool inUse(unsigned long error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Whether path has one of attributes; false for a path that cannot be read.
inline bool hasAttribute(const std::string& path, DWORD attributes) {
    DWORD found = GetFileAttributesA(path.c_str());
    return found != INVALID_FILE_ATTRIBUTES && (found & attributes) != 0;
}

// Whether a failure of a call that opens, replaces or writes target may be a holder's that passes:
// not for a target that is (or has become) read-only or a folder, which no wait changes.
inline bool heldYet(unsigned long failure, const std::string& target) {
    return inUse(failure) &&
           !hasAttribute(target, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
}

// Runs attempt, which returns 0 or its failure, and runs it again after each wait of the table
// while heldYet(failure) says that the failure may be a holder's and may pass. Returns the result
// of the last try.
template <typename Attempt, typename HeldYet>
unsigned long retryWhileHeld(Attempt attempt, HeldYet heldYet) {
    unsigned long result = attempt();
    for (DWORD wait : HELD_FILE_WAITS) {
        if (result == 0 || !heldYet(result)) break;
        Sleep(wait);
        result = attempt();
    }
    return result;
}

// The address of function in the system library library, loaded from the system folder only, or
// null (GetLastError() tells why). The program imports nothing but KERNEL32 and the C runtime at
// load time: every other library is loaded here, after the library search has been restricted,
// so that no library planted beside the program is loaded in a system library's place. The
// library stays loaded until the process ends.
template <typename Function>
Function systemFunction(const char* library, const char* function) {
    HMODULE module = LoadLibraryExA(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        // A system before Windows 8 without its update knows no LOAD_LIBRARY_SEARCH_SYSTEM32: the
        // library is then named by its full path in the system folder, and the libraries it
        // needs are looked for in that folder first.
        char path[MAX_PATH];
        UINT length = GetSystemDirectoryA(path, MAX_PATH);
        std::string full(path, length < MAX_PATH ? length : 0);
        if (full.empty()) return nullptr;
        full += '\\';
        full += library;
        module = LoadLibraryExA(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (module == nullptr) return nullptr;
    FARPROC found = GetProcAddress(module, function);
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// The 64-bit index of the open file or folder on its volume, without the volume: where a file's
// identity can be told among the files of one folder tree, or where two files of two volumes
// with the same index may share what it names. 0 or the error. The volume's serial number, which
// GetFileInformationByHandle and FileIdInfo both give, costs Wine 8 about half a millisecond a
// call; the index alone, a few microseconds.
inline unsigned long fileIndex(HANDLE open, unsigned long long& index) {
    struct StatusBlock {
        union {
            LONG status;
            void* pointer;
        };
        ULONG_PTR information;
    };
    using QueryInformationFile = LONG(WINAPI*)(HANDLE, StatusBlock*, void*, ULONG, ULONG);
    const ULONG FILE_INTERNAL_INFORMATION = 6;
    static const QueryInformationFile query =
        systemFunction<QueryInformationFile>("ntdll.dll", "NtQueryInformationFile");
    if (query == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
    StatusBlock status{};
    LARGE_INTEGER internal;
    if (query(open, &status, &internal, sizeof internal, FILE_INTERNAL_INFORMATION) < 0) {
        return ERROR_INVALID_FUNCTION;
    }
    index = static_cast<unsigned long long>(internal.QuadPart);
    return 0;
}

// Moves the open file, opened with DELETE access, over target, a full path on the same volume,
// replacing what is there; 0 or the error. What MoveFileExA does with MOVEFILE_REPLACE_EXISTING
// (MOVEFILE_WRITE_THROUGH adds nothing to a move within a volume), with the same answers for a
// target that another process holds, that is read-only or that is a folder; made through the
// handle rather than the file's name, which saves Wine 8 a fifth of a millisecond.
inline unsigned long moveByHandle(HANDLE file, const std::string& target) {
    const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    int length = MultiByteToWideChar(codePage, 0, target.c_str(), -1, nullptr, 0);
    if (length <= 0) return GetLastError();
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) +
                                      static_cast<std::size_t>(length) * sizeof(WCHAR));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(length - 1) * sizeof(WCHAR);
    if (MultiByteToWideChar(codePage, 0, target.c_str(), -1, rename->FileName, length) != length) {
        return GetLastError();
    }
    return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size()))
               ? 0
               : GetLastError();
}

// The attributes that a replaced file keeps.
const DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A file's full path cut into its folder (with the closing separator) and its name.
struct Place {
    std::string folder;
    std::string name;
    std::string path() const { return folder + name; }
};

inline unsigned long placeOf(const char* target, Place& place) {
    char full[MAX_PATH];
    char* name = nullptr;
    DWORD length = GetFullPathNameA(target, MAX_PATH, full, &name);
    if (length == 0) return GetLastError();
    if (length >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    if (name == nullptr || *name == '\0') return ERROR_PATH_NOT_FOUND;
    place.folder.assign(full, name);
    place.name.assign(name);
    return 0;
}

// Sets the attributes of the open file; zero is taken for none.
inline bool setAttributes(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO basic;
    ZeroMemory(&basic, sizeof basic);  // zero times: left as they are
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// The sweep of dead writers' files (FileReplacement.cpp, Profile.cpp): removes the file called
// name in folder (a path with its closing separator) when nobody holds it open, by the check that
// deleteMatching makes of every entry it deletes (Files.cpp). The file is opened as itself by its
// name relative to the folder's handle, without sharing, which no live writer's file allows, and
// deleted through that handle only when it is a file that lies in the folder itself: a folder, a
// reparse point, and a name that the system opens as a file elsewhere (a host link under Wine,
// which Wine's delete would remove the target of) stay. A hard link is a name of the folder's own,
// and goes as a name.
void removeUnheldFile(const std::string& folder, const char* name);

// Deletes the open file when its last handle closes; a read-only file loses the attribute first.
inline bool deleteOnClose(HANDLE file) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    if (SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) {
        return true;
    }
    return setAttributes(file, FILE_ATTRIBUTE_NORMAL) &&
           SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

}  // namespace platform
