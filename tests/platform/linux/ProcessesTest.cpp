// What only the POSIX back end of the process operations has to show: standard streams and
// descriptors of the children, exec failures, the image names of the process list.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "helpers/StandinCopy.h"
#include "helpers/TestSupport.h"
#include "platform/linux/ProcessName.h"
#include "tools/ExecutionTools.h"

namespace {

using namespace testsupport;

std::string quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

std::string linkTarget(const fs::path& link) {
    std::error_code error;
    return fs::read_symlink(link, error).string();
}

TEST(PosixProcessesTest, ChildrenGetOnlyTheStandardStreamsAndHiddenOnesLeadNowhere) {
    TempDir folder("children");
    // Open without close-on-exec: a child that inherited what it was not given would show it.
    std::FILE* inheritable = std::fopen((folder.path() / "open.txt").c_str(), "w");
    ASSERT_NE(inheritable, nullptr);
    for (int hidden : {0, 1}) {
        SCOPED_TRACE(hidden);
        std::string name = uniqueName("Child") + ".exe";
        fs::path started = folder.path() / (name + ".started");
        fs::path program =
            installStandin(folder.path(), name, "sleep=8000\nrecord=" + started.string() + "\n");
        ASSERT_TRUE(ExecutionTools::startApplication(quoted(program).c_str(), hidden));
        // Started means the stand-in has read its settings and written its line: from then on
        // it holds only what it was given.
        ASSERT_TRUE(waitUntil([&] { return testsupport::exists(started); },
                              std::chrono::milliseconds(10000)));
        std::vector<unsigned long> ids = processIds(name);
        ASSERT_EQ(ids.size(), 1u);
        fs::path fds = fs::path("/proc") / std::to_string(ids[0]) / "fd";

        std::set<std::string> descriptors;
        for (const auto& entry : fs::directory_iterator(fds)) {
            descriptors.insert(entry.path().filename().string());
        }
        EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2"}));
        for (const char* fd : {"0", "1", "2"}) {
            SCOPED_TRACE(fd);
            std::string expected =
                hidden ? std::string("/dev/null") : linkTarget(fs::path("/proc/self/fd") / fd);
            EXPECT_EQ(linkTarget(fds / fd), expected);
        }
        terminateAll(name);
    }
    std::fclose(inheritable);
}

TEST(PosixProcessesTest, AProgramThatCannotRunIsAFailedStartWithItsErrno) {
    Installation installation;
    const fs::path root = installation.root();
    std::string notExecutable = uniqueName("NotExecutable") + ".exe";
    installStandin(root, notExecutable);
    fs::permissions(root / notExecutable, fs::perms::owner_read | fs::perms::owner_write);
    std::string noFormat = uniqueName("NoFormat") + ".exe";
    writeFile(root / noFormat, "neither a program nor a script\n");
    fs::permissions(root / noFormat, fs::perms::owner_all);
    std::string folderName = uniqueName("Folder") + ".exe";
    fs::create_directory(root / folderName);

    struct Case {
        std::string program;
        std::string message;
    };
    const Case cases[] = {
        {notExecutable, "CreateProcess failed (13)."},  // EACCES
        {noFormat, "CreateProcess failed (8)."},        // ENOEXEC
        {folderName, "CreateProcess failed (2)."},      // a folder is no program: not found
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_FALSE(ExecutionTools::executeApplication(quoted(root / c.program).c_str(), 0));
        std::vector<std::string> log = installation.logMessages();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "ExecutionTools: " + c.message);
    }
}

TEST(PosixProcessesTest, ImageNameIsTheProgramsFileName) {
    struct Case {
        const char* exeLink;
        const char* argv0;
        const char* name;
    };
    const Case cases[] = {
        {"/opt/tavlo/TavloManager.exe", "TavloManager.exe", "TavloManager.exe"},
        {"/usr/bin/python3.11", "python3", "python3.11"},  // an interpreter shows itself
        {"/opt/tavlo/TavloChecker.exe (deleted)", "x", "TavloChecker.exe"},
        {"/usr/lib/wine/wine64", "C:\\Program Files\\Tavlo\\TavloManager.exe", "TavloManager.exe"},
        {"/usr/lib/wine/wine64-preloader", "Z:\\opt\\tools.exe", "tools.exe"},
        {"", "./bin/commanderFix.exe", "commanderFix.exe"},  // link not readable
        {"", "", ""},                                        // a kernel thread
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exeLink);
        EXPECT_EQ(platform::imageName(c.exeLink, c.argv0), c.name);
    }
}

}  // namespace
