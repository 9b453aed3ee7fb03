#pragma once
// What a run leaves after the application step met a delivered manager and checker: either the
// delivery went in whole, or it was refused before anything was placed, with one log line that
// names the file and why. The runs that refuse a delivery for what the programs are (damaged,
// signed by someone else) check both outcomes the same way.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/Installed.h"
#include "e2e/Outcome.h"

namespace e2e {

inline const std::string STEP = "Proces update: podmienia aplikacje";
inline const std::string KEPT =
    "Proces update: nie udalo sie podmienic aplikacji, update zostaje na nastepny raz";
inline const std::string STARTED = "Udalo sie uruchomic aplikacje";
inline const std::string END = "Proces update: konczy prace";

inline const std::string MANAGER = "TavloManager.exe";
inline const std::string CHECKER = "TavloChecker.exe";
inline const std::string HELP_MANUAL = "help/" + MANUAL;
// The delivered programs as the run names them.
inline const std::map<std::string, std::string> DELIVERED_AS = {
    {MANAGER, "update\\TavloManager.exe"}, {CHECKER, "update/TavloChecker.exe"}};

// The installation as a delivery found it: taken once the delivery is in update, before the run.
class DeliveryBefore {
  public:
    explicit DeliveryBefore(const Installed& installed)
        : installed(installed), delivery(filesBelow(installed.root() / "update", {})) {
        for (const std::string& name : {MANAGER, CHECKER, HELP_MANUAL}) {
            programs[name] = readFile(installed.root() / name);
        }
    }

    // The delivery went in: both programs and the manual are the new ones, the new version is
    // recorded with no attempt left counted, update is emptied, and the run said nothing else.
    void expectInstalled() const {
        EXPECT_TRUE(installed.replaced(MANAGER)) << "the manager is not the delivered one";
        EXPECT_TRUE(installed.replaced(CHECKER)) << "the checker is not the delivered one";
        EXPECT_EQ("new manual", readFile(installed.root() / HELP_MANUAL));
        EXPECT_EQ(NEW_VERSION, installed.setting("applicationVersion"));
        EXPECT_EQ(std::nullopt, installed.setting("applicationAttempts"));
        EXPECT_TRUE(installed.updateEmptied());
        EXPECT_EQ((std::vector<std::string>{STEP, STARTED, END}), installed.runLines());
    }

    // The delivery was refused with the line given: the old programs stay byte for byte, and the
    // old version, the attempt is counted, update is kept as it was for the next run, and the
    // run still starts the application.
    void expectRefused(const std::string& refused) const {
        for (const auto& [name, bytes] : programs) {
            EXPECT_TRUE(readFile(installed.root() / name) == bytes)
                << name << " is not the old one";
        }
        EXPECT_EQ(OLD_VERSION, installed.setting("applicationVersion"));
        EXPECT_EQ(NEW_VERSION + " 1", installed.setting("applicationAttempts"));
        EXPECT_EQ("", filesDifference(filesBelow(installed.root() / "update", {}), delivery));
        EXPECT_EQ((std::vector<std::string>{STEP, refused, KEPT, STARTED, END}),
                  installed.runLines());
    }

  private:
    const Installed& installed;
    std::map<std::string, std::string> programs;  // name -> bytes
    std::map<std::string, FileState> delivery;
};

}  // namespace e2e
