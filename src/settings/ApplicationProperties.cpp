#include "settings/ApplicationProperties.h"

#include <charconv>
#include <memory>

// Built in this order during static initialisation, destroyed in the reverse order.
const std::string ApplicationProperties::DEFAULT_SECTION = "default";
const std::string ApplicationProperties::PLUGIN_SECTION = "plugin";
const std::string ApplicationProperties::PLUGIN_SYS_TRAY = "SystemTray";
const std::string ApplicationProperties::PLUGIN_TASK_BAR = "TaskBar";
const std::string ApplicationProperties::PLUGIN_WINDOW_MODE = "WindowMode";
const std::string ApplicationProperties::PLUGIN_AUTO_START = "AutoStart";
const std::string ApplicationProperties::WWW_BROWSER = "WebBrowser";
const std::string ApplicationProperties::MAIL_CLIENT = "MailClient";
const std::string ApplicationProperties::UPDATE_SECTION = "update";
const std::string ApplicationProperties::UPDATE_APPLICATION_VERSION = "applicationVersion";
const std::string ApplicationProperties::UPDATE_DRIVERS_VERSION = "driversVersion";
const std::string ApplicationProperties::UPDATE_UPDATER_VERSION = "updaterVersion";
const std::string ApplicationProperties::UPDATE_WINPCAP_VERSION = "winPcapVersion";
const std::string ApplicationProperties::UPDATE_APPLICATION_ATTEMPTS = "applicationAttempts";
const std::string ApplicationProperties::UPDATE_URL = "updateURL";
const std::string ApplicationProperties::UPDATE_USER = "updateUser";
const std::string ApplicationProperties::UPDATE_PASSWORD = "updatePass";
const std::string ApplicationProperties::UPDATE_FREQUENCY = "frequency";
const std::string ApplicationProperties::UPDATE_LAST_UPDATE = "lastUpdate";
const std::string ApplicationProperties::CONTACTS_SECTION = "contacts";
const std::string ApplicationProperties::CONTACTS_SEQUENCE = "vcSequence";
const std::string ApplicationProperties::CONTACTS_GROUP_SEQUENCE = "vclSequence";
const std::string ApplicationProperties::CSV_SEPARATOR = "CSVSeparator";
const std::string ApplicationProperties::CONFIGS_SECTION = "configs";
const std::string ApplicationProperties::CONFIGS_SEQUENCE = "sequence";
const std::string ApplicationProperties::CONFIGS_CSD_VERSION = "csd";
const std::string ApplicationProperties::CONFIGS_APN_VERSION = "apn";
const std::string ApplicationProperties::IS_LOG = "isLog";
const std::string ApplicationProperties::DELETED_LINK = "deletedLink";
const std::string ApplicationProperties::ANIMATIONS = "animations";

const char* const ApplicationProperties::MODULE_NAME = "ApplicationProperties";

ApplicationProperties::ApplicationProperties() : Properties() {}

ApplicationProperties::ApplicationProperties(const char* fileName) : Properties(fileName) {}

ApplicationProperties::~ApplicationProperties() {}

// Section "default".

std::string* ApplicationProperties::getCountry(std::string id) {
    return getString(&DEFAULT_SECTION, &id);
}

std::string* ApplicationProperties::getNetwork(std::string id) {
    return getString(&DEFAULT_SECTION, &id);
}

char* ApplicationProperties::getCountriesIds() {
    return get("default", nullptr);
}

char* ApplicationProperties::getNetworksIds() {
    return get("default", nullptr);
}

// Section "plugin".

int ApplicationProperties::getSystemTray() {
    return getInt(&PLUGIN_SECTION, &PLUGIN_SYS_TRAY, 0);
}

int ApplicationProperties::setSystemTray(int value) {
    return setInt(&PLUGIN_SECTION, &PLUGIN_SYS_TRAY, value);
}

int ApplicationProperties::getTaskBar() {
    return getInt(&PLUGIN_SECTION, &PLUGIN_TASK_BAR, 0);
}

