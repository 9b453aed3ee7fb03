#include "settings/Properties.h"

#include <cstdio>
#include <cstring>

#include "common/zelDebug.h"
#include "platform/Profile.h"
#include "platform/Text.h"

const char* const Properties::MODULE_NAME = "Properties";

namespace {

// Default value of every read: a value equal to it counts as absent.
const char* const MISSING_VALUE = "unknown key";
// The platform is offered one byte less than the read buffer holds.
const unsigned long OFFERED_SIZE = 6000;
const int NUMBER_TEXT_SIZE = 100;

const char* shown(const char* text) {
    return text != nullptr ? text : "(null)";
}

bool hasLineEnd(const char* text) {
    return text != nullptr && std::strpbrk(text, "\r\n");
}

// Whether a write keeps the file's structure: it becomes the one line "key=value" under the
// header "[group]" and reads back under the same names. The profile functions of both systems
// write names and values as they are, so a line end in any of them would add lines of its own
// (a section header, keys of another section), a key holding '=' would read as another key, and
// a key beginning with '[' or ';' as a section header or a comment. Blanks around a key do not
// count: the file's reader drops them.
bool keepsTheFileStructure(const char* group, const char* prop, const char* value) {
    if (hasLineEnd(group) || hasLineEnd(prop) || hasLineEnd(value)) return false;
    if (prop != nullptr) {
        if (std::strchr(prop, '=') != nullptr) return false;
        const char* first = prop + std::strspn(prop, " \t");
        if (*first == '[' || *first == ';') return false;
    }
    return true;
}

}  // namespace

Properties::Properties() {
    std::memset(fileName, 0, sizeof fileName);
}

Properties::Properties(const char* name) {
    zelLog(MODULE_NAME, 0, "Filename: %s", name);
    std::memset(fileName, 0, sizeof fileName);
    std::size_t length = std::strlen(name);
    if (length < sizeof fileName) std::memcpy(fileName, name, length);
    zelLog(MODULE_NAME, 0, "Filename2: %s", fileName);
}

Properties::~Properties() {}

char* Properties::read(const char* group, const char* prop, bool confidential) {
    char* buffer = new char[READ_BUFFER_SIZE];
    zelLog(MODULE_NAME, 0, "get() - plik: %s, groupName: %s, propName: %s", fileName, shown(group),
           shown(prop));
    if (fileName[0] != '\0') {
        platform::NativeError failure = 0;
        platform::readProfileString(group, prop, MISSING_VALUE, buffer, OFFERED_SIZE, fileName,
                                    &failure);
        if (failure != 0) {
            ++failures;
            zelLog(MODULE_NAME, 0, "get() - nie mozna odczytac pliku %s (%lu)", fileName, failure);
        }
    } else {
        std::strcpy(buffer, MISSING_VALUE);
    }
    if (std::strncmp(MISSING_VALUE, buffer, OFFERED_SIZE) == 0) {
        delete[] buffer;
        return nullptr;
    }
    if (!confidential) zelLog(MODULE_NAME, 0, "%s", buffer);
    return buffer;
}

char* Properties::get(const char* prop) {
    return get("default", prop);
}

char* Properties::get(const char* group, const char* prop) {
    return read(group, prop, false);
}

int Properties::set(const char* prop, const char* value) {
    return set("default", prop, value);
}

int Properties::set(const char* group, const char* prop, const char* value) {
    if (fileName[0] == '\0') return 0;
    if (!keepsTheFileStructure(group, prop, value)) {
        // Neither the names nor the value are logged: they would carry their line ends into
        // the log, and a value may be a password.
        zelLog(MODULE_NAME, 0,
               "set() - odrzucam zapis, nazwa lub wartosc zmienilaby uklad pliku: %s", fileName);
        return 0;
    }
    platform::BoolResult result = platform::writeProfileString(group, prop, value, fileName);
    if (result == 0) {
        zelLog(MODULE_NAME, 0, "set() - blad zapisu, plik: %s, groupName: %s, propName: %s",
               fileName, shown(group), shown(prop));
    }
    return result;
}

int Properties::remove(const char* prop) {
    return set("default", prop, nullptr);
}

int Properties::remove(const char* group, const char* prop) {
    return set(group, prop, nullptr);
}

int Properties::removeGroup(const char* group) {
    return set(group, nullptr, nullptr);
}

void Properties::flush() {}

unsigned long Properties::failedReads() const {
    return failures;
}

int Properties::getInt(const std::string* group, const std::string* key, int defaultValue) {
    char* value = get(group->c_str(), key->c_str());
    if (value == nullptr) return defaultValue;
    unsigned int number = 0;
    int scanned = std::sscanf(value, "%u", &number);
    delete[] value;
    return scanned == 1 ? static_cast<int>(number) : defaultValue;
}

int Properties::getLong(const std::string* group, const std::string* key) {
    return getInt(group, key, 0);
}

char* Properties::request(const std::string* group, const std::string* key, bool confidential) {
    // No group: the list of group names; no key: the list of the group's key names.
    if (group == nullptr) return read(nullptr, nullptr, confidential);
    if (key == nullptr) return read(group->c_str(), nullptr, confidential);
    return read(group->c_str(), key->c_str(), confidential);
}

std::string* Properties::readString(const std::string* group, const std::string* key,
                                    bool confidential) {
    char* value = request(group, key, confidential);
    if (value == nullptr) return nullptr;
    if (!confidential) zelLog(MODULE_NAME, 0, "<<< wczytalem string: %s >>>", value);
    std::string* text = new std::string(value);
    delete[] value;
    return text;
}

std::string* Properties::getString(const std::string* group, const std::string* key) {
    return readString(group, key, false);
}

std::string* Properties::getString(const char* group, const char* key) {
    std::string groupText(group);
    std::string keyText(key);
    return getString(&groupText, &keyText);
}

std::string* Properties::getConfidentialString(const std::string* group, const std::string* key) {
    return readString(group, key, true);
}

int Properties::setString(const std::string* group, const std::string* key,
                          const std::string* value) {
    return set(group->c_str(), key->c_str(), value->c_str());
}

int Properties::setInt(const std::string* group, const std::string* key, int value) {
    char text[NUMBER_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned int>(value));
    return set(group->c_str(), key->c_str(), text);
}

wchar_t* Properties::getWChar(const std::string* group, const std::string* key) {
    wchar_t* wide = new wchar_t[READ_BUFFER_SIZE];
    char* value = request(group, key, false);
    if (value == nullptr) {
        delete[] wide;
        return nullptr;
    }
    platform::utf8ToWide(value, wide, static_cast<int>(OFFERED_SIZE));
    delete[] value;
    return wide;
}

int Properties::setWChar(const std::string* group, const std::string* key, const wchar_t* value) {
    char* buffer = new char[READ_BUFFER_SIZE];
    int result = 0;
    // A value whose UTF-8 form does not fit is not written at all, rather than written cut.
    if (platform::wideToUtf8(value, buffer, static_cast<int>(OFFERED_SIZE)) != 0) {
        result = set(group->c_str(), key->c_str(), buffer);
    }
    delete[] buffer;
    return result;
}
