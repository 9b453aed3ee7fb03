// The real program, on both systems, when the application's files cannot all go in: the run
// records the new application version only with every file that update holds in place, keeps
// the delivery in update for the next run otherwise, and drops it after the third failed step for
// one offered version. Each case then has one more run after its cause is gone.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/Installed.h"
#include "e2e/Outcome.h"
#include "helpers/PerSystem.h"

#ifdef _WIN32
#include "helpers/WindowsChild.h"
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

using namespace e2e;

const std::string STEP = "Proces update: podmienia aplikacje";
const std::string KEPT =
    "Proces update: nie udalo sie podmienic aplikacji, update zostaje na "
    "nastepny raz";
const std::string DROPPED =
    "Proces update: trzecia nieudana proba podmiany aplikacji, update zostaje usuniety";
const std::string STARTED = "Udalo sie uruchomic aplikacje";
const std::string NOT_STARTED = "Blad w trakcie uruchamiania aplikacji";
const std::string END = "Proces update: konczy prace";
const std::string MIXED =
    "Proces update: programy sa niekompletne, proba nie jest liczona, update zostaje na nastepny "
    "raz";

const std::string MANAGER = "TavloManager.exe";
const std::string CHECKER = "TavloChecker.exe";
const std::string HELP_MANUAL = "help/" + MANUAL;

// The installation of a case and what a cause holds while it lasts.
struct Stage {
    Installed installed{versions(OLD_VERSION, OLD_VERSION, OLD_VERSION)};
#ifdef _WIN32
    testsupport::ChildProcess holder;
    testsupport::NamedEvent release;
#endif
};

// An installed file that the run cannot replace while the cause lasts: on Windows another process
// reads it and shares it for reading only, as a document viewer does (no delete sharing, so no
// rename over it); on Linux it is immutable (chattr +i), which needs root and a file system that
// keeps the flag. An empty reason when it was made, else why not.
std::string makeUnreplaceable(Stage& s, const std::string& name) {
    const std::string path = (s.installed.root() / name).string();
#ifdef _WIN32
    return testsupport::holdFile(s.holder, path, s.release, 600000, FILE_SHARE_READ)
               ? std::string()
               : "the reader could not open " + name;
#else
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool made = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) close(fd);
    return made ? std::string() : "an immutable file cannot be made here (root and chattr +i)";
#endif
}

// Another process holds the installed file name open with no sharing until letGoOf.
void holdWithoutSharing(Stage& s, const std::string& name) {
#ifdef _WIN32
    ASSERT_TRUE(
        testsupport::holdFile(s.holder, (s.installed.root() / name).string(), s.release, 600000));
#else
    (void)s;
    FAIL() << "no process holds " << name << " without sharing on Linux";
#endif
}

void letGoOf(Stage& s) {
#ifdef _WIN32
    s.release.set();
    ASSERT_EQ(0, s.holder.waitForEnd(10000));
#else
    (void)s;
#endif
}

void endUnreplaceable(Stage& s, const std::string& name) {
#ifdef _WIN32
    (void)name;
    s.release.set();
    ASSERT_EQ(0, s.holder.waitForEnd(10000));
#else
    const std::string path = (s.installed.root() / name).string();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) close(fd);
#endif
}

// A delivered file that the run cannot copy: a folder under its name, with a file in it.
void deliverAsAFolder(Installed& installed, const std::string& name) {
    fs::remove_all(installed.root() / "update" / name);
    fs::create_directories(installed.root() / "update" / name);
    writeFile(installed.root() / "update" / name / "inside.txt", "not a program");
}

void deliverAgain(Installed& installed, const std::string& name) {
    fs::remove_all(installed.root() / "update" / name);
    installed.putNew(name);
}

// What a run leaves.
struct Left {
    std::map<std::string, bool> isNew;  // installed file -> the new one (else the old one)
    std::string version;                // recorded application version
    bool deliveryKept;                  // update holds what it held before the run, else empty
    std::optional<std::string> attempts;
    std::vector<std::string> runLines;
    std::string alsoLogged;  // a line of another module that the run logs, when not empty
};

Left allOld(std::vector<std::string> lines) {
    return {{{MANAGER, false}, {CHECKER, false}, {HELP_MANUAL, false}},
            OLD_VERSION,
            true,
            NEW_VERSION + " 1",
            std::move(lines),
            ""};
}

