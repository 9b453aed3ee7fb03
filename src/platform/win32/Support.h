#pragma once
// Only Win32 code. What every file of the Windows back end shares: a handle that closes itself,
// and functions of system libraries that the program does not import.
#include <windows.h>

#include <string>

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
// drive, short names, links): a volume and a file on it.
struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    DWORD attributes = 0;
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
    }
};

// The identity of what path names, a folder too; 0 or GetLastError(). Opening it needs no right
// but reading its attributes, and shares it with everyone.
inline unsigned long fileIdentity(const char* path, FileIdentity& identity) {
    // FILE_FLAG_BACKUP_SEMANTICS opens a folder.
    Handle opened(CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!opened.valid()) return GetLastError();
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(opened.get(), &information)) return GetLastError();
    identity.volume = information.dwVolumeSerialNumber;
    identity.indexHigh = information.nFileIndexHigh;
    identity.indexLow = information.nFileIndexLow;
    identity.attributes = information.dwFileAttributes;
    return 0;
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

}  // namespace platform
