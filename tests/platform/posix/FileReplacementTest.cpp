// How the three writers of whole files on Linux (a settings write, a copy, a desktop entry) put new
// contents in the place of a file that exists: beside it and renamed over it where that keeps the
// file's owner, group, permission bits and other names, in place otherwise; through a symbolic
// link to the file it names; and never over a file that the writer may not write. The cases that
// permissions must bind run in a child that gives up root for nobody.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "helpers/TestSupport.h"
#include "helpers/Unprivileged.h"
#include "platform/Files.h"
#include "platform/Profile.h"
#include "tools/FileTools.h"

namespace {

using namespace testsupport;
using namespace reliability;

// One writer of whole files: what it finds before, how it writes, and how its new contents look.
struct Writer {
    const char* name;
    std::string before;
    // Writes the new contents to path; true on success. Runs in the child.
    std::function<bool(const std::string& path, const fs::path& sources)> write;
    std::function<bool(const std::string& contents)> isNew;
};

const std::string NEW_PROGRAM = "the new program";

std::vector<Writer> writers() {
    return {
        {"settings", "[S]\r\nk=old\r\n",
         [](const std::string& path, const fs::path&) {
             return platform::writeProfileString("S", "k", "new", path.c_str()) != 0;
         },
         [](const std::string& contents) { return contents == "[S]\r\nk=new\r\n"; }},
        {"copy", "the old program",
         [](const std::string& path, const fs::path& sources) {
             return platform::copyFile((sources / "new.exe").c_str(), path.c_str()) == 0;
         },
         [](const std::string& contents) { return contents == NEW_PROGRAM; }},
        {"desktop entry", "old entry",
         [](const std::string& path, const fs::path&) {
             return FileTools::createLink("/opt/tavlo/run", path, "Tavlo");
         },
         [](const std::string& contents) {
             return contents.rfind("[Desktop Entry]\n", 0) == 0 &&
                    contents.find("\nExec=/opt/tavlo/run\n") != std::string::npos;
         }},
    };
}

struct Owner {
    uid_t user;
    gid_t group;
};
const Owner ROOT = {0, 0};
const Owner NOBODY = {UNPRIVILEGED_USER, UNPRIVILEGED_GROUP};

struct Case {
    const char* name;
    bool asNobody;      // written by nobody (needs the tests to run as root)
    Owner folderOwner;  // the folder "dir" that holds the file
    mode_t folderMode;
    Owner fileOwner;  // the file "file" in it
    mode_t fileMode;
    bool secondName;   // "dir/other" is a second hard link of "dir/file"
    bool throughLink;  // written through "links/file", a symbolic link to "../dir/file"
    bool succeeds;
    bool inPlace;  // the file keeps its inode: written in place, not renamed over
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// clang-format off
const Case CASES[] = {
    // Written beside and renamed over: a crash leaves the old file or the new one.
    {"Ordinary", false, ROOT, 0755, ROOT, 0640, false, false, true, false},
    {"OrdinaryAsNobody", true, NOBODY, 0755, NOBODY, 0604, false, false, true, false},
    {"ThroughSymbolicLink", false, ROOT, 0755, ROOT, 0644, false, true, true, false},
    // Written in place, under the same lock and flushed: renaming would lose what the file is.
    {"FolderNotWritable", true, ROOT, 0755, ROOT, 0666, false, false, true, true},
    {"OwnerCannotBeGivenBack", true, NOBODY, 0755, ROOT, 0666, false, false, true, true},
    {"SecondHardLink", false, ROOT, 0755, ROOT, 0644, true, false, true, true},
    {"SecondHardLinkAsNobody", true, NOBODY, 0755, NOBODY, 0644, true, false, true, true},
    // Refused: the writer may not write the file itself, whatever it may do in its folder.
    {"FileReadOnly", true, NOBODY, 0755, NOBODY, 0444, false, false, false, true},
    {"FileOfAnotherUser", true, NOBODY, 0777, ROOT, 0644, false, false, false, true},
};
// clang-format on

class FileReplacement : public testing::TestWithParam<Case> {};

// The permission bits as ls shows them in numbers: 0644.
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "0%o", static_cast<unsigned>(mode & 07777));
    return text;
}

