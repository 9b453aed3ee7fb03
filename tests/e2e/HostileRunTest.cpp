// The real program, on both systems, over input meant to break it: manifests with NUL bytes,
// invalid UTF-8, 100 000 sections, a 10 MB line or a 7000-byte message key; passwords in the
// manifest and the settings, which the log must never show; a settings file that the run may
// not write; installation folders at and past the lengths that the paths' buffers allow; links,
// junctions and mount points inside update; a FIFO or a socket delivered as a program. Each run
// must end the safe way: exit 0 with everything it
// could do done, or -1 with nothing touched, and nothing lost either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/Installed.h"
#include "helpers/HostLinks.h"
#include "helpers/PerSystem.h"
#include "helpers/ReliabilityReport.h"
#include "settings/ApplicationProperties.h"
#include "update/UpdateConfiguration.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include "helpers/Unprivileged.h"
#endif

namespace {

using namespace e2e;

// The program's own form of a path in the installation: the current directory, '\', the name.
std::string asTheProgramSeesIt(const Installed& installed, const std::string& name) {
    return installed.root().string() + "\\" + name;
}

std::string cleaned(std::string bytes) {
    std::replace(bytes.begin(), bytes.end(), '\0', '0');
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Manifests

struct HostileManifest {
    const char* name;
    std::string bytes;
    // What the settings hold after the run; the drivers are never offered newer.
    std::string application;
    std::string updater;
};

std::string manyBytes(std::size_t count, char c) {
    return std::string(count, c);
}

std::string manySections(int count) {
    std::string text = "[Default]\r\nlist=all\r\n";
    text.reserve(static_cast<std::size_t>(count) * 20);
    for (int i = 0; i < count; ++i) text += "[S" + std::to_string(i) + "]\r\nversion=9\r\n";
    return text + "[Updater]\r\nversion=" + NEW_VERSION + "\r\n";
}

const std::string INVALID_UTF8_VERSION = "\xC3\x28\xE2\x82\xA1\xF0\x28\x8C";

std::vector<HostileManifest> hostileManifests() {
    using namespace std::string_literals;
    return {
        {"NUL bytes",
         "[Default]\r\nlist=a\0ll\r\n\0\0\0\0garbage\0line\r\n[Updater]\r\nver\0sion="s +
             NEW_VERSION + "\r\n[Application]\r\nversion=" + NEW_VERSION + "\0tail\r\n"s,
         NEW_VERSION, OLD_VERSION},
        {"invalid UTF-8",
         "[\xFF\xFE\xFD]\r\n\xC0\xAF=\xED\xA0\x80\r\n[Application]\r\nversion=" +
             INVALID_UTF8_VERSION + "\r\n",
         INVALID_UTF8_VERSION, OLD_VERSION},
        {"100000 sections", manySections(100000), OLD_VERSION, NEW_VERSION},
        {"10 MB line",
         "[Default]\r\nlist=" + manyBytes(10 << 20, 'x') +
             "\r\n[Updater]\r\nversion=" + NEW_VERSION + "\r\n",
         OLD_VERSION, NEW_VERSION},
        {"Message with a 7000-byte key",
         "[Message]\r\n" + manyBytes(7000, 'M') + "=1\r\n[Application]\r\nversion=" + NEW_VERSION +
             "\r\n",
         NEW_VERSION, OLD_VERSION},
    };
}

// Every reading that the manifest's object offers, over a copy of the manifest: none may write
// past a buffer (the sanitizer build sees it), and the message, when there is one, is the first
// key's name cut to the buffer.
void readEverything(const std::string& path, const std::string& caseName) {
    UpdateConfiguration manifest(path.c_str());
    using Text = std::unique_ptr<std::string>;
    for (const std::string* section :
         {&UpdateConfiguration::APPLICATION_SECTION, &UpdateConfiguration::DRIVERS_SECTION,
          &UpdateConfiguration::UPDATER_SECTION}) {
        Text(manifest.getVersion(*section));
        Text(manifest.getURL(*section));
        manifest.getCRC(*section);
        manifest.getFileType(*section);
    }
    Text(manifest.getUser());
    Text(manifest.getPassword());
    Text(manifest.getList());
    Text(manifest.getString(&UpdateConfiguration::DEFAULT_SECTION, nullptr));
    Text(manifest.getString(static_cast<const std::string*>(nullptr), nullptr));
    std::unique_ptr<wchar_t[]> message(manifest.getMessage());
    if (caseName == "Message with a 7000-byte key") {
        ASSERT_TRUE(message);
        std::wstring text(message.get());
        EXPECT_FALSE(text.empty());
        EXPECT_LE(text.size(), 5999u);
        EXPECT_EQ(std::wstring::npos, text.find_first_not_of(L'M'));
    }
}

TEST(ReliabilityHostileInput, ManifestsThatTheRunReadsToTheEnd) {
    CaseCounter counter;
    int exitedWithZero = 0;
    int recorded = 0;  // runs that recorded the offered versions
    std::string names;
    for (const HostileManifest& c : hostileManifests()) {
        SCOPED_TRACE(c.name);
        counter.begin();
        Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION) +
                            "updatePass=kept\r\n");
        installed.offer(c.bytes);
        writeFile(installed.root() / "manifest-copy.ini", c.bytes);
        names += (names.empty() ? "" : ", ") + std::string(c.name);

        const int code = installed.run();
        if (code == 0) ++exitedWithZero;
        EXPECT_EQ(0, code);
        const std::string application = installed.setting("applicationVersion").value_or("<none>");
        const std::string drivers = installed.setting("driversVersion").value_or("<none>");
        const std::string updater = installed.setting("updaterVersion").value_or("<none>");
        EXPECT_EQ(c.application, application) << cleaned(application);
        EXPECT_EQ(OLD_VERSION, drivers);
        EXPECT_EQ(c.updater, updater);
        if (application == c.application && drivers == OLD_VERSION && updater == c.updater) {
            ++recorded;
        }
        EXPECT_EQ("kept", installed.setting("updatePass"));  // nothing else lost
        EXPECT_EQ(c.application == NEW_VERSION || c.application == INVALID_UTF8_VERSION,
                  installed.replaced("TavloManager.exe"));
        EXPECT_TRUE(installed.updateEmptied());
        EXPECT_TRUE(installed.managerStarted());
        EXPECT_TRUE(installed.logged("update: Proces update: konczy prace"));

        readEverything(asTheProgramSeesIt(installed, "manifest-copy.ini"), c.name);
        counter.end();
    }
    reportReliability("hostile manifests, real run: " + counter.figures() + " (" + names +
                      "), exit 0 in " + std::to_string(exitedWithZero) +
                      " and the offered versions recorded in " + std::to_string(recorded) + " of " +
                      std::to_string(counter.totalCount()));
}

