// The whole Windows program under Wine, as its parent sees it: from CreateProcessA to the end of
// the process, the way the user's shell starts it, with one Wine server kept running for every
// run (scripts/bench). The real update.exe in an installation folder with stand-ins under the
// companion programs' names (as the end-to-end tests set it up), with no manifest (logging off,
// and logging on) and with all three components newer. Beside it its floors (StartManager.c):
// a static program that only starts the manager and ends; the same after what every run without
// a manifest does besides: the closing of the two companions (a process snapshot walked to its
// end for each, neither running) and the emptying of update (each file of the delivery
// deleted); the same that then writes as many log lines, each as the log writes one, as the run
// without a manifest wrote with logging on (counted from its log in a first run); and the bare
// empty program. The cases alternate, one of each in turn, each in a fresh installation; the
// median of each is printed, one line each:
//     run no_manifest <nanoseconds>            logging off
//     run no_manifest_logged <nanoseconds>     logging on
//     run all_newer <nanoseconds>              logging on
//     start_manager plain <nanoseconds>
//     start_manager every_run <nanoseconds>
//     start_manager logged <nanoseconds>       what every run does too
//     empty plain <nanoseconds>
// Arguments: update.exe, the stand-in, the floor program, the empty program, and the number of
// turns (default 11). Run in a folder of its own; the log goes to the per-user folder's
// Tavlo\Tavlo.log, removed before each run.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "FlushedFile.h"
#include "RunInstallation.h"
#include "platform/Environment.h"

namespace {

using bench::writeFile;

using bench::COMPANIONS;
using bench::MANUAL;
using bench::NEW_VERSION;
using bench::OLD_VERSION;

// The floor program's arguments for what every run without a manifest does before it starts the
// manager: it closes the checker and the manager (one snapshot each when neither runs) and
// empties update.
const std::string EVERY_RUN = "close 2 empty update";

std::string readFile(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read != 0) {
        bytes.append(buffer, read);
    }
    CloseHandle(file);
    return bytes;
}

void removeTree(const std::string& folder) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = data.cFileName;
            if (name == "." || name == "..") continue;
            const std::string path = folder + "\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(path);
            } else {
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    RemoveDirectoryA(folder.c_str());
}

// A fresh installation in folder: the settings with logging on or off and the old versions, the
// companions, the help folder, and in update the new manager, checker and manual, plus the
// manifest when all three are newer.
bool install(const std::string& folder, const std::string& standin, bool allNewer, bool logged) {
    CreateDirectoryA(folder.c_str(), nullptr);
    CreateDirectoryA((folder + "\\help").c_str(), nullptr);
    CreateDirectoryA((folder + "\\update").c_str(), nullptr);
    bool ok = writeFile(folder + "\\TavloManager.ini",
                        "[update]\r\nisLog=" + std::string(logged ? "1" : "0") +
                            "\r\napplicationVersion=" + OLD_VERSION + "\r\ndriversVersion=" +
                            OLD_VERSION + "\r\nupdaterVersion=" + OLD_VERSION + "\r\n");
    const std::string program = readFile(standin);
    for (const char* name : COMPANIONS) ok = writeFile(folder + "\\" + name, program) && ok;
    ok = writeFile(folder + "\\help\\" + MANUAL, "old manual") && ok;
    ok = writeFile(folder + "\\update\\TavloManager.exe", program + "new TavloManager.exe") && ok;
    ok = writeFile(folder + "\\update\\TavloChecker.exe", program + "new TavloChecker.exe") && ok;
    ok = writeFile(folder + "\\update\\" + MANUAL, "new manual") && ok;
    if (allNewer) {
        ok = writeFile(folder + "\\update\\update.ini",
                       "[Default]\r\nlist=all\r\n[Application]\r\nversion=" + NEW_VERSION +
                           "\r\n[Drivers]\r\nversion=" + NEW_VERSION +
                           "\r\n[Updater]\r\nversion=" + NEW_VERSION + "\r\n") &&
             ok;
    }
    return ok && !program.empty();
}

