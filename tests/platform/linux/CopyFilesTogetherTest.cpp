// A set of copies that goes in together on Linux, where only this system can break it (the
// failures that both systems share are in CopyFilesTogetherContractTest.cpp): a failure while the
// new files are written leaves every target as it was and nothing beside them; a target that must
// be written in place comes after the others; a writer killed between writing the new files and
// renaming them leaves the old set, and the next copy to each target sweeps what it left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "helpers/OwnMounts.h"
#include "helpers/TestSupport.h"
#include "helpers/Unprivileged.h"
#include "platform/FileReplacement.h"
#include "platform/Files.h"
#include "platform/linux/FileReplacement.h"

namespace {

using namespace testsupport;
using namespace reliability;

// Three programs of an installation: two in its folder, one in help/.
const char* const TARGETS[] = {"TavloManager.exe", "TavloChecker.exe", "help/manual.pdf"};
constexpr std::size_t COUNT = 3;

std::string oldContents(std::size_t i) {
    return "old " + std::to_string(i);
}
std::string newContents(std::size_t i) {
    return "new " + std::to_string(i);
}

struct Set {
    TempDir base{"together"};
    fs::path sources = base.path() / "sources";
    fs::path installation = base.path() / "installation";

    Set() {
        fs::permissions(base.path(), static_cast<fs::perms>(0755));
        fs::create_directory(sources);
        fs::create_directories(installation / "help");
        for (std::size_t i = 0; i < COUNT; ++i) {
            writeFile(sources / std::to_string(i), newContents(i));
            writeFile(installation / TARGETS[i], oldContents(i));
        }
    }
    std::vector<platform::FileCopy> copies() const {
        std::vector<platform::FileCopy> all;
        for (std::size_t i = 0; i < COUNT; ++i) {
            all.push_back({(sources / std::to_string(i)).string(), target(i).string()});
        }
        return all;
    }
    fs::path target(std::size_t i) const { return installation / TARGETS[i]; }
    // Every name in the installation, with the folder's own.
    std::vector<std::string> names() const {
        std::vector<std::string> all = namesIn(installation);
        for (const std::string& name : namesIn(installation / "help"))
            all.push_back("help/" + name);
        return all;
    }
};

struct Case {
    const char* name;
    bool asNobody;   // copied by nobody (needs the tests to run as root)
    bool smallDisk;  // the installation on a tmpfs of 1 MB
    std::function<void(Set&)> prepare;
    platform::NativeError error;  // what copyFilesTogether returns
    std::size_t failed;           // and the copy it names
    bool inPlaceLast;             // help/manual.pdf is written in place
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Case CASES[] = {
    {"FullDisk", false, true,
     [](Set& set) { writeFile(set.sources / "2", std::string(2 << 20, 'n')); }, ENOSPC, 2, false},
    // nobody may not create a file in help/: a missing target there cannot be made.
    {"TargetFolderReadOnly", true, false,
     [](Set& set) {
         fs::remove(set.target(2));
         handOver(set.installation, {set.installation / "help"});
         fs::permissions(set.installation / "help", static_cast<fs::perms>(0755));
     },
     EACCES, 2, false},
    // nobody may write help/manual.pdf but not create files beside it: written in place, last.
    {"TargetInPlaceGoesLast", true, false,
     [](Set& set) {
         handOver(set.installation, {set.installation / "help"});
         if (runningAsRoot()) lchown(set.target(2).c_str(), UNPRIVILEGED_USER, UNPRIVILEGED_GROUP);
     },
     0, 0, true},
};

class CopyFilesTogether : public testing::TestWithParam<Case> {};

TEST_P(CopyFilesTogether, AllNewOrAllOld) {
    const Case& c = GetParam();
    if (!runningAsRoot() && (c.asNobody || c.smallDisk)) {
        GTEST_SKIP() << "needs root, to become nobody and to mount a small disk";
    }
    Set set;
    std::optional<OwnMount> disk;
    if (c.smallDisk) {
        disk.emplace(OwnMount::smallDisk(set.installation, 1 << 20));
        if (!disk->whyNot().empty()) GTEST_SKIP() << disk->whyNot();
    }
    c.prepare(set);
    struct stat inPlaceBefore {};
    stat(set.target(2).c_str(), &inPlaceBefore);
    const std::vector<std::string> namesBefore = set.names();

    struct Outcome {
        platform::NativeError error;
        std::size_t failed;
    } outcome = {~0ul, ~0ul};
    int result[2];
    ASSERT_EQ(0, pipe(result));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(result[0]);
        if (c.asNobody && !dropRoot()) _exit(125);
        Outcome got = {0, 0};
        got.error = platform::copyFilesTogether(set.copies(), &got.failed);
        _exit(write(result[1], &got, sizeof got) == sizeof got ? 0 : 1);
    }
    close(result[1]);
    ASSERT_EQ(static_cast<ssize_t>(sizeof outcome), read(result[0], &outcome, sizeof outcome));
    close(result[0]);
    ASSERT_EQ(0, exitCodeOf(child));

