#pragma once
#include <string>

class ApplicationProperties;
class UpdateConfiguration;

// The layout of the update folder and the decision which components need updating.
class ApplicationUpdateCore {
  public:
    static const std::string PATH_UPDATE_DIR;
    static const std::string PATH_UPDATE_CONFIG_FILE;
    static const std::string PATH_UPDATE_CONFIG_PATH;
    static const std::string PATH_UPDATE_APPLICATION_FILE;
    static const std::string PATH_UPDATE_APPLICATION_PATH;
    static const std::string PATH_UPDATE_UPDATER_FILE;
    static const std::string PATH_UPDATE_UPDATER_PATH;
    static const std::string PATH_UPDATE_NEW_UPDATER_FILE;
    static const std::string PATH_UPDATE_NEW_UPDATER_PATH;
    static const std::string PATH_UPDATE_NEW_APPLICATION_FILE;
    static const std::string PATH_UPDATE_NEW_APPLICATION_PATH;
    static const std::string PATH_UPDATE_UPDATER_ARCHIVE_FILE;
    static const std::string PATH_UPDATE_UPDATER_ARCHIVE_PATH;
    static const std::string PATH_UPDATE_APPLICATION_ARCHIVE_FILE;
    static const std::string PATH_UPDATE_APPLICATION_ARCHIVE_PATH;
    static const std::string PATH_UPDATE_DRIVERS_ARCHIVE_FILE;
    static const std::string PATH_UPDATE_DRIVERS_ARCHIVE_PATH;

    // Sets each flag when the manifest offers a version that orders after the installed one.
    // Returns 0.
    static int checkUpdate(bool& application, bool& drivers, bool& updater,
                           ApplicationProperties* properties, UpdateConfiguration* configuration);
};
