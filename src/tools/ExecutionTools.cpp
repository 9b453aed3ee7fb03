#include "tools/ExecutionTools.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/zelDebug.h"
#include "platform/Processes.h"

const char* const ExecutionTools::MODULE_NAME = "ExecutionTools";
void (*ExecutionTools::betweenCheckAndAction)(unsigned long) = nullptr;

namespace {

// What each pass of closeAllApplications gives the processes it waits for.
const unsigned long PASS_MILLISECONDS = 1000;
// The installation folder, where the installation's own programs lie.
const char* const INSTALLATION_FOLDER = ".";

using Clock = std::chrono::steady_clock;

// A process of the installation's own, as closeAllApplications follows it from pass to pass
// through the handle on which its program was checked.
struct OwnProcess {
    platform::ProcessHandle handle;
    bool asked = false;
    bool seenInLastPass = false;
};

bool hasEnded(const platform::ProcessHandle& process) {
    bool ended = false;
    return process.canWait && platform::waitForExits(&process, 1, 0, ended) == 0 && ended;
}

// The processes that closeAllApplications has found, each held open until it returns: on
// Windows no other process can take the id of one of them meanwhile, and everywhere each is
// asked once only.
class OwnProcesses {
  public:
    OwnProcesses() = default;
    OwnProcesses(const OwnProcesses&) = delete;
    OwnProcesses& operator=(const OwnProcesses&) = delete;
    ~OwnProcesses() {
        for (OwnProcess& process : processes) platform::closeProcess(process.handle);
    }

    // Waits, from passStart on and for one pass at most, until every process seen in the last
    // pass has ended. A process that cannot be awaited by its handle gets the whole pass.
    void awaitLastPass(Clock::time_point passStart) {
        std::vector<platform::ProcessHandle> awaited;
        bool byHandle = true;
        for (const OwnProcess& process : processes) {
            if (!process.seenInLastPass) continue;
            awaited.push_back(process.handle);
            byHandle = byHandle && process.handle.canWait;
        }
        if (awaited.empty()) return;
        auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - passStart);
        unsigned long left = spent.count() < static_cast<long>(PASS_MILLISECONDS)
                                 ? PASS_MILLISECONDS - static_cast<unsigned long>(spent.count())
                                 : 0;
        bool ended = false;
        if (!byHandle || platform::waitForExits(awaited.data(), awaited.size(), left, ended) != 0) {
            platform::sleepMilliseconds(left);
        }
    }

    void beginPass() {
        for (OwnProcess& process : processes) process.seenInLastPass = false;
    }

    // The installation's own process that runs under id now, opened, with its program checked
    // through that handle; null for any other process, and one that cannot be opened or told.
    OwnProcess* find(unsigned long id) {
        for (auto it = processes.begin(); it != processes.end(); ++it) {
            if (it->handle.id != id) continue;
            // One that has ended gave its id up: a process under it now is another one.
            if (!hasEnded(it->handle)) return owns(*it) ? &*it : nullptr;
            platform::closeProcess(it->handle);
            processes.erase(it);
            break;
        }
        OwnProcess found;
        if (platform::openProcess(id, found.handle) != 0) return nullptr;
        if (!owns(found)) {
            platform::closeProcess(found.handle);
            return nullptr;
        }
        processes.push_back(found);
        return &processes.back();
    }

  private:
    // Only the installation's own programs are closed: a process of the same name elsewhere may
    // be anyone's, and even waiting for it would let any user delay every update. A process
    // whose program cannot be told (another user's, one that has just ended) is left alone and
    // not waited for, for the same reason.
    static bool owns(const OwnProcess& process) {
        bool inside = false;
        return platform::programLiesIn(process.handle, INSTALLATION_FOLDER, inside) == 0 && inside;
    }

    std::vector<OwnProcess> processes;
};

}  // namespace

bool ExecutionTools::startApplication(const char* commandLine, int hidden) {
    zelLog(MODULE_NAME, 0, "Start application: %s", commandLine);
    // The system may write into the command line it is given: it gets a copy.
    std::string copy(commandLine);
    platform::CreatedProcess created;
    platform::NativeError error = platform::createProcess(&copy[0], hidden != 0, false, created);
    if (error != 0) {
        zelLog(MODULE_NAME, 0, "CreateProcess failed (%d).", static_cast<int>(error));
        return false;
    }
    platform::closeProcess(created.process);
    platform::closeThread(created.thread);
    return true;
}

ExecutionTools::Watched ExecutionTools::startAndWatch(const char* commandLine) {
    zelLog(MODULE_NAME, 0, "Start application: %s", commandLine);
    Watched watched;
    std::string copy(commandLine);
    platform::CreatedProcess created;
    platform::NativeError error = platform::createProcessQuietly(&copy[0], false, false, created);
    if (error != 0) {
        zelLog(MODULE_NAME, 0, "CreateProcess failed (%d).", static_cast<int>(error));
        watched.neverStarted = true;
        watched.status = error;
        return watched;
    }
    platform::closeThread(created.thread);
    bool ended = false;
    unsigned long code = 0;
    // A wait that fails, or an exit code that cannot be read, proves nothing against the program.
    if (platform::waitForExitWithin(created.process, START_WATCH_MILLISECONDS, ended) == 0 &&
        ended && platform::exitCode(created.process, code) == 0) {
        watched.neverStarted = platform::neverStarted(code);
        watched.status = code;
    }
    platform::closeProcess(created.process);
    return watched;
}

