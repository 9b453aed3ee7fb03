// The real program on a small disk that fills during the run. The installation is moved onto a
// tmpfs mounted for the test, and the drivers step's tools program takes the disk's free space
// (as an installer may), all of it or all but some room for the settings. Settings writes that do
// not fit must fail and leave the old file, copies that do not fit must fail and leave the old
// programs, and the run must still end with 0, the failed writes logged; the application version
// must not be recorded and the delivery must stay in update. Then the space is freed, and one
// more run, with nothing delivered anew, must leave what one uninterrupted run on a roomy disk
// leaves.
//
// The mount is made in a mount namespace of this process's own (helpers/OwnMounts.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/Installed.h"
#include "e2e/Outcome.h"
#include "helpers/OwnMounts.h"
#include "helpers/ReliabilityReport.h"

namespace {

using namespace e2e;

const std::string FILLER = "tools.exe";
const std::string FILL = "filled.bin";
const std::size_t DISK = 48 << 20;
const std::set<std::string> NOT_OF_THE_RUN = {"standin.log", "TavloManager.ini", FILL};

// The keys whose writes the run makes after the drivers step's tools program, in order, when the
// application's files do not fit: the count of failed application steps in place of the version.
std::vector<std::string> writtenAfterTheTools() {
    std::vector<std::string> keys = STAMPED_KEYS;
    keys.push_back("driversVersion");
    keys.push_back("applicationAttempts");
    return keys;
}

// The names in folder and its sub-folders that begin with '.': new files that a write or copy
// left behind.
std::vector<std::string> leftBehind(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name[0] == '.') names.push_back(entry.path().lexically_relative(folder).string());
    }
    return names;
}

TEST(ReliabilityFullDisk, WritesThatDoNotFitLeaveTheOldFilesAndTheRunAfterConverges) {
    const std::vector<Replaced> files = replacedFiles(6);

    // What one uninterrupted run on a roomy disk leaves.
    SettingsKeys before;
    SettingsKeys after;
    std::map<std::string, FileState> afterFiles;
    {
        std::unique_ptr<Installed> installed = prepared(files);
        before = settingsKeys(readFile(installed->installation.settingsPath()));
        ASSERT_EQ(0, installed->run());
        after = settingsKeys(readFile(installed->installation.settingsPath()));
        afterFiles = filesBelow(installed->root(), NOT_OF_THE_RUN);
        ASSERT_EQ(NEW_VERSION, after["update"]["applicationVersion"]);
    }

    struct Case {
        const char* name;
        std::size_t spare;  // the bytes that the tools program leaves free
        bool settingsFit;   // whether the settings writes after it fit
    };
    const Case cases[] = {
        {"the disk full", 0, false},
        {"room for the settings, not for the copies", 256 << 10, true},
    };
    CaseCounter counter;
    int exitZero = 0;
    int oldFilesWhole = 0;
    int deliveryKept = 0;  // in update, and the new application version not recorded
    int failedWrites = 0;  // logged, the old value kept
    int converged = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        counter.begin();
        std::unique_ptr<Installed> installed = prepared(files);
        writeFile(installed->root() / (FILLER + ".cfg"),
                  "fill=" + FILL + "\nspare=" + std::to_string(c.spare) + "\n");
        OwnMount disk = OwnMount::smallDisk(installed->root(), DISK);
        if (!disk.whyNot().empty()) {
            reportReliability("full disk (Linux): skipped, " + disk.whyNot());
            GTEST_SKIP() << "no tmpfs of the test's own: " << disk.whyNot();
        }

        const int exit = installed->run();
        EXPECT_EQ(0, exit);
        if (exit == 0) ++exitZero;
        ASSERT_TRUE(installed->startedProgram("tools.exe -a"));
        bool whole = true;
        bool kept = installed->setting("applicationVersion") == OLD_VERSION &&
                    fs::exists(installed->root() / "update" / "update.ini");
        for (const Replaced& file : files) {
            const bool old = holds(installed->root() / file.installed, file.older);
            EXPECT_TRUE(old) << file.installed;
            whole = whole && old;
            const bool delivered = holds(installed->root() / file.delivered, file.newer);
            EXPECT_TRUE(delivered) << file.delivered << " is no longer delivered";
            kept = kept && delivered;
        }
        EXPECT_TRUE(kept) << "the delivery is gone or the new version recorded";
        if (whole) ++oldFilesWhole;
        if (kept) ++deliveryKept;
        SettingsKeys found = settingsKeys(readFile(installed->installation.settingsPath()));
        EXPECT_EQ("", settingsFault(found, before, after));
        // The writes before the disk filled are made.
        EXPECT_EQ(NEW_VERSION, found["update"]["updaterVersion"]);
        EXPECT_EQ("3_1", found["update"]["winPcapVersion"]);
        const std::string failed =
            "Properties: set() - blad zapisu, plik: " + installed->installation.root().string() +
            "\\TavloManager.ini, groupName: update, propName: ";
        for (const std::string& key : writtenAfterTheTools()) {
            const bool logged = installed->logged(failed + key);
            if (c.settingsFit) {
                const std::string wanted =
                    key == "applicationAttempts" ? NEW_VERSION + " 1" : after["update"][key];
                EXPECT_EQ(wanted, found["update"][key]) << key;
                EXPECT_FALSE(logged) << key;
            } else {
                const bool oldKept = before["update"].count(key) == found["update"].count(key) &&
                                     before["update"][key] == found["update"][key];
                EXPECT_TRUE(oldKept) << key;
                EXPECT_TRUE(logged) << key;
                if (logged && oldKept) ++failedWrites;
            }
        }
        EXPECT_EQ(std::vector<std::string>{}, leftBehind(installed->root()));
        EXPECT_TRUE(
            installed->logged("update: Proces update: nie udalo sie podmienic aplikacji, "
                              "update zostaje na nastepny raz"));
        EXPECT_TRUE(installed->logged("update: Proces update: konczy prace"));

        // Space freed and the tools program tamed; nothing is delivered anew.
        fs::remove(installed->root() / FILL);
        fs::remove(installed->root() / (FILLER + ".cfg"));
        EXPECT_EQ(0, installed->run());
        std::string difference =
            filesDifference(filesBelow(installed->root(), NOT_OF_THE_RUN), afterFiles);
        EXPECT_EQ("", difference);
        const bool sameSettings =
            settingsKeys(readFile(installed->installation.settingsPath())) == after;
        EXPECT_TRUE(sameSettings);
        if (difference.empty() && sameSettings) ++converged;
        counter.end();
    }
    const std::string of = " of " + std::to_string(std::size(cases));
    reportReliability("full disk (Linux, tmpfs of " + std::to_string(DISK >> 20) +
                      " MB), real run: " + counter.figures() + " (" + cases[0].name + ", " +
                      cases[1].name + "), exit 0 in " + std::to_string(exitZero) + of +
                      ", old programs and manual whole in " + std::to_string(oldFilesWhole) + of +
                      ", the delivery kept in update and the new application version not "
                      "recorded in " +
                      std::to_string(deliveryKept) + of + ", " + std::to_string(failedWrites) +
                      " settings writes failed and logged, the old values kept; " +
                      std::to_string(converged) + of +
                      " converged after space was freed and one more run, with nothing "
                      "delivered anew");
}

}  // namespace
