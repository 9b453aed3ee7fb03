#include "common/TimeTools.h"

#include <ctime>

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
    if (isDataInitialized == 0) {
        isDataInitialized = 1;
        platform::initializeCriticalSection(&dataOperations);
    }
}

tm* TimeTools::getSystemDate() {
    AutoLock lock(&dataOperations);
    tm* record = new tm();
    std::time_t now = std::time(nullptr);
    *record = *std::localtime(&now);
    return record;
}
