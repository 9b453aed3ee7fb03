// A set of copies through platform::copyFilesTogether, one table run unchanged on both back ends:
// three copies into two folders, as the application's files go in, with the second one broken in
// a way that both systems share. The set goes in whole, or the call returns the broken copy's
// error and index and every target holds its old contents; either way nothing is left beside the
// targets. The error numbers are each system's own. What only one system can break (a target
// that a reader holds on Windows, a folder or disk that refuses on Linux) is tested with that
// system's back end.
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "helpers/PerSystem.h"
#include "helpers/TestSupport.h"
#include "platform/FileReplacement.h"
#include "platform/Files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using namespace testsupport;

const char* const TARGETS[] = {"TavloManager.exe", "TavloChecker.exe", "help/manual.pdf"};
const char* const SOURCES[] = {"manager", "checker", "manual"};
constexpr std::size_t COUNT = 3;

struct SetCase {
    const char* name;
    void (*breakSecond)(const fs::path& root);
    // What copyFilesTogether returns on each system (0: the set went in).
    platform::NativeError windows;
    platform::NativeError posix;
};

void PrintTo(const SetCase& c, std::ostream* out) {
    *out << c.name;
}

platform::NativeError expected(const SetCase& c) {
#ifdef _WIN32
    return c.windows;
#else
    return c.posix;
#endif
}

// Windows' numbers: ERROR_FILE_NOT_FOUND 2, ERROR_ACCESS_DENIED 5.
const SetCase CASES[] = {
    {"AllGoIn", [](const fs::path&) {}, 0, 0},
    {"SourceMissing", [](const fs::path& root) { fs::remove(root / "update" / "checker"); }, 2,
     ENOENT},
    {"SourceIsAFolder",
     [](const fs::path& root) {
         fs::remove(root / "update" / "checker");
         fs::create_directory(root / "update" / "checker");
     },
     5, EISDIR},
    {"TargetIsAFolder",
     [](const fs::path& root) {
         fs::remove(root / "TavloChecker.exe");
         fs::create_directory(root / "TavloChecker.exe");
     },
     5, EISDIR},
#ifndef _WIN32
    // Only a regular file is copied, whatever checked it before: a FIFO (which nobody writes, and
    // which must not hold the copy) and a device are refused by the copy itself. Windows makes
    // neither in a folder; under Wine a host FIFO delivered as a program is refused by the run.
    {"SourceIsAFifo",
     [](const fs::path& root) {
         fs::remove(root / "update" / "checker");
         ASSERT_EQ(0, mkfifo((root / "update" / "checker").c_str(), 0644));
     },
     0, EINVAL},
    {"SourceIsADevice",
     [](const fs::path& root) {
         fs::remove(root / "update" / "checker");
         fs::create_symlink("/dev/zero", root / "update" / "checker");
     },
     0, EINVAL},
#endif
};

class CopyFilesTogetherContract : public testing::TestWithParam<SetCase> {};

TEST_P(CopyFilesTogetherContract, AllNewOrAllOldAndNothingBeside) {
    const SetCase& c = GetParam();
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

    EXPECT_EQ(expected(c), error);
    if (expected(c) != 0) {
        EXPECT_EQ(1u, failed);
    }
    for (std::size_t i = 0; i < COUNT; ++i) {
        SCOPED_TRACE(TARGETS[i]);
        if (fs::is_directory(root / TARGETS[i])) continue;  // the case's broken target
        EXPECT_EQ(std::string(expected(c) == 0 ? "new " : "old ") + SOURCES[i],
                  readFile(root / TARGETS[i]));
    }
    EXPECT_EQ(before, namesIn(root));
    EXPECT_EQ(helpBefore, namesIn(root / "help"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyFilesTogetherContract, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<SetCase>& info) {
                             return std::string(info.param.name);
                         });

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
