// The real program, run with more rights than the user who can reach some of what it reads: the
// folders on PATH. Programs planted on PATH or beside the updater never run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "e2e/Installed.h"
#include "helpers/StandinCopy.h"
#include "helpers/TestSupport.h"

namespace {

using namespace e2e;
using namespace testsupport;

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

}  // namespace
