// What only the POSIX back end of the file operations has to show: links, descriptors, the
// replacement of running programs, long current directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "helpers/StandinCopy.h"
#include "helpers/TestSupport.h"
#include "platform/Files.h"
#include "tools/ExecutionTools.h"
#include "tools/FileTools.h"

namespace {

using namespace testsupport;

const std::string TAG = "FileTools: ";

std::vector<std::string> fileToolsMessages(const Installation& installation) {
    std::vector<std::string> own;
    for (const std::string& line : installation.logMessages()) {
        if (line.compare(0, TAG.size(), TAG) == 0) own.push_back(line.substr(TAG.size()));
    }
    return own;
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

// Links are the POSIX part; read-only files too, as Wine's shell refuses them (error 5) where the
// Windows shell, told not to ask, deletes them.
TEST(PosixFilesTest, DeleteRecursiveRemovesLinksAndReadOnlyFilesButNeverWhatLinksPointTo) {
    TempDir outside("outside");
    fs::create_directories(outside.path() / "sub");
    writeFile(outside.path() / "keep1", "1");
    writeFile(outside.path() / "sub" / "keep2", "2");
    const std::vector<std::string> outsideBefore = pathsBelow(outside.path());

    for (const char* pattern : {"update\\*", "update\\named"}) {
        SCOPED_TRACE(pattern);
        TempDir root("root");
        fs::path update = root.path() / "update";
        fs::create_directories(update / "sub");
        fs::create_directory_symlink(outside.path(), update / "linkToFolder");
        fs::create_directory_symlink(outside.path(), update / "sub" / "nestedLink");
        fs::create_directory_symlink(outside.path(), update / "named");
        fs::create_symlink(outside.path() / "keep1", update / "linkToFile");
        fs::create_symlink(root.path() / "missing", update / "dangling");
        writeFile(update / "file", "f");
        writeFile(update / "sub" / "readonly", "r");
        fs::permissions(update / "sub" / "readonly", fs::perms::owner_read);

        std::string path = root.path().string() + "\\" + pattern;
        EXPECT_TRUE(FileTools::deleteRecursive(path.c_str()));
        if (std::string(pattern) == "update\\*") {
            EXPECT_TRUE(fs::is_empty(update));
        } else {
            EXPECT_FALSE(testsupport::exists(update / "named"));
            EXPECT_TRUE(testsupport::exists(update / "linkToFolder"));
        }
        EXPECT_EQ(pathsBelow(outside.path()), outsideBefore);
    }
}

// A folder that is not there is reported as a name that is not there (2), as a missing name
// without wildcards is (FileToolsTest); a wildcard that matches nothing in a folder that is there
// has nothing to do and succeeds.
TEST(PosixFilesTest, DeleteRecursiveInAFolderThatIsNotThereFails) {
    Installation installation;
    std::string pattern = installation.root().string() + "\\missing\\*";
    EXPECT_FALSE(FileTools::deleteRecursive(pattern.c_str()));
    EXPECT_EQ(
        fileToolsMessages(installation),
        (std::vector<std::string>{"Usuwam " + pattern, "Error while recursive deleting files 2."}));
}

TEST(PosixFilesTest, FileExistLeavesNoDescriptorOpen) {
    TempDir folder;
    writeFile(folder.path() / "file.txt", "x");
    const std::string base = folder.path().string() + "\\";
    std::size_t before = openDescriptors();
    for (int i = 0; i < 250; ++i) {
        EXPECT_TRUE(FileTools::fileExist(base + "*.txt"));
        EXPECT_FALSE(FileTools::fileExist(base + "*.bin"));
        EXPECT_TRUE(FileTools::fileExist(base + "file.txt"));
        EXPECT_FALSE(FileTools::fileExist(base + "missing\\*"));
    }
    EXPECT_EQ(openDescriptors(), before);
}

// A running program's file cannot be written in place (ETXTBSY): the copy is renamed over it and
// takes the program's own owner and permission bits, not the source's.
TEST(PosixFilesTest, CopyFileReplacesARunningProgramKeepingItsPermissions) {
    Installation installation;
    std::string name = uniqueName("Running") + ".exe";
    fs::path program = installStandin(installation.root(), name, "sleep=8000\nrecord=started\n");
    ASSERT_TRUE(ExecutionTools::startApplication(("\"" + program.string() + "\"").c_str(), 0));
    ASSERT_TRUE(waitUntil([&] { return testsupport::exists(installation.root() / "started"); },
                          std::chrono::milliseconds(10000)));
    std::vector<unsigned long> running = processIds(name);
    ASSERT_EQ(running.size(), 1u);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_exec);
    const fs::perms programPermissions = fs::status(program).permissions();

    fs::path source = installation.root() / "new.bin";
    writeFile(source, "the new program");
    fs::permissions(source, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    EXPECT_TRUE(FileTools::copyFile(source.c_str(), program.c_str()));

    EXPECT_EQ(readFile(program), "the new program");
    EXPECT_EQ(fs::status(program).permissions(), programPermissions);
    // Still running from its old file, and still listed under its name.
    EXPECT_EQ(processIds(name), running);
    terminateAll(name);
}

TEST(PosixFilesTest, GetAbsolutePathRefusesACurrentDirectoryTooLongToJoin) {
    TempDir base("deep");
    struct Case {
        std::size_t cwdLength;
        bool fits;
    };
    for (const Case& c : {Case{259, true}, Case{260, false}, Case{300, false}}) {
        SCOPED_TRACE(c.cwdLength);
        // Folders of up to 200 characters until the path has the length wanted.
        fs::path deep = base.path();
        while (deep.string().size() < c.cwdLength) {
            std::size_t left = c.cwdLength - deep.string().size();
            std::size_t take = std::min<std::size_t>(left - 1, 200);
            if (left - 1 - take == 1) --take;  // a last step of one leaves no room for a name
            deep /= std::string(take, 'd');
        }
        ASSERT_EQ(deep.string().size(), c.cwdLength);
        fs::create_directories(deep);
        CurrentDirectory inside(deep);
        char* path = FileTools::getAbsolutePath("");
        if (c.fits) {
            ASSERT_NE(path, nullptr);
            EXPECT_EQ(std::string(path), deep.string() + "\\");
        } else {
            EXPECT_EQ(path, nullptr);
        }
        delete[] path;
    }
}

}  // namespace
