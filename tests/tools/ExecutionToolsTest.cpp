// Starting, awaiting and ending real processes: copies of the stand-in program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "helpers/PerSystem.h"
#include "helpers/StandinCopy.h"
#include "helpers/StandinMarker.h"
#include "helpers/TestSupport.h"
#include "tools/ExecutionTools.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helpers/OwnPidNamespace.h"
#endif

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string TAG = "ExecutionTools: ";

class ExecutionToolsTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (const std::string& name : started) terminateAll(name);
    }

    // This module's log messages, in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> own;
        for (const std::string& line : installation.logMessages()) {
            if (line.compare(0, TAG.size(), TAG) == 0) own.push_back(line.substr(TAG.size()));
        }
        return own;
    }

    // A stand-in copy named stem_<random>.exe in folder, recording its starts in record; its
    // file name goes to name.
    fs::path install(const std::string& stem, const std::string& settings, std::string& name,
                     const fs::path& folder = fs::path()) {
        name = uniqueName(stem) + ".exe";
        started.push_back(name);
        return installStandin(folder.empty() ? installation.root() : folder, name,
                              settings + "record=" + record.string() + "\n");
    }

    // The messages from the start of closeAllApplications on, past the starts of the programs.
    std::vector<std::string> closeMessages() const {
        std::vector<std::string> own = messages();
        own.erase(own.begin(),
                  std::find(own.begin(), own.end(), "closeAllApplications -> start()"));
        return own;
    }

    static std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

    std::vector<std::string> recorded() const { return readLines(record); }

    bool recordedWithin(std::size_t lines, milliseconds timeout) const {
        return waitUntil([&] { return recorded().size() >= lines; }, timeout);
    }

    Installation installation;
    fs::path record = installation.root() / "record.txt";
    std::vector<std::string> started;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_F(ExecutionToolsTest, ExecuteApplicationIsTrueOnlyForExitCodeZero) {
    struct Case {
        int exitCode;
        int hidden;
        bool expected;
    };
    const Case cases[] = {{0, 0, true}, {0, 1, true}, {1, 0, false}, {3, 1, false}};
    std::vector<fs::path> programs;
    Clock::time_point start = Clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE("exit " + std::to_string(c.exitCode) + ", hidden " + std::to_string(c.hidden));
        std::string name;
        programs.push_back(install("Exit", "exit=" + std::to_string(c.exitCode) + "\n", name));
        EXPECT_EQ(ExecutionTools::executeApplication(quoted(programs.back()).c_str(), c.hidden),
                  c.expected);
    }
    const double executed = secondsSince(start);
    // Every run waited for its program: each recorded its start before the call returned.
    EXPECT_EQ(recorded().size(), 4u);
    // And for nothing else: the same programs, started and awaited by the test itself, take about
    // as long. A pause of a second before each wait would add four seconds; what a loaded machine
    // adds to four starts stays well below the bound.
    start = Clock::now();
    for (const fs::path& program : programs) runProgram(program.string(), installation.root());
    const double bare = secondsSince(start);
    EXPECT_LT(executed - bare, 2.0) << executed << " s against " << bare << " s started bare";
}

TEST_F(ExecutionToolsTest, ExecuteApplicationReportsAProgramThatCannotStart) {
    std::string command = quoted(installation.root() / (uniqueName("Missing") + ".exe"));
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(ExecutionTools::executeApplication(command.c_str(), 0));
    // Nothing to wait for: no pause either.
    EXPECT_LT(secondsSince(start), 1.0);
    // The log keeps messages' own line ends out: "ETCheck 1 \n" reads "ETCheck 1 ".
    std::vector<std::string> expected = {"Execute application: " + command, "ETCheck 1 ",
                                         "Path is: " + command + " ", "ETCheck 2, fsuccess=0 ",
                                         "CreateProcess failed (2)."};
    EXPECT_EQ(messages(), expected);
}

