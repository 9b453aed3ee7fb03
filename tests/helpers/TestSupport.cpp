#include "helpers/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "helpers/PerSystem.h"
#include "platform/Environment.h"
#include "platform/Processes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/Wildcard.h"
#endif

namespace testsupport {

TempDir::TempDir(const std::string& hint) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        if (attempt == 1000) throw std::runtime_error("cannot make a temporary folder");
        std::ostringstream name;
        name << "upd-" << hint << "-" << std::hex << random() << "-" << counter++;
        fs::path candidate = fs::temp_directory_path() / name.str();
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            root = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code error;
    // Give back write permission first, so that a test's read-only folders go as well.
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_symlink()) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
    }
    fs::remove_all(root, error);
}

std::string TempDir::file(const std::string& name) const {
    return (root / name).string();
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> pathsBelow(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(entry.path().lexically_relative(folder).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> namesMatching(const fs::path& folder, const std::string& pattern) {
    std::vector<std::string> names;
#ifdef _WIN32
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((folder.string() + "\\" + pattern).c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            names.push_back(entry.cFileName);
        } while (FindNextFileA(find, &entry));
        FindClose(find);
    }
#else
    const platform::WildcardPattern wildcard(pattern);
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (wildcard.matches(entry->d_name)) names.push_back(entry->d_name);
        }
        closedir(dir);
    }
#endif
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> othersIn(const fs::path& folder, const std::vector<std::string>& keep) {
    std::vector<std::string> names = namesIn(folder);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string& name) {
                                   return std::find(keep.begin(), keep.end(), name) != keep.end();
                               }),
                names.end());
    return names;
}

std::string contents(char mark, std::size_t size) {
    std::string bytes(size, mark);
    for (std::size_t at = 0; at + 8 <= size; at += 4096) {
        std::string block = std::to_string(at);
        block.resize(7, mark);
        bytes.replace(at, 7, block);
    }
    return bytes;
}

CurrentDirectory::CurrentDirectory(const fs::path& path) : previous(fs::current_path()) {
    fs::current_path(path);
}

CurrentDirectory::~CurrentDirectory() {
    std::error_code error;
    fs::current_path(previous, error);
}

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
#endif
}

EnvironmentVariable::EnvironmentVariable(const std::string& name,
                                         const std::optional<std::string>& value)
    : name(name) {
    if (const char* old = std::getenv(name.c_str())) previous = old;
    setEnvironment(name, value);
}

EnvironmentVariable::~EnvironmentVariable() {
    setEnvironment(name, previous);
}

std::string buildPath(const char* hostPath) {
#ifdef _WIN32
    if (hostPath[0] == '/') return std::string("Z:") + hostPath;
#endif
    return hostPath;
}

std::string standinPath() {
    return buildPath(STANDIN_PATH);
}

int runProgram(const std::string& program, const fs::path& cwd) {
    StartedProgram started(program, cwd);
    return started.wait();
}

StartedProgram::StartedProgram(const std::string& program, const fs::path& cwd) {
#ifdef _WIN32
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    std::string commandLine = "\"" + program + "\"";
    std::string folder = cwd.string();
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &created)) {
        code = -1000;
        return;
    }
    CloseHandle(created.hThread);
    process = created.hProcess;
#else
    pid = fork();
    if (pid < 0) {
        code = -1000;
        return;
    }
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
#endif
}

StartedProgram::~StartedProgram() {
    kill();
}

bool StartedProgram::started() const {
#ifdef _WIN32
    return process != nullptr;
#else
    return pid > 0;
#endif
}

std::optional<int> StartedProgram::poll() {
    return collect(false);
}

int StartedProgram::wait() {
    return *collect(true);
}

void StartedProgram::kill() {
    if (code || !started()) return;
#ifdef _WIN32
    TerminateProcess(process, 1);
#else
    ::kill(pid, SIGKILL);
#endif
    collect(true);
}

std::optional<int> StartedProgram::collect(bool block) {
    if (code || !started()) return code;
#ifdef _WIN32
    DWORD waited = WaitForSingleObject(process, block ? INFINITE : 0);
    if (waited == WAIT_TIMEOUT) return std::nullopt;
    DWORD exitCode = 0;
    BOOL read = waited == WAIT_OBJECT_0 && GetExitCodeProcess(process, &exitCode);
    CloseHandle(process);
    code = read ? static_cast<int>(exitCode) : -1000;
#else
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(pid, &status, block ? 0 : WNOHANG)) < 0) {
        if (errno != EINTR) {
            code = -1000;
            return code;
        }
    }
    if (ended == 0) return std::nullopt;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
#endif
    return code;
}

