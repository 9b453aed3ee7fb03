#pragma once
#include <string>

#include "settings/Properties.h"

// The update manifest update\update.ini, which the peer that fetches the components writes into
// the update folder. Read only; every getter reads the file at the time of the call.
class UpdateConfiguration : public Properties {
  public:
    static const std::string APPLICATION_SECTION;
    static const std::string DEFAULT_SECTION;
    static const std::string DRIVERS_SECTION;
    static const std::string MESSAGE_SECTION;
    static const std::string UPDATER_SECTION;
    static const std::string LIST;
    static const std::string USER;
    static const std::string PASSWORD;
    static const std::string URL_KEY;
    static const std::string CRC_KEY;
    static const std::string VERSION_KEY;
    static const std::string ARCHIVE;

    explicit UpdateConfiguration(const char* path);

    std::string* getApplicationVersion();
    std::string* getApplicationURL();
    int getApplicationCRC();
    std::string* getDriversVersion();
    std::string* getDriversURL();
    int getDriversCRC();
    std::string* getUpdaterVersion();
    std::string* getUpdaterURL();
    int getUpdaterCRC();
    std::string* getUser();
    std::string* getPassword();
    std::string* getList();
    // The name of the "Message" section's first key, which carries the message, as wide text.
    wchar_t* getMessage();
    std::string* getVersion(const std::string& section);
    std::string* getURL(const std::string& section);
    int getCRC(const std::string& section);
    // 1 when the component comes as an archive, 0 otherwise.
    int getFileType(const std::string& section);
};
