#pragma once
#include <ctime>
#include <string>

// The clock and the date conversions. Records are the standard library's tm; a record handed out
// is owned by the caller and released with delete.
class TimeTools {
  public:
    // Prepares the date lock; repeated calls initialise it once. getSystemDate and getSmsDate
    // call it themselves, so the lock is ready whether or not the log ever opened.
    static void initialize();
    // The current local time as a new record.
    static tm* getSystemDate();

    // Reads a YYYY/MM/DD text into a new record.
    static tm* getDate(const std::string& text);
    // The record's date as YYYY/MM/DD.
    static std::string saveDate(const tm* record);
    // 1, 0 or -1 as the first date is later than, equal to or earlier than the second.
    static int compareDate(const tm* first, const tm* second);
    // Moves the record by days and normalises it as local time.
    static void addDays(tm* record, int days);
    // Logs the prefix followed by the record's date.
    static void print(const char* prefix, const tm* record);
    // The current local time as a new 21-character array "yy/MM/dd,hh:mm:ss+00".
    static wchar_t* getSmsDate();
    // Reads an SMS date text into a new record, or null for a null text.
    static tm* getFromSmsDate(const wchar_t* text);

  private:
    static const char* const MODULE_NAME;
};
