// Runs of the real update program that meet in one installation, or that run side by side in two.
// One run at a time works in an installation: a second one ends with -1 and touches nothing, and
// the lock goes with its holder when that dies. The first run is held in the WinPcap installer, a
// stand-in that waits until the test writes the file "release" into the installation folder, so
// that the runs meet whatever the speed of the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/Installed.h"
#include "helpers/PerSystem.h"
#include "helpers/StandinCopy.h"
#include "helpers/TestSupport.h"

namespace {

using namespace testsupport;
using namespace e2e;
using std::chrono::seconds;

const std::string BUSY = "update: Proces update: inna instancja update juz pracuje";
const std::string INSTALLER = "WinPcap_3_1.exe";

long count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<long>(std::count(lines.begin(), lines.end(), line));
}

// An installation with all three components newer, whose WinPcap installer waits for release.
struct HeldInstallation : Installed {
    HeldInstallation() : Installed("") {
        offer(manifestOffering(NEW_VERSION, NEW_VERSION, NEW_VERSION));
        installStandin(root(), INSTALLER, "sleep=120000\nuntil=release\n");
    }
    // Whatever a test left waiting ends before the folder goes (Windows cannot delete the file
    // of a running program); what has not ended by then, the installation ends.
    ~HeldInstallation() {
        release();
        waitUntil([&] { return installers().empty(); }, std::chrono::milliseconds(10000));
    }
    void release() { writeFile(root() / "release", ""); }
    long installerStarts() const { return count(started(), INSTALLER); }
    // The installer's processes of this installation, not those of tests beside it.
    std::vector<unsigned long> installers() const { return processIdsIn(root(), INSTALLER); }
};

// What one complete run with all three components newer leaves: every version recorded, the
// files replaced, update emptied, and each companion started once by the drivers step and the
// manager once at the end. installerStarts: the WinPcap installer's starts, a killed run's
// included.
void expectOneCompleteRun(const Installed& installed, long installerStarts = 1) {
    EXPECT_EQ(NEW_VERSION, installed.setting("applicationVersion"));
    EXPECT_EQ(NEW_VERSION, installed.setting("driversVersion"));
    EXPECT_EQ(NEW_VERSION, installed.setting("updaterVersion"));
    EXPECT_EQ("3_1", installed.setting("winPcapVersion"));
    for (const std::string& key : STAMPED_KEYS) EXPECT_EQ(STAMP, installed.setting(key)) << key;
    EXPECT_TRUE(installed.updateEmptied());
    EXPECT_TRUE(installed.replaced("TavloManager.exe"));
    EXPECT_TRUE(installed.replaced("TavloChecker.exe"));
    EXPECT_EQ("new manual", readFile(installed.root() / "help" / MANUAL));

    ASSERT_TRUE(installed.managerStarted());
    auto started = installed.started();
    EXPECT_EQ(installerStarts, count(started, INSTALLER));
    EXPECT_EQ(installerStarts, count(started, "commanderFix.exe"));
    EXPECT_EQ(1, count(started, "tools.exe -a"));
    EXPECT_EQ(1, count(started, "TavloManager.exe"));
}

// Starts two runs at once, the first in the installation's folder, the second in secondFolder,
// which leads to the same folder. The run that takes the lock stays in the installer until
// release; the other has to meet the lock and end on its own.
void meetInOneInstallation(HeldInstallation& installed, const fs::path& secondFolder) {
    StartedProgram first(updatePath(), installed.root());
    StartedProgram second(updatePath(), secondFolder);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(second.started());

    std::optional<int> firstCode, secondCode;
    // Without the lock both runs would reach the installer: stop waiting then as well.
    ASSERT_TRUE(waitUntil(
        [&] {
            firstCode = first.poll();
            secondCode = second.poll();
            return firstCode || secondCode || installed.installerStarts() > 1;
        },
        std::chrono::milliseconds(60000)));
    ASSERT_TRUE(firstCode || secondCode) << "both runs reached the installer";
    ASSERT_FALSE(firstCode && secondCode) << "the installer held neither run";
    EXPECT_EQ(255, (firstCode ? *firstCode : *secondCode) & 0xFF);  // -1

    installed.release();
    EXPECT_EQ(0, (firstCode ? second : first).wait());
    expectOneCompleteRun(installed);

    // The run that met the lock closed nothing and wrote none of the run's own lines.
    auto log = installed.log();
    EXPECT_EQ(1, count(log, BUSY));
    EXPECT_EQ(2, count(log, "ExecutionTools: closeAllApplications -> start()"));
    EXPECT_EQ(1, count(log, "update: Proces update: uruchamia nowe sterowniki"));
    EXPECT_EQ(1, count(log, "update: Proces update: konczy prace"));
}

