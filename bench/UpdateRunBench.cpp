// The whole program: the real update run in an installation folder with stand-ins under the
// companion programs' names (as the end-to-end tests set it up), timed as its parent sees it,
// from the start to the collection of the process, as the user waits for it. The run waits for
// nothing but processes: the installers it awaits (their number counted from its log, each
// "ETCheck 2, fsuccess=1"), and the companions it closes. The installers are empty stand-ins,
// whose own run time is measured beside it, so that the script can tell what the run costs
// beyond them. Also its peak resident memory (ru_maxrss from wait4, which covers the installers
// it awaited as well), and the same for an empty C++ program linked like update and an empty C
// program, the floors of both. And the whole wall time of a run that closes a running checker,
// beside the stand-in's own time to close when asked.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "RunInstallation.h"

namespace {

using bench::COMPANIONS;
using bench::MANUAL;
using bench::NEW_VERSION;
using bench::OLD_VERSION;

void copyProgram(const std::string& from, const std::string& to, const std::string& marker = "") {
    bench::writeWholeFile(to, bench::readWholeFile(from) + marker);
    ::chmod(to.c_str(), 0755);
}

// What the manifest offers: none, all three components newer, or only newer drivers.
enum Manifest { NO_MANIFEST = 0, ALL_NEWER = 1, DRIVERS_NEWER = 2 };

// A fresh installation under root: the settings with logging on and the old versions, the
// companions, the help folder, and in update the new manager, checker and manual, plus the
// manifest when there is one.
void install(const std::string& root, Manifest manifest) {
    std::string standin = STANDIN_PATH;
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/installation").c_str(), 0755);
    ::mkdir((root + "/config").c_str(), 0755);
    ::mkdir((root + "/config/Tavlo").c_str(), 0755);
    std::string folder = root + "/installation";
    ::mkdir((folder + "/help").c_str(), 0755);
    ::mkdir((folder + "/update").c_str(), 0755);
    bench::writeWholeFile(folder + "/TavloManager.ini",
                          "[update]\r\nisLog=1\r\napplicationVersion=" + OLD_VERSION +
                              "\r\ndriversVersion=" + OLD_VERSION +
                              "\r\nupdaterVersion=" + OLD_VERSION + "\r\n");
    for (const char* name : COMPANIONS) copyProgram(standin, folder + "/" + name);
    bench::writeWholeFile(folder + "/help/" + MANUAL, "old manual");
    copyProgram(standin, folder + "/update/TavloManager.exe", "new TavloManager.exe");
    copyProgram(standin, folder + "/update/TavloChecker.exe", "new TavloChecker.exe");
    bench::writeWholeFile(folder + "/update/" + MANUAL, "new manual");
    if (manifest == ALL_NEWER) {
        bench::writeWholeFile(folder + "/update/update.ini",
                              "[Default]\r\nlist=all\r\n[Application]\r\nversion=" + NEW_VERSION +
                                  "\r\n[Drivers]\r\nversion=" + NEW_VERSION +
                                  "\r\n[Updater]\r\nversion=" + NEW_VERSION + "\r\n");
    }
    if (manifest == DRIVERS_NEWER) {
        bench::writeWholeFile(
            folder + "/update/update.ini",
            "[Default]\r\nlist=all\r\n[Drivers]\r\nversion=" + NEW_VERSION + "\r\n");
    }
    // Flushed, so that the run does not pay for the write-back of its own set-up.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::syncfs(fd);
    ::close(fd);
}

// The installers that the run started and awaited, from its log.
int awaitedInstallers(const std::string& log) {
    int awaited = 0;
    for (std::size_t at = log.find("ETCheck 2, fsuccess=1"); at != std::string::npos;
         at = log.find("ETCheck 2, fsuccess=1", at + 1)) {
        ++awaited;
    }
    return awaited;
}

// The restarted manager is not awaited by the run: let its stand-in end before the folder goes.
void awaitRestartedManager(const std::string& folder) {
    for (int i = 0; i < 100; ++i) {
        if (bench::readWholeFile(folder + "/standin.log").find("TavloManager.exe") !=
            std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void BM_UpdateRun(benchmark::State& state) {
    Manifest manifest = static_cast<Manifest>(state.range(0));
    std::string root = bench::workFolder() + "/run";
    std::string folder = root + "/installation";
    long maxRss = 0;
    int awaited = 0;
    double cpu = 0;
    for (auto _ : state) {
        bench::removeTree(root);
        install(root, manifest);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        bench::Finished done = bench::runProgram({UPDATE_PATH}, folder);
        ::unsetenv("XDG_CONFIG_HOME");
        std::string log = bench::readWholeFile(root + "/config/Tavlo/Tavlo.log");
        awaited = awaitedInstallers(log);
        if (!WIFEXITED(done.status) || WEXITSTATUS(done.status) != 0 ||
            log.find("Proces update: konczy prace") == std::string::npos) {
            state.SkipWithError("the run failed");
            break;
        }
        state.SetIterationTime(done.seconds);
        maxRss = done.maxRssKb;
        cpu = done.cpuSeconds;
        awaitRestartedManager(folder);
    }
    bench::removeTree(root);
    state.counters["awaited"] = awaited;
    state.counters["maxrss_kb"] = static_cast<double>(maxRss);
    // The processor time of the run and of the installers it awaited: unlike the wall time, it
    // does not grow when other work on the machine delays the run's wake-ups.
    state.counters["cpu_ms"] = cpu * 1000;
}

// One installer of those runs on its own: the stand-in without settings, which records its
// start and ends at once, started and collected.
void BM_Installer(benchmark::State& state) {
    std::string folder = bench::workFolder() + "/installer";
    bench::removeTree(folder);
    ::mkdir(folder.c_str(), 0755);
    copyProgram(STANDIN_PATH, folder + "/tools.exe");
    for (auto _ : state) {
        bench::Finished done = bench::runProgram({folder + "/tools.exe", "-a"}, folder);
        if (!WIFEXITED(done.status) || WEXITSTATUS(done.status) != 0) {
            state.SkipWithError("the installer failed");
            break;
        }
        state.SetIterationTime(done.seconds);
    }
    bench::removeTree(folder);
}

// The checker stand-in's own time to close: from the request (SIGTERM) to its collection.
void BM_CheckerClose(benchmark::State& state) {
    std::string folder = bench::workFolder() + "/close";
    bench::removeTree(folder);
    ::mkdir(folder.c_str(), 0755);
    std::string checker = folder + "/TavloChecker.exe";
    copyProgram(STANDIN_PATH, checker);
    for (auto _ : state) {
        ::unlink((folder + "/checker.log").c_str());
        bench::writeWholeFile(checker + ".cfg", "sleep=600000\nrecord=" + folder +
                                                    "/checker.log\nclosed=" + folder +
                                                    "/checker.closed\n");
        pid_t running = bench::startProgram({checker}, folder);
        for (int i = 0; i < 500 && bench::readWholeFile(folder + "/checker.log").empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        auto start = std::chrono::steady_clock::now();
        int status = 0;
        bool closed = running > 0 && ::kill(running, SIGTERM) == 0 &&
                      ::waitpid(running, &status, 0) == running && WIFEXITED(status);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!closed) {
            state.SkipWithError("the checker did not close when asked");
            break;
        }
    }
    bench::removeTree(folder);
}

// The whole run, without a manifest, as the user waits for it, while the installation's checker
// runs: one that closes when the run asks it to (1), against one
// that ignores the request and is terminated once the waits are used up (0), as every checker was
// before the run asked.
void BM_UpdateRunWithChecker(benchmark::State& state) {
    bool closes = state.range(0) != 0;
    std::string root = bench::workFolder() + "/checker";
    std::string folder = root + "/installation";
    for (auto _ : state) {
        bench::removeTree(root);
        install(root, NO_MANIFEST);
        std::string checker = folder + "/TavloChecker.exe";
        bench::writeWholeFile(
            checker + ".cfg",
            std::string("sleep=600000\nrecord=") + root + "/checker.log\n" +
                (closes ? "closed=" + root + "/checker.closed\n" : "ignoreclose=1\n"));
        pid_t running = bench::startProgram({checker}, folder);
        for (int i = 0; i < 500 && bench::readWholeFile(root + "/checker.log").empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        bench::Finished done = bench::runProgram({UPDATE_PATH}, folder);
        ::unsetenv("XDG_CONFIG_HOME");
        int status = 0;
        bool ended = running > 0 && ::waitpid(running, &status, WNOHANG) == running;
        if (!ended && running > 0) {
            ::kill(running, SIGKILL);
            ::waitpid(running, &status, 0);
        }
        std::string log = bench::readWholeFile(root + "/config/Tavlo/Tavlo.log");
        if (!WIFEXITED(done.status) || WEXITSTATUS(done.status) != 0 || !ended ||
            log.find("Prosze o zamkniecie procesu TavloChecker.exe") == std::string::npos) {
            state.SkipWithError("the run failed, or did not end the checker");
            break;
        }
        state.SetIterationTime(done.seconds);
        awaitRestartedManager(folder);
    }
    bench::removeTree(root);
}

// The least that the durable writes of the run with all three components newer cost: it writes
// the settings file ten times and copies three files (the manager, the checker, the manual), each
// crash-safe, so each is a new file written, flushed, renamed over the old one and its folder
// flushed. The same here, with files of the same sizes, one iteration being the whole set.
void BM_DurableFloor(benchmark::State& state) {
    const std::string folder = bench::workFolder() + "/durable";
    const std::string settings(420, 's');
    const std::string program = bench::readWholeFile(STANDIN_PATH);
    const std::string manual = "new manual";
    struct Write {
        const std::string* bytes;
        const char* name;
    };
    std::vector<Write> writes(10, Write{&settings, "TavloManager.ini"});
    writes.push_back({&program, "TavloManager.exe"});
    writes.push_back({&program, "TavloChecker.exe"});
    writes.push_back({&manual, "manual.pdf"});
    bench::removeTree(folder);
    ::mkdir(folder.c_str(), 0755);
    for (const Write& write : writes) bench::writeWholeFile(folder + "/" + write.name, "old");
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::syncfs(dir);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (const Write& write : writes) {
            int fd = ::openat(dir, "new.tmp", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            bool ok = fd >= 0 && ::write(fd, write.bytes->data(), write.bytes->size()) ==
                                     static_cast<ssize_t>(write.bytes->size());
            ok = ok && ::fsync(fd) == 0;
            ok = ::close(fd) == 0 && ok;
            ok = ok && ::renameat(dir, "new.tmp", dir, write.name) == 0 && ::fsync(dir) == 0;
            if (!ok) {
                state.SkipWithError("a durable write failed");
                break;
            }
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    ::close(dir);
    bench::removeTree(folder);
}

// 0: the empty C program; 1: the empty C++ program.
void BM_EmptyProgram(benchmark::State& state) {
    const char* program = state.range(0) != 0 ? EMPTY_PROGRAM_PATH : EMPTY_C_PROGRAM_PATH;
    long maxRss = 0;
    for (auto _ : state) {
        bench::Finished done = bench::runProgram({program});
        if (!WIFEXITED(done.status) || WEXITSTATUS(done.status) != 0) {
            state.SkipWithError("the empty program failed");
            break;
        }
        state.SetIterationTime(done.seconds);
        maxRss = done.maxRssKb;
    }
    state.counters["maxrss_kb"] = static_cast<double>(maxRss);
}

}  // namespace

// 0: no manifest; 1: a manifest with all three components newer; 2: only newer drivers.
BENCHMARK(BM_UpdateRun)
    ->Arg(NO_MANIFEST)
    ->Arg(ALL_NEWER)
    ->Arg(DRIVERS_NEWER)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// 0: a checker that ignores the request to close; 1: one that closes when asked.
BENCHMARK(BM_UpdateRunWithChecker)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Installer)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckerClose)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DurableFloor)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyProgram)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
