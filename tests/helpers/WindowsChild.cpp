// Only Win32 code. The roles that the test programs play as helper processes (see WindowsChild.h),
// and the parent's side. The roles run during static initialisation, so they touch only the
// platform layer, whose calls keep no static objects, and Win32.
#include "helpers/WindowsChild.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "helpers/KilledWriter.h"
#include "platform/FileReplacement.h"
#include "platform/Files.h"
#include "platform/Profile.h"

namespace testsupport {

namespace {

const char* const VARIABLE = "UPDATER_TEST_CHILD";
const char SEPARATOR = '|';

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == SEPARATOR) {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    return parts;
}

[[noreturn]] void writeRole(const std::vector<std::string>& arguments) {
    if (arguments.size() != 7) ExitProcess(3);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, arguments[5].c_str());
    if (mapping == nullptr) ExitProcess(4);
    auto* progress = static_cast<WriteProgress*>(
        MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(WriteProgress)));
    if (progress == nullptr) ExitProcess(4);
    WriteJob job{static_cast<Writing>(std::atoi(arguments[1].c_str())),
                 arguments[2],
                 {arguments[3], arguments[4]}};
    writeForEver(job, *progress, std::atol(arguments[6].c_str()));
}

[[noreturn]] void copyOnceRole(const std::vector<std::string>& arguments) {
    if (arguments.size() != 3) ExitProcess(3);
    ExitProcess(static_cast<UINT>(platform::copyFile(arguments[1].c_str(), arguments[2].c_str())));
}

[[noreturn]] void copySetRole(const std::vector<std::string>& arguments) {
    if (arguments.size() < 3 || arguments.size() % 2 != 1) ExitProcess(3);
    std::vector<platform::FileCopy> copies;
    for (std::size_t i = 1; i + 1 < arguments.size(); i += 2) {
        copies.push_back({arguments[i], arguments[i + 1]});
    }
    ExitProcess(static_cast<UINT>(platform::copyFilesTogether(copies)));
}

[[noreturn]] void writeSettingRole(const std::vector<std::string>& arguments) {
    if (arguments.size() != 5) ExitProcess(3);
    ExitProcess(platform::writeProfileString(arguments[2].c_str(), arguments[3].c_str(),
                                             arguments[4].c_str(), arguments[1].c_str())
                    ? 0
                    : 1);
}

[[noreturn]] void holdRole(const std::vector<std::string>& arguments) {
    if (arguments.size() != 6) ExitProcess(3);
    HANDLE file = CreateFileA(arguments[1].c_str(), GENERIC_READ,
                              static_cast<DWORD>(std::atol(arguments[5].c_str())), nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) ExitProcess(2);
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, arguments[2].c_str());
    HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, arguments[3].c_str());
    if (ready == nullptr || release == nullptr) ExitProcess(4);
    SetEvent(ready);
    WaitForSingleObject(release, static_cast<DWORD>(std::atol(arguments[4].c_str())));
    CloseHandle(file);
    ExitProcess(0);
}

[[noreturn]] void writeKeysRole(const std::vector<std::string>& arguments) {
    if (arguments.size() != 5) ExitProcess(3);
    HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, arguments[4].c_str());
    if (start == nullptr || WaitForSingleObject(start, 60000) != WAIT_OBJECT_0) ExitProcess(4);
    const std::string writer = arguments[2];
    const long count = std::atol(arguments[3].c_str());
    UINT failures = 0;
    for (long k = 0; k < count; ++k) {
        const std::string key = settingsWritersKey(writer, k);
        const std::string value = key + "-value";
        if (platform::writeProfileString(settingsWritersSection(writer, k).c_str(), key.c_str(),
                                         value.c_str(), arguments[1].c_str()) == 0) {
            ++failures;
        }
    }
    ExitProcess(failures > 255 ? 255 : failures);
}

// Plays the role that the environment asks for, if any; never returns then.
bool playRoleIfAsked() {
    char value[4096];
    DWORD length = GetEnvironmentVariableA(VARIABLE, value, sizeof value);
    if (length == 0 || length >= sizeof value) return false;
    std::vector<std::string> arguments = split(std::string(value, length));
    if (arguments.empty()) ExitProcess(3);
    if (arguments[0] == "write") writeRole(arguments);
    if (arguments[0] == "copy-once") copyOnceRole(arguments);
    if (arguments[0] == "copy-set") copySetRole(arguments);
    if (arguments[0] == "write-setting") writeSettingRole(arguments);
    if (arguments[0] == "hold") holdRole(arguments);
    if (arguments[0] == "write-keys") writeKeysRole(arguments);
    ExitProcess(3);
}

[[maybe_unused]] const bool PLAYED = playRoleIfAsked();

}  // namespace

std::string uniqueObjectName(const std::string& what) {
    static LONG counter = 0;
    return "Local\\updater-test-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(InterlockedIncrement(&counter)) + "-" + what;
}

SharedMemory::SharedMemory(std::size_t size) : objectName(uniqueObjectName("memory")) {
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                 static_cast<DWORD>(size), objectName.c_str());
    if (mapping != nullptr) view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size);
    if (view != nullptr) ZeroMemory(view, size);
}

SharedMemory::~SharedMemory() {
    if (view != nullptr) UnmapViewOfFile(view);
    if (mapping != nullptr) CloseHandle(mapping);
}

NamedEvent::NamedEvent() : objectName(uniqueObjectName("event")) {
    event = CreateEventA(nullptr, TRUE, FALSE, objectName.c_str());
}

NamedEvent::~NamedEvent() {
    if (event != nullptr) CloseHandle(event);
}

ChildProcess::~ChildProcess() {
    if (process == nullptr) return;
    kill();
    CloseHandle(process);
}

bool ChildProcess::start(const std::string& role, const std::vector<std::string>& arguments) {
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self) return false;
    std::string value = role;
    for (const std::string& argument : arguments) value += SEPARATOR + argument;
    std::string command = "\"" + std::string(self) + "\"";
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION information;
    // The child inherits the variable; the tests run on one thread.
    SetEnvironmentVariableA(VARIABLE, value.c_str());
    BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &information);
    SetEnvironmentVariableA(VARIABLE, nullptr);
    if (!started) return false;
    CloseHandle(information.hThread);
    process = information.hProcess;
    processId = information.dwProcessId;
    return true;
}

void ChildProcess::kill() {
    if (process == nullptr) return;
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
}

long ChildProcess::waitForEnd(DWORD milliseconds) {
    if (WaitForSingleObject(process, milliseconds) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<long>(code);
}

std::string settingsWritersSection(const std::string& writer, long k) {
    return k % 2 ? "writer" + writer : "update";
}

std::string settingsWritersKey(const std::string& writer, long k) {
    return "w" + writer + "k" + std::to_string(k);
}

bool holdFile(ChildProcess& child, const std::string& path, const NamedEvent& release,
              DWORD milliseconds, DWORD sharing) {
    NamedEvent ready;
    if (!child.start("hold", {path, ready.name(), release.name(), std::to_string(milliseconds),
                              std::to_string(sharing)})) {
        return false;
    }
    HANDLE either[2] = {ready.handle(), child.handle()};
    if (WaitForMultipleObjects(2, either, FALSE, 10000) == WAIT_OBJECT_0) return true;
    child.kill();
    return false;
}

}  // namespace testsupport
