// Only Win32 code.
#include "platform/Processes.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/Support.h"

namespace platform {

namespace {

// What a caller needs to check a process's program, wait for its end and terminate it.
const DWORD CHECK_AND_ACT = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE;

HANDLE handleOf(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}
std::intptr_t valueOf(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

// An empty desktop name: the process gets a desktop of its own, which no one sees.
char emptyDesktop[] = "";

// The program that commandLine names, as a full path for CreateProcessA's application name.
// Given none, the system would look for a program named without a folder (or with a relative
// one) in the updater's own folder, the current directory, the system folders and PATH, and the
// folders on PATH may belong to a user with fewer rights than the updater. False when the command
// line names no program.
bool programPath(const char* commandLine, std::string& path) {
    const char* p = commandLine;
    while (*p == ' ' || *p == '\t') ++p;
    std::string name;
    if (*p == '"') {
        for (++p; *p != '\0' && *p != '"'; ++p) name.push_back(*p);
    } else {
        for (; *p != '\0' && *p != ' ' && *p != '\t'; ++p) name.push_back(*p);
    }
    if (name.empty()) return false;
    std::size_t fileName = name.find_last_of("\\/:");
    fileName = fileName == std::string::npos ? 0 : fileName + 1;
    if (name.find('.', fileName) == std::string::npos) name += ".exe";
    DWORD size = GetFullPathNameA(name.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    path.assign(size, '\0');
    DWORD length = GetFullPathNameA(name.c_str(), size, &path[0], nullptr);
    if (length == 0 || length >= size) return false;
    path.resize(length);
    return true;
}

}  // namespace

NativeError createProcess(char* commandLine, bool noWindow, bool hiddenStdHandles,
                          CreatedProcess& created) {
    DWORD flags = noWindow ? CREATE_NO_WINDOW : 0;
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    if (hiddenStdHandles) {
        startup.lpReserved = nullptr;
        startup.lpDesktop = emptyDesktop;
        startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
        startup.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION information;
    ZeroMemory(&information, sizeof information);
    std::string program;
    if (!programPath(commandLine, program)) return ERROR_FILE_NOT_FOUND;
    if (!CreateProcessA(program.c_str(), commandLine, nullptr, nullptr, FALSE, flags, nullptr,
                        nullptr, &startup, &information)) {
        return GetLastError();
    }
    created.process.value = valueOf(information.hProcess);
    created.process.id = information.dwProcessId;
    created.process.canWait = true;
    created.process.canTerminate = true;
    created.thread.value = valueOf(information.hThread);
    return 0;
}

NativeError createProcessQuietly(char* commandLine, bool noWindow, bool hiddenStdHandles,
                                 CreatedProcess& created) {
    const UINT before = GetErrorMode();
    SetErrorMode(before | SEM_FAILCRITICALERRORS);
    const NativeError error = createProcess(commandLine, noWindow, hiddenStdHandles, created);
    SetErrorMode(before);
    return error;
}

NativeError waitForExitWithin(const ProcessHandle& process, unsigned long milliseconds,
                              bool& ended) {
    const DWORD waited = WaitForSingleObject(handleOf(process.value), milliseconds);
    if (waited == WAIT_FAILED) return GetLastError();
    ended = waited == WAIT_OBJECT_0;
    return 0;
}

bool neverStarted(unsigned long code) {
    // The loader's statuses, by their numbers: the compiler's headers do not all name them.
    static const unsigned long LOADER_STATUSES[] = {
        0xC0000135,  // STATUS_DLL_NOT_FOUND
        0xC0000139,  // STATUS_ENTRYPOINT_NOT_FOUND
        0xC0000138,  // STATUS_ORDINAL_NOT_FOUND
        0xC000007B,  // STATUS_INVALID_IMAGE_FORMAT
        0xC000012F,  // STATUS_INVALID_IMAGE_NOT_MZ
        0xC0000428,  // STATUS_INVALID_IMAGE_HASH
        0xC0000142,  // STATUS_DLL_INIT_FAILED
        0xC0150002,  // STATUS_SXS_CANT_GEN_ACTCTX
    };
    for (unsigned long status : LOADER_STATUSES) {
        if (code == status) return true;
    }
    return false;
}

NativeError waitForExit(const ProcessHandle& process) {
    if (WaitForSingleObject(handleOf(process.value), INFINITE) == WAIT_FAILED) {
        return GetLastError();
    }
    return 0;
}

NativeError exitCode(const ProcessHandle& process, unsigned long& code) {
    DWORD value = 0;
    if (!GetExitCodeProcess(handleOf(process.value), &value)) return GetLastError();
    code = value;
    return 0;
}

NativeError openProcess(unsigned long id, ProcessHandle& process) {
    HANDLE handle = OpenProcess(CHECK_AND_ACT, FALSE, id);
    bool acts = handle != nullptr;
    if (!acts && GetLastError() == ERROR_ACCESS_DENIED) {
        handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    }
    if (handle == nullptr) return GetLastError();
    process.value = valueOf(handle);
    process.id = id;
    process.canWait = acts;
    process.canTerminate = acts;
    return 0;
}

NativeError terminateProcess(const ProcessHandle& process, unsigned int exitCode) {
    return TerminateProcess(handleOf(process.value), exitCode) ? 0 : GetLastError();
}

NativeError waitForExits(const ProcessHandle* processes, std::size_t count,
                         unsigned long milliseconds, bool& allEnded) {
    ULONGLONG end = GetTickCount64() + milliseconds;
    allEnded = true;
    // One wait takes MAXIMUM_WAIT_OBJECTS handles: a longer list is waited for group by group,
    // each in what is left of the time.
    for (std::size_t first = 0; first < count; first += MAXIMUM_WAIT_OBJECTS) {
        HANDLE group[MAXIMUM_WAIT_OBJECTS];
        DWORD size = 0;
        for (std::size_t i = first; i < count && size < MAXIMUM_WAIT_OBJECTS; ++i) {
            group[size++] = handleOf(processes[i].value);
        }
        ULONGLONG now = GetTickCount64();
        DWORD left = now < end ? static_cast<DWORD>(end - now) : 0;
        DWORD waited = WaitForMultipleObjects(size, group, TRUE, left);
        if (waited == WAIT_FAILED) return GetLastError();
        if (waited == WAIT_TIMEOUT) {
            allEnded = false;
            return 0;
        }
    }
    return 0;
}

namespace {

using EnumWindowsFunction = BOOL(WINAPI*)(WNDENUMPROC, LPARAM);
using WindowProcessFunction = DWORD(WINAPI*)(HWND, LPDWORD);
using PostMessageFunction = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM);

// What the walk over the top-level windows needs, and what it found.
struct CloseRequest {
    DWORD id = 0;
    WindowProcessFunction windowProcess = nullptr;
    PostMessageFunction post = nullptr;
    int posted = 0;
    DWORD error = 0;
};

BOOL CALLBACK askWindow(HWND window, LPARAM context) {
    CloseRequest& request = *reinterpret_cast<CloseRequest*>(context);
    DWORD owner = 0;
    request.windowProcess(window, &owner);
    if (owner != request.id) return TRUE;
    if (request.post(window, WM_CLOSE, 0, 0)) {
        ++request.posted;
    } else {
        request.error = GetLastError();
    }
    return TRUE;
}

}  // namespace

// The folder part of the path of the process's program (QueryFullProcessImageNameA of the handle)
// and folder, each opened with FILE_FLAG_BACKUP_SEMANTICS, compared by their identity
// (fileIdentity, Support.h).
NativeError programLiesIn(const ProcessHandle& process, const char* folder, bool& inside) {
    inside = false;
    std::string image(32768, '\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameA(handleOf(process.value), 0, &image[0], &size)) {
        return GetLastError();
    }
    image.resize(size);
    std::size_t separator = image.find_last_of("\\/");
    if (separator == std::string::npos) return ERROR_BAD_PATHNAME;
    // A program in a drive's root keeps the separator: "C:" alone names the drive's current
    // folder.
    image.resize(separator == 0 || image[separator - 1] == ':' ? separator + 1 : separator);
    FileIdentity held;
    FileIdentity wanted;
    if (NativeError error = fileIdentity(image.c_str(), held)) return error;
    if (NativeError error = fileIdentity(folder, wanted)) return error;
    inside = held == wanted;
    return 0;
}

NativeError askToClose(const ProcessHandle& process) {
    // Loaded once, from the system folder: the program imports no window library.
    static EnumWindowsFunction enumWindows = nullptr;
    static WindowProcessFunction windowProcess = nullptr;
    static PostMessageFunction post = nullptr;
    if (enumWindows == nullptr || windowProcess == nullptr || post == nullptr) {
        enumWindows = systemFunction<EnumWindowsFunction>("user32.dll", "EnumWindows");
        if (enumWindows == nullptr) return GetLastError();
        windowProcess =
            systemFunction<WindowProcessFunction>("user32.dll", "GetWindowThreadProcessId");
        if (windowProcess == nullptr) return GetLastError();
        post = systemFunction<PostMessageFunction>("user32.dll", "PostMessageA");
        if (post == nullptr) return GetLastError();
    }
    // The windows are told by their process's id, which stays the handle's process's while the
    // handle is open.
    CloseRequest request;
    request.id = process.id;
    request.windowProcess = windowProcess;
    request.post = post;
    enumWindows(askWindow, reinterpret_cast<LPARAM>(&request));
    if (request.posted > 0) return 0;
    return request.error != 0 ? request.error : ERROR_NOT_FOUND;
}

void closeProcess(ProcessHandle& process) {
    if (process.value != 0) CloseHandle(handleOf(process.value));
    process.value = 0;
}

void closeThread(ThreadHandle& thread) {
    if (thread.value != 0) CloseHandle(handleOf(thread.value));
    thread.value = 0;
}

namespace {

void copyEntry(const PROCESSENTRY32& from, ProcessEntry& to) {
    to.id = from.th32ProcessID;
    static_assert(sizeof from.szExeFile == ProcessEntry::NAME_SIZE, "the names have one size");
    std::memcpy(to.exeFile, from.szExeFile, ProcessEntry::NAME_SIZE);
    to.exeFile[ProcessEntry::NAME_SIZE - 1] = '\0';
}

}  // namespace

ProcessList::~ProcessList() {
    close();
}

NativeError ProcessList::open() {
    close();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return GetLastError();
    state = snapshot;
    return 0;
}

NativeError ProcessList::first(ProcessEntry& entry) {
    PROCESSENTRY32 native;
    ZeroMemory(&native, sizeof native);
    native.dwSize = sizeof(PROCESSENTRY32);
    if (!Process32First(static_cast<HANDLE>(state), &native)) return GetLastError();
    copyEntry(native, entry);
    return 0;
}

NativeError ProcessList::next(ProcessEntry& entry) {
    PROCESSENTRY32 native;
    ZeroMemory(&native, sizeof native);
    native.dwSize = sizeof(PROCESSENTRY32);
    if (!Process32Next(static_cast<HANDLE>(state), &native)) return GetLastError();
    copyEntry(native, entry);
    return 0;
}

void ProcessList::close() {
    if (state != nullptr) CloseHandle(static_cast<HANDLE>(state));
    state = nullptr;
}

void sleepMilliseconds(unsigned long milliseconds) {
    Sleep(milliseconds);
}

void exitProcess(unsigned int code) {
    // ExitProcess runs no C runtime shutdown: what stdio still holds goes out first.
    std::fflush(nullptr);
    ExitProcess(code);
}

}  // namespace platform
