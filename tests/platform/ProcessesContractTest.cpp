// The check of a process's program, one table for both back ends: programLiesIn through a handle
// of a real process, against the folder that holds the program it was started from.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

#include "helpers/PerSystem.h"
#include "helpers/StandinCopy.h"
#include "helpers/TestSupport.h"
#include "platform/Processes.h"

#ifndef _WIN32
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helpers/OwnPidNamespace.h"
#include "helpers/Unprivileged.h"
#endif

namespace {

using namespace testsupport;

// A stand-in started from program, ended and collected when the object ends.
class Running {
  public:
    Running(const fs::path& program, const fs::path& record) {
        std::string command = "\"" + program.string() + "\"";
        started = platform::createProcess(&command[0], false, false, created) == 0;
        platform::closeThread(created.thread);
        started = started && waitUntil([&] { return !readLines(record).empty(); },
                                       std::chrono::milliseconds(10000));
    }
    ~Running() {
        end();
        platform::closeProcess(created.process);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    // Terminates the process and collects it: its id is free for another from then on.
    void end() {
        if (!started) return;
        platform::terminateProcess(created.process, 1);
        platform::waitForExit(created.process);
        unsigned long code = 0;
        platform::exitCode(created.process, code);
        started = false;
    }
    unsigned long id() const { return created.process.id; }
    bool started = false;

  private:
    platform::CreatedProcess created;
};

struct Outcome {
    bool error;  // programLiesIn gives an error
    bool inside;
};

enum class Kind {
    OWN,
    ELSEWHERE,
    HARD_LINK_ELSEWHERE,
    REPLACED_WHILE_RUNNING,
    OTHER_USER,
    ENDED,
    MOUNTED_OVER,
    MOUNTED_OVER_AND_DELETED
};

struct Row {
    const char* name;
    Kind kind;
    PerSystem<Outcome> outcome;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

const char* const NO_MOUNT_NAMESPACES = "Windows has no mount namespaces";

// clang-format off
const Row ROWS[] = {
    {"OwnProgram", Kind::OWN, {{false, true}}},
    {"ProgramOfTheSameNameElsewhere", Kind::ELSEWHERE, {{false, false}}},
    // The program file is the installation's, but the process was started from another folder.
    {"HardLinkElsewhereToTheInstallationsProgram", Kind::HARD_LINK_ELSEWHERE, {{false, false}}},
    // The running manager whose file a delivery replaced is still the installation's.
    {"ProgramReplacedWhileItRuns", Kind::REPLACED_WHILE_RUNNING, {{false, true}}},
    // Only a program that can be read is told: another user's process is left alone.
    {"AnotherUsersProcess", Kind::OTHER_USER,
     onlyOnLinux("the Windows suite has no second user: Wine runs every program as one user",
                 Outcome{true, false})},
    // Windows keeps an ended process, its image name and its id, for as long as a handle to it
    // is open: the name is still its program's.
    {"ProcessThatHasEnded", Kind::ENDED,
     {{false, true}, {}, {"nothing is left of an ended process to read", {true, false}}}},
    // Another user's process whose mount namespace shows a folder of its own at the folder's
    // path: the text of its program's path names the folder, its file is another. Deleted, the
    // file is no one's, and the text is all there is.
    {"AnotherUsersProgramMountedOverTheFoldersPath", Kind::MOUNTED_OVER,
     onlyOnLinux(NO_MOUNT_NAMESPACES, Outcome{false, false})},
    {"AnotherUsersProgramMountedOverTheFoldersPathThenDeleted", Kind::MOUNTED_OVER_AND_DELETED,
     onlyOnLinux(NO_MOUNT_NAMESPACES, Outcome{false, false})},
};
// clang-format on

#ifndef _WIN32
// program, started by the unprivileged user in a mount namespace of its own where folder shows
// what mounted leads to. The process's id, or -1 when that cannot be made here; the caller ends
// and collects it.
pid_t startMountedOver(const fs::path& program, const fs::path& folder, const fs::path& mounted) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        char made = '0';
        if (unshare(CLONE_NEWNS) == 0 &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount(mounted.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
            reliability::dropRoot()) {
            made = '1';
        }
        if (write(ready[1], &made, 1) != 1 || made != '1') _exit(2);
        close(ready[1]);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    char made = '0';
    bool ok = child > 0 && read(ready[0], &made, 1) == 1 && made == '1';
    close(ready[0]);
    if (!ok && child > 0) {
        reliability::exitCodeOf(child);
        return -1;
    }
    return child;
}
#endif

// The check made by the unprivileged user, in a child that opens the process by its id. A child
// that cannot give up root reports an error that is not the check's: inside then shows it.
Outcome checkedByAnotherUser(unsigned long id, const fs::path& folder) {
#ifdef _WIN32
    (void)id;
    (void)folder;
    return {false, false};
#else
    pid_t child = fork();
    if (child == 0) {
        if (!reliability::dropRoot()) _exit(2);
        platform::ProcessHandle handle;
        bool inside = false;
        bool error = platform::openProcess(id, handle) != 0 ||
                     platform::programLiesIn(handle, folder.string().c_str(), inside) != 0;
        _exit((error ? 1 : 0) + (inside ? 2 : 0));
    }
    int code = reliability::exitCodeOf(child);
    return {(code & 1) != 0, (code & 2) != 0};
#endif
}

// Why another user's process cannot be started here; none where it can.
const char* whyNoOtherUser() {
#ifdef _WIN32
    return "Wine runs every program as one user";
#else
    return reliability::runningAsRoot() ? nullptr : "needs root to start the other user";
#endif
}

// The check of another user's program, started in a mount namespace of its own where the
// installation's path shows a folder of that user's with a program of the same name, deleted
// first where deleted says so. Sets whyNot where that cannot be made here.
Outcome checkedThroughAFolderMountedOver(bool deleted, std::string& whyNot) {
#ifdef _WIN32
    (void)deleted;
    whyNot = NO_MOUNT_NAMESPACES;
    return {};
#else
    TempDir installation("installation");
    TempDir theirs("theirs");
    const std::string name = uniqueName("TavloManager") + ".exe";
    const fs::path record = theirs.path() / "record.txt";
    installStandin(installation.path(), name, "sleep=60000\n");
    installStandin(theirs.path(), name, "sleep=60000\nrecord=" + record.string() + "\n");
    reliability::handOver(theirs.path());
    pid_t id = startMountedOver(installation.path() / name, installation.path(), theirs.path());
    if (id < 0) {
        whyNot = "no mount namespace here";
        return {};
    }
    bool recorded =
        waitUntil([&] { return !readLines(record).empty(); }, std::chrono::milliseconds(10000));
    if (deleted) fs::remove(theirs.path() / name);
    platform::ProcessHandle handle;
    bool inside = true;
    bool error = !recorded || platform::openProcess(static_cast<unsigned long>(id), handle) != 0 ||
                 platform::programLiesIn(handle, installation.path().string().c_str(), inside) != 0;
    platform::closeProcess(handle);
    kill(id, SIGKILL);
    reliability::exitCodeOf(id);
    EXPECT_TRUE(recorded);
    return {error, inside};
#endif
}

class ProcessesContract : public testing::TestWithParam<Row> {};

TEST_P(ProcessesContract, ProgramLiesInTellsTheFolderOfTheProgramThatTheHandlesProcessRuns) {
    const Row& row = GetParam();
    const auto expected = expectedHere(row.outcome);
    if (expected.notMade) GTEST_SKIP() << expected.notMade;
    const bool mountedOver =
        row.kind == Kind::MOUNTED_OVER || row.kind == Kind::MOUNTED_OVER_AND_DELETED;
    if (row.kind == Kind::OTHER_USER || mountedOver) {
        if (const char* why = whyNoOtherUser()) GTEST_SKIP() << why;
    }
    Outcome outcome;
    if (mountedOver) {
        std::string whyNot;
        outcome =
            checkedThroughAFolderMountedOver(row.kind == Kind::MOUNTED_OVER_AND_DELETED, whyNot);
        if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    } else {
        TempDir installation("installation");
        TempDir elsewhere("elsewhere");
        const std::string name = uniqueName("TavloManager") + ".exe";
        const fs::path record = elsewhere.path() / "record.txt";
        const std::string settings = "sleep=60000\nrecord=" + record.string() + "\n";
        fs::path program = installStandin(installation.path(), name, settings);
        if (row.kind == Kind::ELSEWHERE) {
            program = installStandin(elsewhere.path(), name, settings);
        }
        if (row.kind == Kind::HARD_LINK_ELSEWHERE) {
            fs::create_hard_link(program, elsewhere.path() / name);
            writeFile(elsewhere.path() / (name + ".cfg"), settings);
            program = elsewhere.path() / name;
        }
        Running running(program, record);
        ASSERT_TRUE(running.started);
        platform::ProcessHandle handle;
        ASSERT_EQ(platform::openProcess(running.id(), handle), 0u);
        if (row.kind == Kind::REPLACED_WHILE_RUNNING) {
            // As a delivery replaces it: a new file renamed over the old one. Where the system
            // refuses to replace a running program, the process runs the old file as before.
            writeFile(installation.path() / "new.exe", "a newer manager");
            std::error_code refused;
            fs::rename(installation.path() / "new.exe", program, refused);
        }
        if (row.kind == Kind::ENDED) running.end();

        if (row.kind == Kind::OTHER_USER) {
            outcome = checkedByAnotherUser(running.id(), installation.path());
        } else {
            bool inside = true;
            outcome.error =
                platform::programLiesIn(handle, installation.path().string().c_str(), inside) != 0;
            outcome.inside = inside;
        }
        platform::closeProcess(handle);
    }
    EXPECT_EQ(expected.value.error, outcome.error);
    EXPECT_EQ(expected.value.inside, outcome.inside);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessesContract, testing::ValuesIn(ROWS),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

// The process of a handle ends, and the installation's own program takes its id over, before its
// program is checked: the check answers for the handle's process, never from what the id shows
// by then.
TEST(ProcessesContractTest, ProgramLiesInNeverAnswersForTheProcessThatTookTheHandlesIdOver) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows gives no process the id of another while a handle to that one is "
                    "open";
#else
    TempDir installation("installation");
    TempDir elsewhere("elsewhere");
    const std::string name = uniqueName("TavloManager") + ".exe";
    const fs::path record = elsewhere.path() / "record.txt";
    const fs::path ownRecord = elsewhere.path() / "own.txt";
    const fs::path own = installStandin(installation.path(), name,
                                        "sleep=60000\nrecord=" + ownRecord.string() + "\n");
    const fs::path foreign =
        installStandin(elsewhere.path(), name, "sleep=60000\nrecord=" + record.string() + "\n");
    // 0: an error, nothing inside; 1: the check answered inside; 2: the id was not handed over;
    // 3: no error, but not inside either.
    std::string why;
    int result = inOwnPidNamespace(
        [&] {
            Running first(foreign, record);
            if (!first.started) return 2;
            platform::ProcessHandle handle;
            if (platform::openProcess(first.id(), handle) != 0) return 2;
            const unsigned long id = first.id();
            first.end();
            if (!steerNextId(static_cast<pid_t>(id))) return 2;
            Running taker(own, ownRecord);
            if (!taker.started || taker.id() != id) return 2;
            bool inside = false;
            bool error =
                platform::programLiesIn(handle, installation.path().string().c_str(), inside) != 0;
            platform::closeProcess(handle);
            if (inside) return 1;
            return error ? 0 : 3;
        },
        why);
    if (result < 0) GTEST_SKIP() << why;
    EXPECT_NE(result, 2) << "the id was not handed over";
    EXPECT_EQ(result, 0);
#endif
}

}  // namespace