TEST_F(ExecutionToolsTest, ExecuteApplicationPassesTheArgumentsByTheWindowsRules) {
    fs::path folder = installation.root() / "folder with blanks";
    fs::create_directory(folder);
    std::string name;
    fs::path program = install("Args", "", name, folder);
    std::string command = quoted(program) + " plain \"two words\" a\\\"b c\\\\d \"\"";
    ASSERT_TRUE(ExecutionTools::executeApplication(command.c_str(), 0));
    std::vector<std::string> expected = {name + " plain \"two words\" a\"b c\\\\d \"\""};
    EXPECT_EQ(recorded(), expected);
    std::vector<std::string> expectedLog = {"Execute application: " + command, "ETCheck 1 ",
                                            "Path is: " + command + " ", "ETCheck 2, fsuccess=1 "};
    EXPECT_EQ(messages(), expectedLog);
}

// A program named without a folder comes from the current directory alone: the folders on PATH
// and the updater's own folder may belong to a user with fewer rights than the updater.
TEST_F(ExecutionToolsTest,
       ExecuteApplicationTakesAProgramWithoutAFolderOnlyFromTheCurrentDirectory) {
    fs::path elsewhere = installation.root() / "elsewhere";
    fs::path sub = installation.root() / "sub";
    fs::create_directory(elsewhere);
    fs::create_directory(sub);
    std::string inCurrent, inPath, inSub;
    install("Current", "", inCurrent);
    install("Pathed", "", inPath, elsewhere);
    install("Relative", "", inSub, sub);
    const char listSeparator = fs::path::preferred_separator == '\\' ? ';' : ':';
    const char* oldPath = std::getenv("PATH");
    EnvironmentVariable path("PATH", elsewhere.string() + listSeparator + (oldPath ? oldPath : ""));

    auto stem = [](const std::string& name) { return name.substr(0, name.size() - 4); };
    struct Case {
        std::string what;
        std::string command;
        bool runs;
    };
    const Case cases[] = {
        {"the current directory, .exe appended", stem(inCurrent) + " x", true},
        {"a relative folder", "sub\\" + inSub, true},
        {"a folder on PATH", inPath, false},
        {"a folder on PATH, .exe appended", stem(inPath), false},
        // The tests' own folder holds the stand-in itself.
        {"the program's own folder", "standin", false},
        {"the program's own folder, with its extension",
         fs::path(standinPath()).filename().string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t before = messages().size();
        EXPECT_EQ(c.runs, ExecutionTools::executeApplication(c.command.c_str(), 0));
        std::vector<std::string> own = messages();
        ASSERT_FALSE(own.empty());
        EXPECT_EQ(c.runs ? "ETCheck 2, fsuccess=1 " : "CreateProcess failed (2).", own.back());
        // The command line is logged as it was given.
        ASSERT_GT(own.size(), before);
        EXPECT_EQ("Execute application: " + c.command, own[before]);
    }
    std::vector<std::string> expected = {inCurrent + " x", inSub};
    EXPECT_EQ(recorded(), expected);
    EXPECT_FALSE(testsupport::exists(installation.root() / "standin.log"));
}

// startApplication and executeApplicationNoBlock: the same start without waiting, apart from
// their log lines.
struct StartCase {
    const char* what;
    bool (*start)(char* commandLine);
    std::string startMessage;
    std::string failureMessage;
};

const StartCase START_CASES[] = {
    {"startApplication", [](char* c) { return ExecutionTools::startApplication(c, 0); },
     "Start application: ", "CreateProcess failed (2)."},
    {"startApplication hidden", [](char* c) { return ExecutionTools::startApplication(c, 1); },
     "Start application: ", "CreateProcess failed (2)."},
    {"executeApplicationNoBlock", ExecutionTools::executeApplicationNoBlock,
     "executeApplicationNoBlock sciezka: ", "blad przy uruchamianiu programu: (2)."},
};

TEST_F(ExecutionToolsTest, StartingWithoutWaitingReturnsWhileTheProgramRuns) {
    std::vector<std::string> expectedLog;
    std::size_t runs = 0;
    for (const StartCase& c : START_CASES) {
        SCOPED_TRACE(c.what);
        std::string name;
        std::string command = quoted(install("Start", "sleep=30000\n", name)) + " arg";
        Clock::time_point start = Clock::now();
        EXPECT_TRUE(c.start(&command[0]));
        // Well before the program ends, with room for a slow start on a loaded machine.
        EXPECT_LT(secondsSince(start), 15.0);
        EXPECT_TRUE(recordedWithin(++runs, milliseconds(10000)));
        EXPECT_EQ(recorded().back(), name + " arg");
        expectedLog.push_back(c.startMessage + command);
    }
    EXPECT_EQ(messages(), expectedLog);
}

TEST_F(ExecutionToolsTest, StartingWithoutWaitingReportsAProgramThatCannotStart) {
    std::vector<std::string> expectedLog;
    for (const StartCase& c : START_CASES) {
        SCOPED_TRACE(c.what);
        std::string command = quoted(installation.root() / (uniqueName("Missing") + ".exe"));
        EXPECT_FALSE(c.start(&command[0]));
        expectedLog.push_back(c.startMessage + command);
        expectedLog.push_back(c.failureMessage);
    }
    EXPECT_EQ(messages(), expectedLog);
}

// closeAllApplications with its real passes, each of which waits up to a second for the
// processes that the pass before it saw.
TEST_F(ExecutionToolsTest, CloseAllApplicationsWithoutAMatchMakesOnePassAtOnce) {
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(ExecutionTools::closeAllApplications(uniqueName("NotRunning").c_str(), 10));
    // The first pass looks at once, and nothing makes it wait.
    EXPECT_LT(secondsSince(start), 1.0);
    std::vector<std::string> expected = {"closeAllApplications -> start()", "Czekam 10",
                                         "closeAllApplications -> end()"};
    EXPECT_EQ(messages(), expected);
}

TEST_F(ExecutionToolsTest, CloseAllApplicationsWaitsForAProgramThatEndsByItself) {
    std::string name;
    // It ignores the request to close: it ends by itself.
    std::string command = quoted(install("TavloChecker", "sleep=2500\nignoreclose=1\n", name));
    ASSERT_TRUE(ExecutionTools::startApplication(command.c_str(), 0));
    ASSERT_TRUE(recordedWithin(1, milliseconds(10000)));
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(ExecutionTools::closeAllApplications(name.c_str(), 10));
    // Ended within the waiting passes, so nothing was terminated.
    EXPECT_LT(secondsSince(start), 9.0);
    std::vector<std::string> log = closeMessages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "closeAllApplications -> end()");
    EXPECT_NE(std::find(log.begin(), log.end(), "Znaleziono proces " + name), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Czekam na zamkniecie procesu"), log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "Zabito proces Tavlo Manager"), log.end());
    // The last pass found nothing.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 2].compare(0, 7, "Czekam "), 0) << log[log.size() - 2];
}

// What closeAllApplications does with a companion, by the way it answers the request to close,
// and how long it takes. A Windows program without a window cannot be asked; a Linux one that
// does not handle SIGTERM is ended by it. The times are bounds that hold on a slow machine too: a
// companion that ends at once is gone before the second pass, which begins as soon as it has
// ended, so the call takes less than the second that the pass would otherwise give it; one that
// does not end is given every waiting pass, a second each, before it is terminated.
// What closeAllApplications did with the companion, and the bounds of its time.
struct Closing {
    bool asked;
    bool terminated;
    double atLeastSeconds;
    double lessThanSeconds;
};

struct RequestCase {
    const char* what;
    std::string settings;  // the stand-in's, besides its sleep and record
    bool closesWhenAsked;  // writes a marker, then ends within a few milliseconds
    PerSystem<Closing> closing;
};

// With the count 2: the first pass looks at once, the second and third wait a second each.
const int REQUEST_COUNT = 2;
const Closing ENDED_WHEN_ASKED = {true, false, 0.0, 1.0};
const Closing TERMINATED = {false, true, 2.0, 60.0};
const RequestCase REQUEST_CASES[] = {
    {"closes when asked", "", true, {ENDED_WHEN_ASKED}},
    {"ignores the request", "ignoreclose=1\n", false, {{true, true, 2.0, 60.0}}},
    {"has no window, or keeps SIGTERM's default",
     "",
     false,
     {TERMINATED,
      {},
      {"a program that keeps SIGTERM's default ends when asked", ENDED_WHEN_ASKED}}},
};

TEST_F(ExecutionToolsTest, CloseAllApplicationsAsksOnceThenTerminatesOnceTheCountIsUsedUp) {
    for (const RequestCase& c : REQUEST_CASES) {
        SCOPED_TRACE(c.what);
        const auto closing = expectedHere(c.closing);
        const Closing& expectedClosing = closing.value;
        fs::path marker = installation.root() / uniqueName("closed");
        std::string settings = c.settings;
        if (c.closesWhenAsked) settings += "closed=" + marker.string() + "\n";
        std::string name;
        std::string command = quoted(install("TavloManager", "sleep=60000\n" + settings, name));
        std::size_t before = recorded().size();
        ASSERT_TRUE(ExecutionTools::startApplication(command.c_str(), 0));
        ASSERT_TRUE(recordedWithin(before + 1, milliseconds(10000)));
        std::size_t logged = messages().size();
        Clock::time_point start = Clock::now();
        EXPECT_TRUE(ExecutionTools::closeAllApplications(name.c_str(), REQUEST_COUNT));
        double seconds = secondsSince(start);
        std::vector<std::string> lines = messages();
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(logged));

        const std::string found = "Znaleziono proces " + name;
        const std::string asking = "Prosze o zamkniecie procesu " + name;
        std::vector<std::string> expected = {"closeAllApplications -> start()", "Czekam 2", found};
        if (expectedClosing.asked) expected.push_back(asking);
        expected.push_back("Czekam na zamkniecie procesu");
        if (expectedClosing.terminated) {
            // Asked once only, then waited for and terminated as without the request.
            expected.insert(expected.end(), {"Czekam 1", found, "Czekam na zamkniecie procesu",
                                             "Czekam 0", found, "Zabito proces Tavlo Manager",
                                             "Czekam -1", "closeAllApplications -> end()"});
        } else {
            // Ended within the waits, and gone before the second pass.
            expected.insert(expected.end(), {"Czekam 1", "closeAllApplications -> end()"});
        }
        EXPECT_EQ(lines, expected);
        EXPECT_GE(seconds, expectedClosing.atLeastSeconds);
        EXPECT_LT(seconds, expectedClosing.lessThanSeconds);
        EXPECT_TRUE(processIds(name).empty());
        // It could finish its own work: the marker is there, whole.
        if (c.closesWhenAsked) {
            EXPECT_TRUE(readFile(marker) == standinMarker(name));
        }
    }
}

