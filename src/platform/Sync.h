#pragma once
// A critical section: a lock that one thread holds at a time, with the life cycle of the Windows
// CRITICAL_SECTION (initialise once, enter, leave, never destroyed by this system). The thread
// that holds it may enter it again, and holds it until it has left it as often as it entered.

namespace platform {

struct CriticalSection {
    alignas(16) unsigned char opaque[64];
};

void initializeCriticalSection(CriticalSection* section);
void enterCriticalSection(CriticalSection* section);
void leaveCriticalSection(CriticalSection* section);

}  // namespace platform