TEST_P(FileReplacement, KeepsWhatTheFileIs) {
    const Case& c = GetParam();
    if (!runningAsRoot() && (c.asNobody || c.folderOwner.user != geteuid())) {
        GTEST_SKIP() << "needs root, to give files to root and to nobody";
    }
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        TempDir base("replace");
        fs::permissions(base.path(), static_cast<fs::perms>(0755));
        const fs::path sources = base.path() / "sources";
        const fs::path dir = base.path() / "dir";
        const fs::path file = dir / "file";
        fs::create_directory(sources);
        writeFile(sources / "new.exe", NEW_PROGRAM);
        fs::permissions(sources / "new.exe", static_cast<fs::perms>(0755));
        fs::create_directory(dir);
        writeFile(file, writer.before);
        if (c.secondName) fs::create_hard_link(file, dir / "other");
        std::string target = file.string();
        if (c.throughLink) {
            fs::create_directory(base.path() / "links");
            fs::create_symlink("../dir/file", base.path() / "links" / "file");
            target = (base.path() / "links" / "file").string();
        }
        if (runningAsRoot()) {
            ASSERT_EQ(0, chown(file.c_str(), c.fileOwner.user, c.fileOwner.group));
            ASSERT_EQ(0, chown(dir.c_str(), c.folderOwner.user, c.folderOwner.group));
        }
        ASSERT_EQ(0, chmod(file.c_str(), c.fileMode));
        ASSERT_EQ(0, chmod(dir.c_str(), c.folderMode));
        struct stat before;
        ASSERT_EQ(0, stat(file.c_str(), &before));
        const std::vector<std::string> namesBefore = namesIn(dir);

        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.asNobody && !dropRoot()) _exit(125);
            _exit(writer.write(target, sources) ? 0 : 1);
        }
        EXPECT_EQ(c.succeeds ? 0 : 1, exitCodeOf(child));

        std::string contents = readFile(file);
        if (c.succeeds) {
            EXPECT_TRUE(writer.isNew(contents)) << contents;
        } else {
            EXPECT_EQ(writer.before, contents);
        }
        struct stat after;
        ASSERT_EQ(0, stat(file.c_str(), &after));
        EXPECT_EQ(before.st_uid, after.st_uid);
        EXPECT_EQ(before.st_gid, after.st_gid);
        EXPECT_EQ(octal(before.st_mode), octal(after.st_mode));
        EXPECT_EQ(c.inPlace, before.st_ino == after.st_ino);
        if (c.secondName) {
            EXPECT_EQ(contents, readFile(dir / "other"));
        }
        if (c.throughLink) {
            EXPECT_TRUE(fs::is_symlink(base.path() / "links" / "file"));
            EXPECT_EQ(std::vector<std::string>{"file"}, namesIn(base.path() / "links"));
        }
        // Nothing left beside the file.
        EXPECT_EQ(namesBefore, namesIn(dir));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FileReplacement, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// A file that does not exist is made beside and renamed into place: through a dangling symbolic
// link it is the file the link names, and the link stays.
TEST(FileReplacementNewFile, ThroughADanglingLinkTheNamedFileIsMade) {
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        TempDir base("replace");
        const fs::path sources = base.path() / "sources";
        fs::create_directory(sources);
        writeFile(sources / "new.exe", NEW_PROGRAM);
        fs::create_directory(base.path() / "dir");
        fs::create_directory(base.path() / "links");
        fs::create_symlink("../dir/file", base.path() / "links" / "file");

        EXPECT_TRUE(writer.write((base.path() / "links" / "file").string(), sources));
        EXPECT_TRUE(writer.isNew(readFile(base.path() / "dir" / "file")));
        EXPECT_TRUE(fs::is_symlink(base.path() / "links" / "file"));
        EXPECT_EQ(std::vector<std::string>{"file"}, namesIn(base.path() / "dir"));
    }
}

}  // namespace