// Two companions of the same name: each pass waits until both have ended, so the call ends with
// the later one, and the one that ends at once does not show after the first pass.
TEST_F(ExecutionToolsTest, CloseAllApplicationsWaitsForTheLaterOfTwoCompanionsOfOneName) {
    std::string name = uniqueName("TavloChecker") + ".exe";
    started.push_back(name);
    fs::path marker = installation.root() / uniqueName("closed");
    // The first closes when asked. The later one, the same program with other settings,
    // ignores the request and ends by itself 2.5 s after its start.
    installStandin(installation.root(), name,
                   "sleep=60000\nclosed=" + marker.string() + "\nrecord=" + record.string() + "\n");
    ASSERT_TRUE(ExecutionTools::startApplication(quoted(installation.root() / name).c_str(), 0));
    ASSERT_TRUE(recordedWithin(1, milliseconds(10000)));
    writeFile(installation.root() / (name + ".cfg"),
              "sleep=2500\nignoreclose=1\nrecord=" + record.string() + "\n");
    ASSERT_TRUE(ExecutionTools::startApplication(quoted(installation.root() / name).c_str(), 0));
    ASSERT_TRUE(recordedWithin(2, milliseconds(10000)));
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(ExecutionTools::closeAllApplications(name.c_str(), 10));
    double seconds = secondsSince(start);

    std::vector<std::string> lines = closeMessages();
    const std::string found = "Znaleziono proces " + name;
    // Both in the first pass, and only the later one after it, until it has ended.
    const std::string asking = "Prosze o zamkniecie procesu " + name;
    std::vector<std::string> firstPass = {
        "closeAllApplications -> start()", "Czekam 10", found,  asking,
        "Czekam na zamkniecie procesu",    found,       asking, "Czekam na zamkniecie procesu"};
    ASSERT_GE(lines.size(), firstPass.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8), firstPass);
    long passes = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Czekam ", 0) == 0 && line != "Czekam na zamkniecie procesu";
    });
    EXPECT_EQ(std::count(lines.begin(), lines.end(), found), 2 + (passes - 2));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Zabito proces Tavlo Manager"), 0);
    EXPECT_EQ(lines.back(), "closeAllApplications -> end()");
    EXPECT_TRUE(readFile(marker) == standinMarker(name));
    EXPECT_TRUE(processIds(name).empty());
    // The later one ended less than 2.5 s after the call began; the passes of a second each
    // would have taken three seconds to see it gone.
    EXPECT_LT(seconds, 3.0);
}

