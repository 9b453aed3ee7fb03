// The date scanners: TimeTools::getDate (YYYY/MM/DD) and TimeTools::getFromSmsDate
// (yy/MM/dd,hh:mm:ss+zz, wide). No text makes them fail or overflow; a piece longer than its
// buffer is cut there and ends the scan, so the pieces after it read as 0; and a well-formed
// date reads back field by field (and, through saveDate, as the same text).
//
// Input: the bytes, once as the narrow text and once widened for the SMS scanner: every byte is
// one character, except that 0xFF takes the next four bytes as one character of any value.
// Both scanners log through zelLog, which stays off: the fuzzer runs where no settings file
// switches logging on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "common/TimeTools.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "dates_fuzz: %s\n", what);
    std::abort();
}
#define CHECK(condition)                    \
    do {                                    \
        if (!(condition)) fail(#condition); \
    } while (0)

// Characters of the first piece: up to the first '/' or '\'' (the scanners' sets stop at both).
size_t firstPiece(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && text[n] != '/' && text[n] != '\'' && text[n] != '\0') ++n;
    return n;
}
size_t firstPiece(std::wstring_view text) {
    size_t n = 0;
    while (n < text.size() && text[n] != L'/' && text[n] != L'\'' && text[n] != L'\0') ++n;
    return n;
}

void checkDate(const std::string& text) {
    std::unique_ptr<tm> record(TimeTools::getDate(text));
    CHECK(record);
    // A year piece of 16 characters or more: the scan stops after 15, month and day are 0.
    if (firstPiece(text) > 15) CHECK(record->tm_mon == -1 && record->tm_mday == 0);
    TimeTools::saveDate(record.get());
}

void checkSmsDate(const std::wstring& text) {
    std::unique_ptr<tm> record(TimeTools::getFromSmsDate(text.c_str()));
    CHECK(record);
    if (firstPiece(text) > 7) {
        CHECK(record->tm_mon == -1 && record->tm_mday == 0 && record->tm_hour == 0 &&
              record->tm_min == 0 && record->tm_sec == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The first log call builds the settings objects, which live as long as the process: build
    // them before the first input, so that the leak check of one input does not see them.
    delete TimeTools::getDate("2000/01/01");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkDate(std::string(bytes));

    std::wstring wide;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 4 < size) {
            uint32_t c =
                static_cast<uint32_t>(data[i + 1]) | static_cast<uint32_t>(data[i + 2]) << 8 |
                static_cast<uint32_t>(data[i + 3]) << 16 | static_cast<uint32_t>(data[i + 4]) << 24;
            wide += static_cast<wchar_t>(c);
            i += 4;
        } else {
            wide += static_cast<wchar_t>(data[i]);
        }
    }
    checkSmsDate(wide);

    // Well-formed dates made of the first bytes read back.
    if (size >= 6) {
        int year = (data[0] << 8 | data[1]) % 10000;
        char text[32];
        std::snprintf(text, sizeof text, "%04d/%02d/%02d", year, data[2] % 100, data[3] % 100);
        std::unique_ptr<tm> record(TimeTools::getDate(text));
        CHECK(record->tm_year == year - 1900 && record->tm_mon == data[2] % 100 - 1 &&
              record->tm_mday == data[3] % 100);
        CHECK(TimeTools::saveDate(record.get()) == text);

        int fields[6];
        for (int i = 0; i < 6; ++i) fields[i] = data[i] % 100;
        wchar_t sms[32];
        std::swprintf(sms, 32, L"%02d/%02d/%02d,%02d:%02d:%02d+00", fields[0], fields[1], fields[2],
                      fields[3], fields[4], fields[5]);
        std::unique_ptr<tm> smsRecord(TimeTools::getFromSmsDate(sms));
        CHECK(smsRecord->tm_year == fields[0] + (fields[0] <= 49 ? 100 : 0));
        CHECK(smsRecord->tm_mon == fields[1] - 1 && smsRecord->tm_mday == fields[2] &&
              smsRecord->tm_hour == fields[3] && smsRecord->tm_min == fields[4] &&
              smsRecord->tm_sec == fields[5] && smsRecord->tm_isdst == -1);
    }
    return 0;
}