Left allNew() {
    return {{{MANAGER, true}, {CHECKER, true}, {HELP_MANUAL, true}},
            NEW_VERSION,
            false,
            std::nullopt,
            {STEP, STARTED, END},
            ""};
}

struct Case {
    const char* name;
    std::function<void(Stage&)> cause;    // made after the delivery
    PerSystem<Left> first;                // what the run leaves
    std::function<void(Stage&)> removal;  // before one more run
    Left after;                           // what that run leaves
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Left WITHOUT_NEW_MANAGER = {{{MANAGER, false}, {CHECKER, true}, {HELP_MANUAL, true}},
                                  NEW_VERSION,
                                  false,
                                  std::nullopt,
                                  {STEP, STARTED, END},
                                  ""};

// The programs new and recorded; the manual, which could not go in, old.
Left programsNewManualOld(std::vector<std::string> lines, std::string alsoLogged) {
    return {{{MANAGER, true}, {CHECKER, true}, {HELP_MANUAL, false}},
            NEW_VERSION,
            false,
            std::nullopt,
            std::move(lines),
            std::move(alsoLogged)};
}

const Case CASES[] = {
    // A reader of a program (or, on Linux, an immutable program) stops the set before anything
    // changes: never a new manager beside an old checker.
    {"ManagerCannotBeReplaced",
     [](Stage& s) {
         if (std::string why = makeUnreplaceable(s, MANAGER); !why.empty()) GTEST_SKIP() << why;
     },
     allOld({STEP, KEPT, STARTED, END}), [](Stage& s) { endUnreplaceable(s, MANAGER); }, allNew()},
    {"CheckerCannotBeReplaced",
     [](Stage& s) {
         if (std::string why = makeUnreplaceable(s, CHECKER); !why.empty()) GTEST_SKIP() << why;
     },
     allOld({STEP, KEPT, STARTED, END}), [](Stage& s) { endUnreplaceable(s, CHECKER); }, allNew()},
    // A reader of the manual costs only the manual, logged as a failed copy; the version is
    // recorded after it. The next run has nothing left to do.
    {"ManualCannotBeReplaced",
     [](Stage& s) {
         if (std::string why = makeUnreplaceable(s, HELP_MANUAL); !why.empty()) {
             GTEST_SKIP() << why;
         }
     },
     programsNewManualOld({STEP, STARTED, END}, "FileTools: Error while copying update/" + MANUAL +
                                                    " => help/" + MANUAL + ": "),
     [](Stage& s) { endUnreplaceable(s, HELP_MANUAL); }, programsNewManualOld({STARTED, END}, "")},
    // The manager's copy would go in, the checker's cannot: neither may.
    {"CheckerDeliveredAsAFolder", [](Stage& s) { deliverAsAFolder(s.installed, CHECKER); },
     allOld({STEP, KEPT, STARTED, END}), [](Stage& s) { deliverAgain(s.installed, CHECKER); },
     allNew()},
    // A delivery may carry only some of the files: the version is recorded. The next run has no
    // manifest and changes nothing.
    {"ManagerNotDelivered", [](Stage& s) { s.installed.remove(fs::path("update") / MANAGER); },
     WITHOUT_NEW_MANAGER, [](Stage&) {},
     [] {
         Left left = WITHOUT_NEW_MANAGER;
         left.runLines = {STARTED, END};
         return left;
     }()},
    // Another process holds the installed manager open with no sharing for good (a scanner that
    // does not let go, another user's manager): it can neither be replaced nor started.
    {"ManagerHeldOpenForGood",
     [](Stage& s) { holdWithoutSharing(s, MANAGER); },
     {allOld({STEP, KEPT, NOT_STARTED, END}),
      {},
      notMade("no process can hold a file without sharing on Linux")},
     letGoOf,
     allNew()},
};

class ApplicationStepRunTest : public ::testing::TestWithParam<Case> {};

// The bytes of the installed files that a run may replace, by their names.
std::map<std::string, std::string> installedBytes(const Installed& installed) {
    std::map<std::string, std::string> bytes;
    for (const std::string& name : {MANAGER, CHECKER, HELP_MANUAL}) {
        bytes[name] = readFile(installed.root() / name);
    }
    return bytes;
}

// Runs the program once and checks what it leaves against left; oldBytes are the installed
// files before any run. afterTheRun is called before the installed files are read: a file that
// another process holds with no sharing cannot be read by this one either, so a cause that holds
// one is removed there (a removal touches no installed file).
void runAndCheck(Stage& stage, const Left& left, const std::map<std::string, std::string>& oldBytes,
                 const std::function<void(Stage&)>& afterTheRun) {
    Installed& installed = stage.installed;
    const auto deliveryBefore = filesBelow(installed.root() / "update", {});
    const std::size_t linesBefore = installed.runLines().size();

    EXPECT_EQ(0, installed.run());

    EXPECT_EQ(left.version, installed.setting("applicationVersion"));
    EXPECT_EQ(left.attempts, installed.setting("applicationAttempts"));
    if (left.deliveryKept) {
        EXPECT_EQ("", filesDifference(filesBelow(installed.root() / "update", {}), deliveryBefore));
    } else {
        EXPECT_TRUE(installed.updateEmptied());
    }
    std::vector<std::string> lines = installed.runLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(linesBefore));
    EXPECT_EQ(left.runLines, lines);
    if (!left.alsoLogged.empty()) {
        bool found = false;
        for (const std::string& line : installed.log()) {
            found = found || line.rfind(left.alsoLogged, 0) == 0;
        }
        EXPECT_TRUE(found) << left.alsoLogged;
    }

