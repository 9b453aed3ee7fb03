#include "update/Update.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/zelDebug.h"
#include "platform/FileReplacement.h"
#include "platform/Files.h"
#include "platform/FolderLock.h"
#include "platform/Profile.h"
#include "settings/ApplicationProperties.h"
#include "settings/Settings.h"
#include "tools/ExecutionTools.h"
#include "tools/FileTools.h"
#include "tools/ProgramImage.h"
#include "tools/ProgramPublisher.h"
#include "update/ApplicationUpdateCore.h"
#include "update/UpdateConfiguration.h"

namespace {

const char* const MODULE_NAME = "update";

const char* const CHECKER_PROCESS = "TavloChecker";
// The passes in which the closing of each companion waits before it terminates; with the
// terminating passes, ExecutionTools::closingPassesAtMost(CLOSE_PASSES) at most.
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
        // The installer runs once: any recorded WinPcap version means it has run before. A
        // version that could not be read is no sign that it has not: the step ends here, and
        // the run after it (runUpdate).
        const unsigned long failed = properties->failedReads();
        std::unique_ptr<std::string> installed(properties->getWinPcapVersion());
        if (properties->failedReads() != failed) return;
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

// A delivered program that its installed one's publisher did not sign would put whatever came
// on the way in place of a signed program, and the run would start it: each program of the set
// is judged against the program that it replaces (the rule is ProgramPublisher's) before
// anything is placed, and one that is refused stops the set. True when every program may go in.
bool deliveredProgramsFromPublisher(const std::vector<platform::FileCopy>& held) {
    for (const platform::FileCopy& file : held) {
        const char* refusal =
            ProgramPublisher::fileRefusal(file.target.c_str(), file.source.c_str());
        if (refusal != nullptr) {
            zelLog(MODULE_NAME, 0,
                   "Proces update: plik %s nie jest podpisany przez wydawce aplikacji (%s), "
                   "aplikacja nie jest podmieniana",
                   file.source.c_str(), refusal);
            return false;
        }
    }
    return true;
}

// What became of the programs' set.
enum class Programs {
    InPlace,  // every held program is in place
    Failed,   // the old set, whole
    // Neither whole set: a target that the failed set could not put back, or a set that an
    // earlier run left so and that could not be put back now. Its old file stays beside it.
    Mixed,
};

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
// them; its installed file stays. A set that an earlier run left mixed (ended so, or was killed
// in the middle: the backups that it left beside the programs tell) is put back first, so that
// the set below starts from a whole old set, and a failure below leaves a whole set again. When
// the manager is among them, the previous programs' backups stay in kept, until the new manager
// has shown that it starts (startNewManager).
Programs replaceApplicationFiles(platform::PlacedFiles& kept) {
    const platform::FileCopy files[] = {
        {ApplicationUpdateCore::PATH_UPDATE_NEW_APPLICATION_PATH,
         ApplicationUpdateCore::PATH_UPDATE_APPLICATION_PATH},
        {NEW_CHECKER, CHECKER},
    };
    std::vector<std::string> programs;
    for (const platform::FileCopy& file : files) programs.push_back(file.target);
    std::size_t notPutBack = 0;
    if (platform::NativeError error = platform::putBackLeftBackups(programs, &notPutBack)) {
        zelLog(MODULE_NAME, 0, "Proces update: nie udalo sie przywrocic pliku %s (%lu)",
               programs[notPutBack].c_str(), error);
        return Programs::Mixed;
    }
    std::vector<platform::FileCopy> held;
    for (const platform::FileCopy& file : files) {
        if (FileTools::fileExist(file.source)) held.push_back(file);
    }
    if (!deliveredProgramsWhole(held) || !deliveredProgramsFromPublisher(held)) {
        return Programs::Failed;
    }
    const bool manager = !held.empty() && held.front().target == files[0].target;
    bool mixed = false;
    if (FileTools::copyFilesTogether(held, &mixed, manager ? &kept : nullptr)) {
        return Programs::InPlace;
    }
    return mixed ? Programs::Mixed : Programs::Failed;
}

// The manual goes on its own, and what becomes of it changes nothing else: a manual that a reader
// holds open, or that may not be written, costs only the manual (its failure is logged as any
// failed copy), never the programs' update. It goes through the same copy as the programs, so that
// a run cut short leaves the old manual or the new one; it goes before the application's version
// is recorded, so that a run killed while it copies the manual is done again by the next run.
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

// The application's version is recorded only when its programs are in place, and after the
// manual's copy has been tried: a recorded version that the installed programs are not would tell
// every later run that there is nothing to do, and the delivery would be lost. A delivery that
// could not go in (a full disk, a manager that another process holds open, a program that is not
// whole) records nothing and stays in update, manifest included, for the next run, which tries
// the step again; this run still starts the manager and ends with 0. The failed steps in a row
// are counted per offered version (APPLICATION_ATTEMPTS, kept in the settings as
// ApplicationProperties says): a run that puts the programs in place removes the count, another
// offered version starts it over, and the third failure drops the delivery (update emptied,
// nothing recorded, the count removed), so that a cause that persists cannot keep a delivery for
// ever; the installation keeps the old programs and the old version, which agree. A step that
// leaves the programs mixed is not counted: the delivery stays, and the next run puts the old set
// back or the new one in. A count that cannot be written (the disk is full) does not grow, and the
// delivery stays: nothing is lost while it does. A new manager that cannot start counts as a
// failed step too (startNewManager). Returns what became of the programs; update is done with,
// and may be emptied, unless they failed and the delivery stays, or they are mixed. When
// newSet.files holds the new set, the manager's start decides that.
Programs updateApplication(ApplicationProperties* properties, UpdateConfiguration* configuration,
                           bool& emptyUpdate, NewSet& newSet) {
    zelLog(MODULE_NAME, 0, "Proces update: podmienia aplikacje");
    emptyUpdate = false;
    const Programs programs = replaceApplicationFiles(newSet.files);
    if (programs == Programs::InPlace) {
        // What a new manager that cannot start goes back to: the previous version and the count.
        std::unique_ptr<std::string> offered(configuration->getApplicationVersion());
        newSet.offered = offered ? *offered : std::string();
        newSet.attemptsBefore = properties->getApplicationAttempts(newSet.offered);
        newSet.previousVersion.reset(properties->getApplicationVersion());
        // The count goes first: a run cut short before the record then only tries again.
        properties->removeApplicationAttempts();
        replaceManual();
        std::unique_ptr<std::string> present(configuration->getApplicationVersion());
        if (present) {
            recordVersion(properties, configuration, &UpdateConfiguration::getApplicationVersion,
                          &ApplicationProperties::setApplicationVersion);
        }
        // A set that cannot go back whole (a program that had no previous file, or that was
        // written in place) is kept whatever its manager does, as every set was before.
        if (!newSet.files.restorable()) newSet.files.drop();
        emptyUpdate = true;
        return programs;
    }
    if (programs == Programs::Mixed) {
        zelLog(MODULE_NAME, 0,
               "Proces update: programy sa niekompletne, proba nie jest liczona, update zostaje na "
               "nastepny raz");
        return programs;
    }
    const unsigned long failed = properties->failedReads() + configuration->failedReads();
    std::unique_ptr<std::string> offered(configuration->getApplicationVersion());
    const std::string version = offered ? *offered : std::string();
    const int before = properties->getApplicationAttempts(version);
    // A count or a version that could not be read counts nothing: the delivery stays as it is.
    if (properties->failedReads() + configuration->failedReads() != failed) return programs;
    emptyUpdate = failedAttempt(properties, version, before);
    return programs;
}

// What dead writers (a run killed while it wrote) left beside the files that a run may write goes
// at every run, whether or not this run writes them: a cut copy's new file of the manual would
// otherwise stay until a later delivery brings a manual. The programs' backups stay while their
// set is mixed: the next run puts them back.
void sweepDeadWriters(bool programsMixed) {
    char* settings = FileTools::getAbsolutePath(SETTINGS_FILE);
    if (settings != nullptr) platform::sweepProfileFile(settings);
    delete[] settings;
    if (!programsMixed) {
        platform::sweepBeside(ApplicationUpdateCore::PATH_UPDATE_APPLICATION_PATH.c_str());
        platform::sweepBeside(CHECKER);
    }
    platform::sweepBeside(MANUAL);
}

// Empties update, unless it is a link (a junction on Windows), which leads into some other folder
// that is not the installation's to empty. The delete opens update once, as itself, and finds the
// link there and walks the folder through that one handle: a link swapped in for update after any
// look at it by name is met by that open, and one swapped in later reaches nothing.
void emptyUpdateFolder() {
    bool updateIsLink = false;
    FileTools::deleteRecursive(UPDATE_CONTENTS, &updateIsLink);
    if (updateIsLink) {
        zelLog(MODULE_NAME, 0,
               "Proces update: folder update jest dowiazaniem, nie jest czyszczony");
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
// the new set in place and recorded, and its backups to the next run's sweep (sweepDeadWriters).
// A program that cannot be put back keeps its backup beside it, and the programs are mixed: as
// after a set that ended so, no attempt is counted and the next run puts the old set back first.
// Returns whether update is done with.
bool startNewManager(ApplicationProperties* properties, NewSet& newSet, Programs& programs) {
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
    const platform::NativeError restored = newSet.files.restore();
    if (restored != 0) {
        zelLog(MODULE_NAME, 0, "Proces update: blad przywracania poprzedniej wersji (%lu)",
               restored);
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
    bool done = false;
    if (restored != 0) {
        programs = Programs::Mixed;
        zelLog(MODULE_NAME, 0,
               "Proces update: programy sa niekompletne, proba nie jest liczona, update zostaje na "
               "nastepny raz");
    } else {
        done = failedAttempt(properties, newSet.offered, newSet.attemptsBefore);
    }
    startManager();
    return done;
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

    bool application = false;
    bool drivers = false;
    bool updater = false;
    if (ApplicationUpdateCore::checkUpdate(application, drivers, updater, properties,
                                           configuration) != 0) {
        zelLog(MODULE_NAME, 0, "Blad w trakcie sprawdzania czy potrzebny jest update");
        return -1;
    }

    // A read of the settings file or the manifest that failed (the file is there but another
    // process holds it without sharing, or it cannot be read: Properties.h) yields an absent
    // value, and here an absent value decides: a version that is not there makes a component new
    // or none offered, a missing "winPcapVersion" runs its installer again, and what is not
    // offered is emptied away with update. So once a read of either file has failed, the run
    // acts on nothing more: it runs no further step, records nothing and deletes nothing in
    // update; it starts the manager and ends with 0, as a run cut short there would, and the next
    // run takes the update up again. The steps themselves stop before an installer or a count
    // that such a read would decide.
    const auto readsWhole = [&] {
        return properties->failedReads() == 0 && configuration->failedReads() == 0;
    };
    if (updater && readsWhole()) updateUpdater(properties, configuration);
    if (drivers && readsWhole()) updateDrivers(properties, configuration);
    bool emptyUpdate = true;
    Programs programs = Programs::InPlace;
    NewSet newSet;
    if (application && readsWhole()) {
        programs = updateApplication(properties, configuration, emptyUpdate, newSet);
    }
    if (!readsWhole()) {
        const char* files[] = {properties->failedReads() != 0 ? SETTINGS_FILE : nullptr,
                               configuration->failedReads() != 0
                                   ? ApplicationUpdateCore::PATH_UPDATE_CONFIG_PATH.c_str()
                                   : nullptr};
        for (const char* file : files) {
            if (file == nullptr) continue;
            zelLog(MODULE_NAME, 0,
                   "Proces update: nie mozna odczytac pliku %s, update zostaje na nastepny raz",
                   file);
        }
        emptyUpdate = false;
    }

    // A delivery that is still to go in stays, manifest included, for the next run. Update is
    // emptied before the manager starts, so that nothing the manager puts there meets the
    // emptying; but the delivery of a new set stays until its manager has shown that it starts,
    // for a delivery that goes back is tried again by the next run: that update is emptied after
    // the watch. The manager then appears sooner than before, by the emptying's time, and what it
    // puts into update within its first seconds goes with the delivery (it fetches that again at
    // its next check, as after any delivery given up). A run killed during the watch leaves the
    // delivery to the next run, which finds its version recorded and empties update. The dead
    // writers' files are swept once this run's own set is let go (its backups are no dead
    // writer's).
    if (newSet.files.held()) {
        const bool done = startNewManager(properties, newSet, programs);
        emptyUpdate = emptyUpdate && done;
        sweepDeadWriters(programs == Programs::Mixed);
        if (emptyUpdate) emptyUpdateFolder();
    } else {
        sweepDeadWriters(programs == Programs::Mixed);
        if (emptyUpdate) emptyUpdateFolder();
        startManager();
    }
    zelLog(MODULE_NAME, 0, "Proces update: konczy prace");
    return 0;
}
