// How the three writers of whole files on Linux (a settings write, a copy, a desktop entry) put new
// contents in the place of a file that exists: beside it and renamed over it where that keeps the
// file's owner, group, permission bits, extended attributes and other names, in place otherwise;
// through a symbolic link to the file it names; and never over a file that the writer may not
// write. Then the paths where the promise is easiest to break: a full disk, a bind-mounted file,
// details changed during the write, a reader that holds a lock, and the flushes, which only a
// trace of the system calls shows. The cases that permissions must bind run in a child that gives
// up root for nobody.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "helpers/OwnMounts.h"
#include "helpers/TestSupport.h"
#include "helpers/Unprivileged.h"
#include "platform/Files.h"
#include "platform/Profile.h"
#include "platform/linux/FileReplacement.h"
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

// The file "dir/file" that a writer replaces, holding before, and the folder "sources" with the
// new program that a copy takes, readable by everyone.
struct Scene {
    TempDir base{"replace"};
    fs::path sources = base.path() / "sources";
    fs::path dir = base.path() / "dir";
    fs::path file = dir / "file";

    explicit Scene(const std::string& before) {
        fs::permissions(base.path(), static_cast<fs::perms>(0755));
        fs::create_directory(sources);
        writeFile(sources / "new.exe", NEW_PROGRAM);
        fs::permissions(sources / "new.exe", static_cast<fs::perms>(0755));
        fs::create_directory(dir);
        writeFile(file, before);
    }
};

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
        Scene scene(writer.before);
        const TempDir& base = scene.base;
        const fs::path& sources = scene.sources;
        const fs::path& dir = scene.dir;
        const fs::path& file = scene.file;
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

namespace {

// A disk that has no room left: the writes whose new contents need more room than the file
// had fail, beside the file or in place, and leave it as it was under every name.
TEST(FileReplacementFullDisk, AWriteThatDoesNotFitLeavesTheFile) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root, to mount a small disk";
    struct Big {
        const char* name;
        std::string before;
        std::function<bool(const std::string& path, const fs::path& sources)> write;
    };
    std::string settings = "[S]\r\n";
    for (int i = 0; i < 200; ++i) settings += "k" + std::to_string(i) + "=v\r\n";
    const Big bigWriters[] = {
        {"settings", settings,
         [](const std::string& path, const fs::path&) {
             return platform::writeProfileString("S", "k7", std::string(64 << 10, 'x').c_str(),
                                                 path.c_str()) != 0;
         }},
        {"copy", std::string(3000, 'o'),
         [](const std::string& path, const fs::path& sources) {
             return platform::copyFile((sources / "big.exe").c_str(), path.c_str()) == 0;
         }},
    };
    for (bool secondName : {false, true}) {
        for (const Big& writer : bigWriters) {
            SCOPED_TRACE(std::string(writer.name) + (secondName ? ", in place" : ", beside"));
            TempDir base("fulldisk");
            const fs::path sources = base.path() / "sources";
            const fs::path disk = base.path() / "disk";
            fs::create_directory(sources);
            fs::create_directory(disk);
            writeFile(sources / "big.exe", std::string(256 << 10, 'n'));
            OwnMount mounted = OwnMount::smallDisk(disk, 1 << 20);
            if (!mounted.whyNot().empty()) GTEST_SKIP() << mounted.whyNot();
            writeFile(disk / "file", writer.before);
            if (secondName) fs::create_hard_link(disk / "file", disk / "other");
            {
                std::FILE* fill = std::fopen((disk / "fill").c_str(), "wb");
                ASSERT_NE(nullptr, fill);
                const std::string block(4096, 'f');
                while (std::fwrite(block.data(), 1, block.size(), fill) == block.size()) {
                }
                std::fclose(fill);
            }
            const std::vector<std::string> namesBefore = namesIn(disk);

            EXPECT_FALSE(writer.write((disk / "file").string(), sources));
            EXPECT_EQ(writer.before, readFile(disk / "file"));
            if (secondName) {
                EXPECT_EQ(writer.before, readFile(disk / "other"));
            }
            EXPECT_EQ(namesBefore, namesIn(disk));
        }
    }
}