int ApplicationProperties::setTaskBar(int value) {
    return setInt(&PLUGIN_SECTION, &PLUGIN_TASK_BAR, value);
}

wchar_t* ApplicationProperties::getWindowMode() {
    return getWChar(&PLUGIN_SECTION, &PLUGIN_WINDOW_MODE);
}

int ApplicationProperties::setWindowMode(const wchar_t* value) {
    return setWChar(&PLUGIN_SECTION, &PLUGIN_WINDOW_MODE, value);
}

int ApplicationProperties::getAutoStart() {
    return getInt(&PLUGIN_SECTION, &PLUGIN_AUTO_START, 1);
}

int ApplicationProperties::setAutoStart(int value) {
    return setInt(&PLUGIN_SECTION, &PLUGIN_AUTO_START, value);
}

wchar_t* ApplicationProperties::getWwwBrowser() {
    return getWChar(&PLUGIN_SECTION, &WWW_BROWSER);
}

int ApplicationProperties::setWwwBrowser(const wchar_t* value) {
    return setWChar(&PLUGIN_SECTION, &WWW_BROWSER, value);
}

wchar_t* ApplicationProperties::getMailClient() {
    return getWChar(&PLUGIN_SECTION, &MAIL_CLIENT);
}

int ApplicationProperties::setMailClient(const wchar_t* value) {
    return setWChar(&PLUGIN_SECTION, &MAIL_CLIENT, value);
}

int ApplicationProperties::getAnimations() {
    return getInt(&PLUGIN_SECTION, &ANIMATIONS, 0);
}

int ApplicationProperties::setAnimations(int value) {
    return setInt(&PLUGIN_SECTION, &ANIMATIONS, value);
}

// Section "update".

std::string* ApplicationProperties::getApplicationVersion() {
    return getString(&UPDATE_SECTION, &UPDATE_APPLICATION_VERSION);
}

int ApplicationProperties::setApplicationVersion(const std::string& value) {
    return setString(&UPDATE_SECTION, &UPDATE_APPLICATION_VERSION, &value);
}

std::string* ApplicationProperties::getDriversVersion() {
    return getString(&UPDATE_SECTION, &UPDATE_DRIVERS_VERSION);
}

int ApplicationProperties::setDriversVersion(const std::string& value) {
    return setString(&UPDATE_SECTION, &UPDATE_DRIVERS_VERSION, &value);
}

std::string* ApplicationProperties::getUpdaterVersion() {
    return getString(&UPDATE_SECTION, &UPDATE_UPDATER_VERSION);
}

int ApplicationProperties::setUpdaterVersion(const std::string& value) {
    return setString(&UPDATE_SECTION, &UPDATE_UPDATER_VERSION, &value);
}

std::string* ApplicationProperties::getWinPcapVersion() {
    return getString(&UPDATE_SECTION, &UPDATE_WINPCAP_VERSION);
}

int ApplicationProperties::setWinPcapVersion(const std::string& value) {
    return setString(&UPDATE_SECTION, &UPDATE_WINPCAP_VERSION, &value);
}

int ApplicationProperties::getApplicationAttempts(const std::string& version) {
    std::unique_ptr<std::string> value(getString(&UPDATE_SECTION, &UPDATE_APPLICATION_ATTEMPTS));
    if (!value) return 0;
    // The version may hold blanks itself: the count is what follows the last one.
    std::size_t blank = value->rfind(' ');
    if (blank == std::string::npos || value->compare(0, blank, version) != 0) return 0;
    const char* first = value->data() + blank + 1;
    const char* last = value->data() + value->size();
    int count = 0;
    std::from_chars_result read = std::from_chars(first, last, count);
    if (read.ec != std::errc() || read.ptr != last || count < 0) return 0;
    return count;
}

int ApplicationProperties::setApplicationAttempts(const std::string& version, int count) {
    const std::string value = version + " " + std::to_string(count);
    return setString(&UPDATE_SECTION, &UPDATE_APPLICATION_ATTEMPTS, &value);
}

