// A set of copies through platform::copyFilesTogether, one table run unchanged on both back ends:
// three copies into two folders, as the application's files go in, with the second one broken in
// a way that both systems share. The set goes in whole, or the call returns the broken copy's
// error and index and every target holds its old contents; either way nothing is left beside the
// targets. The error numbers are each system's own. What only one system can break (a target
// that a reader holds on Windows, a folder or disk that refuses on Linux) is tested with that
// system's back end.
//
// Then the set between its renames, paused by the test after its first one (platform/
// FileReplacement.h): a target taken meanwhile fails the set, which puts back what it renamed, or,
// when that target cannot be put back either, ends mixed, says so, and leaves the old file beside
// it for putBackLeftBackups; and a writer paused so keeps every file of its own through another
// process's sweep of its targets.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "helpers/HostLinks.h"
#include "helpers/KilledWriter.h"
#include "helpers/PerSystem.h"
#include "helpers/StandinCopy.h"
#include "helpers/TestSupport.h"
#include "platform/FileReplacement.h"
#include "platform/Files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

using namespace testsupport;

const char* const TARGETS[] = {"TavloManager.exe", "TavloChecker.exe", "help/manual.pdf"};
const char* const SOURCES[] = {"manager", "checker", "manual"};
constexpr std::size_t COUNT = 3;

struct SetCase {
    const char* name;
    void (*breakSecond)(const fs::path& root);
    PerSystem<platform::NativeError> error;  // what copyFilesTogether returns (0: the set went in)
};

void PrintTo(const SetCase& c, std::ostream* out) {
    *out << c.name;
}

// Windows' numbers: ERROR_FILE_NOT_FOUND 2, ERROR_ACCESS_DENIED 5.
const char* const ERRNO = "the error numbers are Linux's own";
// Only a regular file is copied, whatever checked it before: a FIFO (which nobody writes, and
// which must not hold the copy) and a device are refused by the copy itself.
const char* const NO_SPECIAL_FILES =
    "Windows makes neither a FIFO nor a device in a folder; under Wine a host FIFO delivered as a "
    "program is refused by the run";

const SetCase CASES[] = {
    {"AllGoIn", [](const fs::path&) {}, {0}},
    {"SourceMissing",
     [](const fs::path& root) { fs::remove(root / "update" / "checker"); },
     {2, {}, {ERRNO, ENOENT}}},
    {"SourceIsAFolder",
     [](const fs::path& root) {
         fs::remove(root / "update" / "checker");
         fs::create_directory(root / "update" / "checker");
     },
     {5, {}, {ERRNO, EISDIR}}},
    {"TargetIsAFolder",
     [](const fs::path& root) {
         fs::remove(root / "TavloChecker.exe");
         fs::create_directory(root / "TavloChecker.exe");
     },
     {5, {}, {ERRNO, EISDIR}}},
    {"SourceIsAFifo",
     [](const fs::path& root) {
         fs::remove(root / "update" / "checker");
         if (Unmade why = makeFifo(root / "update" / "checker")) FAIL() << *why;
     },
     onlyOnLinux<platform::NativeError>(NO_SPECIAL_FILES, EINVAL)},
    {"SourceIsADevice",
     [](const fs::path& root) {
         fs::remove(root / "update" / "checker");
         fs::create_symlink("/dev/zero", root / "update" / "checker");
     },
     onlyOnLinux<platform::NativeError>(NO_SPECIAL_FILES, EINVAL)},
};

class CopyFilesTogetherContract : public testing::TestWithParam<SetCase> {};

