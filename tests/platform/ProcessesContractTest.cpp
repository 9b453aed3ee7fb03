// The check of a process's program, one table for both back ends: programLiesIn through a handle
// of a real process, against the folder that holds the program it was started from.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

#include "helpers/StandinCopy.h"
#include "helpers/TestSupport.h"
#include "platform/Processes.h"

#ifndef _WIN32
#include "helpers/Unprivileged.h"
#endif

namespace {

using namespace testsupport;

const bool WINDOWS = fs::path::preferred_separator == '\\';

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

enum class Kind { OWN, ELSEWHERE, HARD_LINK_ELSEWHERE, REPLACED_WHILE_RUNNING, OTHER_USER, ENDED };

struct Row {
    const char* what;
    Kind kind;
    Outcome windows;
    Outcome linux;
    // Why the row cannot be made on a system; null where it can.
    const char* notOnWindows;
};

const Row ROWS[] = {
    {"its own program", Kind::OWN, {false, true}, {false, true}, nullptr},
    {"a program of the same name elsewhere",
     Kind::ELSEWHERE,
     {false, false},
     {false, false},
     nullptr},
    // The program file is the installation's, but the process was started from another folder.
    {"a hard link elsewhere to the installation's program",
     Kind::HARD_LINK_ELSEWHERE,
     {false, false},
     {false, false},
     nullptr},
    // The running manager whose file a delivery replaced is still the installation's.
    {"its program replaced while it runs",
     Kind::REPLACED_WHILE_RUNNING,
     {false, true},
     {false, true},
     nullptr},
    // Only a program that can be read is told: another user's process is left alone.
    {"another user's process",
     Kind::OTHER_USER,
     {true, false},
     {true, false},
     "Wine runs every program as one user"},
    // Windows keeps an ended process, its image name and its id, for as long as a handle to it
    // is open: the name is still its program's. Elsewhere nothing is left to read.
    {"a process that has ended", Kind::ENDED, {false, true}, {true, false}, nullptr},
};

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

TEST(ProcessesContractTest, ProgramLiesInTellsTheFolderOfTheProgramThatTheHandlesProcessRuns) {
    for (const Row& row : ROWS) {
        SCOPED_TRACE(row.what);
        if (WINDOWS && row.notOnWindows != nullptr) {
            std::cout << "[ SKIPPED  ] " << row.what << ": " << row.notOnWindows << "\n";
            continue;
        }
#ifndef _WIN32
        if (row.kind == Kind::OTHER_USER && !reliability::runningAsRoot()) {
            std::cout << "[ SKIPPED  ] " << row.what << ": needs root to start the other user\n";
            continue;
        }
#endif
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

        Outcome outcome;
        if (row.kind == Kind::OTHER_USER) {
            outcome = checkedByAnotherUser(running.id(), installation.path());
        } else {
            bool inside = true;
            outcome.error =
                platform::programLiesIn(handle, installation.path().string().c_str(), inside) != 0;
            outcome.inside = inside;
        }
        const Outcome& expected = WINDOWS ? row.windows : row.linux;
        EXPECT_EQ(outcome.error, expected.error);
        EXPECT_EQ(outcome.inside, expected.inside);
        platform::closeProcess(handle);
    }
}

}  // namespace
