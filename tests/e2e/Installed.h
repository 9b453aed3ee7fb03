#pragma once
// The installation that the end-to-end tests run the real update program in: the companions as
// stand-ins (each appends its name and arguments to standin.log in the installation folder when
// it starts), a help folder, and an update folder with the new programs and manual.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helpers/StandinCopy.h"
#include "helpers/TestSupport.h"
#include "platform/Profile.h"

namespace e2e {

using namespace testsupport;

inline const std::string OLD_VERSION = "2005/12/21/0001";
inline const std::string NEW_VERSION = "2006/01/10/0001";
inline const std::string STAMP = "2005/12/21/0001";
inline const std::string MANUAL = "Podrecznik_Uzytkownika_Tavlo_Manager.pdf";
inline const std::vector<std::string> STAMPED_KEYS = {"toolsVersion",     "checkerVersion",
                                                      "countriesVersion", "networksVersion",
                                                      "helpVersion",      "userPrefsVersion"};
inline const std::vector<std::string> COMPANIONS = {
    "TavloManager.exe", "TavloChecker.exe", "commanderFix.exe", "WinPcap_3_1.exe", "tools.exe"};

inline std::string updatePath() {
    return buildPath(UPDATE_PATH);
}

inline std::string versions(const std::string& application, const std::string& drivers,
                            const std::string& updater) {
    std::string text;
    if (!application.empty()) text += "applicationVersion=" + application + "\r\n";
    if (!drivers.empty()) text += "driversVersion=" + drivers + "\r\n";
    if (!updater.empty()) text += "updaterVersion=" + updater + "\r\n";
    return text;
}

inline std::string manifestOffering(const std::string& application, const std::string& drivers,
                                    const std::string& updater) {
    std::string text = "[Default]\r\nlist=all\r\n";
    if (!application.empty()) text += "[Application]\r\nversion=" + application + "\r\n";
    if (!drivers.empty()) text += "[Drivers]\r\nversion=" + drivers + "\r\n";
    if (!updater.empty()) text += "[Updater]\r\nversion=" + updater + "\r\n";
    return text;
}

// An installation folder with the companions, a help folder, and an update folder that holds
// the new manager, checker and manual, each new file marked so that a copy can be told apart.
class Installed {
  public:
    explicit Installed(const std::string& updateSettings) : installation(true, updateSettings) {
        fs::create_directories(installation.root() / "update");
        fs::create_directories(installation.root() / "help");
        for (const std::string& name : COMPANIONS) installStandin(installation.root(), name);
        writeFile(installation.root() / "help" / MANUAL, "old manual");
        putNew("TavloManager.exe");
        putNew("TavloChecker.exe");
        writeFile(installation.root() / "update" / MANUAL, "new manual");
    }

    // A copy of the stand-in with a marker appended: still a program, with other bytes.
    void putNew(const std::string& name) {
        fs::path target = installStandin(installation.root() / "update", name);
        writeFile(target, readFile(target) + "new " + name);
        newBytes[name] = readFile(target);
    }

    void offer(const std::string& manifest) {
        writeFile(root() / "update" / "update.ini", manifest);
    }
    void remove(const fs::path& relative) { fs::remove(root() / relative); }
    const fs::path& root() const { return installation.root(); }

    int run() { return runProgram(updatePath(), root()); }

    std::optional<std::string> setting(const std::string& key) const {
        char buffer[6001];
        const char* missing = "\x01missing";
        std::string path = installation.settingsPath();
        platform::readProfileString("update", key.c_str(), missing, buffer, 6000, path.c_str());
        if (std::string(buffer) == missing) return std::nullopt;
        return std::string(buffer);
    }

    std::vector<std::string> started() const { return readLines(root() / "standin.log"); }
    bool startedProgram(const std::string& line) const {
        auto lines = started();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The manager is started without waiting for it: give its stand-in time to record itself.
    bool managerStarted() const {
        return waitUntil([&] { return startedProgram("TavloManager.exe"); },
                         std::chrono::milliseconds(10000));
    }

    std::vector<std::string> log() const { return installation.logMessages(); }
    std::vector<std::string> runLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : log()) {
            if (line.rfind("update: ", 0) == 0) lines.push_back(line.substr(8));
        }
        return lines;
    }
    bool logged(const std::string& line) const {
        auto lines = log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool updateEmptied() const {
        return fs::is_directory(root() / "update") && fs::is_empty(root() / "update");
    }
    // Every file and folder below update, by relative name: a file by its size and a hash of its
    // bytes, a folder as "dir".
    std::map<std::string, std::string> updateContents() const {
        std::map<std::string, std::string> contents;
        const fs::path update = root() / "update";
        for (const auto& entry : fs::recursive_directory_iterator(update)) {
            const std::string name = entry.path().lexically_relative(update).generic_string();
            if (entry.is_directory()) {
                contents[name] = "dir";
                continue;
            }
            const std::string bytes = readFile(entry.path());
            contents[name] = std::to_string(bytes.size()) + " bytes, hash " +
                             std::to_string(std::hash<std::string>{}(bytes));
        }
        return contents;
    }
    bool replaced(const std::string& name) const {
        return readFile(root() / name) == newBytes.at(name);
    }

    Installation installation;
    std::map<std::string, std::string> newBytes;
};

}  // namespace e2e
