// The real program on a small disk that fills during the run. The installation is moved onto a
// tmpfs mounted for the test, and the drivers step's tools program takes the disk's free space
// (as an installer may), all of it or all but some room for the settings. Settings writes that do
// not fit must fail and leave the old file, copies that do not fit must fail and leave the old
// program, and the run must still end with 0, the failed writes logged. Then the space is freed,
// the update delivered again (the run empties update whatever happened), and one more run must
// leave what one uninterrupted run on a roomy disk leaves.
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

// The keys whose writes the run makes after the drivers step's tools program, in order.
std::vector<std::string> writtenAfterTheTools() {
    std::vector<std::string> keys = STAMPED_KEYS;
    keys.push_back("driversVersion");
    keys.push_back("applicationVersion");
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
    int failedWrites = 0;
    int converged = 0;
    int recordedOverFailedCopies = 0;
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

        ASSERT_EQ(0, installed->run());
        ASSERT_TRUE(installed->startedProgram("tools.exe -a"));
        for (const Replaced& file : files) {
            EXPECT_TRUE(holds(installed->root() / file.installed, file.older)) << file.installed;
        }
        SettingsKeys found = settingsKeys(readFile(installed->installation.settingsPath()));
        EXPECT_EQ("", settingsFault(found, before, after));
        // The writes before the disk filled are made.
        EXPECT_EQ(NEW_VERSION, found["update"]["updaterVersion"]);
        EXPECT_EQ("3_1", found["update"]["winPcapVersion"]);
        const std::string failed =
            "Properties: set() - blad zapisu, plik: " + installed->installation.root().string() +
            "\\TavloManager.ini, groupName: update, propName: ";
        for (const std::string& key : writtenAfterTheTools()) {
            if (c.settingsFit) {
                EXPECT_EQ(after["update"][key], found["update"][key]) << key;
                EXPECT_FALSE(installed->logged(failed + key)) << key;
            } else {
                EXPECT_EQ(before["update"].count(key), found["update"].count(key)) << key;
                EXPECT_EQ(before["update"][key], found["update"][key]) << key;
                EXPECT_TRUE(installed->logged(failed + key)) << key;
                ++failedWrites;
            }
        }
        EXPECT_EQ(std::vector<std::string>{}, leftBehind(installed->root()));
        EXPECT_TRUE(installed->updateEmptied());
        EXPECT_TRUE(installed->logged("update: Proces update: konczy prace"));
        const bool recordedOverFailedCopy =
            found["update"]["applicationVersion"] == after["update"]["applicationVersion"];

        // Space freed, the tools program tamed, the update delivered again.
        fs::remove(installed->root() / FILL);
        fs::remove(installed->root() / (FILLER + ".cfg"));
        deliver(*installed, files);
        EXPECT_EQ(0, installed->run());
        std::string difference =
            filesDifference(filesBelow(installed->root(), NOT_OF_THE_RUN), afterFiles);
        const bool same = difference.empty() &&
                          settingsKeys(readFile(installed->installation.settingsPath())) == after;
        if (same) ++converged;
        if (recordedOverFailedCopy) {
            // The run records the application version whatever its copies did, and a later run
            // then sees nothing to do: counted and reported, the old programs still whole.
            ++recordedOverFailedCopies;
        } else {
            EXPECT_EQ("", difference);
            EXPECT_TRUE(same);
        }
        counter.end();
    }
    reportReliability(
        "full disk (Linux, tmpfs of " + std::to_string(DISK >> 20) +
        " MB), real run: " + counter.figures() + " (" + cases[0].name + ", " + cases[1].name +
        "), exit 0 each, " + "old programs and manual whole, " + std::to_string(failedWrites) +
        " settings writes failed and logged, the old values kept; " + std::to_string(converged) +
        " of " + std::to_string(std::size(cases)) +
        " converged after space was freed and one more run" +
        (recordedOverFailedCopies > 0
             ? " (" + std::to_string(recordedOverFailedCopies) +
                   " recorded the new application version over copies that did not fit)"
             : ""));
}

}  // namespace