bool ExecutionTools::executeApplication(const char* commandLine, int hidden) {
    zelLog(MODULE_NAME, 0, "Execute application: %s", commandLine);
    zelLog(MODULE_NAME, 0, "ETCheck 1 \n");
    std::string copy(commandLine);
    zelLog(MODULE_NAME, 0, "Path is: %s \n", copy.c_str());
    platform::CreatedProcess created;
    platform::NativeError error =
        platform::createProcess(&copy[0], hidden != 0, hidden != 0, created);
    bool success = error == 0;
    zelLog(MODULE_NAME, 0, "ETCheck 2, fsuccess=%d \n", success ? 1 : 0);
    if (!success) {
        zelLog(MODULE_NAME, 0, "CreateProcess failed (%d).", static_cast<int>(error));
        return false;
    }
    platform::closeThread(created.thread);
    platform::waitForExit(created.process);
    unsigned long code = 0;
    // An exit code that cannot be read is no proof of success.
    bool known = platform::exitCode(created.process, code) == 0;
    platform::closeProcess(created.process);
    return known && code == 0;
}

void ExecutionTools::endApplication() {
    platform::exitProcess(0);
}

bool ExecutionTools::executeApplicationNoBlock(char* commandLine) {
    zelLog(MODULE_NAME, 0, "executeApplicationNoBlock sciezka: %s", commandLine);
    platform::CreatedProcess created;
    platform::NativeError error = platform::createProcess(commandLine, false, false, created);
    if (error != 0) {
        zelLog(MODULE_NAME, 0, "blad przy uruchamianiu programu: (%d).\n", static_cast<int>(error));
        return false;
    }
    platform::closeProcess(created.process);
    platform::closeThread(created.thread);
    return true;
}

bool ExecutionTools::closeAllApplications(const char* name, int count) {
    zelLog(MODULE_NAME, 0, "closeAllApplications -> start()");
    // Passes with the countdown at zero or above only wait for the programs to end by
    // themselves; the passes after them terminate what is left.
    int countdown = count;
    // Every process is acted on through the handle on which its program was checked, so that a
    // request or a termination cannot reach another process that took over its id. Each is
    // asked to close once, in the first waiting pass that sees it, so that it can save its work
    // and end within the waits; one that does not is terminated as it would be without the
    // request.
    OwnProcesses own;
    for (;;) {
        Clock::time_point passStart = Clock::now();
        zelLog(MODULE_NAME, 0, "Czekam %i", countdown);
        --countdown;
        bool found = false;
        // A pass waits for the processes that the last one saw, not for the clock: it looks
        // again as soon as they have all ended. The first looks at once.
        own.awaitLastPass(passStart);
        own.beginPass();
        platform::ProcessList processes;
        if (processes.open() != 0) return false;
        platform::ProcessEntry entry;
        if (processes.first(entry) != 0) {
            zelLog(MODULE_NAME, 0, "Blad w trakcie wolania Process32First()");
            processes.close();
            return false;
        }
        do {
            if (std::strstr(entry.exeFile, name) == nullptr) continue;
            OwnProcess* process = own.find(entry.id);
            if (process == nullptr) continue;
            if (betweenCheckAndAction != nullptr) betweenCheckAndAction(entry.id);
            zelLog(MODULE_NAME, 0, "Znaleziono proces %s", entry.exeFile);
            found = true;
            process->seenInLastPass = true;
            if (countdown >= 0) {
                if (!process->asked) {
                    process->asked = true;
                    // A process that cannot be asked (on Windows, one without a window) is
                    // waited for and terminated as before.
                    if (platform::askToClose(process->handle) == 0) {
                        zelLog(MODULE_NAME, 0, "Prosze o zamkniecie procesu %s", entry.exeFile);
                    }
                }
                zelLog(MODULE_NAME, 0, "Czekam na zamkniecie procesu");
                continue;
            }
            // A handle without the right to terminate is as a process that cannot be opened, and
            // one that has ended meanwhile needs no termination.
            if (!process->handle.canTerminate) continue;
            platform::NativeError error = platform::terminateProcess(process->handle, 0);
            if (error == 0) {
                zelLog(MODULE_NAME, 0, "Zabito proces Tavlo Manager");
            } else if (!hasEnded(process->handle)) {
                zelLog(MODULE_NAME, 0, "Nie powiodlo sie zabicie procesu zel %d",
                       static_cast<int>(error));
            }
        } while (processes.next(entry) == 0);
        processes.close();
        if (!(found && countdown > -TERMINATING_PASSES)) break;
    }
    zelLog(MODULE_NAME, 0, "closeAllApplications -> end()");
    return true;
}
