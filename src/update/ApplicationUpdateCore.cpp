/*
 * Fixes where the update folder and its programs lie, and decides which of three components the
 * manifest offers in a newer version. The paths are relative, so they hold only while the
 * installation folder is the current directory. A static initialiser in another source file must
 * not use them, since the order between files is not fixed. checkUpdate passes one pair of
 * versions per component through isNewer, which frees them.
 */
#include "update/ApplicationUpdateCore.h"

#include <memory>

#include "common/DataTools.h"
#include "settings/ApplicationProperties.h"
#include "update/UpdateConfiguration.h"

// Built in this order during static initialisation: a composed path finds its parts built.
const std::string ApplicationUpdateCore::PATH_UPDATE_DIR = "update\\";
const std::string ApplicationUpdateCore::PATH_UPDATE_CONFIG_FILE = "update.ini";
const std::string ApplicationUpdateCore::PATH_UPDATE_CONFIG_PATH =
    PATH_UPDATE_DIR + PATH_UPDATE_CONFIG_FILE;
const std::string ApplicationUpdateCore::PATH_UPDATE_APPLICATION_FILE = "TavloManager.exe";
const std::string ApplicationUpdateCore::PATH_UPDATE_APPLICATION_PATH =
    PATH_UPDATE_APPLICATION_FILE;
const std::string ApplicationUpdateCore::PATH_UPDATE_UPDATER_FILE = "update.exe";
const std::string ApplicationUpdateCore::PATH_UPDATE_UPDATER_PATH = PATH_UPDATE_UPDATER_FILE;
const std::string ApplicationUpdateCore::PATH_UPDATE_NEW_UPDATER_FILE = "update.exe";
const std::string ApplicationUpdateCore::PATH_UPDATE_NEW_UPDATER_PATH =
    PATH_UPDATE_DIR + PATH_UPDATE_NEW_UPDATER_FILE;
const std::string ApplicationUpdateCore::PATH_UPDATE_NEW_APPLICATION_FILE = "TavloManager.exe";
const std::string ApplicationUpdateCore::PATH_UPDATE_NEW_APPLICATION_PATH =
    PATH_UPDATE_DIR + PATH_UPDATE_NEW_APPLICATION_FILE;
const std::string ApplicationUpdateCore::PATH_UPDATE_UPDATER_ARCHIVE_FILE = "updaterArchive.exe";
const std::string ApplicationUpdateCore::PATH_UPDATE_UPDATER_ARCHIVE_PATH =
    PATH_UPDATE_DIR + PATH_UPDATE_UPDATER_ARCHIVE_FILE;
const std::string ApplicationUpdateCore::PATH_UPDATE_APPLICATION_ARCHIVE_FILE =
    "applicationArchive.exe";
const std::string ApplicationUpdateCore::PATH_UPDATE_APPLICATION_ARCHIVE_PATH =
    PATH_UPDATE_DIR + PATH_UPDATE_APPLICATION_ARCHIVE_FILE;
const std::string ApplicationUpdateCore::PATH_UPDATE_DRIVERS_ARCHIVE_FILE = "driversArchive.exe";
const std::string ApplicationUpdateCore::PATH_UPDATE_DRIVERS_ARCHIVE_PATH =
    PATH_UPDATE_DIR + PATH_UPDATE_DRIVERS_ARCHIVE_FILE;

namespace {

// The manifest is read before the settings file, so the store's log shows them in that order.
bool isNewer(std::string* offered, std::string* installed) {
    // Takes over both strings, so the caller must not use or delete them afterwards.
    std::unique_ptr<std::string> offeredOwner(offered);
    std::unique_ptr<std::string> installedOwner(installed);
    // Only exactly -1 counts as newer; a result of 0 or 1 gives false.
    return DataTools::stringCompare(installed, offered) == -1;
}

}  // namespace

int ApplicationUpdateCore::checkUpdate(bool& application, bool& drivers, bool& updater,
                                       ApplicationProperties* properties,
                                       UpdateConfiguration* configuration) {
    // Fetched in its own statement because C++ leaves the evaluation order of function arguments
    // open.
    std::string* offered = configuration->getApplicationVersion();
    application = isNewer(offered, properties->getApplicationVersion());
    offered = configuration->getDriversVersion();
    drivers = isNewer(offered, properties->getDriversVersion());
    offered = configuration->getUpdaterVersion();
    updater = isNewer(offered, properties->getUpdaterVersion());
    // A failed read is not reported here: runUpdate checks the failedReads counts before it acts
    // on the flags.
    return 0;
}
