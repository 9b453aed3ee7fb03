// The real program, run with more rights than the user who can reach some of what it reads: the
// folders on PATH, the per-user folder that holds the log, and the current directory it is
// started in. Programs planted on PATH or beside the updater never run; links, hard links and
// FIFOs at the log's path are left alone while the run completes; a folder that is no
// installation is left as it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/Installed.h"
#include "helpers/FolderEntries.h"
#include "helpers/HostLinks.h"
#include "helpers/PerSystem.h"
#include "helpers/StandinCopy.h"
#include "helpers/TestSupport.h"
#include "platform/Processes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace {

using namespace e2e;
using namespace testsupport;

// Runs the program like runProgram; on Linux a run that has not ended after a minute is killed
// (its code is then -1000), so that a run held by a FIFO fails instead of hanging the test.
int runGuarded(const std::string& program, const fs::path& cwd) {
#ifdef _WIN32
    return runProgram(program, cwd);
#else
    pid_t child = fork();
    if (child < 0) return -1000;
    if (child == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        alarm(60);  // kept across exec
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1000;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
#endif
}

// ---------------------------------------------------------------------------------------------
// Programs on PATH and beside the updater

TEST(UntrustedInputRun, ProgramsOnPathOrBesideTheUpdaterNeverRun) {
    struct Case {
        const char* what;
        bool besideUpdater;  // else on PATH
        bool installed;      // tools.exe and TavloManager.exe in the installation as well
    };
    const Case cases[] = {
        {"on PATH, none installed", false, false},
        {"on PATH, both installed", false, true},
        {"beside the updater, none installed", true, false},
        {"beside the updater, both installed", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
        installed.offer(manifestOffering(OLD_VERSION, NEW_VERSION, OLD_VERSION));
        if (!c.installed) {
            installed.remove("tools.exe");
            installed.remove("TavloManager.exe");
        }
        TempDir planted("planted");
        const fs::path record = planted.path() / "planted.log";
        for (const char* name : {"tools.exe", "TavloManager.exe"}) {
            installStandin(planted.path(), name, "record=" + record.string() + "\n");
        }
        std::string program = updatePath();
        std::optional<EnvironmentVariable> path;
        if (c.besideUpdater) {
            fs::path copy = planted.path() / fs::path(program).filename();
            fs::copy_file(program, copy);
            program = copy.string();
        } else {
            const char separator = fs::path::preferred_separator == '\\' ? ';' : ':';
            const char* old = std::getenv("PATH");
            path.emplace("PATH", planted.path().string() + separator + (old ? old : ""));
        }

        EXPECT_EQ(0, runProgram(program, installed.root()));

        // The command lines and their log lines are those of every run.
        EXPECT_TRUE(installed.logged("ExecutionTools: Execute application: tools.exe -a"));
        EXPECT_TRUE(installed.logged("ExecutionTools: Start application: TavloManager.exe"));
        if (c.installed) {
            EXPECT_TRUE(installed.startedProgram("tools.exe -a"));
            EXPECT_TRUE(installed.managerStarted());
            EXPECT_TRUE(installed.logged("update: Udalo sie uruchomic aplikacje"));
        } else {
            EXPECT_FALSE(installed.startedProgram("tools.exe -a"));
            EXPECT_TRUE(installed.logged("ExecutionTools: CreateProcess failed (2)."));
            EXPECT_TRUE(installed.logged("update: Blad w trakcie uruchamiania aplikacji"));
        }
        EXPECT_EQ(NEW_VERSION, installed.setting("driversVersion"));
        EXPECT_FALSE(testsupport::exists(record)) << readFile(record);
    }
}

// ---------------------------------------------------------------------------------------------
// The log's path in the per-user folder

using Made = std::optional<std::string>;

// What a test puts at the log's path, made the way the system at hand makes it: given tavlo, the
// log's folder, and outside, a folder elsewhere with target.txt and folder/kept.txt in it. The
// maker returns the reason where it could not make it here. The links are the system's own, as a
// Windows program would make them (HostLinks.h).
using HazardMaker = std::function<Made(const fs::path& tavlo, const fs::path& outside)>;

struct LogHazard {
    const char* name;
    PerSystem<HazardMaker> make;
};

fs::path asideOf(const fs::path& folder) {
    return folder.string() + ".aside";
}

// The reading end of the FIFO case's pipe, open while the program runs.
int fifoReader = -1;

// Opens the reading end of the FIFO at path, without waiting for a writer.
int openFifoReader(const fs::path& path) {
#ifdef _WIN32
    (void)path;
    return -1;
#else
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
}

// What the run wrote into the FIFO, which must be nothing; closes the reading end.
std::string drainFifoReader() {
    std::string written;
#ifndef _WIN32
    char buffer[256];
    ssize_t got = read(fifoReader, buffer, sizeof buffer);
    if (got > 0) written.assign(buffer, static_cast<std::size_t>(got));
    close(fifoReader);
#endif
    fifoReader = -1;
    return written;
}

const char* const NO_FIFOS = "Windows makes no FIFO in a folder";

const LogHazard LOG_HAZARDS[] = {
    {"HardLink", {[](const fs::path& tavlo, const fs::path& outside) -> Made {
         std::error_code error;
         fs::create_hard_link(outside / "target.txt", tavlo / "Tavlo.log", error);
         if (error) return "no hard link made: " + error.message();
         return std::nullopt;
     }}},
    {"SymbolicLinkAtTheLog", {[](const fs::path& tavlo, const fs::path& outside) -> Made {
         return makeSystemLink(tavlo / "Tavlo.log", outside / "target.txt", false);
     }}},
    {"SymbolicLinkAtTheFolder", {[](const fs::path& tavlo, const fs::path& outside) -> Made {
         // The per-user folder is the system's own: its Tavlo folder, which may hold other
         // files, is put aside only where a link can take its place, and put back after.
         if (Made why = makeSystemLink(outside / "probe", outside / "folder", true)) return why;
         fs::remove(outside / "probe");
         fs::rename(tavlo, asideOf(tavlo));
         return makeSystemLink(tavlo, outside / "folder", true);
     }}},
    // A FIFO that nobody reads would hold an open for writing for ever.
    {"FifoWithoutReader",
     onlyOnLinux<HazardMaker>(NO_FIFOS,
                              [](const fs::path& tavlo, const fs::path&) -> Made {
                                  return makeFifo(tavlo / "Tavlo.log");
                              })},
    {"FifoWithReader", onlyOnLinux<HazardMaker>(NO_FIFOS,
                                                [](const fs::path& tavlo, const fs::path&) -> Made {
                                                    if (Made why = makeFifo(tavlo / "Tavlo.log"))
                                                        return why;
                                                    fifoReader =
                                                        openFifoReader(tavlo / "Tavlo.log");
                                                    EXPECT_GE(fifoReader, 0);
                                                    return std::nullopt;
                                                })},
};

void PrintTo(const LogHazard& hazard, std::ostream* out) {
    *out << hazard.name;
}

class LogPathRunTest : public ::testing::TestWithParam<LogHazard> {};

TEST_P(LogPathRunTest, TheRunCompletesAndLeavesWhatIsThereAlone) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    TempDir outside("outside");
    writeFile(outside.path() / "target.txt", "kept");
    fs::create_directories(outside.path() / "folder");
    writeFile(outside.path() / "folder" / "kept.txt", "kept too");
    const fs::path tavlo = installed.installation.applicationData() / "Tavlo";
    const auto make = expectedHere(GetParam().make);
    if (make.notMade) GTEST_SKIP() << make.notMade;
    if (Made why = make.value(tavlo, outside.path())) GTEST_SKIP() << *why;
    const auto before = entriesBelow(outside.path());

    EXPECT_EQ(0, runGuarded(updatePath(), installed.root()));

    EXPECT_TRUE(installed.managerStarted());
    EXPECT_TRUE(installed.replaced("TavloManager.exe"));
    EXPECT_EQ(NEW_VERSION, installed.setting("applicationVersion"));
    EXPECT_TRUE(installed.updateEmptied());
    EXPECT_EQ(before, entriesBelow(outside.path()));
    if (fifoReader >= 0) {
        EXPECT_EQ("", drainFifoReader());
    }
    if (testsupport::exists(asideOf(tavlo))) {
        fs::remove(tavlo);
        fs::rename(asideOf(tavlo), tavlo);
    }
}

INSTANTIATE_TEST_SUITE_P(UntrustedInputRun, LogPathRunTest, ::testing::ValuesIn(LOG_HAZARDS),
                         [](const ::testing::TestParamInfo<LogHazard>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// A current directory that is no installation

TEST(UntrustedInputRun, FolderWithNeitherSettingsNorManagerIsLeftAsItIs) {
    // What stands under the settings file's name when there is no settings file.
    enum class Imitation { None, Folder, LinkToNothing };
    struct Case {
        const char* what;
        bool settings;
        bool manager;
        PerSystem<Imitation> imitation;
    };
    const Case cases[] = {
        {"neither the settings nor the manager", false, false, {Imitation::None}},
        {"the settings alone", true, false, {Imitation::None}},
        {"the manager alone", false, true, {Imitation::None}},
        {"a folder in place of the settings", false, false, {Imitation::Folder}},
        {"a link to nothing in place of the settings", false, false,
         onlyOnLinux("a symbolic link needs a privilege that an installation does not have",
                     Imitation::LinkToNothing)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto expected = expectedHere(c.imitation);
        if (expected.notMade) {
            std::cout << "[          ] " << c.what << ": not made here, " << expected.notMade
                      << "\n";
            continue;
        }
        const Imitation imitation = expected.value;
        Installation folder(c.settings);
        const bool installation = c.settings || c.manager;
        if (c.manager) installStandin(folder.root(), "TavloManager.exe");
        const fs::path settings = folder.root() / "TavloManager.ini";
        if (imitation == Imitation::Folder) fs::create_directories(settings / "sub");
        if (imitation == Imitation::LinkToNothing) {
            fs::create_symlink(folder.root() / "missing.ini", settings);
        }
        const fs::path update = folder.root() / "update";
        fs::create_directories(update / "sub");
        writeFile(update / "someone.txt", "theirs");
        writeFile(update / "sub" / "deeper.txt", "theirs too");
        // A manifest that offers everything newer, and a new manager.
        writeFile(update / "update.ini", manifestOffering(NEW_VERSION, NEW_VERSION, NEW_VERSION));
        installStandin(update, "TavloManager.exe");
        // A checker of that folder that runs meanwhile, ignoring requests to close: a run that
        // went on would end it after ten passes.
        std::string checker;
        platform::CreatedProcess created;
        if (!installation) {
            checker = uniqueName("TavloChecker") + ".exe";
            std::string command =
                "\"" +
                installStandin(folder.root(), checker, "sleep=600000\nignoreclose=1\nrecord=\n")
                    .string() +
                "\"";
            ASSERT_EQ(0u, platform::createProcess(&command[0], false, false, created));
            platform::closeThread(created.thread);
        }
        const auto before = entriesBelow(folder.root());

        int code = runProgram(updatePath(), folder.root());

        if (installation) {
            EXPECT_EQ(0, code);
            EXPECT_TRUE(fs::is_empty(update));
        } else {
            EXPECT_EQ(255, code & 0xFF);  // -1
            EXPECT_EQ(before, entriesBelow(folder.root()));
            EXPECT_EQ(1u, processIds(checker).size());
            terminateAll(checker);
            platform::waitForExit(created.process);
            platform::closeProcess(created.process);
            // Its log is off: nothing in the per-user folder either.
            EXPECT_FALSE(testsupport::exists(folder.logPath()));
        }
        if (c.manager) {
            // Started without waiting: let it end before its folder goes.
            EXPECT_TRUE(
                waitUntil([&] { return testsupport::exists(folder.root() / "standin.log"); },
                          std::chrono::milliseconds(10000)));
        }
    }
}

}  // namespace
