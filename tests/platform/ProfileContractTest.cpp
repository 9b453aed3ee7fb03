// The private-profile cases (ProfileCases.h), run unchanged through platform::readProfileString
// and platform::writeProfileString on a real file on both back ends: over our own engine on Linux
// and over the system's functions in the Windows build. The expectations are what Windows does;
// where Wine, which runs the Windows build here, differs, the case names the difference and what
// Wine does instead, and under Wine checks Wine's behaviour and reports the difference, so that a
// change on either side shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helpers/PerSystem.h"
#include "helpers/ProfileCases.h"
#include "helpers/TestSupport.h"
#include "platform/Profile.h"
#include "settings/Properties.h"

#ifdef _WIN32
#include "helpers/WindowsChild.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helpers/Unprivileged.h"
#endif

namespace {

using profilecases::ReadCase;
using profilecases::WriteCase;
using testsupport::expectedHere;

constexpr char kUntouched = '#';
constexpr size_t kGuard = 8;  // bytes past the buffer that must stay untouched

class ProfileContractRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ProfileContractRead, GivesWhatWindowsGives) {
    const ReadCase& c = GetParam();
    testsupport::TempDir folder("profile");
    std::string path = folder.file("case.ini");
    if (c.file) testsupport::writeFile(path, *c.file);
    const auto expected = expectedHere(c.expected);

    std::vector<char> buffer(c.size + kGuard, kUntouched);
    unsigned long result = platform::readProfileString(c.section, c.key, c.defaultValue,
                                                       buffer.data(), c.size, path.c_str());
    EXPECT_EQ(result, expected.value.result);
    EXPECT_EQ(std::string(buffer.data(), expected.value.bytes.size()), expected.value.bytes);
    EXPECT_EQ(std::string(buffer.data() + c.size, kGuard), std::string(kGuard, kUntouched))
        << "wrote past the buffer";
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileContractRead, testing::ValuesIn(profilecases::READS),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.name);
                         });

class ProfileContractWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(ProfileContractWrite, LeavesWhatWindowsLeaves) {
    const WriteCase& c = GetParam();
    testsupport::TempDir folder("profile");
    std::string path = folder.file("case.ini");
    if (c.before) testsupport::writeFile(path, *c.before);
    const auto expected = expectedHere(c.after);