TEST(OneRunPerInstallationTest, TwoRunsStartedTogetherDoTheStepsOnce) {
    HeldInstallation installed;
    meetInOneInstallation(installed, installed.root());
}

// The lock belongs to the folder, not to the text of its path: Windows paths are read without
// regard to case, under Wine the drive Z: leads to every host folder, and on Linux a symbolic
// link leads to the same folder.
TEST(OneRunPerInstallationTest, RunsThroughTwoSpellingsOfOneFolderDoTheStepsOnce) {
    // Another spelling of root; scratch is a folder of the test's own for what that needs.
    using Respelling = std::string (*)(const fs::path& root, const fs::path& scratch);
    struct Spelling {
        const char* what;
        PerSystem<Respelling> of;
    };
    const Spelling spellings[] = {
        {"upper case",
         {[](const fs::path& root, const fs::path&) {
              std::string spelling = root.string();
              for (char& c : spelling) {
                  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
              }
              return spelling;
          },
          {},
          notMade("names that differ in case are different folders")}},
        {"Wine's drive Z:",
         {notMade("no drive of Windows leads to every folder of a host"),
          {"Wine's drive Z: leads to every host folder",
           [](const fs::path& root, const fs::path&) { return wineUnixDriveSpelling(root); }},
          notMade("Linux has no drives")}},
        {"a symbolic link",
         onlyOnLinux<Respelling>(
             "a symbolic link needs a privilege that an installation does not have",
             [](const fs::path& root, const fs::path& scratch) {
                 fs::create_directory_symlink(root, scratch / "installation");
                 return (scratch / "installation").string();
             })},
    };
    for (const Spelling& s : spellings) {
        SCOPED_TRACE(s.what);
        const auto of = expectedHere(s.of);
        if (of.notMade) {
            std::cout << "[          ] " << s.what << ": not made here, " << of.notMade << "\n";
            continue;
        }
        HeldInstallation installed;
        TempDir scratch("spelling");
        std::string other = of.value(installed.root(), scratch.path());
        ASSERT_FALSE(other.empty());
        ASSERT_NE(other, installed.root().string());
        meetInOneInstallation(installed, other);
    }
}

TEST(OneRunPerInstallationTest, RunKilledWhileHoldingTheLockLeavesItToTheNextRun) {
    HeldInstallation installed;
    {
        StartedProgram killed(updatePath(), installed.root());
        ASSERT_TRUE(waitUntil([&] { return installed.installerStarts() == 1; },
                              std::chrono::milliseconds(60000)));
        killed.kill();
    }
    // The killed run's installer goes on, holding nothing of the run's; the next one's ends at
    // once.
    fs::remove(installed.root() / (INSTALLER + ".cfg"));
    ASSERT_EQ(1u, installed.installers().size());

    EXPECT_EQ(0, installed.run());
    expectOneCompleteRun(installed, 2);
    EXPECT_FALSE(installed.logged(BUSY));
}

TEST(OneRunPerInstallationTest, RunsInTwoInstallationsDoNotWaitForEachOther) {
    HeldInstallation one;
    HeldInstallation two;
    StartedProgram first(updatePath(), one.root());
    StartedProgram second(updatePath(), two.root());
    // Both runs are in their installers at once, each holding its own installation's lock.
    waitUntil(
        [&] {
            bool bothIn = one.installerStarts() == 1 && two.installerStarts() == 1;
            return bothIn || first.poll() || second.poll();
        },
        std::chrono::milliseconds(60000));
    EXPECT_EQ(1, one.installerStarts());
    EXPECT_EQ(1, two.installerStarts());
    one.release();
    two.release();
    EXPECT_EQ(0, first.wait());
    EXPECT_EQ(0, second.wait());
    expectOneCompleteRun(one);
    expectOneCompleteRun(two);
}

}  // namespace
