#pragma once
// What someone who fills a folder can put there besides files and folders, made the way the
// system at hand allows: symbolic links, junctions and mount points, FIFOs and sockets. Each
// maker returns nothing when it made the entry, else why this system cannot.
//
// Windows makes links with CreateSymbolicLinkA (which may need a privilege) and junctions with
// FSCTL_SET_REPARSE_POINT. Wine 8 makes neither, but its programs meet the host's links, FIFOs
// and sockets: under Wine they are made by the host's own programs (ln, mkfifo, python3), which
// Wine starts from drive Z: like any program.
#include <chrono>
#include <optional>
#include <string>

#include "helpers/StandinCopy.h"
#include "helpers/TestSupport.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <winioctl.h>

#include <cstddef>
#include <vector>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "helpers/OwnMounts.h"
#endif

namespace testsupport {

using Unmade = std::optional<std::string>;

#ifdef _WIN32

// The host's path of a Windows path under Wine; empty elsewhere.
inline std::string hostPath(const fs::path& path) {
    std::string spelling = wineUnixDriveSpelling(path);  // "Z:\host\path"
    if (spelling.size() < 2) return "";
    std::string host = spelling.substr(2);
    for (char& c : host) {
        if (c == '\\') c = '/';
    }
    return host;
}

// Runs a host program of Wine's drive Z: with command line; false when it did not start. Wine
// neither waits for a host program's end nor passes its exit code on: the caller looks for
// what it made.
inline bool runHostProgram(const std::string& program, std::string commandLine) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return false;
    }
    // Wine gives no handle that could be waited on for a host program.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

inline bool listed(const fs::path& path) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path.string().c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
}

inline Unmade hostCommand(const char* program, const std::string& arguments, const fs::path& made) {
    if (!runningUnderWine()) return "this system runs no host programs";
    // Wine does not follow a host program to its end either: its entry is waited for.
    if (!runHostProgram(std::string("Z:") + program, arguments) ||
        !waitUntil([&] { return listed(made); }, std::chrono::milliseconds(10000))) {
        return std::string("the host's ") + program + " made nothing";
    }
    return std::nullopt;
}

// A symbolic link made by the system's own call, as a Windows program makes one: Wine 8 makes
// none (CreateSymbolicLinkA claims success and makes nothing), so a case that needs the link that
// a Windows program sees is not made there.
inline Unmade makeSystemLink(const fs::path& link, const fs::path& target, bool folder) {
    BOOLEAN made = CreateSymbolicLinkA(link.string().c_str(), target.string().c_str(),
                                       folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    const DWORD error = GetLastError();  // before GetFileAttributesA sets its own
    DWORD attributes = GetFileAttributesA(link.string().c_str());
    if (made && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return std::nullopt;
    }
    return "this system made no symbolic link (CreateSymbolicLinkA " +
           std::string(made ? "claimed success" : "failed") + ", error " + std::to_string(error) +
           ")";
}

inline Unmade makeLink(const fs::path& link, const fs::path& target, bool folder) {
    if (runningUnderWine()) {
        return hostCommand("\\bin\\ln",
                           "ln -s \"" + hostPath(target) + "\" \"" + hostPath(link) + "\"", link);
    }
    return makeSystemLink(link, target, folder);
}

// The mount-point form of a reparse point's data, which the SDK's user-mode headers leave out.
struct MountPointData {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
    WCHAR names[1];
};

// Makes link, an empty folder, a junction to target, a folder that holds at least one entry.
inline Unmade makeJunction(const fs::path& link, const fs::path& target) {
    fs::create_directory(link);
    std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
    const std::size_t namesBytes = (substitute.size() + 1 + 1) * sizeof(WCHAR);
    std::vector<unsigned char> buffer(offsetof(MountPointData, names) + namesBytes);
    auto* data = reinterpret_cast<MountPointData*>(buffer.data());
    data->tag = IO_REPARSE_TAG_MOUNT_POINT;
    data->dataLength =
        static_cast<WORD>(buffer.size() - offsetof(MountPointData, substituteOffset));
    data->substituteOffset = 0;
    data->substituteLength = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
    data->printOffset = static_cast<WORD>(data->substituteLength + sizeof(WCHAR));
    data->printLength = 0;
    substitute.copy(data->names, substitute.size());  // both terminators are the zeroed bytes
    HANDLE folder = CreateFileW(link.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        RemoveDirectoryA(link.string().c_str());
        return "the folder for the junction does not open, error " + std::to_string(GetLastError());
    }
    DWORD returned = 0;
    BOOL made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    DWORD error = GetLastError();
    CloseHandle(folder);
    DWORD attributes = GetFileAttributesA(link.string().c_str());
    if (made && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !fs::is_empty(link)) {
        return std::nullopt;
    }
    RemoveDirectoryA(link.string().c_str());
    return "this system made no junction (" +
           (made ? std::string("attributes ") + std::to_string(attributes)
                 : "error " + std::to_string(error)) +
           ")";
}

// Removes a FIFO or a socket made above. Wine 8 can delete neither (DeleteFileA answers
// ERROR_INVALID_PARAMETER), and the file system library's removal of a folder then goes round
// for good: the host's rm removes them, before their folder goes.
inline void removeSpecial(const fs::path& path) {
    if (runningUnderWine() && runHostProgram("Z:\\bin\\rm", "rm -f \"" + hostPath(path) + "\"")) {
        waitUntil([&] { return !listed(path); }, std::chrono::milliseconds(10000));
        return;
    }
    DeleteFileA(path.string().c_str());
}

inline Unmade makeFifo(const fs::path& path) {
    if (!runningUnderWine()) return "Windows makes no FIFO in a folder";
    return hostCommand("\\usr\\bin\\mkfifo", "mkfifo \"" + hostPath(path) + "\"", path);
}

inline Unmade makeSocket(const fs::path& path) {
    if (!runningUnderWine()) return "the Windows suite makes no socket in a folder";
    return hostCommand("\\usr\\bin\\python3",
                       "python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('" +
                           hostPath(path) + "')\"",
                       path);
}

#else

inline Unmade makeLink(const fs::path& link, const fs::path& target, bool) {
    std::error_code error;
    fs::create_symlink(target, link, error);
    if (error) return "symlink: " + error.message();
    return std::nullopt;
}

inline Unmade makeSystemLink(const fs::path& link, const fs::path& target, bool folder) {
    return makeLink(link, target, folder);
}

// Linux has no junctions; its mount points lead elsewhere the same way: a bind mount of target
// on link, an empty folder, in a mount namespace of the test's own (OwnMounts.h). The mount goes
// with mount.
inline Unmade makeJunction(const fs::path& link, const fs::path& target,
                           std::optional<OwnMount>& mount) {
    std::string why = ownMountNamespace();
    if (!why.empty()) return why;
    fs::create_directory(link);
    mount.emplace(OwnMount::bind(target, link));
    if (!mount->whyNot().empty()) return mount->whyNot();
    return std::nullopt;
}

inline void removeSpecial(const fs::path& path) {
    unlink(path.c_str());
}

inline Unmade makeFifo(const fs::path& path) {
    if (mkfifo(path.c_str(), 0644) != 0) return std::string("mkfifo: ") + std::strerror(errno);
    return std::nullopt;
}

inline Unmade makeSocket(const fs::path& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path) return "the path is too long for a socket";
    std::strcpy(address.sun_path, path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int error = errno;
    close(fd);  // the socket's file stays
    if (bound != 0) return std::string("bind: ") + std::strerror(error);
    return std::nullopt;
}

#endif

}  // namespace testsupport