struct Installation::Lock {
#ifdef _WIN32
    HANDLE mutex;
    // An abandoned mutex is still handed on (WAIT_ABANDONED), so the lock is never released by
    // hand: the system releases it when this process ends, after its log file is closed. Released
    // earlier, the next test could not delete the log that this process still holds open, and
    // would find this test's lines in its own log. The same thread may take it again.
    Lock() : mutex(CreateMutexA(nullptr, FALSE, "updater-tests-application-data")) {
        WaitForSingleObject(mutex, INFINITE);
    }
#endif
};

Installation::Installation(bool logging, const std::string& settings)
    : lock(new Lock), dir("inst"), appDataDir("appdata") {
#ifdef _WIN32
    char folder[260];
    platform::applicationDataFolder(folder);
    appData = folder;
#else
    appData = appDataDir.path();
    xdg.emplace("XDG_CONFIG_HOME", appData.string());
#endif
    fs::create_directories(appData / "Tavlo");
    std::error_code error;
    fs::remove(logPath(), error);
    std::string text = settings;
    if (logging) text = "[update]\r\nisLog=1\r\n" + text;
    if (!text.empty()) writeFile(settingsPath(), text);
    cwd.emplace(root());
}

namespace {

// Ends every process whose program lies in one of folders. A run killed while it starts an
// installer or the manager leaves that child running (under Wine it may even stay stuck in its
// start for good), and a child that outlives its test holds the test's output open, so that
// CTest waits for it until the test's time is up.
void endProgramsIn(const std::vector<fs::path>& folders) {
    std::vector<unsigned long> ids;
    platform::ProcessList list;
    if (list.open() != 0) return;
    platform::ProcessEntry entry;
    for (unsigned long error = list.first(entry); error == 0; error = list.next(entry)) {
        // Only a name that one of the folders holds can be one of their programs; the check by
        // identity below is the one that counts.
        std::error_code missing;
        for (const fs::path& folder : folders) {
            if (fs::exists(folder / entry.exeFile, missing)) {
                ids.push_back(entry.id);
                break;
            }
        }
    }
    list.close();
    for (unsigned long id : ids) {
        platform::ProcessHandle process;
        if (platform::openProcess(id, process) != 0) continue;
        for (const fs::path& folder : folders) {
            bool inside = false;
            if (process.canTerminate &&
                platform::programLiesIn(process, folder.string().c_str(), inside) == 0 && inside) {
                platform::terminateProcess(process, 1);
                break;
            }
        }
        platform::closeProcess(process);
    }
}

}  // namespace

Installation::~Installation() {
    endProgramsIn({root(), root() / "update"});
    cwd.reset();
    std::error_code error;
#ifdef _WIN32
    fs::remove(logPath(), error);
#endif
}

std::vector<std::string> Installation::logMessages() const {
    std::vector<std::string> messages;
    std::istringstream in(logText());
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // [hh:mm:ss][tag][LEVEL]: message
        if (line.size() < 12 || line[0] != '[' || line[9] != ']' || line[10] != '[') continue;
        std::size_t tagEnd = line.find(']', 11);
        if (tagEnd == std::string::npos) continue;
        std::size_t levelEnd = line.find("]: ", tagEnd + 1);
        if (levelEnd == std::string::npos) continue;
        messages.push_back(line.substr(11, tagEnd - 11) + ": " + line.substr(levelEnd + 3));
    }
    return messages;
}

std::vector<long> findInOrder(const std::vector<std::string>& lines,
                              const std::vector<std::string>& wanted) {
    std::vector<long> positions;
    std::size_t from = 0;
    for (const std::string& w : wanted) {
        long found = -1;
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (lines[i] == w) {
                found = static_cast<long>(i);
                from = i + 1;
                break;
            }
        }
        positions.push_back(found);
    }
    return positions;
}

unsigned long fileAttributes(const fs::path& path) {
#ifdef _WIN32
    return GetFileAttributesA(path.string().c_str());
#else
    (void)path;
    return 0;
#endif
}

void hideFile(const fs::path& path) {
#ifdef _WIN32
    SetFileAttributesA(path.string().c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
#else
    (void)path;
#endif
}

bool runningUnderWine() {
#ifdef _WIN32
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
#else
    return false;
#endif
}

System systemHere() {
#ifdef _WIN32
    return runningUnderWine() ? System::Wine : System::Windows;
#else
    return System::Linux;
#endif
}

std::string wineUnixDriveSpelling(const fs::path& path) {
#ifdef _WIN32
    if (!runningUnderWine()) return "";
    // Wine's own kernel32 export: the host path of a Windows path, allocated on the process heap.
    using ToUnix = char*(CDECL*)(LPCWSTR);
    auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) return "";
    char* host = toUnix(fs::absolute(path).wstring().c_str());
    if (host == nullptr) return "";
    std::string spelling = "Z:" + std::string(host);
    HeapFree(GetProcessHeap(), 0, host);
    std::replace(spelling.begin(), spelling.end(), '/', '\\');
    return spelling;
#else
    (void)path;
    return "";
#endif
}

}  // namespace testsupport