// Runs program in folder and waits for its end: nanoseconds from the start to the end, or -1
// when it did not start or did not end with exit code 0.
double run(const std::string& program, const std::string& argument, const std::string& folder) {
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    std::string command = "\"" + program + "\"" + (argument.empty() ? "" : " " + argument);
    const auto start = std::chrono::steady_clock::now();
    if (!CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &process)) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    const auto end = std::chrono::steady_clock::now();
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (code != 0) {
        std::fprintf(stderr, "%s %s in %s ended with %#lx\n", program.c_str(), argument.c_str(),
                     folder.c_str(), static_cast<unsigned long>(code));
        return -1;
    }
    return std::chrono::duration<double, std::nano>(end - start).count();
}

// The manager is not awaited by the run: its stand-in records its start in standin.log; let it
// end before the folder goes.
void awaitManager(const std::string& folder) {
    for (int i = 0; i < 250; ++i) {
        if (readFile(folder + "\\standin.log").find("TavloManager.exe") != std::string::npos) break;
        Sleep(20);
    }
    Sleep(50);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string currentFolder() {
    char buffer[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
    return std::string(buffer, length < sizeof buffer ? length : 0);
}

// The programs are started with another current folder: their paths are made full first.
std::string fullPath(const char* path) {
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(path, MAX_PATH, full, nullptr);
    return length != 0 && length < MAX_PATH ? std::string(full, length) : std::string(path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: update.exe standin.exe floor.exe empty.exe [turns]\n");
        return 1;
    }
    const std::string update = fullPath(argv[1]);
    const std::string standin = fullPath(argv[2]);
    const std::string floor = fullPath(argv[3]);
    const std::string empty = fullPath(argv[4]);
    const int turns = argc > 5 ? std::max(2, std::atoi(argv[5])) : 11;
    char appData[MAX_PATH];
    const bool found = platform::applicationDataFolder(appData);
    // The log does not make its folder: the bench does, so that the runs with logging on log.
    if (found) CreateDirectoryA((std::string(appData) + "\\Tavlo").c_str(), nullptr);
    const std::string log = found ? std::string(appData) + "\\Tavlo\\Tavlo.log" : "";
    const std::string folder = currentFolder() + "\\installation";

    // The lines that a run without a manifest logs, from a first run, not timed.
    removeTree(folder);
    if (!log.empty()) DeleteFileA(log.c_str());
    if (!install(folder, standin, false, true) || run(update, "", folder) < 0) return 1;
    awaitManager(folder);
    const std::string logged = readFile(log);
    const long loggedLines = static_cast<long>(std::count(logged.begin(), logged.end(), '\n'));
    std::printf("lines no_manifest_logged %ld\n", loggedLines);

    struct Case {
        const char* name;
        const char* variant;
        const std::string* program;
        std::string argument;
        bool allNewer;
        bool logged;
        bool startsManager;
        std::vector<double> times;
    };
    std::vector<Case> cases = {
        {"run", "no_manifest", &update, "", false, false, true, {}},
        {"run", "no_manifest_logged", &update, "", false, true, true, {}},
        {"run", "all_newer", &update, "", true, true, true, {}},
        {"start_manager", "plain", &floor, "", false, false, true, {}},
        {"start_manager", "every_run", &floor, EVERY_RUN, false, false, true, {}},
        {"start_manager",
         "logged",
         &floor,
         EVERY_RUN + " log " + std::to_string(loggedLines),
         false,
         true,
         true,
         {}},
        {"empty", "plain", &empty, "", false, false, false, {}}};
    int failures = 0;
    for (int turn = 0; turn < turns; ++turn) {
        // Which case goes first changes from turn to turn.
        for (std::size_t k = 0; k < cases.size(); ++k) {
            Case& c = cases[(k + static_cast<std::size_t>(turn)) % cases.size()];
            removeTree(folder);
            if (!log.empty()) DeleteFileA(log.c_str());
            if (!install(folder, standin, c.allNewer, c.logged)) return 1;
            const double time = run(*c.program, c.argument, folder);
            if (time < 0) ++failures;
            c.times.push_back(time);
            if (c.startsManager) awaitManager(folder);
        }
    }
    removeTree(folder);
    for (const Case& c : cases) {
        const bool failed = *std::min_element(c.times.begin(), c.times.end()) < 0;
        std::printf("%s %s %.0f\n", c.name, c.variant, failed ? -1 : median(c.times));
    }
    return failures == 0 ? 0 : 1;
}
