#include "common/TimeTools.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>

#include "common/AutoLock.h"
#include "common/zelDebug.h"
#include "platform/Sync.h"

const char* const TimeTools::MODULE_NAME = "TimeTools";

namespace {
int isDataInitialized = 0;
// Held while the clock is read and the library's shared local-time record is used.
platform::CriticalSection dataOperations;
}  // namespace

void TimeTools::initialize() {
    // Once, also when threads race to be first: a critical section must be initialised before it
    // is entered, and never twice.
    static const bool ready = [] {
        isDataInitialized = 1;
        platform::initializeCriticalSection(&dataOperations);
        return true;
    }();
    (void)ready;
}

tm* TimeTools::getSystemDate() {
    // The log initialises the lock when it opens its file, but the clock serves callers with the
    // log off as well: entering a Windows critical section that was never initialised hangs.
    initialize();
    AutoLock lock(&dataOperations);
    tm* record = new tm();
    std::time_t now = std::time(nullptr);
    *record = *std::localtime(&now);
    return record;
}

namespace {

const std::size_t DATE_PIECE = 16;
const std::size_t SMS_PIECE = 8;
const std::size_t SMS_DATE_LENGTH = 21;

// The year, month and day as written: the fields plus their offsets. Out-of-range fields wrap
// instead of overflowing; no real date comes near them.
int plus(int field, int offset) {
    return static_cast<int>(static_cast<unsigned>(field) + static_cast<unsigned>(offset));
}

int clamp(long long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// atoi and _wtoi: leading white space and a sign, then digits up to the first other character; 0
// without digits. Built on strtoll so that a 15-digit piece gives a defined value, not overflow.
int textToInt(const char* text) {
    return clamp(std::strtoll(text, nullptr, 10));
}
int wideToInt(const wchar_t* text) {
    return clamp(std::wcstoll(text, nullptr, 10));
}

}  // namespace

tm* TimeTools::getDate(const std::string& text) {
    // A piece that the text does not supply stays empty and reads as 0. A piece longer than 15
    // characters is cut there and the scan stops, as no '/' follows the cut: the pieces after it
    // read as 0 as well.
    char year[DATE_PIECE] = "";
    char month[DATE_PIECE] = "";
    char day[DATE_PIECE] = "";
    std::sscanf(text.c_str(), "%15[^'/']/%15[^'/']/%15s", year, month, day);
    int yearValue = textToInt(year);
    int monthValue = textToInt(month);
    int dayValue = textToInt(day);
    zelLog(MODULE_NAME, 0, "getDate %s", text.c_str());
    zelLog(MODULE_NAME, 0, "year = %i, month = %i, day =%i", yearValue, monthValue, dayValue);

    tm* record = new tm();
    record->tm_year = plus(yearValue, -1900);
    record->tm_mon = plus(monthValue, -1);
    record->tm_mday = dayValue;
    record->tm_hour = 0;
    record->tm_min = 0;
    record->tm_sec = 0;
    record->tm_isdst = 0;
    return record;
}

std::string TimeTools::saveDate(const tm* record) {
    // Room for three fields of any int value, signs included.
    char text[48];
    std::snprintf(text, sizeof text, "%04i/%02i/%02i", plus(record->tm_year, 1900),
                  plus(record->tm_mon, 1), record->tm_mday);
    zelLog(MODULE_NAME, 0, "saveDate = %s", text);
    return text;
}

int TimeTools::compareDate(const tm* first, const tm* second) {
    if (first->tm_year != second->tm_year) return first->tm_year > second->tm_year ? 1 : -1;
    if (first->tm_mon != second->tm_mon) return first->tm_mon > second->tm_mon ? 1 : -1;
    if (first->tm_mday != second->tm_mday) return first->tm_mday > second->tm_mday ? 1 : -1;
    return 0;
}

void TimeTools::addDays(tm* record, int days) {
    record->tm_mday += days;
    std::mktime(record);
}

void TimeTools::print(const char* prefix, const tm* record) {
    zelLog(MODULE_NAME, 0, "%s%04i/%02i/%02i", prefix, plus(record->tm_year, 1900),
           plus(record->tm_mon, 1), record->tm_mday);
}

wchar_t* TimeTools::getSmsDate() {
    initialize();
    AutoLock lock(&dataOperations);
    wchar_t* text = new wchar_t[SMS_DATE_LENGTH];
    std::time_t now = std::time(nullptr);
    const tm* local = std::localtime(&now);
    std::swprintf(text, SMS_DATE_LENGTH, L"%02i/%02i/%02i,%02i:%02i:%02i+00", local->tm_year % 100,
                  local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec);
    return text;
}

tm* TimeTools::getFromSmsDate(const wchar_t* text) {
    zelLog(MODULE_NAME, 0, "getFromSmsDate open");
    if (text == nullptr) {
        zelLog(MODULE_NAME, 0, "getFromSmsDate closed");
        return nullptr;
    }
    // As in getDate: a missing piece reads as 0, and a piece longer than 7 characters is cut
    // there and ends the scan. %l[ stores wide characters; a bare %[ would store narrow ones.
    wchar_t pieces[6][SMS_PIECE] = {};
    std::swscanf(text, L"%7l[^'/']/%7l[^'/']/%7l[^','],%7l[^':']:%7l[^':']:%7l[^'+']+%*s",
                 pieces[0], pieces[1], pieces[2], pieces[3], pieces[4], pieces[5]);

    tm* record = new tm();
    record->tm_year = wideToInt(pieces[0]);
    record->tm_mon = wideToInt(pieces[1]);
    record->tm_mday = wideToInt(pieces[2]);
    record->tm_hour = wideToInt(pieces[3]);
    record->tm_min = wideToInt(pieces[4]);
    record->tm_sec = wideToInt(pieces[5]);
    record->tm_isdst = -1;
    record->tm_mon -= 1;
    if (record->tm_year <= 49) record->tm_year += 100;
    zelLog(MODULE_NAME, 0, "getFromSmsDate close");
    return record;
}
