// The real program on Windows while another process holds the settings file or the manifest open
// with no sharing, so that the system's profile function cannot read it. Held through the whole
// run, the file cannot be read: the run decides nothing on it, leaves update and the settings as
// they were, runs no installer, says which file it could not read, starts the manager and ends
// with 0. Held for a moment while the run reads it, it costs the run nothing: the run waits for
// it and does what it would have done. The installation has nothing but new versions to take,
// with the once-only WinPcap installer recorded as run, so that a read taken for "no value"
// shows: a delivery emptied away, the installer run again, the log switched off.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/Installed.h"
#include "e2e/UnreadFile.h"
#include "helpers/WindowsChild.h"

namespace {

using namespace e2e;
using std::chrono::milliseconds;

const std::string RECORDED = "winPcapVersion=3_1\r\n";

struct Case {
    const char* name;
    const char* held;  // relative to the installation
    bool throughTheRun;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// Whether the run has asked the store for a value of the file at relative, as the store logs its
// reads just before it makes them.
bool readingFile(const Installed& installed, const std::string& relative) {
    const std::string request = "Properties: get() - plik: ";
    const std::string file = "\\" + relative + ", groupName: ";
    for (const std::string& line : installed.log()) {
        if (line.rfind(request, 0) == 0 && line.find(file) != std::string::npos) return true;
    }
    return false;
}

// Waits while program runs until condition holds; false when it ended first or a minute passed.
template <typename Condition>
bool waitWhileRunning(StartedProgram& program, Condition condition) {
    return waitUntil([&] { return condition() || program.poll().has_value(); },
                     std::chrono::seconds(60)) &&
           condition();
}

class HeldReadRunTest : public ::testing::TestWithParam<Case> {};

TEST_P(HeldReadRunTest, RunDecidesNothingOnAFileItCannotRead) {
    const Case& c = GetParam();
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION) + RECORDED);
    installed.offer(manifestOffering(NEW_VERSION, NEW_VERSION, NEW_VERSION));
    const fs::path held = installed.root() / c.held;
    const UnreadFileBefore before(installed);

    testsupport::ChildProcess holder;
    testsupport::NamedEvent release;
    std::optional<StartedProgram> manager;
    const fs::path letManagerGo = installed.root() / "manager.go";
    if (c.throughTheRun) {
        ASSERT_TRUE(testsupport::holdFile(holder, held.string(), release, 600000));
    } else {
        // A manager that the run finds running and waits for, which ignores the request to close
        // and ends when the test lets it: the test takes the file while the run waits for it, so
        // the hold begins between the run's start and its decision, which reads the file.
        const fs::path early = installed.root() / "early.log";
        writeFile(installed.root() / "TavloManager.exe.cfg",
                  "ignoreclose=1\nsleep=120000\nuntil=" + letManagerGo.string() +
                      "\nrecord=" + early.string() + "\n");
        manager.emplace((installed.root() / "TavloManager.exe").string(), installed.root());
        ASSERT_TRUE(manager->started());
        ASSERT_TRUE(waitUntil([&] { return fs::exists(early); }, std::chrono::seconds(30)));
        // The manager that the run starts again records itself in the stand-ins' log.
        installed.remove("TavloManager.exe.cfg");
    }

    StartedProgram run(updatePath(), installed.root());
    ASSERT_TRUE(run.started());
    if (!c.throughTheRun) {
        ASSERT_TRUE(waitWhileRunning(run, [&] {
            return installed.logged("ExecutionTools: Znaleziono proces TavloManager.exe");
        })) << "the run was not seen waiting for the manager";
        ASSERT_TRUE(testsupport::holdFile(holder, held.string(), release, 600000));
        writeFile(letManagerGo, "");
        ASSERT_TRUE(waitWhileRunning(run, [&] { return readingFile(installed, c.held); }))
            << "the run was not seen reading the held file";
        // Well within the waits for a held file, which the read goes through.
        std::this_thread::sleep_for(milliseconds(300));
        release.set();
    }
    EXPECT_EQ(0, run.wait());
    release.set();
    ASSERT_EQ(0, holder.waitForEnd(10000));
    EXPECT_TRUE(installed.managerStarted());

    if (c.throughTheRun) {
        before.expectNothingDecided(c.held);
    } else {
        const std::vector<std::string> lines = {
            "Proces update: uruchamia nowe sterowniki", "Proces update: podmienia aplikacje",
            "Udalo sie uruchomic aplikacje", "Proces update: konczy prace"};
        EXPECT_EQ(lines, installed.runLines());
        EXPECT_TRUE(installed.updateEmptied());
        EXPECT_TRUE(installed.replaced("TavloManager.exe"));
        for (const char* key : {"applicationVersion", "driversVersion", "updaterVersion"}) {
            EXPECT_EQ(NEW_VERSION, installed.setting(key)) << key;
        }
        EXPECT_EQ("3_1", installed.setting("winPcapVersion"));
        // commanderFix.exe is not waited for: its line may come after the next program's.
        std::vector<std::string> started = installed.started();
        std::sort(started.begin(), started.end());
        const std::vector<std::string> expected = {"TavloManager.exe", "commanderFix.exe",
                                                   "tools.exe -a"};
        EXPECT_EQ(expected, started);
    }
}

const Case CASES[] = {
    {"ManifestHeldThroughTheRun", "update\\update.ini", true},
    {"SettingsHeldThroughTheRun", "TavloManager.ini", true},
    {"ManifestHeldAMoment", "update\\update.ini", false},
    {"SettingsHeldAMoment", "TavloManager.ini", false},
};

INSTANTIATE_TEST_SUITE_P(Reliability, HeldReadRunTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
