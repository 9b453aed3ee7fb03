#include "update/Update.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/zelDebug.h"
#include "platform/FileReplacement.h"
#include "platform/Files.h"
#include "platform/FolderLock.h"
#include "settings/ApplicationProperties.h"
#include "settings/Settings.h"
#include "tools/ExecutionTools.h"
#include "tools/FileTools.h"
#include "tools/ProgramImage.h"
#include "update/ApplicationUpdateCore.h"
#include "update/UpdateConfiguration.h"

namespace {

const char* const MODULE_NAME = "update";

const char* const CHECKER_PROCESS = "TavloChecker";
const int CLOSE_PASSES = 10;
const char* const COMMANDER_FIX = "commanderFix.exe";
const char* const WINPCAP_INSTALLER = "WinPcap_3_1.exe";
const char* const WINPCAP_VERSION = "3_1";
const char* const TOOLS_COMMAND = "tools.exe -a";
const char* const VERSION_STAMP = "2005/12/21/0001";
const char* const STAMPED_KEYS[] = {"toolsVersion",    "checkerVersion", "countriesVersion",
                                    "networksVersion", "helpVersion",    "userPrefsVersion"};
const char* const NEW_CHECKER = "update/TavloChecker.exe";
const char* const CHECKER = "TavloChecker.exe";
const char* const NEW_MANUAL = "update/Podrecznik_Uzytkownika_Tavlo_Manager.pdf";
const char* const MANUAL = "help/Podrecznik_Uzytkownika_Tavlo_Manager.pdf";
const char* const UPDATE_FOLDER = "update";
const char* const UPDATE_CONTENTS = "update\\*";
// The failed application steps for one offered version after which its delivery is dropped.
const int APPLICATION_ATTEMPTS = 3;
const char* const SETTINGS_FILE = "TavloManager.ini";

using Offered = std::string* (UpdateConfiguration::*)();
using Record = int (ApplicationProperties::*)(const std::string&);

// Records the version that the manifest offers now and makes it durable. Nothing is recorded
// when the manifest no longer has one.
void recordVersion(ApplicationProperties* properties, UpdateConfiguration* configuration,
                   Offered offered, Record record) {
    std::unique_ptr<std::string> version((configuration->*offered)());
    if (!version) return;
    (properties->*record)(*version);
    properties->flush();
}

// The updater's own files stay as they are: only its version is recorded. The presence test and
// the record are two reads of the manifest.
void updateUpdater(ApplicationProperties* properties, UpdateConfiguration* configuration) {
    std::unique_ptr<std::string> present(configuration->getUpdaterVersion());
    if (!present) return;
    recordVersion(properties, configuration, &UpdateConfiguration::getUpdaterVersion,
                  &ApplicationProperties::setUpdaterVersion);
}

// The drivers' version is recorded whatever their installers did, as the updater's is.
void updateDrivers(ApplicationProperties* properties, UpdateConfiguration* configuration) {
    zelLog(MODULE_NAME, 0, "Proces update: uruchamia nowe sterowniki");
    if (FileTools::fileExist(COMMANDER_FIX)) ExecutionTools::startApplication(COMMANDER_FIX, 0);
    if (FileTools::fileExist(WINPCAP_INSTALLER)) {
        // The installer runs once: any recorded WinPcap version means it has run before.
        std::unique_ptr<std::string> installed(properties->getWinPcapVersion());
        if (!installed) {
            ExecutionTools::executeApplication(WINPCAP_INSTALLER, 0);
            properties->setWinPcapVersion(WINPCAP_VERSION);
        }
    }
    ExecutionTools::executeApplication(TOOLS_COMMAND, 0);
    for (const char* key : STAMPED_KEYS) properties->setVersion(key, VERSION_STAMP);
    recordVersion(properties, configuration, &UpdateConfiguration::getDriversVersion,
                  &ApplicationProperties::setDriversVersion);
}

// A delivered program that cannot start, most often one cut short by a download that broke off,
// would leave an installation whose manager does not run, and no later update could reach it. So
// each program of the set is judged from its bytes before anything is placed, and one that is
// not whole stops the set. The installed copies are not looked at. True when every program is
// whole.
bool deliveredProgramsWhole(const std::vector<platform::FileCopy>& held) {
    for (const platform::FileCopy& file : held) {
        if (const char* fault = ProgramImage::fileFault(file.source.c_str())) {
            zelLog(MODULE_NAME, 0,
                   "Proces update: plik %s jest uszkodzony (%s), aplikacja nie jest podmieniana",
                   file.source.c_str(), fault);
            return false;
        }
    }
    return true;
}

// A new set of programs in place whose manager has yet to show that it starts: the set with the
// previous programs' backups, and what to record again should they go back.
struct NewSet {
    platform::PlacedFiles files;
    std::unique_ptr<std::string> previousVersion;  // null when none was recorded
    std::string offered;                           // the version whose attempts are counted
    int attemptsBefore = 0;
};

// The programs that update holds go in together, the manager first: the installation runs the
// old set or the new set, never a new manager beside an old checker (platform::copyFilesTogether).
// A program that update does not hold is no part of this delivery, which may carry only some of
// them; its installed file stays. When the manager is among them, the previous programs' backups
// stay in kept, until the new manager has shown that it starts (startNewManager). True when every
// held program is in place.
bool replaceApplicationFiles(platform::PlacedFiles& kept) {
    const platform::FileCopy files[] = {
        {ApplicationUpdateCore::PATH_UPDATE_NEW_APPLICATION_PATH,
         ApplicationUpdateCore::PATH_UPDATE_APPLICATION_PATH},
        {NEW_CHECKER, CHECKER},
    };
    std::vector<platform::FileCopy> held;
    for (const platform::FileCopy& file : files) {
        if (FileTools::fileExist(file.source)) held.push_back(file);
    }
    const bool manager = !held.empty() && held.front().target == files[0].target;
    return deliveredProgramsWhole(held) &&
           FileTools::copyFilesTogether(held, manager ? &kept : nullptr);
}

// The manual goes after the version is recorded, on its own, and what becomes of it changes
// nothing else: a manual that a reader holds open, or that may not be written, costs only the
// manual (its failure is logged as any failed copy), never the programs' update. It goes through
// the same copy as the programs, so that a run cut short leaves the old manual or the new one; a
// run killed while it copies the manual leaves the old one, which the next run keeps, as the
// version is recorded by then.
void replaceManual() {
    if (!FileTools::fileExist(NEW_MANUAL)) return;
    FileTools::copyFilesTogether({{NEW_MANUAL, MANUAL}});
}

// Counts one more failed application step for the offered version after before of them, or drops
// the delivery at the third. Returns whether update is done with.
bool failedAttempt(ApplicationProperties* properties, const std::string& version, int before) {
    const int attempts = before + 1;
    if (attempts >= APPLICATION_ATTEMPTS) {
        properties->removeApplicationAttempts();
        zelLog(MODULE_NAME, 0,
               "Proces update: trzecia nieudana proba podmiany aplikacji, update zostaje usuniety");
        return true;
    }
    properties->setApplicationAttempts(version, attempts);
    zelLog(MODULE_NAME, 0,
           "Proces update: nie udalo sie podmienic aplikacji, update zostaje na nastepny raz");
    return false;
}

// The application's version is recorded only when its programs are in place: a recorded version
// that the installed programs are not would tell every later run that there is nothing to do,
// and the delivery would be lost. A delivery that could not go in (a full disk, a manager that
// another process holds open, a program that is not whole) records nothing and stays in update,
// manifest included, for the next run, which tries the step again; this run still starts the
// manager and ends with 0. The failed steps in a row are counted per offered version
// (APPLICATION_ATTEMPTS, kept in the settings as ApplicationProperties says): a run that puts the
// programs in place removes the count, another offered version starts it over, and the third
// failure drops the delivery (update emptied, nothing recorded, the count removed), so that a
// cause that persists cannot keep a delivery for ever; the installation keeps the old programs
// and the old version, which agree. A count that cannot be written (the disk is full) does not
// grow, and the delivery stays: nothing is lost while it does. A new manager that cannot start
// counts as a failed step too (startNewManager). Returns whether update is done with, and may be
// emptied; when newSet.files holds the new set, the manager's start decides that.
bool updateApplication(ApplicationProperties* properties, UpdateConfiguration* configuration,
                       NewSet& newSet) {
    zelLog(MODULE_NAME, 0, "Proces update: podmienia aplikacje");
    if (replaceApplicationFiles(newSet.files)) {
        std::unique_ptr<std::string> present(configuration->getApplicationVersion());
        newSet.offered = present ? *present : std::string();
        newSet.attemptsBefore = properties->getApplicationAttempts(newSet.offered);
        newSet.previousVersion.reset(properties->getApplicationVersion());
        // The count goes first: a run cut short before the record then only tries again.
        properties->removeApplicationAttempts();
        if (present) {
            recordVersion(properties, configuration, &UpdateConfiguration::getApplicationVersion,
                          &ApplicationProperties::setApplicationVersion);
        }
        replaceManual();
        // A set that cannot go back whole (a program that had no previous file, or that was
        // written in place) is kept whatever its manager does, as every set was before.
        if (!newSet.files.restorable()) newSet.files.drop();
        return true;
    }
    std::unique_ptr<std::string> offered(configuration->getApplicationVersion());
    const std::string version = offered ? *offered : std::string();
    return failedAttempt(properties, version, properties->getApplicationAttempts(version));
}

// Empties update, unless it is a link (a junction on Windows), which leads into some other folder
// that is not the installation's to empty.
void emptyUpdateFolder() {
    if (platform::pathKind(UPDATE_FOLDER) == platform::PathKind::Link) {
        zelLog(MODULE_NAME, 0,
               "Proces update: folder update jest dowiazaniem, nie jest czyszczony");
    } else {
        FileTools::deleteRecursive(UPDATE_CONTENTS);
    }
}

void startManager() {
    if (ExecutionTools::startApplication(
            ApplicationUpdateCore::PATH_UPDATE_APPLICATION_PATH.c_str(), 0)) {
        zelLog(MODULE_NAME, 0, "Udalo sie uruchomic aplikacje");
    } else {
        zelLog(MODULE_NAME, 0, "Blad w trakcie uruchamiania aplikacji");
    }
}

// A new manager can be whole and still unable to start on this machine: it needs a library that
// the machine lacks, a system function that this version of the system does not have, a runtime
// that the delivery did not bring. Recorded and left so, it would leave the user without a
// connection manager, which is also what fetches the next delivery. So the new set's manager is
// started with the previous programs' backups still at hand and watched for its first seconds
// (ExecutionTools::startAndWatch). When it could not start (the system could not create its
// process, or it ended with a status of its loader), every program of the set goes back from its
// backup, the previous version is recorded again, the delivery counts as a failed step of its
// offered version (failedAttempt: kept in update for the next run, dropped at the third), and the
// previous manager is started. A manager that runs on, or ends by itself with any other code, is
// left alone, and the backups go. The user's manager appears as soon as before: the watch begins
// once it has started, and only the updater lives longer. A run killed during the watch leaves
// the new set in place and recorded, and its backups to the next run's sweep
// (sweepDeadBackups). Returns whether update is done with.
bool startNewManager(ApplicationProperties* properties, NewSet& newSet) {
    const ExecutionTools::Watched watched =
        ExecutionTools::startAndWatch(ApplicationUpdateCore::PATH_UPDATE_APPLICATION_PATH.c_str());
    if (!watched.neverStarted) {
        newSet.files.drop();
        zelLog(MODULE_NAME, 0, "Udalo sie uruchomic aplikacje");
        return true;
    }
    // The programs go back before the version: a run killed in between leaves a manager that
    // starts under the new version's record. The other order would leave the new set under the
    // old record with its backups dead, and the next run's sweep would take the only copies of
    // the previous programs before it tried the set again.
    // The process has ended, or was never made: nothing holds the new programs.
    if (platform::NativeError error = newSet.files.restore()) {
        zelLog(MODULE_NAME, 0, "Proces update: blad przywracania poprzedniej wersji (%lu)", error);
    }
    if (newSet.previousVersion) {
        properties->setApplicationVersion(*newSet.previousVersion);
    } else {
        properties->remove(ApplicationProperties::UPDATE_SECTION.c_str(),
                           ApplicationProperties::UPDATE_APPLICATION_VERSION.c_str());
    }
    properties->flush();
    zelLog(MODULE_NAME, 0,
           "Proces update: nowa aplikacja nie uruchamia sie (%#lx), przywrocono poprzednia wersje",
           watched.status);
    const bool done = failedAttempt(properties, newSet.offered, newSet.attemptsBefore);
    startManager();
    return done;
}

// A run killed while it watched a new manager leaves the previous programs' backups beside them,
// with the new set in place and recorded: no later run copies those programs again until the
// next delivery, so every run removes what dead runs left beside them first (as each copy of a
// program does before its own). A backup of a run that still works stays.
void sweepDeadBackups() {
    platform::sweepDeadCopies(ApplicationUpdateCore::PATH_UPDATE_APPLICATION_PATH.c_str());
    platform::sweepDeadCopies(CHECKER);
}

// The manifest object over the absolute manifest path, or null when the path cannot be had or
// does not fit the store's file name: a cut path would name some other file.
UpdateConfiguration* openManifest() {
    char* path = FileTools::getAbsolutePath(ApplicationUpdateCore::PATH_UPDATE_CONFIG_PATH.c_str());
    UpdateConfiguration* configuration = nullptr;
    if (path != nullptr &&
        std::strlen(path) < static_cast<std::size_t>(Properties::FILE_NAME_SIZE)) {
        configuration = new UpdateConfiguration(path);
    }
    delete[] path;
    return configuration;
}

}  // namespace

