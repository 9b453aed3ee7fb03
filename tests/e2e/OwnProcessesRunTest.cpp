// The real program beside programs that bear the companions' names but are not the installation's
// own: in another folder, with a longer name, and (Linux, when the tests run as root) of another
// user. None is asked, awaited or ended; the installation's own manager and checker are asked to
// close and end as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e/Installed.h"
#include "helpers/StandinMarker.h"
#include "platform/Processes.h"

#ifndef _WIN32
#include "helpers/Unprivileged.h"
#endif

namespace {

using namespace e2e;

const unsigned long STILL_ACTIVE_CODE = 259;

// A program started beside the run; ended by the test if it still runs.
class Beside {
  public:
    explicit Beside(const fs::path& program) {
        std::string command = "\"" + program.string() + "\"";
        ok = platform::createProcess(&command[0], false, false, created) == 0;
        platform::closeThread(created.thread);
    }
#ifndef _WIN32
    // A child that runs as another user: its id is all there is to collect it by.
    explicit Beside(unsigned long id) {
        created.process.id = id;
        ok = id > 0;
    }
#endif
    ~Beside() {
        if (ok && running()) {
            platform::terminateProcess(created.process, 1);
            platform::waitForExit(created.process);
        }
        unsigned long code = 0;
        if (ok) platform::exitCode(created.process, code);
        platform::closeProcess(created.process);
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;

    bool started() const {
        return ok;
    }
    bool running() {
        unsigned long code = 0;
        return platform::exitCode(created.process, code) == 0 && code == STILL_ACTIVE_CODE;
    }

  private:
    platform::CreatedProcess created;
    bool ok = false;
};

long countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<long>(std::count(lines.begin(), lines.end(), line));
}

TEST(OwnProcessesRunTest, OnlyTheInstallationsOwnManagerAndCheckerAreAskedAndEnded) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    const fs::path root = installed.root();
    const std::vector<std::string> own = {"TavloManager.exe", "TavloChecker.exe"};
    // The installation's own: they close when asked, writing a marker.
    for (const std::string& name : own) {
        writeFile(root / (name + ".cfg"), "sleep=600000\nclosed=" + (root / name).string() +
                                              ".closed\nrecord=" + (root / "own.log").string() +
                                              "\n");
    }
    // The others ignore the request, so that one asked or waited for would show.
    TempDir elsewhere("elsewhere");
    const fs::path foreignRecord = elsewhere.path() / "foreign.log";
    const std::string foreignSettings = "sleep=600000\nignoreclose=1\nrecord=";
    const std::vector<std::string> foreign = {"TavloManager.exe", "TavloChecker.exe",
                                              "OldTavloManager.exe", "xTavloCheckerY.exe"};
    for (const std::string& name : foreign) {
        installStandin(elsewhere.path(), name, foreignSettings + foreignRecord.string() + "\n");
    }

#ifndef _WIN32
    TempDir theirs("theirs");
#endif
    std::vector<std::unique_ptr<Beside>> running;
    for (const std::string& name : own) running.push_back(std::make_unique<Beside>(root / name));
    for (const std::string& name : foreign) {
        running.push_back(std::make_unique<Beside>(elsewhere.path() / name));
    }
    std::size_t foreignCount = foreign.size();
#ifndef _WIN32
    // A manager of another user, in a folder of that user's.
    if (reliability::runningAsRoot()) {
        const fs::path theirRecord = theirs.path() / "theirs.log";
        installStandin(theirs.path(), "TavloManager.exe",
                       foreignSettings + theirRecord.string() + "\n");
        reliability::handOver(theirs.path());
        pid_t id = reliability::startProgramUnprivileged(theirs.path() / "TavloManager.exe",
                                                         theirs.path());
        running.push_back(std::make_unique<Beside>(static_cast<unsigned long>(id)));
        ASSERT_TRUE(waitUntil([&] { return readLines(theirRecord).size() == 1; },
                              std::chrono::milliseconds(10000)));
    }
#endif
    for (const auto& program : running) ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitUntil([&] { return readLines(root / "own.log").size() == own.size(); },
                          std::chrono::milliseconds(10000)));
    ASSERT_TRUE(waitUntil([&] { return readLines(foreignRecord).size() == foreignCount; },
                          std::chrono::milliseconds(10000)));
    // The manager that the run starts again ends at once.
    for (const std::string& name : own) fs::remove(root / (name + ".cfg"));

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, installed.run());
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::vector<std::string> log = installed.log();
    for (const std::string& name : own) {
        SCOPED_TRACE(name);
        EXPECT_EQ(1, countOf(log, "ExecutionTools: Prosze o zamkniecie procesu " + name));
        EXPECT_TRUE(readFile(root / (name + ".closed")) == standinMarker(name));
    }
    EXPECT_EQ(0, countOf(log, "ExecutionTools: Zabito proces Tavlo Manager"));
    for (const char* name : {"OldTavloManager.exe", "xTavloCheckerY.exe"}) {
        EXPECT_EQ(0, countOf(log, std::string("ExecutionTools: Znaleziono proces ") + name));
    }
    // Nothing waited for the others: each name's step ended in the pass after the one that
    // asked, which waits for the asked program to end, where it would wait ten and terminate in
    // ExecutionTools::TERMINATING_PASSES more. And nothing waited for the clock: four passes that
    // each began with a second's pause took four seconds.
    long passes = std::count_if(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind("ExecutionTools: Czekam ", 0) == 0 &&
               line != "ExecutionTools: Czekam na zamkniecie procesu";
    });
    EXPECT_EQ(passes, 4);
    EXPECT_LT(seconds, 4.0);
    for (std::size_t i = 0; i < running.size(); ++i) {
        EXPECT_EQ(i >= own.size(), running[i]->running()) << "the program started " << i + 1 << ".";
    }
    EXPECT_TRUE(installed.managerStarted());
}

}  // namespace