// ---------------------------------------------------------------------------------------------
// Passwords

TEST(ReliabilityHostileInput, PasswordsNeverReachTheLog) {
    const std::string settingsSecret = "settings-S3cr3t-7f1";
    const std::string manifestSecret = "manifest-S3cr3t-c42";
    // The passwords sit among the keys whose names the key-name lists give.
    Installed installed("updatePass=" + settingsSecret + "\r\nupdateUser=bob\r\n" +
                        versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    const std::string manifest =
        "[Default]\r\npassword=" + manifestSecret +
        "\r\nlist=all\r\nuser=bob\r\n[Application]\r\nversion=" + NEW_VERSION +
        "\r\n[Drivers]\r\nversion=" + NEW_VERSION + "\r\n[Updater]\r\nversion=" + NEW_VERSION +
        "\r\n";
    installed.offer(manifest);
    writeFile(installed.root() / "manifest-copy.ini", manifest);

    // The run reads and rewrites the settings file many times over: all three components.
    const int code = installed.run();
    EXPECT_EQ(0, code);
    EXPECT_EQ(NEW_VERSION, installed.setting("driversVersion"));
    EXPECT_EQ(settingsSecret, installed.setting("updatePass"));

    // And every reading of the modules that comes near them, key-name lists included.
    ApplicationProperties settings(asTheProgramSeesIt(installed, "TavloManager.ini").c_str());
    UpdateConfiguration configuration(asTheProgramSeesIt(installed, "manifest-copy.ini").c_str());
    const std::string update = ApplicationProperties::UPDATE_SECTION;
    const std::string* none = nullptr;
    using Read = std::function<std::string*()>;
    const std::vector<std::pair<Read, std::string>> reads = {
        {[&] { return settings.getUpdatePassword(); }, settingsSecret},
        {[&] { return configuration.getPassword(); }, manifestSecret},
        // The key names of the sections: the first name only, as the log shows it.
        {[&] { return settings.getString(&update, none); }, "isLog"},
        {[&] { return configuration.getString(&UpdateConfiguration::DEFAULT_SECTION, none); },
         "password"},
        {[&] { return settings.getString(none, none); }, "update"},
        {[&] { return settings.getUpdateUser(); }, "bob"},
        {[&] { return configuration.getUser(); }, "bob"},
        {[&] { return configuration.getList(); }, "all"},
        {[&] {
             std::unique_ptr<char[]> names(settings.get("update", nullptr));
             return names ? new std::string(names.get()) : nullptr;
         },
         "isLog"},
    };
    for (const auto& [read, expected] : reads) {
        std::unique_ptr<std::string> value(read());
        ASSERT_TRUE(value);
        EXPECT_EQ(expected, *value);
    }

    const std::string log = installed.installation.logText();
    const bool completed = log.find("Proces update: konczy prace") != std::string::npos;
    EXPECT_TRUE(completed);
    EXPECT_NE(std::string::npos, log.find("propName: updatePass"));
    std::size_t appearances = 0;
    const std::string secrets[] = {settingsSecret, manifestSecret};
    for (const std::string& secret : secrets) {
        for (std::size_t at = log.find(secret); at != std::string::npos;
             at = log.find(secret, at + 1)) {
            ++appearances;
        }
        // Nor a part of one, cut by a buffer.
        EXPECT_EQ(std::string::npos, log.find(secret.substr(0, 12))) << log;
    }
    EXPECT_EQ(0u, appearances);
    reportReliability("secrets: " + std::to_string(std::size(secrets)) + " passwords through " +
                      (code == 0 && completed ? "a full real run" : "a real run that failed") +
                      " and " + std::to_string(reads.size()) +
                      " module reads, key-name lists included: " + std::to_string(appearances) +
                      " appearances in the log");
}

// ---------------------------------------------------------------------------------------------
// A settings file that may not be written

// Makes the settings file one that the run may read but not write and runs the program; its exit
// code, or none (with the reason) where this system cannot make such a file.
struct ReadOnlyRun {
    std::optional<int> code;
    std::string how;
};

#ifdef _WIN32
ReadOnlyRun runWithReadOnlySettings(Installed& installed) {
    std::string settings = installed.installation.settingsPath();
    SetFileAttributesA(settings.c_str(), FILE_ATTRIBUTE_READONLY);
    HANDLE probe = CreateFileA(settings.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        int code = installed.run();
        SetFileAttributesA(settings.c_str(), FILE_ATTRIBUTE_NORMAL);
        return {code, "read-only attribute"};
    }
    // Wine keeps the attribute in the permission bits, which do not stop root. Another
    // program's handle that shares the file for reading only stops writes all the same.
    CloseHandle(probe);
    SetFileAttributesA(settings.c_str(), FILE_ATTRIBUTE_NORMAL);
    HANDLE held = CreateFileA(settings.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        return {std::nullopt, "the file could be neither made read-only nor held (error " +
                                  std::to_string(GetLastError()) + ")"};
    }
    int code = installed.run();
    CloseHandle(held);
    return {code,
            "held by a handle that shares it for reading only, as the read-only attribute "
            "does not stop root under Wine"};
}
#else
// Mode 0444 does not stop root: the run is then made as the unprivileged user, to whom the
// installation (but not the settings file) and the log's folder are handed.
ReadOnlyRun runWithReadOnlySettings(Installed& installed) {
    using namespace reliability;
    fs::path settings = installed.installation.settingsPath();
    chmod(settings.c_str(), 0444);
    fs::path program = installed.root() / "update.exe";
    fs::copy_file(updatePath(), program);
    handOver(installed.root(), {settings});
    handOver(installed.installation.applicationData() / "Tavlo");
    return {runProgramUnprivileged(program, installed.root()),
            runningAsRoot() ? "mode 0444, run as an unprivileged user" : "mode 0444"};
}
#endif

TEST(ReliabilityHostileInput, ReadOnlySettingsFileLosesNothingAndTheRunCompletes) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION) +
                        "updatePass=kept\r\n; a comment\r\n[contacts]\r\nvcSequence=4\r\n");
    installed.offer(manifestOffering(NEW_VERSION, NEW_VERSION, NEW_VERSION));
    const std::string before = readFile(installed.installation.settingsPath());

    ReadOnlyRun run = runWithReadOnlySettings(installed);
    if (!run.code) {
        reportReliability("read-only settings file: skipped, " + run.how);
        GTEST_SKIP() << run.how;
    }
    EXPECT_EQ(0, *run.code);

    const std::string after = readFile(installed.installation.settingsPath());
    EXPECT_EQ(before, after);
    // The rest of the run still happens: drivers, copies, emptying, restart.
    EXPECT_TRUE(installed.startedProgram("tools.exe -a"));
    EXPECT_TRUE(installed.replaced("TavloManager.exe"));
    EXPECT_TRUE(installed.updateEmptied());
    EXPECT_TRUE(installed.managerStarted());
    EXPECT_TRUE(installed.logged("update: Proces update: konczy prace"));
    // Each refused write is logged, by its names.
    const std::string failed = "Properties: set() - blad zapisu, plik: " +
                               asTheProgramSeesIt(installed, "TavloManager.ini") +
                               ", groupName: update, propName: ";
    int refused = 0;
    for (const std::string& line : installed.log()) {
        if (line.compare(0, failed.size(), failed) == 0) ++refused;
    }
    EXPECT_TRUE(installed.logged(failed + "driversVersion"));
    EXPECT_TRUE(installed.logged(failed + "applicationVersion"));
    // Nothing half-written beside it.
    for (const auto& entry : fs::directory_iterator(installed.root())) {
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".tmp")) << entry.path();
    }
    reportReliability(
        "read-only settings file (" + run.how + "), real run: " + std::to_string(refused) +
        " writes refused and logged, the file " + (after == before ? "unchanged" : "changed") +
        ", exit " + std::to_string(*run.code));
}

