#include "settings/Settings.h"

#include <cstring>

#include "common/zelDebug.h"
#include "platform/Environment.h"
#include "settings/ApplicationProperties.h"

const char* const Settings::MODULE_NAME = "Settings";

ApplicationProperties* Settings::prop = nullptr;
ApplicationProperties* Settings::userProp = nullptr;

namespace {

const std::size_t PATH_BUFFER_SIZE = 260;
const char* const SETTINGS_FILE = "\\TavloManager.ini";
const char* const USER_PREFS_FILE = "\\Tavlo\\userPrefs.ini";
const char* const PIN_FOLDER = "\\Tavlo\\pin\\";
const char* const PIN_FILE = "pin.txt";

// The settings object that the log's nested getProp call built while the first call was still
// building its own; kept, never released, like the object that replaced it.
[[gnu::used]] ApplicationProperties* replacedProp = nullptr;

// Builds folder + name in the 260-byte buffer that holds the folder. A folder that could not be
// read (empty) or a path that does not fit leaves an empty text, which names no file: a path cut
// short or rooted at the top of the drive would name someone else's file.
void appendOrClear(char* buffer, const char* name) {
    std::size_t length = std::strlen(buffer);
    if (length == 0 || length + std::strlen(name) >= PATH_BUFFER_SIZE) {
        buffer[0] = '\0';
        return;
    }
    std::strcat(buffer, name);
}

}  // namespace

ApplicationProperties* Settings::getProp() {
    if (prop != nullptr) return prop;
    char* path = currentDirectory();
    appendOrClear(path, SETTINGS_FILE);
    // The first log line of a process is written inside this constructor, and the log then calls
    // getProp again to read its switch: that nested call builds an object of its own, and this
    // one takes its place when the constructor returns.
    ApplicationProperties* made = new ApplicationProperties(path);
    // The object that a nested call made stays alive, as the log may still hold it.
    if (prop != nullptr) replacedProp = prop;
    prop = made;
    zelLog(MODULE_NAME, 0, "Properties path: %s", path);
    delete[] path;
    return prop;
}

ApplicationProperties* Settings::getUserProp() {
    if (userProp != nullptr) return userProp;
    char* path = getApplicationDataDir();
    appendOrClear(path, USER_PREFS_FILE);
    ApplicationProperties* made = new ApplicationProperties(path);
    userProp = made;
    zelLog(MODULE_NAME, 0, "Properties path: %s", path);
    delete[] path;
    return userProp;
}

char* Settings::getPinFile() {
    char* path = getApplicationDataDir();
    appendOrClear(path, PIN_FOLDER);
    appendOrClear(path, PIN_FILE);
    return path;
}

char* Settings::getSmsDir() {
    return getApplicationDataDir();
}

char* Settings::getApplicationDataDir() {
    char* buffer = new char[PATH_BUFFER_SIZE];
    platform::applicationDataFolder(buffer);
    return buffer;
}

char* Settings::currentDirectory() {
    char* buffer = new char[PATH_BUFFER_SIZE];
    // A directory that does not fit leaves the buffer untouched: start from an empty text.
    buffer[0] = '\0';
    platform::currentDirectory(PATH_BUFFER_SIZE - 1, buffer);
    buffer[PATH_BUFFER_SIZE - 1] = '\0';
    return buffer;
}