int runUpdate() {
    ApplicationProperties* properties = Settings::getProp();
    if (properties == nullptr) {
        zelLog(MODULE_NAME, 0, "Brak pliku z konfiguracja aplikacji");
        return -1;
    }
    // A folder with neither the settings nor the manager is no installation: its update folder,
    // which the run empties, may hold anyone's files. Nothing is closed or touched there. Only
    // files count: a folder, or a link that leads nowhere, under one of those names is no
    // installation's.
    if (platform::targetKind(SETTINGS_FILE) != platform::PathKind::File &&
        platform::targetKind(ApplicationUpdateCore::PATH_UPDATE_APPLICATION_PATH.c_str()) !=
            platform::PathKind::File) {
        zelLog(MODULE_NAME, 0, "Brak pliku z konfiguracja aplikacji");
        return -1;
    }
    // Kept until the process ends, and named by a pointer until then.
    [[gnu::used]] static UpdateConfiguration* configuration = nullptr;
    configuration = openManifest();
    if (configuration == nullptr) {
        zelLog(MODULE_NAME, 0, "Brak pliku z konfiguracja update");
        return -1;
    }

    // One run at a time per installation: two at once would run the installers twice over each
    // other and start two managers. The lock, on the installation folder (the current directory),
    // is held until the process ends. Only another run holding it stops this one: a lock that
    // cannot be had for any other reason (a file system without such locks, a lock file that is
    // no plain file) would otherwise stop every update for good, so the run goes on without it,
    // as runs did before the lock existed.
    platform::NativeError locked = platform::lockFolder(".");
    if (locked == platform::LOCK_HELD_ELSEWHERE) {
        zelLog(MODULE_NAME, 0, "Proces update: inna instancja update juz pracuje");
        return -1;
    }
    if (locked != 0) {
        zelLog(MODULE_NAME, 0, "Proces update: brak blokady folderu (%lu), praca bez blokady",
               locked);
    }

    ExecutionTools::closeAllApplications(CHECKER_PROCESS, CLOSE_PASSES);
    ExecutionTools::closeAllApplications(
        ApplicationUpdateCore::PATH_UPDATE_APPLICATION_FILE.c_str(), CLOSE_PASSES);
    sweepDeadBackups();

    bool application = false;
    bool drivers = false;
    bool updater = false;
    if (ApplicationUpdateCore::checkUpdate(application, drivers, updater, properties,
                                           configuration) != 0) {
        zelLog(MODULE_NAME, 0, "Blad w trakcie sprawdzania czy potrzebny jest update");
        return -1;
    }

    if (updater) updateUpdater(properties, configuration);
    if (drivers) updateDrivers(properties, configuration);
    bool emptyUpdate = true;
    NewSet newSet;
    if (application) emptyUpdate = updateApplication(properties, configuration, newSet);

    // A delivery that is still to go in stays, manifest included, for the next run. Update is
    // emptied before the manager starts, so that nothing the manager puts there meets the
    // emptying; but the delivery of a new set stays until its manager has shown that it starts,
    // for a delivery that goes back is tried again by the next run: that update is emptied after
    // the watch. The manager then appears sooner than before, by the emptying's time, and what it
    // puts into update within its first seconds goes with the delivery (it fetches that again at
    // its next check, as after any delivery given up). A run killed during the watch leaves the
    // delivery to the next run, which finds its version recorded and empties update.
    if (newSet.files.held()) {
        emptyUpdate = startNewManager(properties, newSet);
        if (emptyUpdate) emptyUpdateFolder();
    } else {
        if (emptyUpdate) emptyUpdateFolder();
        startManager();
    }
    zelLog(MODULE_NAME, 0, "Proces update: konczy prace");
    return 0;
}
