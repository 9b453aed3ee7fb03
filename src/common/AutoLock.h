#pragma once
#include "platform/Sync.h"

// Holds a critical section for as long as the guard lives, also while an exception passes.
class AutoLock {
  public:
    explicit AutoLock(platform::CriticalSection* section);
    ~AutoLock();
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

  private:
    static const char* const MODULE_NAME;
    platform::CriticalSection* section;
};
