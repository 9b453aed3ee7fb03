/*
 * Enters the caller's section on construction and leaves it on destruction; the section must
 * outlive the guard.
 */
#include "common/AutoLock.h"

const char* const AutoLock::MODULE_NAME = "AUTOLOCK";

AutoLock::AutoLock(platform::CriticalSection* section) : section(section) {
    platform::enterCriticalSection(section);
}

AutoLock::~AutoLock() {
    platform::leaveCriticalSection(section);
}