// A companion that is back in every pass (someone starts it again as often as it ends, as a
// manager may start its checker again) holds the call for closingPassesAtMost(count) passes, and
// no longer. Here each pass finds the program that the one before it started, between the check
// of that process and the action on it, and ends it; count 0 makes every pass a terminating one.
struct Respawner {
    std::string command;
    fs::path record;
    int starts = 0;
    int mostStarts = 0;  // a closing that never ends is stopped here, and fails the count
};
Respawner* respawner = nullptr;

void startAnother(unsigned long) {
    if (++respawner->starts > respawner->mostStarts) return;
    const std::size_t before = readLines(respawner->record).size();
    if (!ExecutionTools::startApplication(respawner->command.c_str(), 0)) return;
    // Started means in the next pass's list of processes, under its program's name.
    waitUntil([&] { return readLines(respawner->record).size() > before; }, milliseconds(10000));
}

TEST_F(ExecutionToolsTest, CloseAllApplicationsEndsAfterItsPassesWhenTheProgramIsBackInEveryPass) {
    const int COUNT = 0;
    const int PASSES = ExecutionTools::closingPassesAtMost(COUNT);
    std::string name;
    Respawner again;
    again.command = quoted(install("TavloChecker", "sleep=60000\n", name));
    again.record = record;
    again.mostStarts = 3 * PASSES;
    ASSERT_TRUE(ExecutionTools::startApplication(again.command.c_str(), 0));
    ASSERT_TRUE(recordedWithin(1, milliseconds(10000)));
    respawner = &again;
    ExecutionTools::betweenCheckAndAction = startAnother;
    EXPECT_TRUE(ExecutionTools::closeAllApplications(name.c_str(), COUNT));
    ExecutionTools::betweenCheckAndAction = nullptr;
    respawner = nullptr;

    const std::vector<std::string> lines = closeMessages();
    const long passes = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("Czekam ", 0) == 0 && line != "Czekam na zamkniecie procesu";
    });
    EXPECT_EQ(PASSES, passes);
    // Each pass found the one program and ended it.
    EXPECT_EQ(PASSES, again.starts);
    EXPECT_EQ(PASSES, std::count(lines.begin(), lines.end(), "Zabito proces Tavlo Manager"));
    EXPECT_EQ(lines.back(), "closeAllApplications -> end()");
    // The one that the last pass started runs on, once the one it ended has gone.
    EXPECT_TRUE(waitUntil([&] { return processIds(name).size() == 1; }, milliseconds(10000)));
}

