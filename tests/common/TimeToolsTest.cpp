#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/TimeTools.h"
#include "helpers/TestSupport.h"

namespace {

using testsupport::findInOrder;
using testsupport::Installation;

struct Date {
    int year;
    int month;
    int day;
    int hour = 0;
    int isdst = 0;
};

tm recordOf(const Date& d) {
    tm record{};
    record.tm_year = d.year - 1900;
    record.tm_mon = d.month - 1;
    record.tm_mday = d.day;
    record.tm_hour = d.hour;
    record.tm_isdst = d.isdst;
    return record;
}

std::string fieldsOf(const tm& r) {
    char text[96];
    std::snprintf(text, sizeof text, "%d/%d/%d %d:%d:%d dst=%d", r.tm_year, r.tm_mon, r.tm_mday,
                  r.tm_hour, r.tm_min, r.tm_sec, r.tm_isdst);
    return text;
}

// ---------------------------------------------------------------------------------------------
// getDate

struct GetDateCase {
    const char* name;
    const char* text;
    const char* fields;  // tm_year/tm_mon/tm_mday hh:mm:ss dst
};

// The case's name, in place of its bytes, in test listings.
void PrintTo(const GetDateCase& c, std::ostream* out) {
    *out << c.name;
}

class GetDate : public ::testing::TestWithParam<GetDateCase> {};

TEST_P(GetDate, GivesRecord) {
    std::unique_ptr<tm> record(TimeTools::getDate(GetParam().text));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(fieldsOf(*record), GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetDate,
    ::testing::Values(
        GetDateCase{"Plain", "2005/12/21", "105/11/21 0:0:0 dst=0"},
        // A version text: the third piece "21/0001" reads as 21.
        GetDateCase{"VersionText", "2005/12/21/0001", "105/11/21 0:0:0 dst=0"},
        // Not normalised: month 13 and day 40 pass as they are.
        GetDateCase{"OutOfRangeKept", "2005/13/40", "105/12/40 0:0:0 dst=0"},
        // Pieces that the text does not supply read as 0.
        GetDateCase{"YearOnly", "2005", "105/-1/0 0:0:0 dst=0"},
        GetDateCase{"Empty", "", "-1900/-1/0 0:0:0 dst=0"},
        // A piece over 15 characters is cut at 15, and the scan ends there.
        GetDateCase{"LongYearCut", "000000000000200599/12/21", "-1700/-1/0 0:0:0 dst=0"},
        GetDateCase{"LongDayCut", "2005/12/0000000000000000000000000021", "105/11/0 0:0:0 dst=0"}),
    [](const ::testing::TestParamInfo<GetDateCase>& info) { return info.param.name; });

TEST(GetDateLog, LogsTextThenNumbers) {
    Installation install;
    delete TimeTools::getDate("2005/12/21");
    auto at = findInOrder(install.logMessages(), {"TimeTools: getDate 2005/12/21",
                                                  "TimeTools: year = 2005, month = 12, day =21"});
    EXPECT_GE(at[0], 0);
    EXPECT_GE(at[1], 0);
}

// ---------------------------------------------------------------------------------------------
// saveDate and print

struct SaveDateCase {
    const char* name;
    Date date;
    const char* text;
};

void PrintTo(const SaveDateCase& c, std::ostream* out) {
    *out << c.name;
}

class SaveDate : public ::testing::TestWithParam<SaveDateCase> {};

TEST_P(SaveDate, WritesYearMonthDay) {
    Installation install;
    tm record = recordOf(GetParam().date);
    EXPECT_EQ(TimeTools::saveDate(&record), GetParam().text);
    EXPECT_GE(findInOrder(install.logMessages(),
                          {std::string("TimeTools: saveDate = ") + GetParam().text})[0],
              0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveDate,
                         ::testing::Values(SaveDateCase{"Plain", {2005, 12, 21}, "2005/12/21"},
                                           SaveDateCase{"PaddedYear", {987, 3, 5}, "0987/03/05"}),
                         [](const ::testing::TestParamInfo<SaveDateCase>& info) {
                             return info.param.name;
                         });

TEST(SaveDateLimits, ExtremeFieldsStayInsideTheText) {
    tm record{};
    record.tm_year = INT_MAX;
    record.tm_mon = INT_MIN;
    record.tm_mday = INT_MIN;
    std::string text = TimeTools::saveDate(&record);
    EXPECT_EQ(text.substr(text.rfind('/')), "/-2147483648");
}

TEST(Print, LogsPrefixAndDate) {
    Installation install;
    tm record = recordOf({2005, 12, 21});
    TimeTools::print("start:", &record);
    EXPECT_GE(findInOrder(install.logMessages(), {"TimeTools: start:2005/12/21"})[0], 0);
}

// ---------------------------------------------------------------------------------------------
// compareDate

struct CompareCase {
    const char* name;
    Date first;
    Date second;
    int result;
};

void PrintTo(const CompareCase& c, std::ostream* out) {
    *out << c.name;
}

class CompareDate : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareDate, OrdersByYearMonthDay) {
    tm first = recordOf(GetParam().first);
    tm second = recordOf(GetParam().second);
    EXPECT_EQ(TimeTools::compareDate(&first, &second), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareDate,
    ::testing::Values(CompareCase{"LaterDay", {2005, 12, 21}, {2005, 12, 20}, 1},
                      CompareCase{"EarlierDay", {2005, 12, 20}, {2005, 12, 21}, -1},
                      CompareCase{"SameDayOtherHour", {2005, 12, 21, 23}, {2005, 12, 21, 1}, 0},
                      CompareCase{"YearBeforeMonth", {2006, 1, 1}, {2005, 12, 31}, 1},
                      CompareCase{"MonthBeforeDay", {2005, 11, 30}, {2005, 12, 1}, -1},
                      // As stored: the 32nd of January is not read as the 1st of February.
                      CompareCase{"NotNormalised", {2005, 1, 32}, {2005, 2, 1}, -1}),
    [](const ::testing::TestParamInfo<CompareCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// addDays, in a zone with daylight-saving time.

// Europe/Warsaw for the test's life. glibc takes TZ=Europe/Warsaw at once. The Windows C library
// does not know zone names: with TZ unset it follows the system's zone, which Wine builds from
// the TZ that the process started with. The TimeToolsWarsaw entry of tests/CMakeLists.txt starts
// the cases that way; where neither way gives Warsaw they skip.
class TimeToolsWarsaw : public ::testing::Test {
  protected:
    void SetUp() override {
        zone.emplace("TZ", "Europe/Warsaw");
        tzset();
        if (zoneIsWarsaw()) return;
        zone.reset();
        zone.emplace("TZ", std::nullopt);
        tzset();
        if (!zoneIsWarsaw()) {
            GTEST_SKIP() << "local time cannot be made to follow Europe/Warsaw in this process; "
                            "ctest's TimeToolsWarsaw entry starts it with TZ=Europe/Warsaw";
        }
    }
    void TearDown() override {
        zone.reset();
        tzset();
    }

    // One hour ahead of UTC in winter; summer time from 31 March 2024, 02:00 to 27 October 2024,
    // 03:00.
    static bool zoneIsWarsaw() {
        tm january = recordOf({2024, 1, 15, 12, -1});
        tm before = recordOf({2024, 3, 31, 1, -1});
        tm after = recordOf({2024, 3, 31, 4, -1});
        tm summer = recordOf({2024, 10, 27, 1, -1});
        tm winter = recordOf({2024, 10, 27, 4, -1});
        std::time_t noonUtcPlusOne = 1705316400;  // 2024-01-15 11:00 UTC
        std::mktime(&before);
        std::mktime(&after);
        std::mktime(&summer);
        std::mktime(&winter);
        return std::mktime(&january) == noonUtcPlusOne && before.tm_isdst == 0 &&
               after.tm_isdst > 0 && summer.tm_isdst > 0 && winter.tm_isdst == 0;
    }

    std::optional<testsupport::EnvironmentVariable> zone;
};

struct AddDaysCase {
    const char* name;
    Date start;
    int days;
    const char* fields;
};

void PrintTo(const AddDaysCase& c, std::ostream* out) {
    *out << c.name;
}

class AddDays : public TimeToolsWarsaw, public ::testing::WithParamInterface<AddDaysCase> {};

TEST_P(AddDays, NormalisesAsLocalTime) {
    tm record = recordOf(GetParam().start);
    TimeTools::addDays(&record, GetParam().days);
    EXPECT_EQ(fieldsOf(record), GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(
    Warsaw, AddDays,
    ::testing::Values(
        AddDaysCase{"IntoNextYear", {2005, 12, 31}, 1, "106/0/1 0:0:0 dst=0"},
        AddDaysCase{"BackIntoFebruary", {2006, 3, 1}, -1, "106/1/28 0:0:0 dst=0"},
        AddDaysCase{"LeapDay", {2024, 2, 28}, 1, "124/1/29 0:0:0 dst=0"},
        AddDaysCase{"AcrossTwoMonths", {2024, 1, 31}, 30, "124/2/1 0:0:0 dst=0"},
        AddDaysCase{"BackOverYears", {2024, 3, 1}, -366 - 365, "122/2/1 0:0:0 dst=0"},
        // Midnight on a day before the change stays midnight after it: the change is at 02:00.
        AddDaysCase{"MidnightIntoSummerTime", {2024, 3, 30, 0, 0}, 1, "124/2/31 0:0:0 dst=0"},
        // The flag is honoured: 12:00 winter time is 13:00 summer time.
        AddDaysCase{"NoonMarkedWinterIntoSummer", {2024, 3, 30, 12, 0}, 1, "124/2/31 13:0:0 dst=1"},
        AddDaysCase{"NoonUndecidedIntoSummer", {2024, 3, 30, 12, -1}, 1, "124/2/31 12:0:0 dst=1"},
        AddDaysCase{
            "NoonMarkedSummerIntoWinter", {2024, 10, 26, 12, 1}, 1, "124/9/27 11:0:0 dst=0"},
        // A date of getDate (midnight, flag 0) in summer moves an hour on, not a day back.
        AddDaysCase{"DateRecordIntoSummer", {2024, 6, 1, 0, 0}, 1, "124/5/2 1:0:0 dst=1"}),
    [](const ::testing::TestParamInfo<AddDaysCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// getSmsDate and getFromSmsDate

std::wstring smsText(int year, int month, int day, int hour, int minute, int second,
                     const wchar_t* zone = L"+00") {
    wchar_t text[64];
    std::swprintf(text, 64, L"%02i/%02i/%02i,%02i:%02i:%02i%ls", year, month, day, hour, minute,
                  second, zone);
    return text;
}

std::string fromSms(const std::wstring& text) {
    std::unique_ptr<tm> record(TimeTools::getFromSmsDate(text.c_str()));
    return record ? fieldsOf(*record) : "null";
}

TEST(GetFromSmsDate, ReadsEveryFieldAndLeavesDaylightSavingUndecided) {
    EXPECT_EQ(fromSms(L"24/03/05,14:07:09+00"), "124/2/5 14:7:9 dst=-1");
}

TEST(GetFromSmsDate, YearsZeroToFortyNineAreThisCentury) {
    for (int year = 2000; year <= 2049; ++year) {
        std::wstring text = smsText(year % 100, 12, 31, 23, 59, 58);
        EXPECT_EQ(fromSms(text), std::to_string(year - 1900) + "/11/31 23:59:58 dst=-1")
            << "year " << year;
    }
}

struct SmsCase {
    const char* name;
    const wchar_t* text;
    const char* fields;
};

void PrintTo(const SmsCase& c, std::ostream* out) {
    *out << c.name;
}

class GetFromSmsDateCases : public ::testing::TestWithParam<SmsCase> {};

TEST_P(GetFromSmsDateCases, GivesRecord) {
    EXPECT_EQ(fromSms(GetParam().text), GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetFromSmsDateCases,
    ::testing::Values(
        SmsCase{"Year98", L"98/03/05,14:07:09+00", "98/2/5 14:7:9 dst=-1"},
        SmsCase{"Year49", L"49/03/05,14:07:09+00", "149/2/5 14:7:9 dst=-1"},
        SmsCase{"Year50", L"50/03/05,14:07:09+00", "50/2/5 14:7:9 dst=-1"},
        // The zone is dropped whatever its sign: after a minus the last piece runs to the end.
        SmsCase{"MinusZone", L"24/03/05,14:07:09-04", "124/2/5 14:7:9 dst=-1"},
        SmsCase{"OtherZone", L"24/03/05,14:07:09+08", "124/2/5 14:7:9 dst=-1"},
        // Not checked: month 13 and day 40 pass.
        SmsCase{"OutOfRange", L"24/13/40,25:61:61+00", "124/12/40 25:61:61 dst=-1"},
        // Missing pieces read as 0.
        SmsCase{"DateOnly", L"24/03/05", "124/2/5 0:0:0 dst=-1"},
        SmsCase{"Empty", L"", "100/-1/0 0:0:0 dst=-1"},
        // A piece over 7 characters is cut at 7, and the scan ends there.
        SmsCase{"LongYearCut", L"0000000024/03/05,14:07:09+00", "100/-1/0 0:0:0 dst=-1"},
        SmsCase{"LongSecondCut", L"24/03/05,14:07:0000000000009+00", "124/2/5 14:7:0 dst=-1"}),
    [](const ::testing::TestParamInfo<SmsCase>& info) { return info.param.name; });

TEST(GetFromSmsDateLog, NullTextGivesNullAndClosesTheLog) {
    Installation install;
    EXPECT_EQ(TimeTools::getFromSmsDate(nullptr), nullptr);
    std::vector<std::string> lines = install.logMessages();
    auto at =
        findInOrder(lines, {"TimeTools: getFromSmsDate open", "TimeTools: getFromSmsDate closed"});
    EXPECT_GE(at[0], 0);
    EXPECT_GE(at[1], 0);
}

TEST(GetFromSmsDateLog, TextOpensAndClosesTheLog) {
    Installation install;
    delete TimeTools::getFromSmsDate(L"24/03/05,14:07:09+00");
    auto at = findInOrder(install.logMessages(),
                          {"TimeTools: getFromSmsDate open", "TimeTools: getFromSmsDate close"});
    EXPECT_GE(at[0], 0);
    EXPECT_GE(at[1], 0);
}

// The clock's lock is ready before its first use, whether or not the log (which calls
// initialize() when it opens its file) ever opened: here it never does, and initialize() is not
// called. Run alone, as CTest runs every test, this is the process's first use of the lock. A call
// that hangs is left on its own thread, and the test fails after a generous wait.
TEST(DateLock, IsReadyWithoutTheLog) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([done] {
        std::unique_ptr<wchar_t[]> sms(TimeTools::getSmsDate());
        std::unique_ptr<tm> now(TimeTools::getSystemDate());
        *done = true;
    }).detach();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!*done && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(*done) << "getSmsDate or getSystemDate never returned";
}

TEST(GetSmsDate, ReadsBackAsTheCurrentLocalTime) {
    TimeTools::initialize();
    std::time_t before = std::time(nullptr);
    std::unique_ptr<wchar_t[]> text(TimeTools::getSmsDate());
    std::time_t after = std::time(nullptr);

    ASSERT_EQ(std::wcslen(text.get()), 20u);
    EXPECT_EQ(std::wstring(text.get() + 17), L"+00");
    // The clock may tick between the reads: the text matches one of the seconds in between.
    std::string read = fromSms(text.get());
    std::vector<std::string> seen;
    for (std::time_t t = before; t <= after; ++t) {
        tm local = *std::localtime(&t);
        local.tm_isdst = -1;
        seen.push_back(fieldsOf(local));
        if (read == seen.back()) return;
    }
    ADD_FAILURE() << "read " << read << ", first second " << seen.front();
}

}  // namespace
