// The real update program, run in a fresh installation folder with stand-in programs under the
// companion programs' names. Each stand-in appends its name and arguments to standin.log in the
// installation folder when it starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/Installed.h"
#include "helpers/StandinCopy.h"
#include "helpers/TestSupport.h"
#include "platform/Processes.h"
#include "platform/Profile.h"

namespace {

using namespace testsupport;
using namespace e2e;
using std::chrono::seconds;

// Kept as a vector of one line so that concat can join it with END_LINES. Both are defined above
// SCENARIOS because that table reads them while it is initialized, and objects of one source file
// are initialized in the order of their definitions.
const std::vector<std::string> DRIVERS_LINE = {"Proces update: uruchamia nowe sterowniki"};
// The last two lines of a run whose manager starts, in this order. Each row of the table ends its
// expected lines with them, as the manager is restarted whether or not anything was offered.
const std::vector<std::string> END_LINES = {"Udalo sie uruchomic aplikacje",
                                            "Proces update: konczy prace"};

// Appends the parts in the order given and keeps duplicates, so the result can be compared line by
// line with what a run logged.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// ---------------------------------------------------------------------------------------------
// Runs whose whole outcome is a table row.

struct Scenario {
    const char* name;
    std::string settings;                     // lines of section "update" after isLog=1
    // With no value, offer is not called at all, which differs from offering a manifest that
    // cannot be read.
    std::optional<std::string> manifest;      // update\update.ini, none for no manifest
    // May be null, for nothing more to do. It gets the installation after the manifest has been
    // offered, so it can also take files away from update.
    std::function<void(Installed&)> prepare;  // anything else to set up
    // Only the keys named here are compared. A key mapped to no value must be missing from the
    // settings after the run, as toolsVersion is in NoManifest.
    std::map<std::string, std::optional<std::string>> expectedSettings;
    // Name and arguments as one string, such as "tools.exe -a". The order of the entries is not
    // checked, only that each was started and how many starts there were in all.
    std::vector<std::string> expectedStarted;  // besides the restarted manager
    std::vector<std::string> expectedRunLines;
    // Separate from manualCopied because the step copies what it finds: without a new manager the
    // manual still goes in, and without a new manual the programs still do.
    bool managerReplaced;
    bool manualCopied;
};

// What the settings hold after the drivers step. Without a value for winPcap the key must stay
// missing, as when the WinPcap installer is not in the folder and so nothing is recorded for it.
std::map<std::string, std::optional<std::string>> driversWritten(
    std::optional<std::string> winPcap) {
    std::map<std::string, std::optional<std::string>> keys{{"driversVersion", NEW_VERSION},
                                                           {"winPcapVersion", winPcap}};
    // The stamped keys share one expected value, so a key added to STAMPED_KEYS is checked in each
    // row that uses this map.
    for (const std::string& key : STAMPED_KEYS) keys[key] = STAMP;
    return keys;
}

// Each row gets an installation of its own, so rows can be added or moved freely. In
// GarbageManifest the explicit length of 10 keeps the zero byte at the front; without it the
// string would end there and be empty. The megabyte of x after it makes one very long line.
const Scenario SCENARIOS[] = {
    {"NoManifest",
     versions(OLD_VERSION, OLD_VERSION, OLD_VERSION),
     std::nullopt,
     nullptr,
     {{"applicationVersion", OLD_VERSION},
      {"winPcapVersion", std::nullopt},
      {"toolsVersion", std::nullopt}},
     {},
     END_LINES,
     false,
     false},
    {"SameVersions",
     versions(OLD_VERSION, OLD_VERSION, OLD_VERSION),
     manifestOffering(OLD_VERSION, OLD_VERSION, OLD_VERSION),
     nullptr,
     {{"applicationVersion", OLD_VERSION}, {"toolsVersion", std::nullopt}},
     {},
     END_LINES,
     false,
     false},
    {"OnlyUpdaterNewer",
     versions(OLD_VERSION, OLD_VERSION, OLD_VERSION),
     manifestOffering(OLD_VERSION, OLD_VERSION, NEW_VERSION),
     nullptr,
     {{"updaterVersion", NEW_VERSION},
      {"applicationVersion", OLD_VERSION},
      {"driversVersion", OLD_VERSION},
      {"toolsVersion", std::nullopt}},
     {},
     END_LINES,
     false,
     false},
    {"AllNewerFromEmptySettings",
     "",
     manifestOffering(NEW_VERSION, NEW_VERSION, NEW_VERSION),
     nullptr,
     [] {
         // The map is built in a function called on the spot, as this row needs the keys of the
         // drivers step and two more on top.
         auto keys = driversWritten(std::string("3_1"));
         keys["applicationVersion"] = NEW_VERSION;
         keys["updaterVersion"] = NEW_VERSION;
         return keys;
     }(),
     {"commanderFix.exe", "WinPcap_3_1.exe", "tools.exe -a"},
     concat({DRIVERS_LINE, {"Proces update: podmienia aplikacje"}, END_LINES}),
     true,
     true},
    {"DriversNewerWithoutWinPcap",
     versions(OLD_VERSION, OLD_VERSION, OLD_VERSION),
     manifestOffering(OLD_VERSION, NEW_VERSION, OLD_VERSION),
     [](Installed& i) { i.remove("WinPcap_3_1.exe"); },
     driversWritten(std::nullopt),
     {"commanderFix.exe", "tools.exe -a"},
     concat({DRIVERS_LINE, END_LINES}),
     false,
     false},
    {"DriversNewerWithWinPcapAlreadyRecorded",
     versions(OLD_VERSION, OLD_VERSION, OLD_VERSION) + "winPcapVersion=anything\r\n",
     manifestOffering(OLD_VERSION, NEW_VERSION, OLD_VERSION),
     nullptr,
     driversWritten(std::string("anything")),
     {"commanderFix.exe", "tools.exe -a"},
     concat({DRIVERS_LINE, END_LINES}),
     false,
     false},
    {"DriversNewerWithoutTools",
     versions(OLD_VERSION, OLD_VERSION, OLD_VERSION),
     manifestOffering(OLD_VERSION, NEW_VERSION, OLD_VERSION),
     [](Installed& i) { i.remove("tools.exe"); },
     driversWritten(std::string("3_1")),
     {"commanderFix.exe", "WinPcap_3_1.exe"},
     concat({DRIVERS_LINE, END_LINES}),
     false,
     false},
    {"DriversNewerWithoutCommanderFix",
     versions(OLD_VERSION, OLD_VERSION, OLD_VERSION),
     manifestOffering(OLD_VERSION, NEW_VERSION, OLD_VERSION),
     [](Installed& i) { i.remove("commanderFix.exe"); },
     driversWritten(std::string("3_1")),
     {"WinPcap_3_1.exe", "tools.exe -a"},
     concat({DRIVERS_LINE, END_LINES}),
     false,
     false},
    {"ApplicationNewerWithoutNewManager",
     versions(OLD_VERSION, OLD_VERSION, OLD_VERSION),
     manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION),
     [](Installed& i) { i.remove(fs::path("update") / "TavloManager.exe"); },
     {{"applicationVersion", NEW_VERSION}, {"driversVersion", OLD_VERSION}},
     {},
     concat({{"Proces update: podmienia aplikacje"}, END_LINES}),
     false,
     true},
    {"ApplicationNewerWithoutManual",
     versions(OLD_VERSION, OLD_VERSION, OLD_VERSION),
     manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION),
     [](Installed& i) { i.remove(fs::path("update") / MANUAL); },
     {{"applicationVersion", NEW_VERSION}},
     {},
     concat({{"Proces update: podmienia aplikacje"}, END_LINES}),
     true,
     false},
    {"GarbageManifest",
     versions(OLD_VERSION, OLD_VERSION, OLD_VERSION),
     std::string("\x00\xff\xfe[\x01\x02=\x80\r\n", 10) + std::string(1 << 20, 'x') +
         "\r\nno sections here\r\n=\r\n[\r\n]\r\n",
     nullptr,
     {{"applicationVersion", OLD_VERSION},
      {"driversVersion", OLD_VERSION},
      {"updaterVersion", OLD_VERSION},
      {"toolsVersion", std::nullopt}},
     {},
     END_LINES,
     false,
     false},
};

