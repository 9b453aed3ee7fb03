// The folder lock, run unchanged through platform::lockFolder on both back ends: a thread takes a
// folder's lock, then the test asks for the lock of the same folder, or of another, by some path.
// Two threads of one process stand for two processes here, as neither back end lets a second
// thread in (a Windows mutex belongs to the thread that took it; an open file description lock to
// the open file it was taken through, which the second thread opens anew).
// Where the back ends differ, the difference is data of the case (PerSystem.h). A lock that cannot
// be had for any other reason is told apart from one that another process holds.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/FolderLockName.h"
#include "helpers/PerSystem.h"
#include "helpers/TestSupport.h"
#include "platform/FolderLock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helpers/HoldingChild.h"
#include "helpers/Unprivileged.h"
#endif

namespace {

using namespace testsupport;

// What a lock that another holds gives.
constexpr unsigned long WAIT_TIMEOUT_CODE = 258;  // WAIT_TIMEOUT
const PerSystem<unsigned long> BUSY = {
    WAIT_TIMEOUT_CODE,
    {},
    {"the lock is an open file description lock, refused with EWOULDBLOCK", EWOULDBLOCK}};

struct LockCase {
    const char* name;
    // The path by which the test asks, given the held folder and a scratch folder beside it.
    std::function<std::string(const fs::path& held, const fs::path& scratch)> path;
    bool holderEnded;                 // the thread that took the lock has ended by then
    PerSystem<unsigned long> second;  // what the second lock gives
};

void PrintTo(const LockCase& c, std::ostream* out) {
    *out << c.name;
}

const char* const SYMBOLIC_LINKS_ELSEWHERE =
    "a symbolic link needs a privilege that an installation does not have";

std::string upperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// clang-format off
const LockCase CASES[] = {
    {"SameFolder", [](const fs::path& held, const fs::path&) { return held.string(); }, false,
     BUSY},
    {"TrailingSeparator",
     [](const fs::path& held, const fs::path&) { return held.string() + "\\"; }, false, BUSY},
    {"RelativeToTheCurrentDirectory",
     [](const fs::path& held, const fs::path& scratch) {
         fs::create_directory(scratch / "sub");
         fs::current_path(scratch / "sub");  // the fixture puts the old one back
         return (fs::path("..") / ".." / held.filename()).string();
     },
     false, BUSY},
    // Other spellings of the same folder: each system has its own.
    {"UnixDriveSpelling",
     [](const fs::path& held, const fs::path&) { return wineUnixDriveSpelling(held); }, false,
     {notMade("no drive of Windows leads to every folder of a host"),
      {"Wine's drive Z: leads to every host folder", WAIT_TIMEOUT_CODE},
      notMade("Linux has no drives")}},
    {"UpperCase", [](const fs::path& held, const fs::path&) { return upperCase(held.string()); },
     false,
     {WAIT_TIMEOUT_CODE, {}, notMade("names that differ in case are different folders")}},
    {"SymbolicLink",
     [](const fs::path& held, const fs::path& scratch) {
         fs::create_directory_symlink(held, scratch / "link");
         return (scratch / "link").string();
     },
     false, onlyOnLinux(SYMBOLIC_LINKS_ELSEWHERE, static_cast<unsigned long>(EWOULDBLOCK))},
    {"OtherFolder",
     [](const fs::path&, const fs::path& scratch) {
         fs::create_directory(scratch / "other");
         return (scratch / "other").string();
     },
     false, {0}},
    // A Windows mutex whose owner ended without releasing it is abandoned, and free.
    {"HolderThreadEnded", [](const fs::path& held, const fs::path&) { return held.string(); }, true,
     {0, {}, {"the lock belongs to the lock file's open description, which the process keeps",
              EWOULDBLOCK}}},
};
// clang-format on

class FolderLockContract : public testing::TestWithParam<LockCase> {};

TEST_P(FolderLockContract, SecondLockIsRefusedOnlyForTheSameFolder) {
    const LockCase& c = GetParam();
    const auto expected = expectedHere(c.second);
    if (expected.notMade) GTEST_SKIP() << expected.notMade;
    TempDir held("held");
    TempDir scratch("scratch");
    CurrentDirectory cwd(scratch.path());

    std::promise<unsigned long> taken;
    std::promise<void> end;
    std::thread holder([&] {
        taken.set_value(platform::lockFolder(held.path().string().c_str()));
        end.get_future().wait();
    });
    unsigned long took = taken.get_future().get();
    auto finish = [&] {
        if (!holder.joinable()) return;
        end.set_value();
        holder.join();
    };
    if (c.holderEnded) finish();

    std::string path = c.path(held.path(), scratch.path());
    if (path.empty()) finish();
    ASSERT_FALSE(path.empty()) << "no such path on this system";
    unsigned long second = platform::lockFolder(path.c_str());
    finish();
    EXPECT_EQ(0u, took);
    EXPECT_EQ(expected.value, second) << path;
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderLockContract, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<LockCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Locks that cannot be had, though no one holds them

struct RefusedCase {
    const char* name;
    // Makes what is in the way in folder; false where it could not.
    std::function<bool(const fs::path& folder)> make;
    // The folder whose lock is asked for, given the one made.
    std::function<fs::path(const fs::path& folder)> asked;
    PerSystem<bool> refused;  // the lock is refused, and not as one held elsewhere
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

fs::path itself(const fs::path& folder) {
    return folder;
}

const RefusedCase REFUSED[] = {
    {"MissingFolder",
     [](const fs::path&) { return true; },
     [](const fs::path& folder) { return folder / "missing"; },
     {true}},
    {"FileInPlaceOfTheFolder",
     [](const fs::path& folder) {
         writeFile(folder / "file", "not a folder");
         return true;
     },
     [](const fs::path& folder) { return folder / "file"; },
     {true}},
    // A folder in the place of the lock file may hold anything: it is left, and nothing is
    // followed or waited for.
    {"LockFileIsAFolder",
     [](const fs::path& folder) { return fs::create_directory(folder / "update.lock"); }, itself,
     onlyOnLinux(
         "the lock is a mutex on Windows, with no lock file whose place a folder could take",
         true)},
};

class FolderLockRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(FolderLockRefused, IsToldApartFromALockHeldElsewhere) {
    const RefusedCase& c = GetParam();
    const auto refused = expectedHere(c.refused);
    if (refused.notMade) GTEST_SKIP() << refused.notMade;
    TempDir folder("refused");
    ASSERT_TRUE(c.make(folder.path()));
    const std::vector<std::string> before = pathsBelow(folder.path());
    const std::string target = testsupport::exists(folder.path() / "target")
                                   ? readFile(folder.path() / "target")
                                   : std::string("(none)");

    unsigned long result = platform::lockFolder(c.asked(folder.path()).string().c_str());

    EXPECT_EQ(refused.value, result != 0);
    EXPECT_NE(platform::LOCK_HELD_ELSEWHERE, result);
    // Nothing made, nothing written through a link.
    EXPECT_EQ(before, pathsBelow(folder.path()));
    EXPECT_EQ(target, testsupport::exists(folder.path() / "target")
                          ? readFile(folder.path() / "target")
                          : std::string("(none)"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderLockRefused, testing::ValuesIn(REFUSED),
                         [](const testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.name);
                         });

#ifdef _WIN32
// ---------------------------------------------------------------------------------------------
// The namespace of the lock's mutex

// The lock's mutex lives in the machine's namespace, where the runs of every session meet (a
// service's and a user's); one of its name in the session's own namespace, which any program of
// the session may make and hold, keeps no run out.
TEST(FolderLock, LivesInTheMachinesNamespaceWhereEverySessionsRunsMeet) {
    TempDir folder("global");
    const std::string global = mutexName(folder.path(), "Global");
    const std::string local = mutexName(folder.path(), "Local");
    ASSERT_FALSE(global.empty());
    HANDLE squatter = CreateMutexA(nullptr, TRUE, local.c_str());
    ASSERT_NE(nullptr, squatter);

    std::promise<unsigned long> taken;
    std::thread([&] {
        taken.set_value(platform::lockFolder(folder.path().string().c_str()));
    }).join();
    EXPECT_EQ(0u, taken.get_future().get());
    HANDLE seen = OpenMutexA(SYNCHRONIZE, FALSE, global.c_str());
    EXPECT_NE(nullptr, seen) << global;
    if (seen != nullptr) CloseHandle(seen);
    CloseHandle(squatter);
}
#endif

#ifndef _WIN32
// ---------------------------------------------------------------------------------------------
// Lock files that are not the lock's own

// Anything but a plain file of one name, of an owner who may write the folder and that no one
// else may write, may have been opened for writing by someone who may not write the folder, whose
// descriptor outlives any change of its mode; and a read lock is a reader's. Neither is ever taken
// to mean another holder: a new lock file takes the place of such a file, the lock taken on it.
// Nothing is written through a link, and another name of the file keeps it.
struct ReplacedCase {
    const char* name;
    std::function<void(const fs::path& folder)> make;
};

void PrintTo(const ReplacedCase& c, std::ostream* out) {
    *out << c.name;
}

const ReplacedCase REPLACED[] = {
    {"LinkToAFile",
     [](const fs::path& folder) {
         writeFile(folder / "target", "kept");
         fs::create_symlink(folder / "target", folder / "update.lock");
     }},
    {"LinkToNothing",
     [](const fs::path& folder) { fs::create_symlink(folder / "target", folder / "update.lock"); }},
    {"Fifo", [](const fs::path& folder) { mkfifo((folder / "update.lock").c_str(), 0600); }},
    {"SecondName",
     [](const fs::path& folder) {
         writeFile(folder / "update.lock", "kept");
         fs::create_hard_link(folder / "update.lock", folder / "target");
     }},
    {"Mode0664",
     [](const fs::path& folder) {
         writeFile(folder / "update.lock", "");
         chmod((folder / "update.lock").c_str(), 0664);
     }},
    {"Mode0666",
     [](const fs::path& folder) {
         writeFile(folder / "update.lock", "");
         chmod((folder / "update.lock").c_str(), 0666);
     }},
    // Left by an earlier lock of this process: its read lock stands for a reader's.
    {"ReadLockOnAFileOfMode0644",
     [](const fs::path& folder) {
         writeFile(folder / "update.lock", "");
         chmod((folder / "update.lock").c_str(), 0644);
         int fd = open((folder / "update.lock").c_str(), O_RDONLY | O_CLOEXEC);
         struct flock lock = {};
         lock.l_type = F_RDLCK;
         lock.l_whence = SEEK_SET;
         fcntl(fd, F_OFD_SETLK, &lock);  // kept until the process ends
     }},
};

class FolderLockReplaced : public testing::TestWithParam<ReplacedCase> {};

TEST_P(FolderLockReplaced, IsNeverTakenForAnotherHolder) {
    const ReplacedCase& c = GetParam();
    TempDir folder("replaced");
    c.make(folder.path());
    const std::string target = testsupport::exists(folder.path() / "target")
                                   ? readFile(folder.path() / "target")
                                   : std::string("(none)");

    std::promise<unsigned long> taken;
    std::thread([&] { taken.set_value(platform::lockFolder(folder.path().c_str())); }).join();
    EXPECT_EQ(0u, taken.get_future().get());

    struct stat status;
    ASSERT_EQ(0, lstat((folder.path() / "update.lock").c_str(), &status));
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(1u, status.st_nlink);
    EXPECT_EQ(geteuid(), status.st_uid);
    EXPECT_EQ(0644u, status.st_mode & 07777);
    EXPECT_EQ(target, testsupport::exists(folder.path() / "target")
                          ? readFile(folder.path() / "target")
                          : std::string("(none)"));
    // Nothing else made.
    std::vector<std::string> expected = {"update.lock"};
    if (target != "(none)") expected.insert(expected.begin(), "target");
    EXPECT_EQ(expected, namesIn(folder.path()));
    // And the new file is the lock: a second one is refused.
    std::promise<unsigned long> second;
    std::thread([&] { second.set_value(platform::lockFolder(folder.path().c_str())); }).join();
    EXPECT_EQ(platform::LOCK_HELD_ELSEWHERE, second.get_future().get());
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderLockReplaced, testing::ValuesIn(REPLACED),
                         [](const testing::TestParamInfo<ReplacedCase>& info) {
                             return std::string(info.param.name);
                         });

// A replacement of the lock file takes its turn first, an flock on the folder that every
// replacement holds for its few system calls: two replacements that crossed could each undo an
// exchange and put aside the file that a third run had just taken. One whose turn does not come
// within its wait replaces nothing, and the lock is told to be out of reach, not held elsewhere;
// one whose turn comes within the wait goes on and takes the lock.
TEST(FolderLock, ReplacesALockFileOnlyInItsTurn) {
    for (bool turnComes : {false, true}) {
        SCOPED_TRACE(turnComes ? "the turn comes within the wait" : "the turn never comes");
        TempDir folder("turn");
        const fs::path lockFile = folder.path() / "update.lock";
        writeFile(lockFile, "");
        ASSERT_EQ(0, chmod(lockFile.c_str(), 0644));
        struct stat before;
        ASSERT_EQ(0, stat(lockFile.c_str(), &before));
        // A reader's read lock: the lock file is one to replace.
        const int reader = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock readLock = {};
        readLock.l_type = F_RDLCK;
        readLock.l_whence = SEEK_SET;
        ASSERT_EQ(0, fcntl(reader, F_OFD_SETLK, &readLock));
        // Another replacement's turn, on an open file description of its own.
        const int turn = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(0, flock(turn, LOCK_EX | LOCK_NB));
        std::thread other([&] {
            if (!turnComes) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            flock(turn, LOCK_UN);
        });

        std::promise<unsigned long> taken;
        std::thread([&] { taken.set_value(platform::lockFolder(folder.path().c_str())); }).join();
        const unsigned long result = taken.get_future().get();
        other.join();

        struct stat after;
        ASSERT_EQ(0, stat(lockFile.c_str(), &after));
        const bool replaced = after.st_ino != before.st_ino;
        if (turnComes) {
            EXPECT_EQ(0u, result);
            EXPECT_TRUE(replaced);
        } else {
            EXPECT_NE(0u, result);
            EXPECT_NE(platform::LOCK_HELD_ELSEWHERE, result);
            EXPECT_FALSE(replaced);
        }
        EXPECT_EQ(std::vector<std::string>{"update.lock"}, namesIn(folder.path()));
        close(turn);
        close(reader);
    }
}

// ---------------------------------------------------------------------------------------------
// Locks of two users

// A lock taken by another process, as root or as the unprivileged user, held until the object
// ends; what lockFolder gave it.
struct LockedElsewhere {
    LockedElsewhere(const fs::path& folder, bool unprivileged)
        : holder(
              unprivileged, [&folder] { return platform::lockFolder(folder.c_str()); }, 1) {}
    reliability::HoldingChild holder;
    const unsigned long result = holder.answer;
};

// The lock belongs to whoever may write the folder, whichever user that is: a run of one user
// keeps out a run of the other, and one who may only read the folder cannot take the lock at
// all, so it keeps out no one.
TEST(FolderLock, BelongsToEveryoneWhoMayWriteTheFolderAndToNoOneElse) {
    if (!reliability::runningAsRoot()) GTEST_SKIP() << "needs root to be a second user";
    enum Result { TAKEN, BUSY_HERE, REFUSED };
    struct Case {
        const char* what;
        bool othersFolder;        // the folder is the unprivileged user's, else root's (0755)
        bool holderUnprivileged;  // who takes the lock first
        Result first;
        Result second;      // the other user asks while the first holds it
        Result afterwards;  // root asks once both have let go
    };
    const Case cases[] = {
        {"the other user's folder, root first", true, false, TAKEN, BUSY_HERE, TAKEN},
        {"the other user's folder, the other user first", true, true, TAKEN, BUSY_HERE, TAKEN},
        {"root's folder, the other user, who may only read it, first", false, true, REFUSED, TAKEN,
         TAKEN},
    };
    auto kind = [](unsigned long result) {
        if (result == 0) return TAKEN;
        return result == platform::LOCK_HELD_ELSEWHERE ? BUSY_HERE : REFUSED;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder("users");
        ASSERT_EQ(0, chmod(folder.path().c_str(), 0755));
        if (c.othersFolder) reliability::handOver(folder.path());
        {
            LockedElsewhere first(folder.path(), c.holderUnprivileged);
            EXPECT_EQ(c.first, kind(first.result));
            LockedElsewhere second(folder.path(), !c.holderUnprivileged);
            EXPECT_EQ(c.second, kind(second.result));
        }
        LockedElsewhere afterwards(folder.path(), false);
        EXPECT_EQ(c.afterwards, kind(afterwards.result));
    }
}

// Runs of both users that meet at once, while the lock file in place is one to replace (a
// reader's read lock holds it): however their replacements cross, one run takes the lock and
// every other one is told that another holds it.
TEST(FolderLock, OfManyRunsOfTwoUsersThatMeetOneTakesTheLock) {
    if (!reliability::runningAsRoot()) GTEST_SKIP() << "needs root to be a second user";
    const int ROUNDS = 40;
    const int RUNS = 6;
    int roundsWithOneHolder = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        TempDir folder("meeting");
        ASSERT_EQ(0, chmod(folder.path().c_str(), 0755));
        reliability::handOver(folder.path());
        const fs::path lockFile = folder.path() / "update.lock";
        writeFile(lockFile, "");
        ASSERT_EQ(0, chmod(lockFile.c_str(), 0644));
        int reader = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock lock = {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(0, fcntl(reader, F_OFD_SETLK, &lock));

        int go[2], results[2], done[2];
        ASSERT_EQ(0, pipe(go));
        ASSERT_EQ(0, pipe(results));
        ASSERT_EQ(0, pipe(done));
        std::vector<pid_t> runs;
        for (int i = 0; i < RUNS; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                close(go[1]);
                close(results[0]);
                close(done[1]);
                alarm(60);
                char answer = 'E';
                char ignored;
                if ((i % 2 == 0 || reliability::dropRoot()) && read(go[0], &ignored, 1) == 0) {
                    unsigned long result = platform::lockFolder(folder.path().c_str());
                    answer = result == 0                               ? 'T'
                             : result == platform::LOCK_HELD_ELSEWHERE ? 'B'
                                                                       : 'E';
                }
                if (write(results[1], &answer, 1) != 1) _exit(1);
                // Holds what it took until every run has answered.
                while (read(done[0], &ignored, 1) < 0 && errno == EINTR) {
                }
                _exit(0);
            }
            runs.push_back(pid);
        }
        close(go[0]);
        close(results[1]);
        close(done[0]);
        close(go[1]);  // all go at once
        int takers = 0, busy = 0;
        char answer;
        while (read(results[0], &answer, 1) == 1) {
            if (answer == 'T') ++takers;
            if (answer == 'B') ++busy;
            if (takers + busy + (answer == 'E' ? 1 : 0) == RUNS) break;
        }
        close(results[0]);
        close(done[1]);
        for (pid_t pid : runs) reliability::exitCodeOf(pid);
        close(reader);
        EXPECT_EQ(1, takers) << "round " << round;
        EXPECT_EQ(RUNS - 1, busy) << "round " << round;
        if (takers == 1 && busy == RUNS - 1) ++roundsWithOneHolder;
    }
    std::cout << "[          ] " << roundsWithOneHolder << " of " << ROUNDS << " rounds of " << RUNS
              << " runs of two users: one took the lock\n";
}

// The lock file that the first lock makes can be written by its owner alone: whoever may open
// a file for writing can take a write lock on it. The folder's other writers may read it, to see
// the lock; a read lock of someone who may only read it is not a run's, and the file is replaced.
TEST(FolderLock, MakesItsLockFileForItsOwnerAlone) {
    TempDir folder("made");
    std::promise<unsigned long> taken;
    std::thread([&] { taken.set_value(platform::lockFolder(folder.path().c_str())); }).join();
    ASSERT_EQ(0u, taken.get_future().get());
    struct stat status;
    ASSERT_EQ(0, lstat((folder.path() / "update.lock").c_str(), &status));
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(0644u, status.st_mode & 07777);
}
#endif

}  // namespace
