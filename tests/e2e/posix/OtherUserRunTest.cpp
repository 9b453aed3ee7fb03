// The real program beside another user (nobody, Unprivileged.h; the tests run as root to have
// one): a manager of the other user that a mount namespace of its own shows at the installation's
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

long countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<long>(std::count(lines.begin(), lines.end(), line));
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