// Only the programs in the installation folder itself are the installation's own. The folder is
// told by its identity, so that another spelling of it counts, and a folder below it or beside it
// with a longer name does not.
TEST_F(ExecutionToolsTest, CloseAllApplicationsEndsOnlyProgramsInTheInstallationFolder) {
    const fs::path root = installation.root();
    TempDir other("other");
    fs::create_directory(root / "sub");
    const fs::path beside = root.string() + "-beside";
    fs::create_directory(beside);
    // Another spelling of the installation folder.
    enum class Spelling { CAPITALS, LINK };
    const PerSystem<Spelling> spellings = {
        Spelling::CAPITALS,
        {},
        {"names that differ in case are different folders", Spelling::LINK}};
    const auto spelling = expectedHere(spellings);
    fs::path alias = other.path() / "alias";
    if (spelling.value == Spelling::CAPITALS) {
        std::string upper = root.string();
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        alias = upper;
    } else {
        fs::create_directory_symlink(root, alias);
    }
    const std::string stem = uniqueName("TavloChecker");
    struct Case {
        const char* what;
        fs::path folder;   // where the program is copied
        fs::path started;  // the folder it is started from
        bool own;
    };
    const Case cases[] = {
        {"the installation folder", root, root, true},
        {"the installation folder, spelled otherwise", root, alias, true},
        {"a folder below it", root / "sub", root / "sub", false},
        {"a folder beside it whose name begins with its name", beside, beside, false},
        {"another folder", other.path(), other.path(), false},
    };
    std::vector<std::string> names;
    for (const Case& c : cases) {
        std::string name = stem + "_" + std::to_string(names.size()) + ".exe";
        names.push_back(name);
        started.push_back(name);
        installStandin(c.folder, name,
                       "sleep=60000\nignoreclose=1\nrecord=" + record.string() + "\n");
        ASSERT_TRUE(ExecutionTools::startApplication(quoted(c.started / name).c_str(), 0));
    }
    ASSERT_TRUE(recordedWithin(names.size(), milliseconds(10000)));
    // The count 0 terminates in the first pass.
    EXPECT_TRUE(ExecutionTools::closeAllApplications(stem.c_str(), 0));
    std::vector<std::string> lines = closeMessages();
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        bool seen =
            std::find(lines.begin(), lines.end(), "Znaleziono proces " + names[i]) != lines.end();
        EXPECT_EQ(seen, cases[i].own);
        EXPECT_EQ(processIds(names[i]).size(), cases[i].own ? 0u : 1u);
    }
    // Nothing waited for those left alone: the pass after the terminations saw nothing.
    EXPECT_LE(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("Czekam ", 0) == 0; }),
              3);
    for (const std::string& name : names) terminateAll(name);
    std::error_code error;
    fs::remove_all(beside, error);
}

