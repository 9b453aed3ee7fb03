// The real program beside a lock file that is not the run's own, or that a reader holds: only
// another run's lock ends a run with -1. Others are held by a process of the unprivileged user
// (Unprivileged.h), which keeps its lock until the test lets it go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "e2e/Installed.h"
#include "helpers/HoldingChild.h"
#include "helpers/ReliabilityReport.h"
#include "helpers/Unprivileged.h"

namespace {

using namespace e2e;
using namespace reliability;

// READ_LOCK_AND_FOLDER_FLOCK: a read lock on the file and an flock of the folder that holds it.
enum class Hold { READ_LOCK, WRITE_LOCK, FLOCK, READ_LOCK_AND_FOLDER_FLOCK };

// A process that holds a lock on path until the object ends: as the unprivileged user, or as the
// test's own user (another run's stand-in). It ends by itself after a minute at most.
struct LockHolder {
    LockHolder(const fs::path& path, Hold hold, bool unprivileged)
        : holder(
              unprivileged,
              [&path, hold]() -> unsigned long {
                  int fd = open(path.c_str(), hold == Hold::WRITE_LOCK ? O_RDWR : O_RDONLY);
                  struct flock lock = {};
                  lock.l_type = hold == Hold::WRITE_LOCK ? F_WRLCK : F_RDLCK;
                  lock.l_whence = SEEK_SET;
                  bool held = fd >= 0 && (hold == Hold::FLOCK ? flock(fd, LOCK_EX | LOCK_NB) == 0
                                                              : fcntl(fd, F_OFD_SETLK, &lock) == 0);
                  if (hold == Hold::READ_LOCK_AND_FOLDER_FLOCK) {
                      int folder = open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
                      held = held && folder >= 0 && flock(folder, LOCK_EX | LOCK_NB) == 0;
                  }
                  return held ? 1 : 0;
              },
              0) {}
    HoldingChild holder;
    const bool held = holder.answer == 1;
};

TEST(ReliabilityHostileRun, LockFileThatIsNotTheRunsOwnNeverEndsTheRun) {
    struct Case {
        const char* name;
        mode_t mode;
        bool otherOwner;  // the unprivileged user's file
        Hold hold;
        bool unprivileged;  // held by the unprivileged user, else by the test's user
        int code;
    };
    const Case cases[] = {
        {"mode 0644, a reader's read lock", 0644, false, Hold::READ_LOCK, true, 0},
        {"mode 0644, a reader's flock", 0644, false, Hold::FLOCK, true, 0},
        {"mode 0644, a reader's read lock and flock of the folder", 0644, false,
         Hold::READ_LOCK_AND_FOLDER_FLOCK, true, 0},
        {"mode 0666, a reader's read lock", 0666, false, Hold::READ_LOCK, true, 0},
        {"mode 0666, another user's write lock", 0666, false, Hold::WRITE_LOCK, true, 0},
        {"another user's file, its owner's write lock", 0600, true, Hold::WRITE_LOCK, true, 0},
        {"another user's file of mode 0644, a read lock", 0644, true, Hold::READ_LOCK, true, 0},
        // The control: the run's own lock file, which another run holds.
        {"the run's own file, another run's write lock", 0600, false, Hold::WRITE_LOCK, false, 255},
    };
    CaseCounter counter;
    int asExpected = 0, ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.otherOwner || c.unprivileged) && !runningAsRoot()) continue;  // no other user
        counter.begin();
        ++ran;
        Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
        installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
        const fs::path lockFile = installed.root() / "update.lock";
        writeFile(lockFile, "");
        ASSERT_EQ(0, chmod(lockFile.c_str(), c.mode));
        if (c.otherOwner) {
            ASSERT_EQ(0, chown(lockFile.c_str(), UNPRIVILEGED_USER, UNPRIVILEGED_GROUP));
        }
        // The unprivileged user reaches the file through the installation folder.
        ASSERT_EQ(0, chmod(installed.root().c_str(), 0755));
        LockHolder holder(lockFile, c.hold, c.unprivileged);
        ASSERT_TRUE(holder.held);

        const int code = installed.run();
        EXPECT_EQ(c.code, code);
        if (c.code == 0) {
            EXPECT_TRUE(installed.replaced("TavloManager.exe"));
            EXPECT_TRUE(installed.logged("update: Proces update: konczy prace"));
            // The lock file is the run's own from now on.
            struct stat status;
            ASSERT_EQ(0, lstat(lockFile.c_str(), &status));
            EXPECT_TRUE(S_ISREG(status.st_mode));
            EXPECT_EQ(geteuid(), status.st_uid);
            EXPECT_EQ(0644u, status.st_mode & 07777);
        } else {
            EXPECT_FALSE(installed.replaced("TavloManager.exe"));
            EXPECT_TRUE(
                installed.logged("update: Proces update: inna instancja update juz pracuje"));
        }
        if (code == c.code) ++asExpected;
        counter.end();
    }
    if (ran == 0) GTEST_SKIP() << "no other user to hold the lock";
    reportReliability("lock files not the run's own, real run: " + counter.figures() + ", " +
                      std::to_string(asExpected) + " of " + std::to_string(ran) +
                      " as expected (exit 0 beside a reader's or another user's lock, -1 beside "
                      "another run's)");
}

}  // namespace
