// The real program's guards against what others can put in an installation's way on a POSIX
// system: locks that a user who may only read the installation takes, a lock file that is no
// plain file, and an update folder that is a symbolic link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "e2e/Installed.h"
#include "helpers/HostileFolders.h"
#include "helpers/Unprivileged.h"

namespace {

using namespace e2e;
using namespace reliability;

const std::string BUSY = "update: Proces update: inna instancja update juz pracuje";
const std::string UNGUARDED = "update: Proces update: brak blokady folderu (";
const std::string UPDATE_IS_A_LINK =
    "update: Proces update: folder update jest dowiazaniem, nie jest czyszczony";

// An installation whose manifest offers a new manager.
struct Offered : Installed {
    Offered() : Installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION)) {
        offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    }
    void expectCompleteRun() const {
        EXPECT_EQ(NEW_VERSION, setting("applicationVersion"));
        EXPECT_TRUE(replaced("TavloManager.exe"));
        EXPECT_TRUE(managerStarted());
        EXPECT_TRUE(logged("update: Proces update: konczy prace"));
        EXPECT_FALSE(logged(BUSY));
    }
};

// Every lock that the unprivileged user can take in folder: on the folder itself and on each
// entry below it that it may open for reading (the settings file and the programs that the run
// replaces among them), an flock, a process-associated read lock and an open file description
// read lock, each on its own descriptor. Held by a child process until it is killed.
class ReaderHoldingLocks {
  public:
    explicit ReaderHoldingLocks(const fs::path& folder) {
        std::vector<fs::path> paths{folder};
        for (const std::string& name : pathsBelow(folder)) paths.push_back(folder / name);
        int ready[2];
        if (pipe(ready) != 0) return;
        child = fork();
        if (child == 0) {
            close(ready[0]);
            int taken = 0;
            if (dropRoot()) {
                for (const fs::path& path : paths) taken += lockAll(path);
            }
            (void)!write(ready[1], &taken, sizeof taken);
            for (;;) pause();
        }
        close(ready[1]);
        if (child < 0 || read(ready[0], &locks, sizeof locks) != sizeof locks) locks = 0;
        close(ready[0]);
    }
    ~ReaderHoldingLocks() {
        if (child <= 0) return;
        kill(child, SIGKILL);
        exitCodeOf(child);
    }
    int held() const { return locks; }

  private:
    static int lockAll(const fs::path& path) {
        int taken = 0;
        auto open = [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW); };
        if (int fd = open(); fd >= 0) taken += flock(fd, LOCK_EX | LOCK_NB) == 0;
        for (int command : {F_SETLK, F_OFD_SETLK}) {
            struct flock lock = {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            if (int fd = open(); fd >= 0) taken += fcntl(fd, command, &lock) == 0;
        }
        return taken;
    }

    pid_t child = -1;
    int locks = 0;
};

// A user who may read the installation but not write it takes every lock it can: the run still
// takes its own and completes, whether or not an earlier run left its lock file.
TEST(InstallationGuardRun, LocksOfAUserWhoMayOnlyReadDoNotStopTheRun) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to run a user who may not write";
    for (bool earlierRun : {false, true}) {
        SCOPED_TRACE(earlierRun ? "lock file left by an earlier run" : "no lock file yet");
        Offered installed;
        if (earlierRun) {
            int fd = open((installed.root() / "update.lock").c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
        }
        ReaderHoldingLocks reader(installed.root());
        // Among them an flock on the installation folder, which alone stopped every run before.
        ASSERT_GT(reader.held(), 3);

        EXPECT_EQ(0, installed.run());

        installed.expectCompleteRun();
        for (const std::string& line : installed.log()) {
            EXPECT_NE(0u, line.rfind(UNGUARDED, 0)) << line;
        }
    }
}

// The lock file that only writers make, found as something else: a folder leaves the run
// unguarded, which it says with the reason's number; a link is replaced by the run's own lock
// file. The run completes either way, and nothing is followed.
TEST(InstallationGuardRun, LockThatCannotBeHadIsLoggedAndTheRunCompletes) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& lock, const fs::path& outside)> make;
        int error;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
         EISDIR},
        {"a link to a file elsewhere",
         [](const fs::path& lock, const fs::path& outside) {
             fs::create_symlink(outside / "keep.txt", lock);
         },
         0},
        {"a link to nothing",
         [](const fs::path& lock, const fs::path& outside) {
             fs::create_symlink(outside / "missing", lock);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Offered installed;
        TempDir outside("outside");
        fillOutside(outside.path());
        const auto before = snapshot(outside.path());
        c.make(installed.root() / "update.lock", outside.path());

        EXPECT_EQ(0, installed.run());

        installed.expectCompleteRun();
        if (c.error != 0) {
            EXPECT_TRUE(
                installed.logged(UNGUARDED + std::to_string(c.error) + "), praca bez blokady"));
        } else {
            // A link goes, as a lock file that is not the run's own: the run's own takes its
            // place, and the lock is had.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(installed.root() / "update.lock")));
        }
        EXPECT_EQ(before, snapshot(outside.path()));
    }
}

// An update folder that is a symbolic link leads elsewhere: the run completes and leaves what is
// there alone.
TEST(InstallationGuardRun, UpdateThatIsALinkIsNotEmptied) {
    Offered installed;
    TempDir bait("bait");
    const fs::path update = installed.root() / "update";
    fs::rename(update, bait.path() / "update");
    writeFile(bait.path() / "update" / "bait.txt", "bait");
    fs::create_directories(bait.path() / "update" / "sub");
    writeFile(bait.path() / "update" / "sub" / "deeper.txt", "bait too");
    fs::create_directory_symlink(bait.path() / "update", update);
    const auto before = snapshot(bait.path());

    EXPECT_EQ(0, installed.run());

    EXPECT_EQ(before, snapshot(bait.path()));
    EXPECT_TRUE(fs::is_symlink(update));
    EXPECT_TRUE(installed.logged(UPDATE_IS_A_LINK));
    EXPECT_TRUE(installed.managerStarted());
    EXPECT_TRUE(installed.logged("update: Proces update: konczy prace"));
}

}  // namespace
