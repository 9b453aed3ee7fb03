// File operations on real files, through the back end of the system built.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "helpers/HostLinks.h"
#include "helpers/TestSupport.h"
#include "platform/Files.h"
#include "platform/LogFile.h"
#include "tools/FileTools.h"

namespace {

using namespace testsupport;

const std::string TAG = "FileTools: ";

// The installation folder as the current directory, with logging on.
class FileToolsTest : public ::testing::Test {
  protected:
    std::vector<std::string> messages() const {
        std::vector<std::string> own;
        for (const std::string& line : installation.logMessages()) {
            if (line.compare(0, TAG.size(), TAG) == 0) own.push_back(line.substr(TAG.size()));
        }
        return own;
    }

    // The path of name ('\\' between folders) inside the installation, in the system's own form.
    std::string at(const std::string& name) const {
        return installation.root().string() + "\\" + name;
    }
    fs::path real(const std::string& name) const { return installation.root() / name; }

    Installation installation;
};

TEST_F(FileToolsTest, CopyFileWritesOrReplacesTheTarget) {
    writeFile(real("source.bin"), std::string("new\0contents", 12));
    writeFile(real("existing.bin"), "an older and longer content");
    for (const char* target : {"existing.bin", "fresh.bin"}) {
        SCOPED_TRACE(target);
        EXPECT_TRUE(FileTools::copyFile(at("source.bin").c_str(), at(target).c_str()));
        EXPECT_EQ(readFile(real(target)), std::string("new\0contents", 12));
    }
    EXPECT_EQ(readFile(real("source.bin")), std::string("new\0contents", 12));
    std::vector<std::string> expected = {
        "Kopiuje " + at("source.bin") + " => " + at("existing.bin"),
        "Kopiuje " + at("source.bin") + " => " + at("fresh.bin")};
    EXPECT_EQ(messages(), expected);
    EXPECT_EQ(
        pathsBelow(installation.root()),
        (std::vector<std::string>{"TavloManager.ini", "existing.bin", "fresh.bin", "source.bin"}));
}

TEST_F(FileToolsTest, CopyFileKeepsTheSourcesTimeOfLastWrite) {
    writeFile(real("source.bin"), "new");
    writeFile(real("existing.bin"), "old");
    // A whole second, so that every file system's resolution holds it.
    const auto written = std::chrono::time_point_cast<std::chrono::seconds>(
        fs::last_write_time(real("source.bin")) - std::chrono::hours(24 * 30));
    fs::last_write_time(real("source.bin"), written);
    for (const char* target : {"existing.bin", "fresh.bin"}) {
        SCOPED_TRACE(target);
        EXPECT_TRUE(FileTools::copyFile(at("source.bin").c_str(), at(target).c_str()));
        EXPECT_EQ(fs::last_write_time(real(target)), written);
    }
}

TEST_F(FileToolsTest, CopyFileFailsWithoutLeavingAnythingBehind) {
    writeFile(real("source.bin"), "data");
    fs::create_directory(real("folder"));
    struct Case {
        const char* what;
        std::string source;
        std::string target;
    };
    const Case cases[] = {
        {"missing source", at("missing.bin"), at("target.bin")},
        {"target is a folder", at("source.bin"), at("folder")},
        {"target's folder is missing", at("source.bin"), at("nowhere") + "\\target.bin"},
    };
    std::vector<std::string> before = pathsBelow(installation.root());
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(FileTools::copyFile(c.source.c_str(), c.target.c_str()));
        expected.push_back("Kopiuje " + c.source + " => " + c.target);
    }
    EXPECT_EQ(messages(), expected);
    EXPECT_EQ(pathsBelow(installation.root()), before);
}

TEST_F(FileToolsTest, DeleteFileDeletesOneFileOnly) {
    writeFile(real("file.txt"), "x");
    fs::create_directory(real("folder"));
    struct Case {
        std::string path;
        bool expected;
    };
    const Case cases[] = {
        {at("file.txt"), true}, {at("missing.txt"), false}, {at("folder"), false}};
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileTools::deleteFile(c.path), c.expected);
        expected.push_back("Usuwam " + c.path);
    }
    EXPECT_FALSE(testsupport::exists(real("file.txt")));
    EXPECT_TRUE(fs::is_directory(real("folder")));
    EXPECT_EQ(messages(), expected);
}

