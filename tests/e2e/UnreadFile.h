#pragma once
// What a run leaves when it cannot read the settings file or the manifest: it decides nothing on
// the file, so update and the settings stay as they were and no installer runs; it says which
// file it could not read, starts the manager and ends.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/Installed.h"

namespace e2e {

// The installation as the run found it: taken before the run.
class UnreadFileBefore {
  public:
    explicit UnreadFileBefore(const Installed& installed)
        : installed(installed),
          update(installed.updateContents()),
          settings(readFile(installed.installation.settingsPath())) {}

    // The run could not read file (as the run names it) and decided nothing on it.
    void expectNothingDecided(const std::string& file) const {
        const std::vector<std::string> lines = {
            "Proces update: nie mozna odczytac pliku " + file + ", update zostaje na nastepny raz",
            "Udalo sie uruchomic aplikacje", "Proces update: konczy prace"};
        EXPECT_EQ(lines, installed.runLines());
        EXPECT_EQ(update, installed.updateContents());
        EXPECT_EQ(settings, readFile(installed.installation.settingsPath()));
        EXPECT_EQ(std::vector<std::string>{"TavloManager.exe"}, installed.started());
    }

  private:
    const Installed& installed;
    std::map<std::string, std::string> update;
    std::string settings;
};

}  // namespace e2e