// ---------------------------------------------------------------------------------------------
// Paths at and past the buffers

// base extended by folders to a path of exactly length characters.
fs::path pathOfLength(const fs::path& base, std::size_t length) {
    fs::path deep = base;
    while (deep.string().size() < length) {
        std::size_t left = length - deep.string().size();
        std::size_t take = std::min<std::size_t>(left - 1, 100);
        if (left - 1 - take == 1) --take;  // a last step of one would leave no room
        deep /= std::string(take, 'd');
    }
    return deep;
}

TEST(ReliabilityHostileInput, InstallationFoldersAtAndPastTheBuffersEndTheSafeWay) {
    // The settings path, folder + "\TavloManager.ini", fits 127 characters; the manifest's,
    // folder + "\update\update.ini", the same; the current directory fits 259 characters and
    // joined with the manifest's name 260.
    struct Outcome {
        bool runs;    // exit 0 with the update done, else -1 with nothing touched
        bool logged;  // the settings (and so the log's switch) could be had
    };
    struct Case {
        const char* what;
        std::size_t length;
        PerSystem<Outcome> outcome;
    };
    const char* const NO_LONGER_DIRECTORY =
        "Windows gives no process a current directory this long";
    const Case cases[] = {
        {"109: the manifest path is 127 characters", 109, {{true, true}}},
        {"110: the manifest path is 128 characters", 110, {{false, true}}},
        {"111: the settings path is 128 characters", 111, {{false, false}}},
        {"258: the longest current directory", 258, {{false, false}}},
        {"259: a current directory one too long", 259,
         onlyOnLinux(NO_LONGER_DIRECTORY, Outcome{false, false})},
        {"260", 260, onlyOnLinux(NO_LONGER_DIRECTORY, Outcome{false, false})},
        {"300", 300, onlyOnLinux(NO_LONGER_DIRECTORY, Outcome{false, false})},
    };
    CaseCounter counter;
    int fit = 0, ran = 0;       // cases whose paths fit; of them, runs that did the update
    int tooLong = 0, safe = 0;  // the others; of them, runs that ended with -1, nothing touched
    std::size_t shortest = 0, longest = 0;  // of the paths made
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto expected = expectedHere(c.outcome);
        if (expected.notMade) {
            std::cout << "[          ] " << c.what << ": not made here, " << expected.notMade
                      << "\n";
            continue;
        }
        const Outcome& outcome = expected.value;
        if (shortest == 0) shortest = c.length;
        longest = c.length;
        counter.begin();
        Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
        installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
        fs::path deep = pathOfLength(installed.root(), c.length);
        ASSERT_EQ(c.length, deep.string().size());
        fs::create_directories(deep);
        fs::path top =
            installed.root() / deep.lexically_relative(installed.root()).begin()->string();
        for (const auto& entry : fs::directory_iterator(installed.root())) {
            if (entry.path() != top) fs::rename(entry.path(), deep / entry.path().filename());
        }
        const std::string settingsBefore = readFile(deep / "TavloManager.ini");

        int code = runProgram(updatePath(), deep);
        EXPECT_EQ(outcome.runs ? 0 : 255, code & 0xFF);
        const std::vector<std::string> log = installed.log();
        if (outcome.runs) {
            ++fit;
            const bool replaced =
                installed.newBytes.at("TavloManager.exe") == readFile(deep / "TavloManager.exe");
            const bool emptied = fs::is_empty(deep / "update");
            EXPECT_TRUE(replaced);
            EXPECT_TRUE(emptied);
            if ((code & 0xFF) == 0 && replaced && emptied) ++ran;
            ASSERT_FALSE(log.empty());
            EXPECT_EQ("update: Proces update: konczy prace", log.back());
        } else {
            ++tooLong;
            const bool untouched = settingsBefore == readFile(deep / "TavloManager.ini") &&
                                   testsupport::exists(deep / "update" / "update.ini") &&
                                   !testsupport::exists(deep / "standin.log");
            EXPECT_TRUE(untouched) << "the settings, the manifest or the programs were touched";
            if ((code & 0xFF) == 255 && untouched) ++safe;
            if (outcome.logged) {
                ASSERT_FALSE(log.empty());
                EXPECT_EQ("update: Brak pliku z konfiguracja update", log.back());
            } else {
                EXPECT_TRUE(log.empty());
            }
        }
        counter.end();
    }
    reportReliability("installation paths " + std::to_string(shortest) + ".." +
                      std::to_string(longest) + " characters, real run: " + counter.figures() +
                      " (exit 0 with the update "
                      "done in " +
                      std::to_string(ran) + " of " + std::to_string(fit) +
                      " where the paths fit, -1 with nothing touched in " + std::to_string(safe) +
                      " of " + std::to_string(tooLong) + " where they do not)");
}