int ApplicationProperties::removeApplicationAttempts() {
    std::unique_ptr<std::string> value(getString(&UPDATE_SECTION, &UPDATE_APPLICATION_ATTEMPTS));
    if (!value) return 1;
    return remove(UPDATE_SECTION.c_str(), UPDATE_APPLICATION_ATTEMPTS.c_str());
}

std::string* ApplicationProperties::getUpdateURL() {
    return getString(&UPDATE_SECTION, &UPDATE_URL);
}

std::string* ApplicationProperties::getUpdateUser() {
    return getString(&UPDATE_SECTION, &UPDATE_USER);
}

std::string* ApplicationProperties::getUpdatePassword() {
    return getConfidentialString(&UPDATE_SECTION, &UPDATE_PASSWORD);
}

int ApplicationProperties::getUpdateFrequency() {
    return getInt(&UPDATE_SECTION, &UPDATE_FREQUENCY, 0);
}

int ApplicationProperties::setUpdateFrequency(int value) {
    return setInt(&UPDATE_SECTION, &UPDATE_FREQUENCY, value);
}

std::string* ApplicationProperties::getLastUpdate() {
    return getString(&UPDATE_SECTION, &UPDATE_LAST_UPDATE);
}

int ApplicationProperties::setLastUpdate(const std::string& value) {
    return setString(&UPDATE_SECTION, &UPDATE_LAST_UPDATE, &value);
}

int ApplicationProperties::getIsLog() {
    return getInt(&UPDATE_SECTION, &IS_LOG, 0);
}

int ApplicationProperties::getDeletedLink() {
    return getInt(&UPDATE_SECTION, &DELETED_LINK, 0);
}

int ApplicationProperties::setDeletedLink(int value) {
    return setInt(&UPDATE_SECTION, &DELETED_LINK, value);
}

std::string* ApplicationProperties::getVersion(const std::string& key) {
    return getString(&UPDATE_SECTION, &key);
}

int ApplicationProperties::setVersion(std::string key, std::string value) {
    return setString(&UPDATE_SECTION, &key, &value);
}

// Section "contacts".

int ApplicationProperties::getContactsSequence() {
    return getInt(&CONTACTS_SECTION, &CONTACTS_SEQUENCE, 0);
}

int ApplicationProperties::setContactsSequence(int value) {
    return setInt(&CONTACTS_SECTION, &CONTACTS_SEQUENCE, value);
}

int ApplicationProperties::getContactsGroupSequence() {
    return getInt(&CONTACTS_SECTION, &CONTACTS_GROUP_SEQUENCE, 0);
}

int ApplicationProperties::setContactsGroupSequence(int value) {
    return setInt(&CONTACTS_SECTION, &CONTACTS_GROUP_SEQUENCE, value);
}

std::string* ApplicationProperties::getCSVSeparator() {
    return getString(&CONTACTS_SECTION, &CSV_SEPARATOR);
}

int ApplicationProperties::setCSVSeparator(const std::string& value) {
    return setString(&CONTACTS_SECTION, &CSV_SEPARATOR, &value);
}

// Section "configs".

int ApplicationProperties::getConfigsSequence() {
    return getInt(&CONFIGS_SECTION, &CONFIGS_SEQUENCE, 0);
}

int ApplicationProperties::setConfigsSequence(int value) {
    return setInt(&CONFIGS_SECTION, &CONFIGS_SEQUENCE, value);
}

std::string* ApplicationProperties::getCSDVersion() {
    return getString(&CONFIGS_SECTION, &CONFIGS_CSD_VERSION);
}

int ApplicationProperties::setCSDVersion(const std::string& value) {
    return setString(&CONFIGS_SECTION, &CONFIGS_CSD_VERSION, &value);
}

std::string* ApplicationProperties::getAPNVersion() {
    return getString(&CONFIGS_SECTION, &CONFIGS_APN_VERSION);
}

int ApplicationProperties::setAPNVersion(const std::string& value) {
    return setString(&CONFIGS_SECTION, &CONFIGS_APN_VERSION, &value);
}