    EXPECT_EQ(c.error, outcome.error);
    for (std::size_t i = 0; i < COUNT; ++i) {
        SCOPED_TRACE(TARGETS[i]);
        if (!fs::exists(set.target(i))) continue;  // a target that the case took away
        EXPECT_EQ(c.error == 0 ? newContents(i) : oldContents(i), readFile(set.target(i)));
    }
    if (c.error != 0) {
        EXPECT_EQ(c.failed, outcome.failed);
    }
    if (c.inPlaceLast) {
        struct stat after;
        ASSERT_EQ(0, stat(set.target(2).c_str(), &after));
        EXPECT_EQ(inPlaceBefore.st_ino, after.st_ino);
    }
    // Nothing left beside the targets.
    EXPECT_EQ(namesBefore, set.names());
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyFilesTogether, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// The test program started again under strace copies one set and ends before any test runs:
// UPDATER_TEST_TRACED_SET holds the folder of the sources and the installation, each on a line.
class TracedSet : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* folders = std::getenv("UPDATER_TEST_TRACED_SET");
        if (folders == nullptr) return;
        const std::string text = folders;
        const std::size_t end = text.find('\n');
        if (end == std::string::npos) _exit(2);
        const fs::path sources = text.substr(0, end);
        const fs::path installation = text.substr(end + 1);
        std::vector<platform::FileCopy> copies;
        for (std::size_t i = 0; i < COUNT; ++i) {
            copies.push_back(
                {(sources / std::to_string(i)).string(), (installation / TARGETS[i]).string()});
        }
        _exit(platform::copyFilesTogether(copies) == 0 ? 0 : 1);
    }
};

[[maybe_unused]] ::testing::Environment* const tracedSet =
    ::testing::AddGlobalTestEnvironment(new TracedSet);

// Why strace cannot trace this test program here, or empty. A system that forbids tracing skips
// the test; a missing strace fails it.
std::string whyNoTrace(const fs::path& scratch, bool& forbidden) {
    const std::string probe = "strace -f -o /dev/null true 2>" + scratch.string() + " >/dev/null";
    if (std::system(probe.c_str()) == 0) return "";
    const std::string why = readFile(scratch);
    forbidden =
        why.find("ptrace") != std::string::npos || why.find("not permitted") != std::string::npos;
    return why.empty() ? "strace does not run (is it installed?)" : why;
}

// This test program, to be started again.
std::string self() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    path[length] = '\0';
    return path;
}

// Copies the set in this test program started again under strace, killed as its rename number
// when begins. Skips the test where the system forbids tracing, and fails it where strace does not
// run or the copy was not killed.
void killedAtRename(const Set& set, int when) {
    const fs::path scratch = set.base.path() / "probe";
    bool forbidden = false;
    if (const std::string why = whyNoTrace(scratch, forbidden); !why.empty()) {
        if (forbidden) GTEST_SKIP() << "strace may not trace here: " << why;
        FAIL() << why;
    }
    ASSERT_NE("", self());
    const std::string folders = set.sources.string() + "\n" + set.installation.string();
    setenv("UPDATER_TEST_TRACED_SET", folders.c_str(), 1);
    const std::string command =
        "strace -qq -o /dev/null -e trace=rename,renameat,renameat2 "
        "-e inject=rename,renameat,renameat2:signal=KILL:when=" +
        std::to_string(when) + " " + self();
    const int status = std::system(command.c_str());
    unsetenv("UPDATER_TEST_TRACED_SET");
    ASSERT_NE(0, status) << "the set was not killed";
}