// gtest finds this by the argument's type and prints the row's name when a test fails, in place of
// the raw bytes of the struct. It has to stay in the namespace of Scenario to be found.
void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

class UpdateRunScenarioTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(UpdateRunScenarioTest, Outcome) {
    const Scenario& s = GetParam();
    Installed installed(s.settings);
    // Offered before prepare runs, because rows such as ApplicationNewerWithoutManual then remove
    // one of the files below update.
    if (s.manifest) installed.offer(*s.manifest);
    if (s.prepare) s.prepare(installed);

    EXPECT_EQ(0, installed.run());

    for (const auto& [key, value] : s.expectedSettings) {
        EXPECT_EQ(value, installed.setting(key)) << "key " << key;
    }
    EXPECT_TRUE(installed.managerStarted());
    auto started = installed.started();
    // Presence here and the count below work together. For AllNewerFromEmptySettings three names
    // must be there and four starts in all, so an extra program or a second start of one of them
    // fails the row.
    for (const std::string& program : s.expectedStarted) {
        EXPECT_TRUE(installed.startedProgram(program)) << program;
    }
    // The companions run only when the steps start them; the manager is only restarted.
    EXPECT_EQ(s.expectedStarted.size() + 1, started.size());
    // Compared as whole lists: a missing, extra or misplaced line fails, unlike the starts above.
    EXPECT_EQ(s.expectedRunLines, installed.runLines());
    // Holds for every row, also for those with no manifest, an unreadable one or nothing newer.
    EXPECT_TRUE(installed.updateEmptied());
    if (s.managerReplaced) {
        EXPECT_TRUE(installed.replaced("TavloManager.exe"));
        EXPECT_TRUE(installed.replaced("TavloChecker.exe"));
    } else {
        // Only the manager is looked at here; the checker is compared just in rows that expect new
        // programs.
        EXPECT_FALSE(installed.replaced("TavloManager.exe"));
    }
    // The other outcome is checked too: when no manual is to be copied, the old one must still be
    // there unchanged.
    EXPECT_EQ(s.manualCopied ? "new manual" : "old manual",
              readFile(installed.root() / "help" / MANUAL));
}

