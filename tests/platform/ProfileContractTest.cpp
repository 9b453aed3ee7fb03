// The private-profile cases (ProfileCases.h), run unchanged through platform::readProfileString
// and platform::writeProfileString on a real file on both back ends: over our own engine on Linux
// and over the system's functions in the Windows build. The expectations are what Windows does;
// where Wine, which runs the Windows build here, differs, the case names the difference and what
// Wine does instead, and under Wine checks Wine's behaviour and reports the difference, so that a
// change on either side shows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "helpers/PerSystem.h"
#include "helpers/ProfileCases.h"
#include "helpers/TestSupport.h"
#include "platform/Profile.h"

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

}  // namespace