// A file mounted on its own (a bind mount, as containers give settings files) cannot be renamed
// over: it is written in place, and the write succeeds.
TEST(FileReplacementBindMount, AFileMountedOnItsOwnIsWrittenInPlace) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root, to mount a file";
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        Scene scene("under the mount");
        const fs::path mountedFile = scene.base.path() / "mounted";
        writeFile(mountedFile, writer.before);
        OwnMount mounted = OwnMount::bind(mountedFile, scene.file);
        if (!mounted.whyNot().empty()) GTEST_SKIP() << mounted.whyNot();

        EXPECT_TRUE(writer.write(scene.file.string(), scene.sources));
        EXPECT_TRUE(writer.isNew(readFile(scene.file)));
        EXPECT_TRUE(writer.isNew(readFile(mountedFile)));
        EXPECT_EQ(std::vector<std::string>{"file"}, namesIn(scene.dir));
    }
}

// Extended attributes (user attributes; ACLs, security labels and capabilities live there too)
// stay with the file: carried to the new file, or kept by writing in place where the writer may
// not set them.
struct AttributeCase {
    const char* name;
    bool asNobody;
    const char* attribute;
    bool inPlace;
};

void PrintTo(const AttributeCase& c, std::ostream* out) {
    *out << c.name;
}

const AttributeCase ATTRIBUTE_CASES[] = {
    {"UserAttribute", false, "user.tavlo", false},
    {"UserAttributeAsNobody", true, "user.tavlo", false},
    {"SecurityAttributeAsNobody", true, "security.tavlo", true},
};

class FileReplacementAttributes : public testing::TestWithParam<AttributeCase> {};

TEST_P(FileReplacementAttributes, StayWithTheFile) {
    const AttributeCase& c = GetParam();
    if (!runningAsRoot()) GTEST_SKIP() << "needs root, to set attributes and to become nobody";
    const std::string value = "kept";
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        Scene scene(writer.before);
        const fs::path& sources = scene.sources;
        const fs::path& dir = scene.dir;
        const fs::path& file = scene.file;
        if (setxattr(file.c_str(), c.attribute, value.data(), value.size(), 0) != 0) {
            GTEST_SKIP() << "this file system takes no " << c.attribute << ": "
                         << std::strerror(errno);
        }
        if (c.asNobody) handOver(dir);
        struct stat before;
        ASSERT_EQ(0, stat(file.c_str(), &before));

        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.asNobody && !dropRoot()) _exit(125);
            _exit(writer.write(file.string(), sources) ? 0 : 1);
        }
        EXPECT_EQ(0, exitCodeOf(child));
        EXPECT_TRUE(writer.isNew(readFile(file)));
        char got[64] = {};
        ssize_t length = getxattr(file.c_str(), c.attribute, got, sizeof got);
        EXPECT_EQ(value, std::string(got, length > 0 ? static_cast<std::size_t>(length) : 0));
        struct stat after;
        ASSERT_EQ(0, stat(file.c_str(), &after));
        EXPECT_EQ(c.inPlace, before.st_ino == after.st_ino);
        EXPECT_EQ(std::vector<std::string>{"file"}, namesIn(dir));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FileReplacementAttributes, testing::ValuesIn(ATTRIBUTE_CASES),
                         [](const testing::TestParamInfo<AttributeCase>& info) {
                             return std::string(info.param.name);
                         });