    EXPECT_EQ(platform::writeProfileString(c.section, c.key, c.value, path.c_str()) != 0,
              c.succeeds);
    if (expected.value) {
        ASSERT_TRUE(testsupport::exists(path));
        EXPECT_EQ(testsupport::readFile(path), *expected.value);
    } else {
        EXPECT_FALSE(testsupport::exists(path));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileContractWrite, testing::ValuesIn(profilecases::WRITES),
                         [](const testing::TestParamInfo<WriteCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ProfileContract, WriteIntoMissingFolderFailsAndCreatesNothing) {
    testsupport::TempDir folder("profile");
    std::string path = (folder.path() / "missing" / "case.ini").string();
    EXPECT_EQ(platform::writeProfileString("S", "k", "v", path.c_str()), 0);
    EXPECT_FALSE(testsupport::exists(folder.path() / "missing"));
}

// Values written through the functions read back through them, and the file's other lines
// survive a series of rewrites.
TEST(ProfileContract, WritesReadBackAndKeepTheRest) {
    testsupport::TempDir folder("profile");
    std::string path = folder.file("settings.ini");
    testsupport::writeFile(path, "; kept\r\n[Main]\r\nName=first\r\n; kept too\r\n");
    EXPECT_NE(platform::writeProfileString("Main", "Name", "second", path.c_str()), 0);
    EXPECT_NE(platform::writeProfileString("Main", "Size", "12", path.c_str()), 0);
    EXPECT_NE(platform::writeProfileString("Other", "Name", "other", path.c_str()), 0);
    EXPECT_NE(platform::writeProfileString("Main", "Size", nullptr, path.c_str()), 0);

    char buffer[32];
    EXPECT_EQ(platform::readProfileString("main", "name", "", buffer, sizeof buffer, path.c_str()),
              6u);
    EXPECT_STREQ(buffer, "second");
    EXPECT_EQ(platform::readProfileString("Other", "Name", "", buffer, sizeof buffer, path.c_str()),
              5u);
    EXPECT_STREQ(buffer, "other");
    EXPECT_EQ(
        platform::readProfileString("Main", "Size", "none", buffer, sizeof buffer, path.c_str()),
        4u);
    EXPECT_EQ(testsupport::readFile(path),
              "; kept\r\n[Main]\r\nName=second\r\n; kept too\r\n[Other]\r\nName=other\r\n");
}

// ---------------------------------------------------------------------------------------------
// A file that cannot be read, told apart from one that is not there: the failure that
// readProfileString gives when asked, and what the store (Properties) makes of it. Both give the
// default (the store: absent) either way.

enum class Setup { None, NoFolder, File, Folder, CannotBeRead, HeldAMoment };

struct FailureCase {
    const char* name;
    Setup setup;
    const char* key;
    const char* value;  // what the read gives
    testsupport::PerSystem<unsigned long> failure;
};

const char* const DEFAULT_VALUE = "<none>";

// What the read of one case gave, through the platform and through the store.
struct ReadOutcome {
    unsigned long failure = 0;
    char value[64] = {};
    bool storeFound = false;
    char storeValue[64] = {};
    unsigned long storeFailedReads = 0;
};

ReadOutcome readCase(const std::string& path, const char* key) {
    ReadOutcome outcome;
    platform::NativeError failure = 0;
    platform::readProfileString("main", key, DEFAULT_VALUE, outcome.value, sizeof outcome.value,
                                path.c_str(), &failure);
    outcome.failure = failure;
    Properties store(path.c_str());
    std::unique_ptr<char[]> value(store.get("main", key));
    outcome.storeFound = value != nullptr;
    if (value) std::snprintf(outcome.storeValue, sizeof outcome.storeValue, "%s", value.get());
    outcome.storeFailedReads = store.failedReads();
    return outcome;
}

#ifndef _WIN32
// The read made by the unprivileged user in a child (helpers/Unprivileged.h), its outcome sent
// back through a pipe.
ReadOutcome readCaseUnprivileged(const std::string& path, const char* key) {
    int channel[2];
    EXPECT_EQ(0, pipe(channel));
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        ReadOutcome outcome;
        if (reliability::dropRoot()) outcome = readCase(path, key);
        ssize_t written = write(channel[1], &outcome, sizeof outcome);
        _exit(written == static_cast<ssize_t>(sizeof outcome) ? 0 : 1);
    }
    close(channel[1]);
    ReadOutcome outcome;
    EXPECT_EQ(static_cast<ssize_t>(sizeof outcome), read(channel[0], &outcome, sizeof outcome));
    close(channel[0]);
    EXPECT_EQ(0, reliability::exitCodeOf(child));
    return outcome;
}
#endif

const char* const CANNOT_BE_READ_ON_LINUX =
    "no process can hold a file without sharing on Linux: the file that cannot be read there is "
    "one without read permission, read by a user that it binds (EACCES)";

const FailureCase FAILURE_CASES[] = {
    {"MissingFile", Setup::None, "name", DEFAULT_VALUE, {0}},
    {"MissingFolder", Setup::NoFolder, "name", DEFAULT_VALUE, {0}},
    {"MissingKey", Setup::File, "other", DEFAULT_VALUE, {0}},
    {"PresentKey", Setup::File, "name", "value", {0}},
    {"FolderInTheFilesPlace", Setup::Folder, "name", DEFAULT_VALUE, {0}},
    // Held without sharing for longer than the waits for a holder.
    {"CannotBeRead",
     Setup::CannotBeRead,
     "name",
     DEFAULT_VALUE,
     {32 /* ERROR_SHARING_VIOLATION */, {}, {CANNOT_BE_READ_ON_LINUX, 13 /* EACCES */}}},
    // Held without sharing when the read begins, let go well within the waits. (Linux has no
    // sharing modes: a file held open there reads as any other.)
    {"HeldAMoment", Setup::HeldAMoment, "name", "value", {0}},
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

// The read of key in the file at path (in folder) as setup makes it, into outcome: a file that
// cannot be read, or one held a moment, is made the way the system at hand makes it.
void readAsSetUp(Setup setup, const std::filesystem::path& folder, const std::string& path,
                 const char* key, ReadOutcome& outcome) {
#ifdef _WIN32
    (void)folder;
    testsupport::ChildProcess holder;
    testsupport::NamedEvent release;
    if (setup == Setup::CannotBeRead || setup == Setup::HeldAMoment) {
        ASSERT_TRUE(testsupport::holdFile(holder, path, release, 600000));
    }
    std::thread letGo;
    if (setup == Setup::HeldAMoment) {
        letGo = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            release.set();
        });
    }
    outcome = readCase(path, key);
    if (letGo.joinable()) letGo.join();
    release.set();
    if (holder.handle() != nullptr) {
        EXPECT_EQ(0, holder.waitForEnd(10000));
    }
#else
    if (setup == Setup::CannotBeRead) {
        reliability::handOver(folder);
        ASSERT_EQ(0, chmod(path.c_str(), 0));
        outcome = readCaseUnprivileged(path, key);
    } else if (setup == Setup::HeldAMoment) {
        int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        outcome = readCase(path, key);
        if (held >= 0) close(held);
    } else {
        outcome = readCase(path, key);
    }
#endif
}

class ProfileContractFailedRead : public testing::TestWithParam<FailureCase> {};

TEST_P(ProfileContractFailedRead, TellsAFileThatCannotBeReadFromAMissingOne) {
    const FailureCase& c = GetParam();
    testsupport::TempDir folder("profile");
    const std::filesystem::path file =
        folder.path() / (c.setup == Setup::NoFolder ? "missing" : "") / "case.ini";
    const std::string path = file.string();
    if (c.setup == Setup::Folder) std::filesystem::create_directories(file);
    if (c.setup == Setup::File || c.setup == Setup::CannotBeRead || c.setup == Setup::HeldAMoment) {
        testsupport::writeFile(path, "[main]\r\nname=value\r\n");
    }
    const auto expected = expectedHere(c.failure);

    ReadOutcome outcome;
    ASSERT_NO_FATAL_FAILURE(readAsSetUp(c.setup, folder.path(), path, c.key, outcome));

    EXPECT_EQ(expected.value, outcome.failure);
    EXPECT_STREQ(expected.value != 0 ? DEFAULT_VALUE : c.value, outcome.value);
    const bool found = std::string(c.value) != DEFAULT_VALUE && expected.value == 0;
    EXPECT_EQ(found, outcome.storeFound);
    if (found) {
        EXPECT_STREQ(c.value, outcome.storeValue);
    }
    EXPECT_EQ(expected.value != 0 ? 1u : 0u, outcome.storeFailedReads);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileContractFailedRead, testing::ValuesIn(FAILURE_CASES),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