// Only flushes show that a set survives a power loss, and only the order of the system calls shows
// that a target written in place comes after the renames. The set's calls, traced: the manager
// renamed before the checker, as given; the folder flushed after the last rename; then the manual,
// which has a second name and so is written in place: its room reserved before its first write,
// not cut short before its last, and flushed after it.
TEST(CopyFilesTogetherFlush, RenamesThenTheFolderFlushThenTheWriteInPlaceFlushed) {
    Set set;
    const fs::path trace = set.base.path() / "trace";
    bool forbidden = false;
    if (const std::string why = whyNoTrace(trace, forbidden); !why.empty()) {
        if (forbidden) GTEST_SKIP() << "strace may not trace here: " << why;
        FAIL() << why;
    }
    // A second name for the manual: renaming a new file over it would part the two names.
    fs::create_hard_link(set.target(2), set.installation / "help" / "second-name");
    writeFile(set.sources / "2", std::string(100000, 'm'));
    ASSERT_NE("", self());

    const std::string folders = set.sources.string() + "\n" + set.installation.string();
    setenv("UPDATER_TEST_TRACED_SET", folders.c_str(), 1);
    const std::string command =
        "strace -f -qq -y -o " + trace.string() +
        " -e trace=write,pwrite64,writev,pwritev,copy_file_range,sendfile,splice,fsync,fdatasync,"
        "ftruncate,fallocate,rename,renameat,renameat2 " +
        self();
    const int status = std::system(command.c_str());
    unsetenv("UPDATER_TEST_TRACED_SET");
    ASSERT_EQ(0, status);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(newContents(i), readFile(set.target(i)));
    EXPECT_EQ(std::string(100000, 'm'), readFile(set.installation / "help" / "second-name"));

    // strace -y prints each descriptor's path: "<pid> <call>(<fd><path>, ...".
    auto call = [](const std::string& line, const char* name) {
        std::size_t start = line.find_first_not_of(' ', line.find(' '));
        return start != std::string::npos && line.compare(start, std::strlen(name), name) == 0;
    };
    const std::string folderMark = "<" + set.installation.string() + ">)";
    const std::string manualMark = (set.installation / "help" / "manual.pdf").string() + ">";
    long managerRename = -1, checkerRename = -1, folderFlush = -1, reserve = -1, firstWrite = -1,
         lastWrite = -1, cutBeforeLastWrite = -1, manualFlush = -1, cut = -1;
    const std::string text = readFile(trace);
    long i = 0;
    for (std::size_t at = 0; at < text.size(); ++i) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (call(line, "rename")) {
            if (line.find("\"TavloManager.exe\")") != std::string::npos) managerRename = i;
            if (line.find("\"TavloChecker.exe\")") != std::string::npos) checkerRename = i;
        }
        if (call(line, "fsync(") && line.find(folderMark) != std::string::npos &&
            checkerRename >= 0 && managerRename >= 0 && folderFlush < 0) {
            folderFlush = i;
        }
        // The manual's descriptor as the written one: the last path on the line of a copy.
        const std::size_t manual = line.find(manualMark);
        if (manual == std::string::npos) continue;
        if (call(line, "fallocate(") && reserve < 0) reserve = i;
        if (call(line, "ftruncate(")) cut = i;
        if (call(line, "fsync(") || call(line, "fdatasync(")) manualFlush = i;
        if (call(line, "write") || call(line, "pwrite") || call(line, "copy_file_range") ||
            call(line, "sendfile") || call(line, "splice")) {
            if (firstWrite < 0) firstWrite = i;
            lastWrite = i;
            cutBeforeLastWrite = cut;
        }
    }
    EXPECT_GE(managerRename, 0) << text;
    EXPECT_GT(checkerRename, managerRename) << text;
    EXPECT_GT(folderFlush, checkerRename) << text;
    EXPECT_GT(firstWrite, folderFlush) << text;
    EXPECT_GE(reserve, 0) << text;
    EXPECT_LT(reserve, firstWrite) << text;
    EXPECT_EQ(-1, cutBeforeLastWrite) << text;
    EXPECT_GT(manualFlush, lastWrite) << text;
}

// Killed at its first rename, once every new file is written and every target kept under a
// second name (strace delivers the kill as the call begins): the old set stays whole, and each
// target's next copy removes what the dead writer left beside it.
TEST(CopyFilesTogetherKilled, AtItsFirstRenameLeavesTheOldSet) {
    Set set;
    const std::vector<std::string> namesBefore = set.names();
    killedAtRename(set, 1);
    if (HasFatalFailure() || IsSkipped()) return;

    for (std::size_t i = 0; i < COUNT; ++i) EXPECT_EQ(oldContents(i), readFile(set.target(i)));
    // A new file and a backup beside every target.
    EXPECT_EQ(namesBefore.size() + 2 * COUNT, set.names().size());

    for (std::size_t i = 0; i < COUNT; ++i) {
        const platform::FileCopy copy = set.copies()[i];
        EXPECT_EQ(0u, platform::copyFile(copy.source.c_str(), copy.target.c_str()));
        EXPECT_EQ(newContents(i), readFile(set.target(i)));
    }
    EXPECT_EQ(namesBefore, set.names());
}

// Killed at its second rename, with the manager already new: each target is whole, but the set is
// mixed. The backups that the dead writer left put the old set back (putBackLeftBackups, which
// the updater calls before it copies the programs again), and the sweep takes what is left.
TEST(CopyFilesTogetherKilled, AfterItsFirstRenameLeavesBackupsThatPutTheOldSetBack) {
    Set set;
    const std::vector<std::string> namesBefore = set.names();
    killedAtRename(set, 2);
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_EQ(newContents(0), readFile(set.target(0)));
    for (std::size_t i = 1; i < COUNT; ++i) EXPECT_EQ(oldContents(i), readFile(set.target(i)));

    std::vector<std::string> targets;
    for (std::size_t i = 0; i < COUNT; ++i) targets.push_back(set.target(i).string());
    EXPECT_EQ(0, platform::putBackLeftBackups(targets));
    for (std::size_t i = 0; i < COUNT; ++i) EXPECT_EQ(oldContents(i), readFile(set.target(i)));
    for (const std::string& target : targets) platform::sweepBeside(target.c_str());
    EXPECT_EQ(namesBefore, set.names());
}

}  // namespace