TEST_F(FileToolsTest, GetAbsolutePathJoinsTheCurrentDirectoryAndTheNameUpTo260Characters) {
    const std::string cwd = fs::current_path().string();
    ASSERT_LT(cwd.size(), 200u);
    const std::size_t room = 260 - cwd.size() - 1;  // what a name may take
    struct Case {
        std::string name;
        bool fits;
    };
    const Case cases[] = {
        {"", true},
        {"update\\..\\a/b\\", true},  // taken as it is
        {std::string(room, 'n'), true},
        {std::string(room + 1, 'n'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char* path = FileTools::getAbsolutePath(c.name.c_str());
        if (c.fits) {
            ASSERT_NE(path, nullptr);
            EXPECT_EQ(std::string(path), cwd + "\\" + c.name);
        } else {
            EXPECT_EQ(path, nullptr);
        }
        delete[] path;
    }
    EXPECT_TRUE(messages().empty());
}

// A null name, from or to which a caller asks for a file operation, is an error and changes
// nothing: the wrappers and the platform calls under them answer it, and the process goes on.
TEST_F(FileToolsTest, NullNamesAreErrorsNotTheEndOfTheProcess) {
    writeFile(installation.root() / "file.txt", "kept");
    const std::vector<std::string> before = namesIn(installation.root());
    const std::string file = installation.file("file.txt");

    EXPECT_EQ(nullptr, FileTools::getAbsolutePath(nullptr));
    EXPECT_FALSE(FileTools::copyFile(nullptr, file.c_str()));
    EXPECT_FALSE(FileTools::copyFile(file.c_str(), nullptr));
    EXPECT_FALSE(FileTools::deleteRecursive(nullptr));
    EXPECT_NE(0u, platform::deleteFile(nullptr));
    EXPECT_NE(0u, platform::findFirstMatch(nullptr));
    EXPECT_EQ(platform::PathKind::Missing, platform::pathKind(nullptr));
    EXPECT_EQ(platform::PathKind::Missing, platform::targetKind(nullptr));
    EXPECT_EQ(nullptr, platform::openLogFile(nullptr));

    EXPECT_EQ("kept", readFile(installation.root() / "file.txt"));
    EXPECT_EQ(before, namesIn(installation.root()));
}

TEST_F(FileToolsTest, DeleteRecursiveEmptiesAFolderAndKeepsIt) {
    fs::path update = real("update");
    fs::create_directories(update / "sub" / "deeper");
    writeFile(update / "a.txt", "a");
    writeFile(update / ".hidden", "h");
    writeFile(update / "sub" / ".dot", "d");
    writeFile(update / "sub" / "deeper" / "x.bin", "x");
    writeFile(real("beside.txt"), "stays");

    std::string pattern = at("update") + "\\*";
    EXPECT_TRUE(FileTools::deleteRecursive(pattern.c_str()));
    EXPECT_TRUE(fs::is_directory(update));
    EXPECT_EQ(pathsBelow(update), std::vector<std::string>{});
    EXPECT_EQ(readFile(real("beside.txt")), "stays");
    EXPECT_EQ(messages(), std::vector<std::string>{"Usuwam " + pattern});
}

TEST_F(FileToolsTest, DeleteRecursiveDeletesWhatThePatternNames) {
    const std::vector<std::string> tree = {"a.tmp",        "a.tmp.keep",  "keep.txt",
                                           "file1x.txt",   "file12x.txt", "old.tmp/x.txt",
                                           "sub/inner.tmp"};
    struct Case {
        std::string pattern;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        // A folder that matches goes with its contents; a file below one that does not, stays.
        {"update\\*.tmp",
         {"a.tmp.keep", "file12x.txt", "file1x.txt", "keep.txt", "sub", "sub/inner.tmp"}},
        {"update\\file?x.txt",
         {"a.tmp", "a.tmp.keep", "file12x.txt", "keep.txt", "old.tmp", "old.tmp/x.txt", "sub",
          "sub/inner.tmp"}},
        {"update\\sub",
         {"a.tmp", "a.tmp.keep", "file12x.txt", "file1x.txt", "keep.txt", "old.tmp",
          "old.tmp/x.txt"}},
        // A wildcard that matches nothing leaves the shell nothing to do: no failure.
        {"update\\*.none",
         {"a.tmp", "a.tmp.keep", "file12x.txt", "file1x.txt", "keep.txt", "old.tmp",
          "old.tmp/x.txt", "sub", "sub/inner.tmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        fs::path update = real("update");
        fs::remove_all(update);
        for (const std::string& name : tree) {
            fs::create_directories((update / name).parent_path());
            writeFile(update / name, name);
        }
        EXPECT_TRUE(FileTools::deleteRecursive(at(c.pattern).c_str()));
        EXPECT_EQ(pathsBelow(update), c.left);
    }
}

// Every run without a manifest ends by emptying an update folder that holds nothing: nothing to
// delete is no failure, and nothing is logged beyond the request.
TEST_F(FileToolsTest, DeleteRecursiveOverAnEmptyFolderSucceedsQuietly) {
    fs::create_directories(real("update"));
    std::string pattern = at("update\\*");
    EXPECT_TRUE(FileTools::deleteRecursive(pattern.c_str()));
    EXPECT_TRUE(fs::is_directory(real("update")));
    EXPECT_EQ(messages(), std::vector<std::string>{"Usuwam " + pattern});
}

// A folder that is itself a link leads elsewhere: nothing is deleted through it, the caller that
// asks is told and logs it, and one that does not ask gets the failure line. A folder that is no
// link says so too.
TEST_F(FileToolsTest, DeleteRecursiveInAFolderThatIsALinkDeletesNothing) {
    TempDir outside("outside");
    writeFile(outside.path() / "theirs.txt", "their file");
    if (Unmade why = makeLink(real("update"), outside.path(), true)) GTEST_SKIP() << *why;
    const std::string pattern = at("update\\*");
    bool link = false;
    EXPECT_FALSE(FileTools::deleteRecursive(pattern.c_str(), &link));
    EXPECT_TRUE(link);
    EXPECT_EQ(messages(), std::vector<std::string>{"Usuwam " + pattern});
    EXPECT_FALSE(FileTools::deleteRecursive(pattern.c_str()));
    EXPECT_EQ("their file", readFile(outside.path() / "theirs.txt"));
    EXPECT_EQ(3u, messages().size());
    EXPECT_EQ(0u, messages().back().rfind("Error while recursive deleting files ", 0));

    fs::create_directories(real("folder"));
    writeFile(real("folder") / "ours.txt", "ours");
    EXPECT_TRUE(FileTools::deleteRecursive(at("folder\\*").c_str(), &link));
    EXPECT_FALSE(link);
    EXPECT_TRUE(fs::is_empty(real("folder")));
}

TEST_F(FileToolsTest, DeleteRecursiveReportsANameThatIsNotThere) {
    std::string pattern = at("missing.txt");
    EXPECT_FALSE(FileTools::deleteRecursive(pattern.c_str()));
    // Error 2: the file was not found, in either system's numbering.
    std::vector<std::string> expected = {"Usuwam " + pattern,
                                         "Error while recursive deleting files 2."};
    EXPECT_EQ(messages(), expected);
}

TEST_F(FileToolsTest, FileExistFindsFilesAndFoldersByNameOrWildcard) {
    fs::create_directories(real("folder"));
    fs::create_directories(real("empty"));
    writeFile(real("folder") / "file.txt", "x");
    struct Case {
        std::string path;
        bool expected;
    };
    const Case cases[] = {
        {at("folder\\file.txt"), true},
        {at("folder"), true},
        {at("folder\\*.txt"), true},
        {at("folder\\f?le.*"), true},
        {at("folder\\*.bin"), false},
        {at("folder\\other.txt"), false},
        {at("missing\\*"), false},
        // A folder's own "." entry matches, as in the Windows listing.
        {at("empty\\*"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileTools::fileExist(c.path), c.expected);
    }
    EXPECT_TRUE(messages().empty());
}

}  // namespace