// The last argument turns the row's name into the end of the test's name, as in
// Runs/UpdateRunScenarioTest.Outcome/NoManifest. gtest wants these names unique and made of
// letters, digits and underscores, so a new row's name must keep to that.
INSTANTIATE_TEST_SUITE_P(Runs, UpdateRunScenarioTest, ::testing::ValuesIn(SCENARIOS),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------

TEST(UpdateRunTest, WinPcapInstallerRunsOnceOverTwoRuns) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    installed.offer(manifestOffering(OLD_VERSION, NEW_VERSION, OLD_VERSION));
    EXPECT_EQ(0, installed.run());
    // This record is what keeps the installer from running in the second run; the row
    // DriversNewerWithWinPcapAlreadyRecorded shows the same with a value set by hand.
    EXPECT_EQ("3_1", installed.setting("winPcapVersion"));
    ASSERT_TRUE(installed.managerStarted());

    // The same files once more, with the drivers offered newer again.
    installed.offer(manifestOffering(OLD_VERSION, "2007/01/01/0001", OLD_VERSION));
    EXPECT_EQ(0, installed.run());
    EXPECT_EQ("2007/01/01/0001", installed.setting("driversVersion"));
    auto started = installed.started();
    EXPECT_EQ(1, std::count(started.begin(), started.end(), "WinPcap_3_1.exe"));
    EXPECT_EQ(2, std::count(started.begin(), started.end(), "tools.exe -a"));
    // Each run opens the log anew at its end.
    std::string text = installed.installation.logText();
    // The first and last places of the text differ only if it occurs at least twice. One
    // occurrence gives the same place for both, and none gives npos for both, so either fails.
    EXPECT_NE(text.find("open log"), text.rfind("open log"));
}

TEST(UpdateRunTest, RunLinesComeInOrderAmongTheOtherModulesLines) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    // Drivers and application are both newer, so that one log shows both steps and their order.
    installed.offer(manifestOffering(NEW_VERSION, NEW_VERSION, OLD_VERSION));
    EXPECT_EQ(0, installed.run());
    auto log = installed.log();
    // Joined with backslashes by hand, as the program logs them so, while fs::path would put a
    // slash outside Windows.
    std::string settings = installed.root().string() + "\\TavloManager.ini";
    std::string manifest = installed.root().string() + "\\update\\update.ini";
    auto at = findInOrder(
        log,
        {"Properties: Filename: " + settings, "Settings: Properties path: " + settings,
         "ExecutionTools: closeAllApplications -> start()", "ExecutionTools: Czekam 10",
         "ExecutionTools: closeAllApplications -> end()",
         "update: Proces update: uruchamia nowe sterowniki",
         "ExecutionTools: Execute application: tools.exe -a",
         "update: Proces update: podmienia aplikacje",
         "FileTools: Kopiuje update\\TavloManager.exe => TavloManager.exe",
         "FileTools: Kopiuje update/TavloChecker.exe => TavloChecker.exe",
         // The manual before the record.
         "FileTools: Kopiuje update/" + MANUAL + " => help/" + MANUAL,
         // The reads of the version that the step records after its files.
         "Properties: get() - plik: " + manifest + ", groupName: Application, propName: version",
         "Properties: get() - plik: " + manifest + ", groupName: Application, propName: version",
         // A new manager first, and update emptied once it has shown that it starts.
         "ExecutionTools: Start application: TavloManager.exe",
         "update: Udalo sie uruchomic aplikacje", "FileTools: Usuwam update\\*",
         "update: Proces update: konczy prace"});
    // A negative place means that the line was not found in its turn. The loop goes on after a
    // failure, so that one run of the test names every line that is missing.
    for (std::size_t i = 0; i < at.size(); ++i) EXPECT_GE(at[i], 0) << "line " << i;
    EXPECT_EQ("update: Proces update: konczy prace", log.back());
}

