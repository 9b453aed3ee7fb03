#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <regex>
#include <string>

#include "common/TimeTools.h"
#include "common/zelDebug.h"
#include "helpers/TestSupport.h"
#include "settings/ApplicationProperties.h"
#include "settings/Settings.h"

namespace {

using testsupport::Installation;
namespace fs = std::filesystem;

// Every TEST runs in a process of its own, so each one meets the log's switch undecided.

TEST(zelDebugTest, FreshRunOpensTheLogAndShowsTheSettingsPathThreeTimes) {
    Installation installation;
    Settings::getProp();
    Settings::getProp();  // the same object: the path is logged once

    std::string text = installation.logText();
    // The path as the system builds it: the current directory, a backslash, the file name.
    std::string settings = installation.root().string() + "\\TavloManager.ini";
    const char* end = LINE_END;
    ASSERT_EQ(0u, text.find(std::string("open log") + end + end)) << text;
    auto lines = installation.logMessages();
    ASSERT_EQ(3u, lines.size()) << text;
    EXPECT_EQ("Properties: Filename: " + settings, lines[0]);
    EXPECT_EQ("Properties: Filename2: " + settings, lines[1]);
    EXPECT_EQ("Settings: Properties path: " + settings, lines[2]);
}

TEST(zelDebugTest, LinesCarryTimeTagLevelAndPlatformLineEnd) {
    Installation installation;
    zelLog("TimeTools", 0, "saveDate = %s", "2005/12/21");
    std::string text = installation.logText();
    std::regex line(std::string("\\[[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\]\\[TimeTools\\]\\[DEBUG\\]: "
                                "saveDate = 2005/12/21") +
                    LINE_END);
    EXPECT_TRUE(std::regex_search(text, line)) << text;
}

TEST(zelDebugTest, SwitchDecisionLeavesNoLineOfItsOwnReads) {
    Installation installation;
    zelLog("update", 0, "first");
    auto lines = installation.logMessages();
    ASSERT_EQ(1u, lines.size()) << installation.logText();
    EXPECT_EQ("update: first", lines[0]);
}

TEST(zelDebugTest, LongMessageIsCutTo1023Bytes) {
    Installation installation;
    std::string message(1500, 'm');
    zelLog("update", 0, "%s", message.c_str());
    auto lines = installation.logMessages();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("update: " + std::string(1023, 'm'), lines[0]);
}

// The switch is decided once per process, so each value is a test of its own.
class zelDebugOffTest : public ::testing::TestWithParam<const char*> {};

TEST_P(zelDebugOffTest, NoLogFileIsCreated) {
    Installation installation(false, GetParam());
    zelLog("update", 0, "nothing");
    Settings::getProp();
    zelLog("update", 0, "still nothing");
    EXPECT_FALSE(fs::exists(installation.logPath()));
}

INSTANTIATE_TEST_SUITE_P(SwitchValues, zelDebugOffTest,
                         ::testing::Values("", "[update]\r\nisLog=0\r\n",
                                           "[update]\r\nisLog=-1\r\n",
                                           "[update]\r\nisLog=abc\r\n"));

TEST(zelDebugTest, NoTavloFolderUsesUpFourAttemptsThenStops) {
    Installation installation;
    fs::remove_all(installation.applicationData() / "Tavlo");
    for (int i = 0; i < 4; ++i) zelLog("update", 0, "lost %d", i);
    fs::create_directories(installation.applicationData() / "Tavlo");
    zelLog("update", 0, "after");
    EXPECT_FALSE(fs::exists(installation.logPath()));
}

TEST(zelDebugTest, FourthAttemptStillOpensTheLog) {
    Installation installation;
    fs::remove_all(installation.applicationData() / "Tavlo");
    for (int i = 0; i < 3; ++i) zelLog("update", 0, "lost %d", i);
    fs::create_directories(installation.applicationData() / "Tavlo");
    zelLog("update", 0, "kept");
    auto lines = installation.logMessages();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("update: kept", lines[0]);
}

// A hard link at the log's path (another name of a file that lives elsewhere) is refused like a
// missing folder: each refusal uses up one of the four attempts, and the file is never written.
TEST(zelDebugTest, RefusedOpensOfAHardLinkUseUpTheAttempts) {
    Installation installation;
    testsupport::TempDir outside("outside");
    const fs::path target = outside.path() / "target.txt";
    testsupport::writeFile(target, "kept");
    std::error_code error;
    fs::create_hard_link(target, installation.logPath(), error);
    ASSERT_FALSE(error) << error.message();
    for (int i = 0; i < 4; ++i) zelLog("update", 0, "refused %d", i);
    EXPECT_EQ("kept", testsupport::readFile(target));
    fs::remove(installation.logPath());
    zelLog("update", 0, "after");
    EXPECT_FALSE(fs::exists(installation.logPath()));
}

TEST(TimeToolsClockTest, SystemDateIsANewRecordOfTheLocalTime) {
    TimeTools::initialize();
    TimeTools::initialize();  // a second call must not re-initialise the held lock
    std::unique_ptr<tm> first(TimeTools::getSystemDate());
    std::unique_ptr<tm> second(TimeTools::getSystemDate());
    ASSERT_NE(first.get(), second.get());
    std::time_t now = std::time(nullptr);
    tm expected = *std::localtime(&now);
    EXPECT_EQ(expected.tm_year, first->tm_year);
    EXPECT_EQ(expected.tm_yday, first->tm_yday);
    first->tm_year = 1;
    EXPECT_NE(1, second->tm_year);
}

}  // namespace