// ---------------------------------------------------------------------------------------------
// Links inside update

#ifdef _WIN32
TEST(ReliabilityHostileInput, HardLinkInsideUpdateLeavesTheOtherNameAlone) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    TempDir outside("outside");
    writeFile(outside.path() / "hard.bin", "kept");
    std::string link = (installed.root() / "update" / "hard.bin").string();
    ASSERT_TRUE(
        CreateHardLinkA(link.c_str(), (outside.path() / "hard.bin").string().c_str(), nullptr))
        << GetLastError();
    const int code = installed.run();
    EXPECT_EQ(0, code);
    const bool emptied = installed.updateEmptied();
    EXPECT_TRUE(emptied);
    const bool kept = readFile(outside.path() / "hard.bin") == "kept";
    EXPECT_TRUE(kept) << "the other name lost its contents";
    reportReliability("hard link inside update (Windows), real run: exit " + std::to_string(code) +
                      ", update " + (emptied ? "emptied" : "not emptied") + ", the other name " +
                      (kept ? "kept" : "changed"));
}
#endif

// Everything below folder, by its path relative to folder: "dir" or the file's bytes. Links in
// it are not made by the tests.
std::map<std::string, std::string> contentsBelow(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const std::string& name : pathsBelow(folder)) {
        fs::path path = folder / fs::path(name);
        entries[name] = fs::is_directory(path) ? "dir" : readFile(path);
    }
    return entries;
}

