/*
 * Maps the manifest's sections and keys onto the typed reads inherited from Properties. The
 * getters for the application, the drivers and the updater differ only in the section they hand to
 * getVersion, getURL or getCRC, which supply the key. A caller that has a section name at hand can
 * use those three, and getFileType, directly.
 */
#include "update/UpdateConfiguration.h"

// Built in this order during static initialisation.
const std::string UpdateConfiguration::APPLICATION_SECTION = "Application";
const std::string UpdateConfiguration::DEFAULT_SECTION = "Default";
const std::string UpdateConfiguration::DRIVERS_SECTION = "Drivers";
const std::string UpdateConfiguration::MESSAGE_SECTION = "Message";
const std::string UpdateConfiguration::UPDATER_SECTION = "Updater";
// Key names, looked up within a section: "version" under "Drivers" and "version" under "Updater"
// are separate entries.
const std::string UpdateConfiguration::LIST = "list";
const std::string UpdateConfiguration::USER = "user";
const std::string UpdateConfiguration::PASSWORD = "password";
const std::string UpdateConfiguration::URL_KEY = "url";
const std::string UpdateConfiguration::CRC_KEY = "crc";
const std::string UpdateConfiguration::VERSION_KEY = "version";
const std::string UpdateConfiguration::ARCHIVE = "archive";

// Needs none of the constants above, but the getters do. C++ leaves the order of static
// initialisation between source files open, so a getter called from another file's static
// initialiser could meet strings that are not built yet.
UpdateConfiguration::UpdateConfiguration(const char* path) : Properties(path) {}

std::string* UpdateConfiguration::getApplicationVersion() {
    return getVersion(APPLICATION_SECTION);
}

std::string* UpdateConfiguration::getApplicationURL() {
    return getURL(APPLICATION_SECTION);
}

int UpdateConfiguration::getApplicationCRC() {
    return getCRC(APPLICATION_SECTION);
}

std::string* UpdateConfiguration::getDriversVersion() {
    return getVersion(DRIVERS_SECTION);
}

std::string* UpdateConfiguration::getDriversURL() {
    return getURL(DRIVERS_SECTION);
}

int UpdateConfiguration::getDriversCRC() {
    return getCRC(DRIVERS_SECTION);
}

std::string* UpdateConfiguration::getUpdaterVersion() {
    return getVersion(UPDATER_SECTION);
}

std::string* UpdateConfiguration::getUpdaterURL() {
    return getURL(UPDATER_SECTION);
}

int UpdateConfiguration::getUpdaterCRC() {
    return getCRC(UPDATER_SECTION);
}

std::string* UpdateConfiguration::getUser() {
    return getString(&DEFAULT_SECTION, &USER);
}

// Takes getConfidentialString where the user name takes getString; the two reads are not
// interchangeable.
std::string* UpdateConfiguration::getPassword() {
    return getConfidentialString(&DEFAULT_SECTION, &PASSWORD);
}

std::string* UpdateConfiguration::getList() {
    return getString(&DEFAULT_SECTION, &LIST);
}

wchar_t* UpdateConfiguration::getMessage() {
    // A read without a key name yields the section's key names; the wide read stops at the
    // first terminator, which leaves the first name: the message.
    return getWChar(&MESSAGE_SECTION, nullptr);
}

// Section and key go to the base class by address. A temporary passed as the section is fine,
// since it lives until the caller's full expression ends.
std::string* UpdateConfiguration::getVersion(const std::string& section) {
    return getString(&section, &VERSION_KEY);
}

std::string* UpdateConfiguration::getURL(const std::string& section) {
    return getString(&section, &URL_KEY);
}

int UpdateConfiguration::getCRC(const std::string& section) {
    return getLong(&section, &CRC_KEY);
}

// Folds the number to two values: 1 stays 1, while 0, 2 or -1 gives 0.
int UpdateConfiguration::getFileType(const std::string& section) {
    return getLong(&section, &ARCHIVE) == 1 ? 1 : 0;
}