// The file's details are read again just before the rename: a chmod done, or a hard link made,
// while the new contents are written is kept and not undone.
TEST(FileReplacementDetails, ChangesMadeWhileTheNewFileIsWrittenAreKept) {
    struct Change {
        const char* name;
        std::function<void(const fs::path& file)> make;
        std::function<void(const fs::path& file)> check;
    };
    const std::string NEW = "new contents";
    const Change changes[] = {
        {"chmod 600", [](const fs::path& file) { chmod(file.c_str(), 0600); },
         [](const fs::path& file) {
             struct stat after;
             ASSERT_EQ(0, stat(file.c_str(), &after));
             EXPECT_EQ("0600", octal(after.st_mode));
         }},
        {"hard link",
         [](const fs::path& file) { link(file.c_str(), (file.string() + "2").c_str()); },
         [&](const fs::path& file) { EXPECT_EQ(NEW, readFile(file.string() + "2")); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        TempDir base("details");
        const fs::path file = base.path() / "file";
        writeFile(file, "old contents");
        chmod(file.c_str(), 0644);

        platform::FileReplacement replacement;
        ASSERT_EQ(0u, replacement.open(file.string(), platform::FileReplacement::Missing::Leave));
        EXPECT_EQ(0u, replacement.replace({[&](int fd) {
                                               change.make(file);
                                               return platform::writeAll(fd, NEW.data(),
                                                                         NEW.size());
                                           },
                                           static_cast<off_t>(NEW.size()),
                                           {0666, true}}));
        EXPECT_EQ(NEW, readFile(file));
        change.check(file);
    }
}

// A reader may take a lock on the file it reads (flock, or an fcntl read lock): a write waits a
// moment for it and then goes ahead. The reader is nobody, who may only read the file.
TEST(FileReplacementReaders, AReaderThatHoldsALockDoesNotStopAWriter) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root, to let nobody read a file of root's";
    struct Holder {
        const char* name;
        std::function<bool(int fd)> lock;
    };
    const Holder holders[] = {
        {"flock", [](int fd) { return flock(fd, LOCK_SH) == 0; }},
        {"fcntl read lock",
         [](int fd) {
             struct flock whole = {};
             whole.l_type = F_RDLCK;
             whole.l_whence = SEEK_SET;
             return fcntl(fd, F_SETLKW, &whole) == 0;
         }},
    };
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.name);
        TempDir base("readers");
        fs::permissions(base.path(), static_cast<fs::perms>(0755));
        const fs::path file = base.path() / "TavloManager.ini";
        writeFile(file, "[S]\r\nk=old\r\n");
        chmod(file.c_str(), 0644);

        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        pid_t reader = fork();
        ASSERT_GE(reader, 0);
        if (reader == 0) {
            close(ready[0]);
            if (!dropRoot()) _exit(125);
            int fd = open(file.c_str(), O_RDONLY);
            if (fd < 0 || !holder.lock(fd)) _exit(1);
            if (write(ready[1], "r", 1) != 1) _exit(1);
            for (;;) pause();
        }
        close(ready[1]);
        char byte = 0;
        const bool holding = read(ready[0], &byte, 1) == 1;
        close(ready[0]);

        pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            alarm(30);  // a writer that waits for the reader is ended, and the test fails
            _exit(platform::writeProfileString("S", "k", "new", file.c_str()) != 0 ? 0 : 1);
        }
        EXPECT_EQ(0, exitCodeOf(writer));
        kill(reader, SIGKILL);
        exitCodeOf(reader);
        ASSERT_TRUE(holding) << "the reader took no lock";
        EXPECT_EQ("[S]\r\nk=new\r\n", readFile(file));
    }
}

}  // namespace

namespace {

// The test program started again under strace does one write and ends before any test runs:
// UPDATER_TEST_TRACED_WRITE holds the writer's name, the file and the folder of the sources, each
// on a line. It plays that role as a test environment, once main has started and every static
// object of the program (the settings' names that the log reads among them) is made.
class TracedWrite : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* role = std::getenv("UPDATER_TEST_TRACED_WRITE");
        if (role == nullptr) return;
        std::vector<std::string> lines;
        std::string text = role;
        for (std::size_t at = 0; at <= text.size();) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        if (lines.size() != 3) _exit(2);
        for (const Writer& writer : writers()) {
            if (lines[0] == writer.name) _exit(writer.write(lines[1], lines[2]) ? 0 : 1);
        }
        _exit(2);
    }
};