// The manual goes after the programs and before the record: a run cut short while it copies the
// manual has put the new programs in place, leaves the old manual whole and records nothing. The
// next run does the step again: the new manual goes in, the version is recorded, and the new file
// of the cut copy is gone from help, as is any other file of a dead writer from the installation.
TEST(UpdateRunTest, RunKilledWhileItCopiesTheManualIsDoneAgainByTheNextRun) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    // Big enough that its copy lasts a while.
    const std::string manual = "new manual" + std::string(64 << 20, 'm');
    // Written after offer, so that the big manual takes the place of the one offered.
    writeFile(installed.root() / "update" / MANUAL, manual);
    const fs::path help = installed.root() / "help";
    // The copy's new file beside the manual, while the copy lasts.
    const std::string copying = "." + MANUAL + ".";
    // Looks for a name in help that starts with a dot, the manual's name and another dot; rfind
    // from position 0 matches at the start only. The finished manual has no leading dot and so
    // does not count.
    auto manualBeingCopied = [&] {
        for (const auto& entry : fs::directory_iterator(help)) {
            if (entry.path().filename().string().rfind(copying, 0) == 0) return true;
        }
        return false;
    };

    // Quoted because the path may hold spaces. The string is not const, as createProcess takes a
    // pointer to characters that it may change.
    std::string command = "\"" + updatePath() + "\"";
    platform::CreatedProcess run;
    // Started directly and not through installed.run(), as the test needs the handle while the run
    // is still going.
    ASSERT_EQ(0u, platform::createProcess(&command[0], false, false, run));
    platform::closeThread(run.thread);
    bool seen = false;
    // The loop below reads 259 as a process that is still running, so it starts from that value.
    unsigned long code = 259;
    auto end = std::chrono::steady_clock::now() + seconds(60);
    // Ends when the copy is seen, when the run is over, or after 60 seconds, so a run that never
    // copies cannot hang the test.
    while (!seen && code == 259 && std::chrono::steady_clock::now() < end) {
        seen = manualBeingCopied();
        // Asked only when the copy was not seen: once it is, the kill should follow without delay,
        // while the copy still lasts.
        if (!seen) platform::exitCode(run.process, code);
    }
    platform::terminateProcess(run.process, 1);
    // The process must be gone before the files are looked at, or they could still change.
    platform::waitForExit(run.process);
    platform::exitCode(run.process, code);
    platform::closeProcess(run.process);
    // Comes after the process is ended and its handle closed, so a failure here leaves nothing
    // running.
    ASSERT_TRUE(seen) << "the run was not seen copying the manual";
    const std::string oldManual = "old manual";
    EXPECT_EQ(OLD_VERSION, installed.setting("applicationVersion"));
    EXPECT_TRUE(installed.replaced("TavloManager.exe"));
    // Compared inside EXPECT_TRUE so that a failure does not print the contents, which can be 64
    // MiB.
    EXPECT_TRUE(readFile(help / MANUAL) == oldManual);
    // Shows that the kill fell within the copy: had the copy been finished, its new file would no
    // longer be there under this name.
    EXPECT_TRUE(manualBeingCopied()) << "the cut copy left no new file";

    // Nothing is offered again. The killed run did not reach the emptying of update, so the
    // manifest and the files are still there for this one.
    EXPECT_EQ(0, installed.run());
    EXPECT_EQ(NEW_VERSION, installed.setting("applicationVersion"));
    EXPECT_TRUE(installed.replaced("TavloManager.exe"));
    EXPECT_TRUE(installed.replaced("TavloChecker.exe"));
    EXPECT_TRUE(readFile(help / MANUAL) == manual);
    // The whole list is compared, so a leftover of the cut copy beside the manual fails the test.
    EXPECT_EQ(std::vector<std::string>{MANUAL}, namesIn(help));
    EXPECT_TRUE(installed.updateEmptied());
    // No new file or backup of a writer (their names begin with a dot) in the installation.
    for (const std::string& name : namesIn(installed.root())) EXPECT_NE('.', name[0]) << name;
}

