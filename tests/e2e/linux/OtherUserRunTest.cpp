// The real program beside another user (nobody, Unprivileged.h; the tests run as root to have
// one): runs of two users who may both write the installation take turns, whichever starts first;
// and a manager of the other user that a mount namespace of its own shows at the installation's
// path is no process of the installation's, whatever the text of its program's path says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "e2e/Installed.h"
#include "helpers/StandinMarker.h"
#include "helpers/Unprivileged.h"

namespace {

using namespace e2e;
using namespace reliability;
using std::chrono::milliseconds;

const std::string BUSY = "update: Proces update: inna instancja update juz pracuje";
const std::string INSTALLER = "WinPcap_3_1.exe";

long countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<long>(std::count(lines.begin(), lines.end(), line));
}

// A run of the real program as root or as the unprivileged user, collected by the object.
class UserRun {
  public:
    UserRun(const fs::path& program, const fs::path& folder, bool unprivileged) {
        if (unprivileged) {
            pid = startProgramUnprivileged(program, folder);
        } else {
            pid = fork();
            if (pid == 0) {
                if (chdir(folder.c_str()) != 0) _exit(126);
                execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
        }
    }
    ~UserRun() {
        if (pid > 0 && !code) {
            kill(pid, SIGKILL);
            exitCodeOf(pid);
        }
    }
    UserRun(const UserRun&) = delete;
    UserRun& operator=(const UserRun&) = delete;

    // Its exit code once it has ended, none while it runs.
    std::optional<int> poll() {
        if (code || pid <= 0) return code;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
        }
        return code;
    }
    int wait() {
        if (!code && pid > 0) code = exitCodeOf(pid);
        return code.value_or(-1000);
    }

  private:
    pid_t pid = -1;
    std::optional<int> code;
};

// An installation of the unprivileged user, which root may write as well, with all three
// components newer and a WinPcap installer that waits until the test writes "release". What
// both users' runs write to beside it is the unprivileged user's too.
struct SharedInstallation : Installed {
    SharedInstallation() : Installed("") {
        offer(manifestOffering(NEW_VERSION, NEW_VERSION, NEW_VERSION));
        installStandin(root(), INSTALLER, "sleep=120000\nuntil=release\n");
        program = root() / "update.exe";
        fs::copy_file(updatePath(), program);
        writeFile(root() / "standin.log", "");
        writeFile(installation.logPath(), "");
        handOver(root());
        handOver(installation.applicationData() / "Tavlo");
    }
    ~SharedInstallation() { release(); }
    void release() { writeFile(root() / "release", ""); }
    long installerStarts() const { return countOf(started(), INSTALLER); }
    fs::path program;
};

TEST(OtherUserRunTest, RunsOfTwoUsersWhoMayWriteTheInstallationTakeTurns) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to start the other user's run";
    struct Case {
        const char* what;
        bool firstUnprivileged;
    };
    const Case cases[] = {{"root's run first, then the other user's", false},
                          {"the other user's run first, then root's", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedInstallation installed;
        UserRun first(installed.program, installed.root(), c.firstUnprivileged);
        // The first run holds the lock while it waits in the installer.
        ASSERT_TRUE(waitUntil([&] { return installed.installerStarts() == 1 || first.poll(); },
                              milliseconds(60000)));
        ASSERT_FALSE(first.poll()) << "the first run ended before its installer";
        UserRun second(installed.program, installed.root(), !c.firstUnprivileged);
        // Without the lock the second run reaches the installer too: stop waiting then.
        waitUntil([&] { return second.poll() || installed.installerStarts() > 1; },
                  milliseconds(60000));
        EXPECT_EQ(1, installed.installerStarts()) << "both runs reached the installer";
        installed.release();
        EXPECT_EQ(255, second.wait());  // -1
        EXPECT_EQ(0, first.wait());
        auto log = installed.log();
        EXPECT_EQ(1, countOf(log, BUSY));
        EXPECT_EQ(1, countOf(log, "update: Proces update: konczy prace"));
        EXPECT_EQ(NEW_VERSION, installed.setting("applicationVersion"));
    }
}

// The other user's manager runs from a folder of its own that a mount namespace of its own shows
// at the installation's path: the text of its program's path names the installation's manager,
// its file is another. It ignores a request to close, so that one asked shows as a marker.
TEST(OtherUserRunTest, ManagerOfAnotherUserMountedOverTheInstallationsPathIsLeftAlone) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to mount and to start the other user";
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    TempDir theirs("theirs");
    const fs::path record = theirs.path() / "theirs.log";
    const fs::path asked = theirs.path() / "asked";
    installStandin(theirs.path(), "TavloManager.exe",
                   "sleep=600000\nclosed=" + asked.string() + "\nrecord=" + record.string() + "\n");
    handOver(theirs.path());

    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    std::fflush(nullptr);
    pid_t manager = fork();
    if (manager == 0) {
        close(ready[0]);
        // Its own mounts, private, with its folder over the installation's; then the other user.
        char made = '0';
        if (unshare(CLONE_NEWNS) == 0 &&
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount(theirs.path().c_str(), installed.root().c_str(), nullptr, MS_BIND, nullptr) ==
                0 &&
            dropRoot()) {
            made = '1';
        }
        if (write(ready[1], &made, 1) != 1 || made != '1') _exit(2);
        close(ready[1]);
        const fs::path program = installed.root() / "TavloManager.exe";
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    char made = '0';
    bool mounted = read(ready[0], &made, 1) == 1 && made == '1';
    close(ready[0]);
    if (!mounted) {
        exitCodeOf(manager);
        GTEST_SKIP() << "no mount namespace of the other user's process here";
    }
    ASSERT_TRUE(waitUntil([&] { return readLines(record).size() == 1; }, milliseconds(10000)));

    EXPECT_EQ(0, installed.run());

    int status = 0;
    EXPECT_EQ(0, waitpid(manager, &status, WNOHANG)) << "the other user's manager was ended";
    EXPECT_FALSE(testsupport::exists(asked)) << "the other user's manager was asked to close";
    EXPECT_EQ(0, countOf(installed.log(), "ExecutionTools: Znaleziono proces TavloManager.exe"));
    EXPECT_TRUE(installed.managerStarted());
    kill(manager, SIGKILL);
    exitCodeOf(manager);
}

}  // namespace