    if (afterTheRun) afterTheRun(stage);
    for (const auto& [name, isNew] : left.isNew) {
        const std::string bytes = readFile(installed.root() / name);
        const std::string delivered = fs::path(name).filename().string();
        const std::string newer =
            name == HELP_MANUAL ? std::string("new manual") : installed.newBytes.at(delivered);
        EXPECT_TRUE(bytes == (isNew ? newer : oldBytes.at(name)))
            << name << " is not the " << (isNew ? "new" : "old") << " file";
    }
}

TEST_P(ApplicationStepRunTest, VersionRecordedOnlyWithTheDeliveredFilesInPlace) {
    const Case& c = GetParam();
    const auto first = expectedHere(c.first);
    if (first.notMade) GTEST_SKIP() << first.notMade;
    Stage stage;
    stage.installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    const auto oldBytes = installedBytes(stage.installed);
    c.cause(stage);
    if (HasFatalFailure() || IsSkipped()) return;
    {
        SCOPED_TRACE("the run with the cause");
        runAndCheck(stage, first.value, oldBytes, c.removal);
    }
    if (HasFatalFailure()) return;
    {
        SCOPED_TRACE("one more run, the cause gone");
        runAndCheck(stage, c.after, oldBytes, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ApplicationStepRunTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Runs in a row over one installation: the count of failed steps and when the delivery goes.

// One run: the version that update offers, whether its manager cannot be copied (it is
// delivered as a folder), and what the run leaves.
struct Attempt {
    std::string offered;
    bool blocked;
    std::optional<std::string> attempts;
    bool kept;
    std::string version;
};

struct Sequence {
    const char* name;
    std::vector<Attempt> runs;
};

void PrintTo(const Sequence& s, std::ostream* out) {
    *out << s.name;
}

const std::string NEWER = "2006/02/01/0001";

const Sequence SEQUENCES[] = {
    {"ThirdFailureDropsTheDeliveryAndTheNextOneCountsAfresh",
     {{NEW_VERSION, true, NEW_VERSION + " 1", true, OLD_VERSION},
      {NEW_VERSION, true, NEW_VERSION + " 2", true, OLD_VERSION},
      {NEW_VERSION, true, std::nullopt, false, OLD_VERSION},
      {NEW_VERSION, true, NEW_VERSION + " 1", true, OLD_VERSION}}},
    {"SuccessBeforeTheThirdRemovesTheCount",
     {{NEW_VERSION, true, NEW_VERSION + " 1", true, OLD_VERSION},
      {NEW_VERSION, true, NEW_VERSION + " 2", true, OLD_VERSION},
      {NEW_VERSION, false, std::nullopt, false, NEW_VERSION}}},
    {"AnotherOfferedVersionStartsTheCountOver",
     {{NEW_VERSION, true, NEW_VERSION + " 1", true, OLD_VERSION},
      {NEW_VERSION, true, NEW_VERSION + " 2", true, OLD_VERSION},
      {NEWER, true, NEWER + " 1", true, OLD_VERSION},
      {NEWER, true, NEWER + " 2", true, OLD_VERSION}}},
};

class ApplicationAttemptsRunTest : public ::testing::TestWithParam<Sequence> {};

TEST_P(ApplicationAttemptsRunTest, CountedPerOfferedVersionAndDroppedAtTheThird) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    const std::string oldManager = readFile(installed.root() / MANAGER);
    int number = 0;
    for (const Attempt& run : GetParam().runs) {
        SCOPED_TRACE("run " + std::to_string(++number) + " offering " + run.offered);
        // What a kept delivery still holds; a dropped one is delivered again.
        installed.offer(manifestOffering(run.offered, OLD_VERSION, OLD_VERSION));
        if (run.blocked) {
            deliverAsAFolder(installed, MANAGER);
        } else {
            deliverAgain(installed, MANAGER);
        }
        if (!fs::exists(installed.root() / "update" / CHECKER)) installed.putNew(CHECKER);
        const std::size_t linesBefore = installed.runLines().size();

        EXPECT_EQ(0, installed.run());

        EXPECT_EQ(run.version, installed.setting("applicationVersion"));
        EXPECT_EQ(run.attempts, installed.setting("applicationAttempts"));
        EXPECT_EQ(run.kept, fs::exists(installed.root() / "update" / "update.ini"));
        EXPECT_EQ(!run.kept, installed.updateEmptied());
        EXPECT_TRUE(readFile(installed.root() / MANAGER) ==
                    (run.blocked ? oldManager : installed.newBytes.at(MANAGER)))
            << "the manager is not the " << (run.blocked ? "old" : "new") << " one";
        std::vector<std::string> lines = installed.runLines();
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(linesBefore));
        std::vector<std::string> wanted = {STEP, STARTED, END};
        if (run.blocked) wanted.insert(wanted.begin() + 1, run.kept ? KEPT : DROPPED);
        EXPECT_EQ(wanted, lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ApplicationAttemptsRunTest, ::testing::ValuesIn(SEQUENCES),
                         [](const ::testing::TestParamInfo<Sequence>& info) {
                             return std::string(info.param.name);
                         });

// A program that stays unreplaceable for three runs: the third gives the delivery up, and the
// installation has really kept its old programs, which agree with the old version. One more run
// after the cause is gone has nothing to do.
TEST(ApplicationAttemptsRunTest, ThreeRunsWithTheCheckerUnreplaceableKeepTheOldSetAndVersion) {
    Stage stage;
    Installed& installed = stage.installed;
    installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    const auto oldBytes = installedBytes(installed);
    if (std::string why = makeUnreplaceable(stage, CHECKER); !why.empty()) GTEST_SKIP() << why;
    const Attempt runs[] = {
        {NEW_VERSION, true, NEW_VERSION + " 1", true, OLD_VERSION},
        {NEW_VERSION, true, NEW_VERSION + " 2", true, OLD_VERSION},
        {NEW_VERSION, true, std::nullopt, false, OLD_VERSION},
        {NEW_VERSION, false, std::nullopt, false, OLD_VERSION},
    };
    int number = 0;
    for (const Attempt& run : runs) {
        SCOPED_TRACE("run " + std::to_string(++number));
        if (!run.blocked) endUnreplaceable(stage, CHECKER);
        EXPECT_EQ(0, installed.run());
        EXPECT_EQ(run.version, installed.setting("applicationVersion"));
        EXPECT_EQ(run.attempts, installed.setting("applicationAttempts"));
        EXPECT_EQ(run.kept, fs::exists(installed.root() / "update" / "update.ini"));
        for (const std::string& name : {MANAGER, CHECKER, HELP_MANUAL}) {
            EXPECT_TRUE(readFile(installed.root() / name) == oldBytes.at(name))
                << name << " is not the old file";
        }
    }
}

// A set that cannot put back what it renamed: the run is paused in its set with the new manager
// in place (platform/FileReplacement.h), and the checker and the new manager are taken, so that
// the checker's rename fails and so does the manager's put-back. The run logs the manager that it
// could not put back, does not count the attempt and keeps the delivery. The next run puts the old
// manager back before its own set: with the checker delivered as a folder that set fails, and the
// old set is whole again, the attempt counted; the run after it puts the whole new set in.
TEST(ApplicationStepMixedRunTest, LoggedNotCountedAndFinishedByTheNextRuns) {
    Stage stage;
    Installed& installed = stage.installed;
    installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    const auto oldBytes = installedBytes(installed);
    TempDir gate("gate");
    const fs::path marker = gate.path() / "paused";
#ifdef _WIN32
    testsupport::ChildProcess managerHolder;
#endif
    std::string whyNot;
    std::optional<int> code;
    {
        EnvironmentVariable pause("UPDATER_TEST_SET_PAUSE", marker.string());
        StartedProgram run(updatePath(), installed.root());
        ASSERT_TRUE(run.started());
        const bool paused =
            waitUntil([&] { return fs::exists(marker); }, std::chrono::milliseconds(60000));
        if (paused) {
            EXPECT_TRUE(installed.replaced(MANAGER)) << "paused before the manager's rename";
            whyNot = makeUnreplaceable(stage, CHECKER);
#ifdef _WIN32
            if (whyNot.empty() &&
                !testsupport::holdFile(managerHolder, (installed.root() / MANAGER).string(),
                                       stage.release, 600000, FILE_SHARE_READ)) {
                whyNot = "the reader could not open " + MANAGER;
            }
#else
            if (whyNot.empty()) whyNot = makeUnreplaceable(stage, MANAGER);
#endif
        }
        fs::remove(marker);
        code = run.wait();
        if (!whyNot.empty()) {
            endUnreplaceable(stage, CHECKER);
#ifndef _WIN32
            endUnreplaceable(stage, MANAGER);
#endif
            GTEST_SKIP() << whyNot;
        }
        ASSERT_TRUE(paused) << "the run did not pause in its set";
    }
    EXPECT_EQ(0, code);
    EXPECT_TRUE(installed.logged("FileTools: Nie udalo sie przywrocic " + MANAGER +
                                 ", jego stara wersja zostaje obok"));
    EXPECT_EQ((std::vector<std::string>{STEP, MIXED, STARTED, END}), installed.runLines());
    EXPECT_EQ(OLD_VERSION, installed.setting("applicationVersion"));
    EXPECT_EQ(std::nullopt, installed.setting("applicationAttempts"));
    EXPECT_TRUE(fs::exists(installed.root() / "update" / "update.ini"));
    endUnreplaceable(stage, CHECKER);
#ifdef _WIN32
    EXPECT_EQ(0, managerHolder.waitForEnd(10000));
#else
    endUnreplaceable(stage, MANAGER);
#endif
    EXPECT_TRUE(installed.replaced(MANAGER));
    EXPECT_TRUE(readFile(installed.root() / CHECKER) == oldBytes.at(CHECKER));

    const std::vector<std::string> delivered = {MANAGER, CHECKER};
    auto besideThePrograms = [&] {
        std::vector<std::string> found;
        for (const std::string& name : namesIn(installed.root())) {
            if (name.rfind("." + MANAGER + ".", 0) == 0 ||
                name.rfind("." + CHECKER + ".", 0) == 0) {
                found.push_back(name);
            }
        }
        return found;
    };
    // The old manager beside the new one (and the checker's backup, a second name of the taken
    // checker, which could not be removed while it was taken).
    bool oldManagerBeside = false;
    for (const std::string& name : besideThePrograms()) {
        oldManagerBeside =
            oldManagerBeside || (name.rfind("." + MANAGER + ".", 0) == 0 &&
                                 readFile(installed.root() / name) == oldBytes.at(MANAGER));
    }
    EXPECT_TRUE(oldManagerBeside) << "the old manager is not beside the new one";

    {
        SCOPED_TRACE("the next run, its checker delivered as a folder");
        deliverAsAFolder(installed, CHECKER);
        EXPECT_EQ(0, installed.run());
        EXPECT_EQ(OLD_VERSION, installed.setting("applicationVersion"));
        EXPECT_EQ(NEW_VERSION + " 1", installed.setting("applicationAttempts"));
        for (const std::string& name : delivered) {
            EXPECT_TRUE(readFile(installed.root() / name) == oldBytes.at(name))
                << name << " is not the old file";
        }
        EXPECT_EQ(std::vector<std::string>{}, besideThePrograms());
    }
    {
        SCOPED_TRACE("the run after it");
        deliverAgain(installed, CHECKER);
        EXPECT_EQ(0, installed.run());
        EXPECT_EQ(NEW_VERSION, installed.setting("applicationVersion"));
        EXPECT_EQ(std::nullopt, installed.setting("applicationAttempts"));
        for (const std::string& name : delivered) EXPECT_TRUE(installed.replaced(name)) << name;
        EXPECT_EQ("new manual", readFile(installed.root() / HELP_MANUAL));
        EXPECT_EQ(std::vector<std::string>{}, besideThePrograms());
        EXPECT_TRUE(installed.updateEmptied());
    }
}

}  // namespace