// A link, a junction or a mount point in update leads out of it: emptying update removes it as
// itself, or, where the system can only reach what it leads to (Wine, a mount point), leaves it
// and logs it. What it leads to stays, byte for byte: a file, a folder with files, an empty folder
// (which a delete through the link could remove whole), the settings file.
TEST(ReliabilityHostileInput, SymbolicLinksInsideUpdateLeaveWhatTheyPointTo) {
    struct Case {
        const char* name;
        const char* entry;  // in update
        std::function<fs::path(const fs::path& root, const fs::path& outside)> target;
        bool junction;  // else a symbolic link
    };
    const Case cases[] = {
        {"link to a file outside", "linkToFile",
         [](const fs::path&, const fs::path& outside) { return outside / "keep.txt"; }, false},
        {"link to a folder outside", "linkToFolder",
         [](const fs::path&, const fs::path& outside) { return outside / "folder"; }, false},
        {"link to an empty folder outside", "linkToEmpty",
         [](const fs::path&, const fs::path& outside) { return outside / "empty"; }, false},
        {"link to TavloManager.ini", "linkToSettings",
         [](const fs::path& root, const fs::path&) { return root / "TavloManager.ini"; }, false},
        {"junction (elsewhere a mount) of a folder outside", "junction",
         [](const fs::path&, const fs::path& outside) { return outside / "folder"; }, true},
    };
    CaseCounter counter;
    int ran = 0, exitedWithZero = 0, kept = 0, removed = 0, leftAndLogged = 0;
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        counter.begin();
        TempDir outside("outside");
        fs::create_directories(outside.path() / "folder" / "sub");
        fs::create_directories(outside.path() / "empty");
        writeFile(outside.path() / "keep.txt", "outside file");
        writeFile(outside.path() / "folder" / "sub" / "keep2.txt", "outside file in a folder");
        Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
        const fs::path entry = installed.root() / "update" / c.entry;
        const fs::path target = c.target(installed.root(), outside.path());
#ifdef _WIN32
        std::optional<std::string> unmade = c.junction
                                                ? makeJunction(entry, target)
                                                : makeLink(entry, target, fs::is_directory(target));
#else
        std::optional<OwnMount> mount;  // goes before the installation, which holds it
        std::optional<std::string> unmade =
            c.junction ? makeJunction(entry, target, mount) : makeLink(entry, target, false);
#endif
        if (unmade) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.name + ": " + *unmade;
            counter.end();
            continue;
        }
        ++ran;
        const auto outsideBefore = contentsBelow(outside.path());
        const std::string settingsBefore = readFile(installed.installation.settingsPath());

        const int code = installed.run();
        if (code == 0) ++exitedWithZero;
        EXPECT_EQ(0, code);
        const bool same = contentsBelow(outside.path()) == outsideBefore &&
                          readFile(installed.installation.settingsPath()) == settingsBefore;
        EXPECT_EQ(outsideBefore, contentsBelow(outside.path()));
        EXPECT_EQ(settingsBefore, readFile(installed.installation.settingsPath()));
        if (same) ++kept;
        // Gone as itself, or left and said so.
        const std::string left = std::string("FileTools: Nie usuwam dowiazania update\\") + c.entry;
        if (namesIn(installed.root() / "update").empty()) {
            ++removed;
            EXPECT_FALSE(installed.logged(left));
        } else {
            EXPECT_EQ(std::vector<std::string>{c.entry}, namesIn(installed.root() / "update"));
            EXPECT_TRUE(installed.logged(left));
            if (installed.logged(left)) ++leftAndLogged;
        }
        EXPECT_TRUE(installed.managerStarted());
        EXPECT_TRUE(installed.logged("update: Proces update: konczy prace"));
        counter.end();
    }
    reportReliability("links inside update, real run: " + counter.figures() + ", " +
                      std::to_string(ran) + " of " + std::to_string(std::size(cases)) +
                      " made, exit 0 in " + std::to_string(exitedWithZero) +
                      ", what they lead to kept byte for byte in " + std::to_string(kept) + ", " +
                      std::to_string(removed) + " removed as themselves, " +
                      std::to_string(leftAndLogged) + " left and logged" +
                      (skipped.empty() ? "" : "; not made: " + skipped));
    if (ran == 0) GTEST_SKIP() << skipped;
}

