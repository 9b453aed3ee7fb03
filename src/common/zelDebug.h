#pragma once
#include <cstdarg>

// The system's log. When the settings key "isLog" is positive, every call appends one line
// "[hh:mm:ss][tag][LEVEL]: message" to Tavlo.log in the Tavlo folder of the per-user
// application-data folder; otherwise every call returns at once.
void zelLog(const char* module, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void vzelLog(const char* module, int level, const char* format, va_list values)
    __attribute__((format(printf, 3, 0)));
