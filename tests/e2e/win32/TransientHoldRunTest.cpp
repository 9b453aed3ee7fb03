// The real program on Windows while another process holds one of its files open with no sharing:
// the installed manager, which the run replaces, or a file inside update, which it deletes. The
// holder (this test program started again, see WindowsChild.h) lets go while the run still tries,
// or holds on past the end of the run. Either way the run ends with 0; the holder that lets go in
// time costs the run nothing else. A manager held past the run cannot be replaced: none of the
// application's files goes in, the version is not recorded and the delivery stays in update.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/Installed.h"
#include "helpers/WindowsChild.h"
#include "platform/Processes.h"

namespace {

using namespace e2e;
using std::chrono::milliseconds;

const std::string START_FAILED = "update: Blad w trakcie uruchamiania aplikacji";
const std::string DELETE_FAILED = "FileTools: Error while recursive deleting files 32.";

// The real program started in the installation, without waiting for it.
class RunningUpdate {
  public:
    RunningUpdate() {
        std::string command = "\"" + updatePath() + "\"";
        started = platform::createProcess(&command[0], false, false, created) == 0;
        if (started) platform::closeThread(created.thread);
    }
    ~RunningUpdate() {
        if (started) platform::closeProcess(created.process);
    }
    bool running() {
        unsigned long code = 0;
        return started && platform::exitCode(created.process, code) == 0 && code == 259;
    }
    // Its exit code (-1 in the low byte as 255), or -1000 when it could not be had.
    int finish() {
        if (!started || platform::waitForExit(created.process) != 0) return -1000;
        unsigned long code = 0;
        if (platform::exitCode(created.process, code) != 0) return -1000;
        return static_cast<int>(code);
    }
    bool started = false;

  private:
    platform::CreatedProcess created;
};

// Waits while the run goes on until condition holds; false when the run ended first or a minute
// passed.
template <typename Condition>
bool waitDuringRun(RunningUpdate& run, Condition condition) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        if (!run.running()) return condition();
        std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
}

// The copy to the manager has begun when its new file shows beside it.
bool copyingManager(const Installed& installed) {
    for (const auto& entry : fs::directory_iterator(installed.root())) {
        if (entry.path().filename().string().rfind(".TavloManager.exe.", 0) == 0) return true;
    }
    return false;
}

struct Case {
    const char* name;
    const char* held;  // relative to the installation
    bool letsGo;       // in time, else held until the run has ended
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class TransientHoldRunTest : public ::testing::TestWithParam<Case> {};

TEST_P(TransientHoldRunTest, RunEndsWithZeroAndInstallsWhatItCould) {
    const Case& c = GetParam();
    const bool manager = std::string(c.held) == "TavloManager.exe";
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    writeFile(installed.root() / "update" / "scanned.bin", "scanned");
    const std::string oldManager = readFile(installed.root() / "TavloManager.exe");

    testsupport::ChildProcess holder;
    testsupport::NamedEvent release;
    ASSERT_TRUE(
        testsupport::holdFile(holder, (installed.root() / c.held).string(), release, 600000));
    RunningUpdate run;
    ASSERT_TRUE(run.started);
    if (c.letsGo) {
        // Let go a while after the run has begun the operation, while it still tries.
        bool begun = manager ? waitDuringRun(run, [&] { return copyingManager(installed); })
                             : waitDuringRun(run, [&] {
                                   return installed.logged("FileTools: Usuwam update\\*");
                               });
        ASSERT_TRUE(begun) << "the run was not seen at the held file";
        std::this_thread::sleep_for(milliseconds(manager ? 1000 : 300));
        release.set();
    }
    EXPECT_EQ(0, run.finish());
    release.set();
    ASSERT_EQ(0, holder.waitForEnd(10000));

    const bool managerKept = manager && !c.letsGo;
    std::vector<std::string> lines = {"Proces update: podmienia aplikacje",
                                      "Udalo sie uruchomic aplikacje",
                                      "Proces update: konczy prace"};
    if (managerKept) {
        // The held program cannot be started either.
        lines[1] = "Blad w trakcie uruchamiania aplikacji";
        lines.insert(lines.begin() + 1,
                     "Proces update: nie udalo sie podmienic aplikacji, "
                     "update zostaje na nastepny raz");
    }
    EXPECT_EQ(lines, installed.runLines());
    EXPECT_EQ(managerKept ? OLD_VERSION : NEW_VERSION, installed.setting("applicationVersion"));
    EXPECT_EQ(!manager && !c.letsGo, installed.logged(DELETE_FAILED));
    if (managerKept) {
        EXPECT_EQ(oldManager, readFile(installed.root() / "TavloManager.exe"));
    } else {
        EXPECT_TRUE(installed.replaced("TavloManager.exe"));
        EXPECT_TRUE(installed.managerStarted());
    }
    EXPECT_EQ(!managerKept, installed.replaced("TavloChecker.exe"));
    EXPECT_EQ(c.letsGo, installed.updateEmptied());
    EXPECT_FALSE(copyingManager(installed));
}

const Case CASES[] = {
    {"ManagerHeldAboutASecond", "TavloManager.exe", true},
    {"ManagerHeldPastTheRun", "TavloManager.exe", false},
    {"FileInUpdateHeldAWhile", "update\\scanned.bin", true},
    {"FileInUpdateHeldPastTheRun", "update\\scanned.bin", false},
};

INSTANTIATE_TEST_SUITE_P(Reliability, TransientHoldRunTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