// The process whose program was checked ends, and another process takes its id, between the
// check and the request to close or the termination: the other process receives nothing.
struct ReuseCase {
    const char* what;
    int count;  // 10 asks in the first pass, 0 terminates there
};
const ReuseCase REUSE_CASES[] = {{"asked to close", 10}, {"terminated", 0}};

#ifndef _WIN32
// What the hook needs, in the namespace's first process: the program that takes the id over
// (one of the same name in another folder, which writes its marker when asked to close), and
// what became of it.
struct IdTaker {
    fs::path program;
    fs::path record;
    pid_t id = 0;
    bool tookTheId = false;
};
IdTaker* idTaker = nullptr;

// Ends the checked process (a child of the caller), then starts the other program under its id.
void handTheIdOver(unsigned long id) {
    ExecutionTools::betweenCheckAndAction = nullptr;
    ::kill(static_cast<pid_t>(id), SIGKILL);
    ::waitpid(static_cast<pid_t>(id), nullptr, 0);
    if (!steerNextId(static_cast<pid_t>(id))) return;
    idTaker->id = ::fork();
    if (idTaker->id == 0) {
        ::execl(idTaker->program.c_str(), idTaker->program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    idTaker->tookTheId = idTaker->id == static_cast<pid_t>(id);
    // Started means ready for a request to close.
    waitUntil([] { return !readLines(idTaker->record).empty(); }, milliseconds(10000));
}
#endif

TEST_F(ExecutionToolsTest, CloseAllApplicationsActsOnlyOnTheProcessWhoseProgramItChecked) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows gives no process the id of another while a handle to that one is "
                    "open, and no program chooses the id of a process it starts";
#else
    TempDir elsewhere("elsewhere");
    for (const ReuseCase& c : REUSE_CASES) {
        SCOPED_TRACE(c.what);
        std::string name;
        std::string command = quoted(install("TavloChecker", "sleep=60000\nignoreclose=1\n", name));
        fs::path marker = elsewhere.path() / (name + ".closed");
        IdTaker taker;
        taker.record = elsewhere.path() / (name + ".log");
        taker.program = installStandin(
            elsewhere.path(), name,
            "sleep=60000\nclosed=" + marker.string() + "\nrecord=" + taker.record.string() + "\n");
        // 0: the other process received nothing; 1: it did; 2: the id could not be handed over.
        std::string why;
        int result = inOwnPidNamespace(
            [&] {
                std::size_t before = recorded().size();
                if (!ExecutionTools::startApplication(command.c_str(), 0) ||
                    !recordedWithin(before + 1, milliseconds(10000))) {
                    return 2;
                }
                idTaker = &taker;
                ExecutionTools::betweenCheckAndAction = handTheIdOver;
                ExecutionTools::closeAllApplications(name.c_str(), c.count);
                if (!taker.tookTheId) return 2;
                bool running = ::waitpid(taker.id, nullptr, WNOHANG) == 0;
                ::kill(taker.id, SIGKILL);
                return running && !testsupport::exists(marker) ? 0 : 1;
            },
            why);
        if (result < 0) GTEST_SKIP() << why;
        EXPECT_NE(result, 2) << "the id was not handed over";
        EXPECT_EQ(result, 0) << "the process that took the id over was signalled";
    }
#endif
}

TEST_F(ExecutionToolsTest, CloseAllApplicationsMatchesACaseSensitiveSubstringAtCountZero) {
    std::string suffix = uniqueName("");
    // Both in the installation folder, under names that stay two files where file names ignore
    // case.
    std::string matching = "TavloChecker" + suffix + "_a.exe";
    std::string otherCase = "tavlochecker" + suffix + ".exe";
    started = {matching, otherCase};
    for (const std::string& name : started) {
        installStandin(installation.root(), name, "sleep=60000\nrecord=" + record.string() + "\n");
        ASSERT_TRUE(
            ExecutionTools::startApplication(quoted(installation.root() / name).c_str(), 1));
    }
    ASSERT_TRUE(recordedWithin(2, milliseconds(10000)));
    // The name without its extension: a part of the image name.
    EXPECT_TRUE(ExecutionTools::closeAllApplications(("TavloChecker" + suffix).c_str(), 0));
    // Termination is asynchronous on Windows: the ended process may still show in the next
    // pass, which then terminates it again. The first pass and the end are fixed.
    std::vector<std::string> expected = {"closeAllApplications -> start()", "Czekam 0",
                                         "Znaleziono proces " + matching,
                                         "Zabito proces Tavlo Manager"};
    std::vector<std::string> lines = closeMessages();
    ASSERT_GE(lines.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), expected);
    EXPECT_EQ(lines.back(), "closeAllApplications -> end()");
    EXPECT_EQ(lines[lines.size() - 2].rfind("Czekam ", 0), 0u);  // the last pass found none
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(otherCase), std::string::npos);
    }
    EXPECT_TRUE(processIds(matching).empty());
    EXPECT_EQ(processIds(otherCase).size(), 1u);
}

TEST(ExecutionToolsEndTest, EndApplicationEndsTheProcessWithCodeZero) {
    EXPECT_EXIT(ExecutionTools::endApplication(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