// ---------------------------------------------------------------------------------------------
// A delivered program that is no file

// A FIFO or a socket in the place of the new checker: the copy refuses it before anything waits
// on it, so the run ends in its usual time, the step fails as a failed copy does (nothing of the
// application goes in, the failure is counted, the delivery stays) and the manager starts again.
TEST(ReliabilityHostileInput, DeliveredProgramThatIsNoFileFailsTheStepWithoutWaiting) {
    struct Case {
        const char* name;
        std::function<std::optional<std::string>(const fs::path&)> make;
    };
    const Case cases[] = {{"FIFO", makeFifo}, {"socket", makeSocket}};
    // A run that still goes after this long waits on the delivery.
    const auto bound = std::chrono::seconds(30);
    CaseCounter counter;
    int ran = 0, inTime = 0, failedStep = 0;
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        counter.begin();
        Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
        installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
        const fs::path checker = installed.root() / "update" / "TavloChecker.exe";
        fs::remove(checker);
        if (std::optional<std::string> unmade = c.make(checker)) {
            skipped += std::string(skipped.empty() ? "" : "; ") + c.name + ": " + *unmade;
            counter.end();
            continue;
        }
        ++ran;
        // However the case ends: the file system library's removal of the installation would
        // stop for good at a FIFO under Wine.
        struct RemovedAtTheEnd {
            fs::path path;
            ~RemovedAtTheEnd() { removeSpecial(path); }
        } special{checker};
        const std::string managerBefore = readFile(installed.root() / "TavloManager.exe");
        const std::string checkerBefore = readFile(installed.root() / "TavloChecker.exe");

        StartedProgram run(updatePath(), installed.root());
        ASSERT_TRUE(run.started());
        const bool ended =
            waitUntil([&] { return run.poll().has_value(); }, std::chrono::milliseconds(bound));
        if (!ended) run.kill();
        EXPECT_TRUE(ended) << "the run still went after " << bound.count() << " s";
        if (ended) ++inTime;
        EXPECT_EQ(0, run.wait());
        EXPECT_EQ(managerBefore, readFile(installed.root() / "TavloManager.exe"));
        EXPECT_EQ(checkerBefore, readFile(installed.root() / "TavloChecker.exe"));
        EXPECT_EQ(OLD_VERSION, installed.setting("applicationVersion"));
        const bool failed = installed.logged(
            "update: Proces update: nie udalo sie podmienic aplikacji, update zostaje na "
            "nastepny raz");
        EXPECT_TRUE(failed);
        if (failed && ended) ++failedStep;
        EXPECT_TRUE(testsupport::exists(installed.root() / "update" / "update.ini"));
        EXPECT_TRUE(installed.managerStarted());
        counter.end();
    }
    reportReliability("a delivered checker that is no file, real run: " + counter.figures() + ", " +
                      std::to_string(ran) + " of " + std::to_string(std::size(cases)) +
                      " made, ended in time in " + std::to_string(inTime) +
                      ", step failed and counted in " + std::to_string(failedStep) +
                      (skipped.empty() ? "" : "; not made: " + skipped));
    if (ran == 0) GTEST_SKIP() << skipped;
}

}  // namespace