TEST(UpdateRunTest, ManagerThatCannotStartIsLoggedAndTheExitCodeIsStillZero) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    // Nothing is offered either, so no new manager can take the place of the removed one.
    installed.remove("TavloManager.exe");
    EXPECT_EQ(0, installed.run());
    auto lines = installed.runLines();
    // The error line stands where the line of success would be, and the closing line still follows
    // it.
    EXPECT_EQ((std::vector<std::string>{"Blad w trakcie uruchamiania aplikacji",
                                        "Proces update: konczy prace"}),
              lines);
}

// Starts a stand-in checker in the installation folder, set up by settings, before a run, and
// waits until it has started: the run's first pass looks at once.
bool startChecker(Installed& installed, const std::string& settings,
                  platform::CreatedProcess& created) {
    // A file apart from standin.log, so the first line in it can only come from this checker.
    const fs::path record = installed.root() / "checker.log";
    // record= is appended straight after settings, so settings must end with a newline.
    fs::path checker = installStandin(installed.root(), "TavloChecker.exe",
                                      settings + "record=" + record.string() + "\n");
    std::string command = checker.string();
    // A result of 0 means that the process was created. Its thread handle is closed here, but the
    // process handle stays open in created, and the caller has to close it.
    if (platform::createProcess(&command[0], false, false, created) != 0) return false;
    platform::closeThread(created.thread);
    return waitUntil([&] { return !readLines(record).empty(); }, std::chrono::milliseconds(10000));
}

TEST(UpdateRunTest, CheckerThatEndsByItselfIsNeverTerminated) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    platform::CreatedProcess created;
    ASSERT_TRUE(startChecker(installed, "sleep=2500\nignoreclose=1\n", created));

    EXPECT_EQ(0, installed.run());
    // The exit code is final only once the process has ended, so the wait comes before it is read.
    platform::waitForExit(created.process);
    unsigned long code = 0;
    platform::exitCode(created.process, code);
    platform::closeProcess(created.process);
    EXPECT_EQ(0u, code);  // ended by itself
    // Shows that the run did find the checker and waited for it; without this line, the absence of
    // the next one would prove nothing.
    EXPECT_TRUE(installed.logged("ExecutionTools: Czekam na zamkniecie procesu"));
    EXPECT_FALSE(installed.logged("ExecutionTools: Zabito proces Tavlo Manager"));
}

TEST(UpdateRunTest, CheckerThatNeverEndsIsTerminatedAfterTenPasses) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    platform::CreatedProcess created;
    ASSERT_TRUE(startChecker(installed, "sleep=600000\nignoreclose=1\n", created));

    EXPECT_EQ(0, installed.run());
    // Returns soon only because the run terminated the checker, whose own sleep is far longer than
    // the test.
    platform::waitForExit(created.process);
    platform::closeProcess(created.process);
    auto log = installed.log();
    EXPECT_EQ(10,
              std::count(log.begin(), log.end(), "ExecutionTools: Czekam na zamkniecie procesu"));
    EXPECT_EQ(1, std::count(log.begin(), log.end(), "ExecutionTools: Zabito proces Tavlo Manager"));
    // The run carries on after the termination and reaches its usual last line.
    EXPECT_EQ("update: Proces update: konczy prace", log.back());
}

TEST(UpdateRunTest, InstallationPathTooLongForTheManifestEndsWithMinusOne) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    // Everything is offered newer, so a run that did read the manifest would leave traces to find
    // below.
    installed.offer(manifestOffering(NEW_VERSION, NEW_VERSION, NEW_VERSION));
    // A folder deep enough that "update\update.ini" joined to it passes 127 characters.
    fs::path deep = installed.root();
    while (deep.string().size() < 120) deep /= "deeper";
    // Each step adds 7 characters until there are at least 120. With a separator and the 17
    // characters of the manifest's relative path, that makes 138 or more.
    fs::create_directories(deep);
    // The offered files move along and the companions are copied below, so the deep folder has
    // what a run needs and only the length of its path stands in the way.
    fs::rename(installed.root() / "update", deep / "update");
    for (const std::string& name : COMPANIONS) fs::copy_file(installed.root() / name, deep / name);

    // Only the low byte is compared, as -1 comes back as 255 on Linux and as a full 32-bit value
    // on Windows.
    EXPECT_EQ(255, runProgram(updatePath(), deep) & 0xFF);    // -1
    EXPECT_TRUE(fs::exists(deep / "update" / "update.ini"));  // nothing was touched
    EXPECT_FALSE(fs::exists(deep / "standin.log"));
}

}  // namespace
