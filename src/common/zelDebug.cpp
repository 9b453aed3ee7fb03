#include "common/zelDebug.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/AutoLock.h"
#include "common/TimeTools.h"
#include "platform/LogFile.h"
#include "platform/Sync.h"
#include "settings/ApplicationProperties.h"
#include "settings/Settings.h"

namespace {

const char* const levelNames[] = {"DEBUG", "INFO", "ERROR", "FAIL"};
const char* const LOG_FILE_NAME = "\\Tavlo\\Tavlo.log";
const std::size_t FOLDER_BUFFER_SIZE = 260;
const std::size_t MESSAGE_SIZE = 1024;

// 0 = not yet decided, 1 = on, 2 = off.
int isLog = 0;
// Attempts left to open the log file. A file that platform::openLogFile refuses uses one up, as
// a missing folder does; after the last the run goes on without a log.
int spinLock = 4;
std::FILE* pDebugFile = nullptr;
platform::CriticalSection csLog;

void decideSwitch() {
    // Off while deciding: the settings store logs its reads, and those nested calls must return
    // at once instead of deciding again.
    isLog = 2;
    ApplicationProperties* properties = Settings::getProp();
    if (properties == nullptr) return;
    const unsigned long failed = properties->failedReads();
    const bool on = properties->getIsLog() > 0;
    // A switch that could not be read (its file held by another process, or unreadable) turns the
    // log on rather than off: the run then acts on nothing it read from that file, and the log is
    // where it says so.
    isLog = on || properties->failedReads() != failed ? 1 : 2;
}

void openLogFile() {
    --spinLock;
    char* folder = Settings::getApplicationDataDir();
    std::size_t folderLength = std::strlen(folder);
    // An empty folder would put the log at the root of the drive; a folder too long for the
    // buffer leaves no room for the file name. Either way the attempt is used up.
    if (folderLength > 0 && folderLength + std::strlen(LOG_FILE_NAME) < FOLDER_BUFFER_SIZE) {
        std::strcat(folder, LOG_FILE_NAME);
        pDebugFile = platform::openLogFile(folder);
    }
    delete[] folder;
    if (pDebugFile != nullptr) {
        platform::initializeCriticalSection(&csLog);
        TimeTools::initialize();
        std::fputs("open log\n\n", pDebugFile);
        std::fflush(pDebugFile);
    }
}

}  // namespace

void zelLog(const char* module, int level, const char* format, ...) {
    va_list values;
    va_start(values, format);
    vzelLog(module, level, format, values);
    va_end(values);
}

void vzelLog(const char* module, int level, const char* format, va_list values) {
    if (isLog == 0) decideSwitch();
    if (isLog != 1) return;
    if (pDebugFile == nullptr && spinLock > 0) openLogFile();
    if (pDebugFile == nullptr) return;

    AutoLock lock(&csLog);
    char message[MESSAGE_SIZE];
    std::vsnprintf(message, MESSAGE_SIZE, format, values);
    message[MESSAGE_SIZE - 1] = '\0';

    tm* now = TimeTools::getSystemDate();
    char timeText[16];
    std::snprintf(timeText, sizeof timeText, "%02i:%02i:%02i", now->tm_hour, now->tm_min,
                  now->tm_sec);
    delete now;

    std::fprintf(pDebugFile, "[%s][%s][%s]: %s\n", timeText, module, levelNames[level], message);
    std::fflush(pDebugFile);
}
