#pragma once
#include <string>

#include "settings/Properties.h"

// Named access to the application settings file TavloManager.ini (and, with the same class, to
// the user preferences file).
class ApplicationProperties : public Properties {
  public:
    static const std::string DEFAULT_SECTION;
    static const std::string PLUGIN_SECTION;
    static const std::string PLUGIN_SYS_TRAY;
    static const std::string PLUGIN_TASK_BAR;
    static const std::string PLUGIN_WINDOW_MODE;
    static const std::string PLUGIN_AUTO_START;
    static const std::string WWW_BROWSER;
    static const std::string MAIL_CLIENT;
    static const std::string UPDATE_SECTION;
    static const std::string UPDATE_APPLICATION_VERSION;
    static const std::string UPDATE_DRIVERS_VERSION;
    static const std::string UPDATE_UPDATER_VERSION;
    static const std::string UPDATE_WINPCAP_VERSION;
    static const std::string UPDATE_APPLICATION_ATTEMPTS;
    static const std::string UPDATE_URL;
    static const std::string UPDATE_USER;
    static const std::string UPDATE_PASSWORD;
    static const std::string UPDATE_FREQUENCY;
    static const std::string UPDATE_LAST_UPDATE;
    static const std::string CONTACTS_SECTION;
    static const std::string CONTACTS_SEQUENCE;
    static const std::string CONTACTS_GROUP_SEQUENCE;
    static const std::string CSV_SEPARATOR;
    static const std::string CONFIGS_SECTION;
    static const std::string CONFIGS_SEQUENCE;
    static const std::string CONFIGS_CSD_VERSION;
    static const std::string CONFIGS_APN_VERSION;
    static const std::string IS_LOG;
    static const std::string DELETED_LINK;
    static const std::string ANIMATIONS;

    ApplicationProperties();
    explicit ApplicationProperties(const char* fileName);
    ~ApplicationProperties() override;

    // Section "default": keys are identifiers.
    std::string* getCountry(std::string id);
    std::string* getNetwork(std::string id);
    char* getCountriesIds();
    char* getNetworksIds();

    // Section "plugin".
    int getSystemTray();
    int setSystemTray(int value);
    int getTaskBar();
    int setTaskBar(int value);
    wchar_t* getWindowMode();
    int setWindowMode(const wchar_t* value);
    int getAutoStart();
    int setAutoStart(int value);
    wchar_t* getWwwBrowser();
    int setWwwBrowser(const wchar_t* value);
    wchar_t* getMailClient();
    int setMailClient(const wchar_t* value);
    int getAnimations();
    int setAnimations(int value);

    // Section "update".
    std::string* getApplicationVersion();
    int setApplicationVersion(const std::string& value);
    std::string* getDriversVersion();
    int setDriversVersion(const std::string& value);
    std::string* getUpdaterVersion();
    int setUpdaterVersion(const std::string& value);
    std::string* getWinPcapVersion();
    int setWinPcapVersion(const std::string& value);
    // "applicationAttempts": the failed application steps in a row for one offered version,
    // stored as the version, one blank and the count ("2006/01/10/0001 2"). The count read is 0
    // for any other version, and when the key is missing or holds no count. A missing key is
    // left alone by the removal, without a write.
    int getApplicationAttempts(const std::string& version);
    int setApplicationAttempts(const std::string& version, int count);
    int removeApplicationAttempts();
    std::string* getUpdateURL();
    std::string* getUpdateUser();
    std::string* getUpdatePassword();
    int getUpdateFrequency();
    int setUpdateFrequency(int value);
    std::string* getLastUpdate();
    int setLastUpdate(const std::string& value);
    int getIsLog();
    int getDeletedLink();
    int setDeletedLink(int value);
    std::string* getVersion(const std::string& key);
    int setVersion(std::string key, std::string value);

    // Section "contacts".
    int getContactsSequence();
    int setContactsSequence(int value);
    int getContactsGroupSequence();
    int setContactsGroupSequence(int value);
    std::string* getCSVSeparator();
    int setCSVSeparator(const std::string& value);

    // Section "configs".
    int getConfigsSequence();
    int setConfigsSequence(int value);
    std::string* getCSDVersion();
    int setCSDVersion(const std::string& value);
    std::string* getAPNVersion();
    int setAPNVersion(const std::string& value);

  private:
    static const char* const MODULE_NAME;
};
