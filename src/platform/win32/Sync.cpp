// Only Win32 code.
#include "platform/Sync.h"

#include <windows.h>

#include <new>

namespace platform {

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(CriticalSection::opaque),
              "a CRITICAL_SECTION must fit the critical section's storage");

namespace {
CRITICAL_SECTION* sectionOf(CriticalSection* section) {
    return reinterpret_cast<CRITICAL_SECTION*>(section->opaque);
}
}  // namespace

void initializeCriticalSection(CriticalSection* section) {
    InitializeCriticalSection(new (section->opaque) CRITICAL_SECTION);
}

void enterCriticalSection(CriticalSection* section) {
    EnterCriticalSection(sectionOf(section));
}

void leaveCriticalSection(CriticalSection* section) {
    LeaveCriticalSection(sectionOf(section));
}

}  // namespace platform
