// The POSIX back end's file handling: writers in several processes and threads, readers beside
// them, permission bits, failures half-way and the paths in Windows form.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "helpers/TestSupport.h"
#include "platform/Profile.h"

namespace {

namespace fs = std::filesystem;
using testsupport::namesIn;

std::string readValue(const std::string& path, const std::string& section, const std::string& key) {
    char buffer[256];
    platform::readProfileString(section.c_str(), key.c_str(), "<missing>", buffer, sizeof buffer,
                                path.c_str());
    return buffer;
}

// Writes count keys named prefix0, prefix1, ... into section S; returns how many writes failed.
int writeKeys(const std::string& path, const std::string& prefix, int count) {
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        std::string key = prefix + std::to_string(i);
        if (!platform::writeProfileString("S", key.c_str(), key.c_str(), path.c_str())) {
            ++failures;
        }
    }
    return failures;
}

int missingKeys(const std::string& path, const std::string& prefix, int count) {
    int missing = 0;
    for (int i = 0; i < count; ++i) {
        std::string key = prefix + std::to_string(i);
        if (readValue(path, "S", key) != key) ++missing;
    }
    return missing;
}

// Runs body in a child process and returns its exit code (-1 when it did not exit normally).
template <typename Body>
int inChild(Body body) {
    pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

mode_t modeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class ProfileFile : public testing::Test {
  protected:
    testsupport::TempDir folder{"profile"};
    std::string path = folder.file("shared.ini");
};

TEST_F(ProfileFile, TwoProcessesWritingAtOnceLoseNoKey) {
    constexpr int kKeys = 500;
    testsupport::writeFile(path, "; shared\r\n\r\n[S]\r\n");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(writeKeys(path, "child", kKeys) == 0 ? 0 : 1);
    int parentFailures = writeKeys(path, "parent", kKeys);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's writes failed";
    EXPECT_EQ(parentFailures, 0);
    EXPECT_EQ(missingKeys(path, "child", kKeys), 0);
    EXPECT_EQ(missingKeys(path, "parent", kKeys), 0);
    EXPECT_EQ(testsupport::readFile(path).rfind("; shared\r\n\r\n[S]\r\n", 0), 0u);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"shared.ini"});
}

TEST_F(ProfileFile, TwoThreadsWritingAtOnceLoseNoKey) {
    constexpr int kKeys = 200;
    int failures[2] = {0, 0};
    std::thread other([&] { failures[1] = writeKeys(path, "other", kKeys); });
    failures[0] = writeKeys(path, "this", kKeys);
    other.join();

    EXPECT_EQ(failures[0] + failures[1], 0);
    EXPECT_EQ(missingKeys(path, "this", kKeys), 0);
    EXPECT_EQ(missingKeys(path, "other", kKeys), 0);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"shared.ini"});
}

// A reader in another process keeps reading a key that sits behind a value which keeps changing
// size; it must find the key every time, which it would not in a file rewritten in place.
TEST_F(ProfileFile, ReaderNeverSeesAHalfWrittenFile) {
    const std::string big(64 * 1024, 'x');
    testsupport::writeFile(path, "[S]\r\nvalue=" + big + "\r\nlast=here\r\n");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int misses = 0;
        for (int i = 0; i < 2000; ++i) {
            if (readValue(path, "S", "last") != "here") ++misses;
        }
        _exit(misses == 0 ? 0 : 1);
    }
    int writes = 0;
    int failures = 0;
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && writes < 100000) {
        const char* value = writes++ % 2 ? big.c_str() : "y";
        if (!platform::writeProfileString("S", "value", value, path.c_str())) ++failures;
    }
    if (done == 0) done = waitpid(child, &status, 0);

    ASSERT_EQ(done, child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the reader missed the key during " << writes << " writes";
    EXPECT_EQ(failures, 0);
}

TEST_F(ProfileFile, RewriteKeepsPermissionBits) {
    for (mode_t mode : {0600, 0640, 0604, 0664}) {
        testsupport::writeFile(path, "[S]\r\nk=1\r\n");
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_NE(platform::writeProfileString("S", "k", "2", path.c_str()), 0);
        EXPECT_EQ(modeOf(path), mode) << std::oct << "mode 0" << mode;
    }
}

TEST_F(ProfileFile, NewFileGetsTheUmaskedDefaultMode) {
    for (mode_t mask : {022, 077}) {
        fs::remove(path);
        mode_t previous = umask(mask);
        int written = platform::writeProfileString("S", "k", "v", path.c_str());
        umask(previous);
        ASSERT_NE(written, 0);
        EXPECT_EQ(modeOf(path), 0666 & ~mask) << std::oct << "umask 0" << mask;
    }
}

// A write that fails after the new file was started (here: the file size limit stops it) leaves
// the old file as it was and nothing beside it.
TEST_F(ProfileFile, FailedWriteLeavesTheFileAndNoLitter) {
    const std::string before = "; keep\r\n[S]\r\nk=1\r\n";
    testsupport::writeFile(path, before);
    std::string missing = folder.file("missing.ini");
    const std::string big(4096, 'x');
    int code = inChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1024, 1024};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        if (platform::writeProfileString("S", "k", big.c_str(), path.c_str()) != 0) return 3;
        if (platform::writeProfileString("S", "k", big.c_str(), missing.c_str()) != 0) return 4;
        return 0;
    });

    EXPECT_EQ(code, 0);
    EXPECT_EQ(testsupport::readFile(path), before);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"shared.ini"});
}

TEST_F(ProfileFile, PathsInWindowsForm) {
    std::string windowsForm = path;
    std::replace(windowsForm.begin(), windowsForm.end(), '/', '\\');
    ASSERT_NE(platform::writeProfileString("S", "k", "v", windowsForm.c_str()), 0);
    EXPECT_EQ(testsupport::readFile(path), "[S]\r\nk=v\r\n");
    EXPECT_EQ(readValue(windowsForm, "S", "k"), "v");
}

// A FIFO in the file's place (nobody writing to it) neither stops a reader nor is replaced by a
// writer: the read gives the default and the write fails.
TEST_F(ProfileFile, FifoInTheFilesPlaceNeitherBlocksNorIsReplaced) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int code = inChild([&] {
        alarm(10);  // a reader that blocks is killed, and the test fails
        bool defaulted = readValue(path, "S", "k") == "<missing>";
        bool refused = platform::writeProfileString("S", "k", "v", path.c_str()) == 0;
        return defaulted && refused ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"shared.ini"});
}

}  // namespace