TEST_P(CopyFilesTogetherContract, AllNewOrAllOldAndNothingBeside) {
    const SetCase& c = GetParam();
    const auto expected = expectedHere(c.error);
    if (expected.notMade) GTEST_SKIP() << expected.notMade;
    TempDir folder("together");
    const fs::path root = folder.path();
    fs::create_directories(root / "help");
    fs::create_directories(root / "update");
    std::vector<platform::FileCopy> copies;
    for (std::size_t i = 0; i < COUNT; ++i) {
        writeFile(root / TARGETS[i], std::string("old ") + SOURCES[i]);
        writeFile(root / "update" / SOURCES[i], std::string("new ") + SOURCES[i]);
        copies.push_back({(root / "update" / SOURCES[i]).string(), (root / TARGETS[i]).string()});
    }
    c.breakSecond(root);
    const std::vector<std::string> before = namesIn(root);
    const std::vector<std::string> helpBefore = namesIn(root / "help");

    std::size_t failed = 99;
    const platform::NativeError error = platform::copyFilesTogether(copies, &failed);

    EXPECT_EQ(expected.value, error);
    if (expected.value != 0) {
        EXPECT_EQ(1u, failed);
    }
    for (std::size_t i = 0; i < COUNT; ++i) {
        SCOPED_TRACE(TARGETS[i]);
        if (fs::is_directory(root / TARGETS[i])) continue;  // the case's broken target
        EXPECT_EQ(std::string(expected.value == 0 ? "new " : "old ") + SOURCES[i],
                  readFile(root / TARGETS[i]));
    }
    EXPECT_EQ(before, namesIn(root));
    EXPECT_EQ(helpBefore, namesIn(root / "help"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyFilesTogetherContract, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<SetCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// The set between its renames

const char* const PAUSE_VARIABLE = "UPDATER_TEST_SET_PAUSE";
const auto PAUSE_WAIT = std::chrono::milliseconds(60000);

// Files taken by another holder while a set is paused, so that nothing can be renamed over them:
// on Windows held by a reader that shares reading only (no delete sharing), as a document viewer
// holds a file; on Linux immutable (chattr +i), which needs root and a file system that keeps the
// flag. Given back when the object goes.
class Taken {
  public:
    Taken() = default;
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;
    ~Taken() { giveBack(); }
    void giveBack() {
        for (const fs::path& path : paths) setImmutable(path, false);
        paths.clear();
#ifdef _WIN32
        for (HANDLE held : handles) CloseHandle(held);
        handles.clear();
#endif
    }
    // An empty reason when path was taken, else why not.
    std::string take(const fs::path& path) {
#ifdef _WIN32
        HANDLE held = CreateFileA(path.string().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (held == INVALID_HANDLE_VALUE) return "the reader could not open " + path.string();
        handles.push_back(held);
        return "";
#else
        if (!setImmutable(path, true)) {
            return "an immutable file cannot be made here (root and chattr +i)";
        }
        paths.push_back(path);
        return "";
#endif
    }

  private:
#ifdef _WIN32
    static void setImmutable(const fs::path&, bool) {}
    std::vector<HANDLE> handles;
#else
    static bool setImmutable(const fs::path& path, bool on) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) close(fd);
        return done;
    }
#endif
    std::vector<fs::path> paths;
};

// The installation of the table above, with its three targets old and their sources new.
struct ThreeTargets {
    TempDir folder{"paused"};
    fs::path root = folder.path() / "installation";
    fs::path marker = folder.path() / "gate" / "paused";
    std::vector<platform::FileCopy> copies;

    ThreeTargets() {
        fs::create_directories(root / "help");
        fs::create_directories(root / "update");
        fs::create_directories(marker.parent_path());
        for (std::size_t i = 0; i < COUNT; ++i) {
            writeFile(root / TARGETS[i], std::string("old ") + SOURCES[i]);
            writeFile(root / "update" / SOURCES[i], std::string("new ") + SOURCES[i]);
            copies.push_back(
                {(root / "update" / SOURCES[i]).string(), (root / TARGETS[i]).string()});
        }
    }
    fs::path target(std::size_t i) const { return root / TARGETS[i]; }
    std::vector<std::string> targets() const {
        std::vector<std::string> all;
        for (std::size_t i = 0; i < COUNT; ++i) all.push_back(target(i).string());
        return all;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> all = namesIn(root);
        for (const std::string& name : namesIn(root / "help")) all.push_back("help/" + name);
        return all;
    }
    // The names beside target i that are not a target.
    std::vector<std::string> beside(std::size_t i) const {
        const std::string prefix = "." + fs::path(TARGETS[i]).filename().string() + ".";
        std::vector<std::string> found;
        for (const std::string& name : namesIn(target(i).parent_path())) {
            if (name.rfind(prefix, 0) == 0) found.push_back(name);
        }
        return found;
    }
};

struct PauseCase {
    const char* name;
    bool managerTakenToo;  // so that the manager, already renamed, cannot be put back either
};

void PrintTo(const PauseCase& c, std::ostream* out) {
    *out << c.name;
}

const PauseCase PAUSE_CASES[] = {
    {"CheckerTakenAfterTheFirstRename", false},
    {"CheckerAndRenamedManagerTaken", true},
};

class CopyFilesTogetherPaused : public testing::TestWithParam<PauseCase> {};

// The set is paused with the manager renamed; the checker is taken, so that its rename fails. The
// manager is put back, and the old set is there byte for byte. When the new manager is taken too,
// the set ends mixed and says which target it could not put back; the old manager waits beside it
// until putBackLeftBackups puts it back.
TEST_P(CopyFilesTogetherPaused, FailsAfterItsFirstRenameAndPutsTheOldSetBack) {
    const PauseCase& c = GetParam();
    ThreeTargets set;
    const std::vector<std::string> namesBefore = set.names();
    EnvironmentVariable pause(PAUSE_VARIABLE, set.marker.string());

    platform::NativeError error = 0;
    std::size_t failed = 99;
    std::vector<std::size_t> notPutBack = {99};
    std::thread writer(
        [&] { error = platform::copyFilesTogether(set.copies, &failed, &notPutBack); });
    const bool paused = waitUntil([&] { return fs::exists(set.marker); }, PAUSE_WAIT);
    std::string whyNot;
    Taken taken;
    if (paused) {
        EXPECT_EQ("new manager", readFile(set.target(0))) << "paused before the first rename";
        whyNot = taken.take(set.target(1));
        if (whyNot.empty() && c.managerTakenToo) whyNot = taken.take(set.target(0));
    }
    fs::remove(set.marker);
    writer.join();
    taken.giveBack();
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    ASSERT_TRUE(paused) << "the set did not pause after its first rename";

    EXPECT_NE(0u, error);
    EXPECT_EQ(1u, failed);
    if (!c.managerTakenToo) {
        EXPECT_EQ(std::vector<std::size_t>{}, notPutBack);
    } else {
        EXPECT_EQ(std::vector<std::size_t>{0}, notPutBack);
        EXPECT_EQ("new manager", readFile(set.target(0)));
        // The old manager, beside it.
        const std::vector<std::string> left = set.beside(0);
        ASSERT_EQ(1u, left.size());
        EXPECT_EQ("old manager", readFile(set.root / left[0]));
        std::size_t notRestored = 99;
        EXPECT_EQ(0u, platform::putBackLeftBackups(set.targets(), &notRestored));
    }
    for (std::size_t i = 0; i < COUNT; ++i) {
        SCOPED_TRACE(TARGETS[i]);
        EXPECT_EQ(std::string("old ") + SOURCES[i], readFile(set.target(i)));
    }
    // What could not go while a target was taken (a backup is a second name of the taken file)
    // goes with the sweep.
    for (const std::string& target : set.targets()) platform::sweepBeside(target.c_str());
    EXPECT_EQ(namesBefore, set.names());
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyFilesTogetherPaused, testing::ValuesIn(PAUSE_CASES),
                         [](const testing::TestParamInfo<PauseCase>& info) {
                             return std::string(info.param.name);
                         });

// A writer in another process, paused in its set with the manager renamed, holds a backup of each
// target and the checker's new file. Another process's sweep of both targets, and a copy of its
// own onto the checker, take the dead writers' files planted beside them and none of the live
// writer's, which then ends its set.
TEST(CopyFilesTogetherPausedWriter, KeepsItsFilesThroughAnotherProcesssSweep) {
    TempDir folder("live");
    const fs::path installation = folder.path() / "installation";
    const fs::path gate = folder.path() / "gate";
    const std::string names[] = {"TavloManager.exe", "TavloChecker.exe"};
    fs::create_directories(installation);
    fs::create_directories(gate);
    for (int state = 0; state < 2; ++state) {
        fs::create_directories(folder.path() / std::to_string(state));
        for (const std::string& name : names) {
            writeFile(folder.path() / std::to_string(state) / name,
                      name + " state " + std::to_string(state));
        }
    }
    for (const std::string& name : names) writeFile(installation / name, "old " + name);
    const WriteJob job{Writing::CopySet,
                       (installation / names[0]).string(),
                       {(folder.path() / "0").string(), (folder.path() / "1").string()}};

    EnvironmentVariable pause(PAUSE_VARIABLE, (gate / "paused").string());
    WriterProcess writer;
    ASSERT_TRUE(writer.start(job, 0, std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(gate / "paused"); }, PAUSE_WAIT));
    const std::vector<std::string> live = namesIn(installation);
    // The two targets, a backup of each, and the checker's new file.
    EXPECT_EQ(5u, live.size());

    // What dead writers left: new files that nobody holds, and a backup of a process that is gone
    // (no process has an odd id on Windows).
    const std::vector<std::string> dead = {".TavloManager.exe.999999-1.tmp",
                                           ".TavloChecker.exe.999999-2.tmp",
                                           ".TavloChecker.exe.999999-3.old"};
    for (const std::string& name : dead) writeFile(installation / name, "dead");
    for (const std::string& name : names)
        platform::sweepBeside((installation / name).string().c_str());
    EXPECT_EQ(live, namesIn(installation));
    // A second writer of the checker sweeps before it writes (on Linux after its wait for the
    // lock that the paused writer holds has run out), and leaves its own file in place.
    writeFile(folder.path() / "second", "second checker");
    EXPECT_EQ(0u, platform::copyFile((folder.path() / "second").string().c_str(),
                                     (installation / names[1]).string().c_str()));
    EXPECT_EQ(live, namesIn(installation));

    // The later sets find no folder for their mark, and do not pause.
    fs::remove_all(gate);
    EXPECT_TRUE(waitUntil([&] { return writer.progress().finished.load() >= 0; }, PAUSE_WAIT));
    writer.kill();
    EXPECT_EQ(0, writer.progress().failures.load());
}

// A copy from or to no name at all (a null pointer, as a caller of CopyFileA may pass): the error
// that the system gives for the empty name, never the end of the process; the file that is named
// keeps its contents, and nothing is left beside it.
struct NullNameCase {
    const char* name;
    bool nullSource;
    bool nullTarget;
    PerSystem<platform::NativeError> error;
};

void PrintTo(const NullNameCase& c, std::ostream* out) {
    *out << c.name;
}

// Windows' numbers: ERROR_PATH_NOT_FOUND 3.
const NullNameCase NULL_NAME_CASES[] = {
    {"NullSource",
     true,
     false,
     {3, {}, {"the system answers a name that names nothing so", ENOENT}}},
    {"NullTarget",
     false,
     true,
     {3, {}, {"the system answers a name that names nothing so", ENOENT}}},
    {"BothNull", true, true, {3, {}, {"the system answers a name that names nothing so", ENOENT}}},
};

class CopyFileNullName : public testing::TestWithParam<NullNameCase> {};

TEST_P(CopyFileNullName, IsAnErrorAndChangesNothing) {
    const NullNameCase& c = GetParam();
    TempDir folder("null-name");
    const fs::path source = folder.path() / "manager";
    const fs::path target = folder.path() / "TavloManager.exe";
    writeFile(source, "new manager");
    writeFile(target, "old manager");
    const std::vector<std::string> before = namesIn(folder.path());
    const std::string sourceName = source.string();
    const std::string targetName = target.string();

    const auto expected = expectedHere(c.error);
    EXPECT_EQ(expected.value, platform::copyFile(c.nullSource ? nullptr : sourceName.c_str(),
                                                 c.nullTarget ? nullptr : targetName.c_str()));
    EXPECT_EQ("new manager", readFile(source));
    EXPECT_EQ("old manager", readFile(target));
    EXPECT_EQ(before, namesIn(folder.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyFileNullName, testing::ValuesIn(NULL_NAME_CASES),
                         [](const testing::TestParamInfo<NullNameCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