[[maybe_unused]] ::testing::Environment* const tracedWrite =
    ::testing::AddGlobalTestEnvironment(new TracedWrite);

// The lines of a command's trace that name what it was asked for.
std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::string text = readFile(file);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Only a flush shows that new contents survive a power loss; kills keep the page cache. The
// system calls of one replacement, traced, must write the new file, flush it, rename it over the
// file and flush the folder, in that order.
TEST(FileReplacementFlush, TheNewFileIsFlushedBeforeTheRenameAndTheFolderAfter) {
    TempDir base("trace");
    {
        const std::string probe =
            "strace -f -o /dev/null true 2>" + (base.path() / "probe").string() + " >/dev/null";
        if (std::system(probe.c_str()) != 0) {
            const std::string why = readFile(base.path() / "probe");
            if (why.find("ptrace") != std::string::npos ||
                why.find("not permitted") != std::string::npos) {
                GTEST_SKIP() << "strace may not trace here: " << why;
            }
            FAIL() << "strace does not run (is it installed?): " << why;
        }
    }
    const fs::path sources = base.path() / "sources";
    const fs::path dir = base.path() / "dir";
    fs::create_directory(sources);
    fs::create_directory(dir);
    writeFile(sources / "new.exe", NEW_PROGRAM);
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';

    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        const fs::path file = dir / "file";
        writeFile(file, writer.before);
        const fs::path trace = base.path() / "trace";
        const std::string role =
            std::string(writer.name) + "\n" + file.string() + "\n" + sources.string();
        setenv("UPDATER_TEST_TRACED_WRITE", role.c_str(), 1);
        const std::string command =
            "strace -f -qq -y -o " + trace.string() +
            " -e trace=write,pwrite64,writev,copy_file_range,sendfile,fsync,fdatasync,rename,"
            "renameat,renameat2 " +
            self;
        const int status = std::system(command.c_str());
        unsetenv("UPDATER_TEST_TRACED_WRITE");
        ASSERT_EQ(0, status);
        ASSERT_TRUE(writer.isNew(readFile(file)));

        // The new file is "<dir>/.file.<pid>-<n>.tmp"; strace -y prints each descriptor's path.
        const std::string besideMark = (dir / ".file.").string();
        const std::string folderMark = "<" + dir.string() + ">";
        auto call = [](const std::string& line, const char* name) {
            // "<pid> <call>(", the pid padded with spaces.
            std::size_t start = line.find_first_not_of(' ', line.find(' '));
            return start != std::string::npos && line.compare(start, std::strlen(name), name) == 0;
        };
        long lastWrite = -1, fileFlush = -1, rename = -1, folderFlush = -1;
        const std::vector<std::string> lines = linesOf(trace);
        for (long i = 0; i < static_cast<long>(lines.size()); ++i) {
            const std::string& line = lines[static_cast<std::size_t>(i)];
            const bool beside = line.find(besideMark) != std::string::npos;
            if (beside && !call(line, "fsync") && !call(line, "rename")) lastWrite = i;
            if (beside && call(line, "fsync(") && fileFlush < 0) fileFlush = i;
            if (call(line, "rename") && line.find("\"file\"") != std::string::npos) rename = i;
            if (call(line, "fsync(") && line.find(folderMark + ")") != std::string::npos &&
                rename >= 0) {
                folderFlush = i;
            }
        }
        EXPECT_GE(lastWrite, 0) << readFile(trace);
        EXPECT_GT(fileFlush, lastWrite) << readFile(trace);
        EXPECT_GT(rename, fileFlush) << readFile(trace);
        EXPECT_GT(folderFlush, rename) << readFile(trace);
    }
}

}  // namespace
