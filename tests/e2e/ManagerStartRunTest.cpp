// The real program, on both systems, with a delivered manager that is whole and still cannot
// start: its loader gives up on it (a library that it needs is not there, its interpreter is
// missing, what it runs cannot be run). The run puts every program of the set back, records the
// previous version again, counts the attempt, starts the previous manager and logs the status;
// a manager that starts (and runs on, or ends by itself with any code) is kept. Also a run killed
// while it watches the new manager, and one broken delivery offered three times.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/Installed.h"
#include "e2e/Outcome.h"
#include "helpers/PerSystem.h"
#include "helpers/ProgramImages.h"

namespace {

using namespace e2e;

const std::string STEP = "Proces update: podmienia aplikacje";
const std::string KEPT =
    "Proces update: nie udalo sie podmienic aplikacji, update zostaje na nastepny raz";
const std::string DROPPED =
    "Proces update: trzecia nieudana proba podmiany aplikacji, update zostaje usuniety";
const std::string STARTED = "Udalo sie uruchomic aplikacje";
const std::string END = "Proces update: konczy prace";

const std::string MANAGER = "TavloManager.exe";
const std::string CHECKER = "TavloChecker.exe";
const std::string RELEASE = "release";

// The line that names the status of a manager that could not start.
std::string rolledBack(unsigned long status) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Proces update: nowa aplikacja nie uruchamia sie (%#lx), przywrocono "
                  "poprzednia wersje",
                  status);
    return text;
}

// The stand-in with its ELF interpreter renamed to one that does not exist: exec fails.
std::string withMissingInterpreter(std::string elf) {
    const std::uint64_t headers = getNumber(elf, 0x20, 8);
    const std::uint64_t size = getNumber(elf, 0x36, 2);
    const std::uint64_t count = getNumber(elf, 0x38, 2);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t entry = static_cast<std::size_t>(headers + i * size);
        if (getNumber(elf, entry, 4) != 3) continue;  // PT_INTERP
        const std::size_t path = static_cast<std::size_t>(getNumber(elf, entry + 8, 8));
        const std::size_t length = elf.find('\0', path) - path;
        // Same length, another file: "/lib64/ld-linux-x86-64.so.2" becomes "...so.Z".
        elf[path + length - 1] = 'Z';
        return elf;
    }
    ADD_FAILURE() << "the stand-in has no interpreter";
    return elf;
}

struct Delivery {
    const char* name;
    // The delivered manager, made from the stand-in's bytes.
    std::function<std::string(const std::string& standin)> make;
    std::string settings;  // the manager's stand-in settings, when it is the stand-in
    // What the run says of a manager that cannot start; none where it starts.
    PerSystem<std::optional<unsigned long>> status;
};

void PrintTo(const Delivery& d, std::ostream* out) {
    *out << d.name;
}

std::string absentLibraryProgram(const std::string&) {
    return readFile(buildPath(NEEDS_ABSENT_LIBRARY_PATH));
}

std::string standinAsIs(const std::string& standin) {
    return standin + "new " + MANAGER;
}

// A manager that needs a library that is not there: the status that each system's loader ends
// it with. On Windows STATUS_DLL_NOT_FOUND.
const PerSystem<std::optional<unsigned long>> LIBRARY_NOT_FOUND = {
    0xC0000135ul, {}, {"the dynamic loader's \"cannot open shared object file\"", 127ul}};
// A program that Linux cannot run by its interpreter, or a script whose commands fail: Windows
// starts no program through an interpreter that the program names.
const char* const NO_INTERPRETERS = "Windows starts no program through an interpreter it names";

const Delivery DELIVERIES[] = {
    {"NeedsALibraryThatIsNotThere", absentLibraryProgram, "", LIBRARY_NOT_FOUND},
    // exec fails: the stand-in's own interpreter is missing (ENOENT).
    {"InterpreterIsMissing", withMissingInterpreter, "",
     onlyOnLinux<std::optional<unsigned long>>(NO_INTERPRETERS, 2ul)},
    {"ScriptInterpreterIsMissing",
     [](const std::string&) { return std::string("#!/nonexistent/sh\nexit 0\n"); }, "",
     onlyOnLinux<std::optional<unsigned long>>(NO_INTERPRETERS, 2ul)},
    // The shell's codes for a program it cannot find, and one it cannot run.
    {"ScriptProgramIsMissing",
     [](const std::string&) { return std::string("#!/bin/sh\nexec ./nonexistent\n"); }, "",
     onlyOnLinux<std::optional<unsigned long>>(NO_INTERPRETERS, 127ul)},
    {"ScriptProgramCannotRun",
     [](const std::string&) { return std::string("#!/bin/sh\nexec /dev/null\n"); }, "",
     onlyOnLinux<std::optional<unsigned long>>(NO_INTERPRETERS, 126ul)},
    {"RunsOn", standinAsIs, "sleep=60000\nuntil=" + RELEASE + "\n", {std::nullopt}},
    {"EndsAtOnce", standinAsIs, "", {std::nullopt}},
    {"EndsAtOnceWithAnError", standinAsIs, "exit=3\n", {std::nullopt}},
};

// Names of backups beside the installed programs.
std::vector<std::string> backupsIn(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name[0] == '.' && name.compare(name.size() - 4, 4, ".old") == 0) {
            found.push_back(name);
        }
    }
    return found;
}

long countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<long>(std::count(lines.begin(), lines.end(), line));
}

// Lets a stand-in that waits for the release end, and waits for it.
void releaseManager(Installed& installed) {
    writeFile(installed.root() / RELEASE, "");
    EXPECT_TRUE(waitUntil([&] { return processIdsIn(installed.root(), MANAGER).empty(); },
                          std::chrono::milliseconds(20000)));
}

// The new run lines of the installation since count of them.
std::vector<std::string> linesSince(const Installed& installed, std::size_t count) {
    std::vector<std::string> lines = installed.runLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(count));
    return lines;
}

class ManagerStartRunTest : public ::testing::TestWithParam<Delivery> {};

TEST_P(ManagerStartRunTest, AManagerThatCannotStartIsPutBackAndOneThatStartsIsKept) {
    const Delivery& d = GetParam();
    const auto expected = expectedHere(d.status);
    if (expected.notMade) GTEST_SKIP() << expected.notMade;
    const std::optional<unsigned long>& status = expected.value;
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    const std::string delivered = d.make(readFile(standinPath()));
    writeFile(installed.root() / "update" / MANAGER, delivered);
    fs::permissions(installed.root() / "update" / MANAGER, fs::perms::owner_all,
                    fs::perm_options::add);
    installed.newBytes[MANAGER] = delivered;
    if (!d.settings.empty()) writeFile(installed.root() / (MANAGER + ".cfg"), d.settings);
    const std::string oldManager = readFile(installed.root() / MANAGER);
    const std::string oldChecker = readFile(installed.root() / CHECKER);
    const auto deliveryBefore = filesBelow(installed.root() / "update", {});

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, installed.run());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (status) {
        EXPECT_TRUE(readFile(installed.root() / MANAGER) == oldManager)
            << "the manager is not the old one";
        EXPECT_TRUE(readFile(installed.root() / CHECKER) == oldChecker)
            << "the checker is not the old one";
        EXPECT_EQ(OLD_VERSION, installed.setting("applicationVersion"));
        EXPECT_EQ(NEW_VERSION + " 1", installed.setting("applicationAttempts"));
        EXPECT_EQ("", filesDifference(filesBelow(installed.root() / "update", {}), deliveryBefore));
        EXPECT_EQ((std::vector<std::string>{STEP, rolledBack(*status), KEPT, STARTED, END}),
                  installed.runLines());
        // The old manager, which records its start; the new one never ran a line.
        EXPECT_TRUE(installed.managerStarted());
        EXPECT_EQ(1, countOf(installed.started(), MANAGER));
    } else {
        EXPECT_TRUE(installed.replaced(MANAGER)) << "the manager is not the delivered one";
        EXPECT_TRUE(installed.replaced(CHECKER)) << "the checker is not the delivered one";
        EXPECT_EQ(NEW_VERSION, installed.setting("applicationVersion"));
        EXPECT_EQ(std::nullopt, installed.setting("applicationAttempts"));
        EXPECT_TRUE(installed.updateEmptied());
        EXPECT_EQ((std::vector<std::string>{STEP, STARTED, END}), installed.runLines());
        EXPECT_TRUE(installed.managerStarted());
    }
    EXPECT_EQ(std::vector<std::string>{}, backupsIn(installed.root()));
    if (d.settings.find("until=") != std::string::npos) {
        // The manager runs on after the run, which ended once the watch had.
        EXPECT_EQ(1u, processIdsIn(installed.root(), MANAGER).size());
        EXPECT_LT(seconds, 60.0);
        releaseManager(installed);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ManagerStartRunTest, ::testing::ValuesIn(DELIVERIES),
                         [](const ::testing::TestParamInfo<Delivery>& info) {
                             return std::string(info.param.name);
                         });

// Killed while it watches a new manager that runs on: the new set is in place and recorded, the
// previous programs' backups lie beside them, and the next run removes those and changes nothing
// else of the installation (it empties update, as a run with nothing to do always has).
TEST(ManagerStartRunTest, RunKilledDuringTheWatchLeavesTheNewSetAndTheNextRunSweepsTheBackups) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    writeFile(installed.root() / (MANAGER + ".cfg"), "sleep=60000\nuntil=" + RELEASE + "\n");

    {
        StartedProgram run(updatePath(), installed.root());
        ASSERT_TRUE(run.started());
        // The new manager has started: the run is in its watch, which lasts while it runs.
        ASSERT_TRUE(installed.managerStarted());
        ASSERT_FALSE(run.poll().has_value()) << "the run ended before its watch did";
        run.kill();
    }
    EXPECT_TRUE(installed.replaced(MANAGER));
    EXPECT_TRUE(installed.replaced(CHECKER));
    EXPECT_EQ(NEW_VERSION, installed.setting("applicationVersion"));
    EXPECT_EQ(std::nullopt, installed.setting("applicationAttempts"));
    EXPECT_EQ(2u, backupsIn(installed.root()).size());
    releaseManager(installed);

    const std::set<std::string> leftOut = {"standin.log", "TavloManager.ini", "update", RELEASE};
    auto wanted = filesBelow(installed.root(), leftOut);
    for (const std::string& backup : backupsIn(installed.root())) wanted.erase(backup);
    const std::size_t linesBefore = installed.runLines().size();

    EXPECT_EQ(0, installed.run());

    EXPECT_EQ(std::vector<std::string>{}, backupsIn(installed.root()));
    EXPECT_EQ("", filesDifference(filesBelow(installed.root(), leftOut), wanted));
    EXPECT_EQ("", filesDifference(wanted, filesBelow(installed.root(), leftOut)));
    EXPECT_EQ(NEW_VERSION, installed.setting("applicationVersion"));
    EXPECT_EQ(std::nullopt, installed.setting("applicationAttempts"));
    EXPECT_TRUE(installed.updateEmptied());
    EXPECT_EQ((std::vector<std::string>{STARTED, END}), linesSince(installed, linesBefore));
    releaseManager(installed);
}

// One broken manager delivered again and again: each run puts the old set back and starts the
// old manager, the second counts the second attempt, the third drops the delivery, and the
// installation keeps the old programs and version throughout.
TEST(ManagerStartRunTest, TheSameBrokenDeliveryIsPutBackEachTimeAndDroppedAtTheThird) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    const std::string oldManager = readFile(installed.root() / MANAGER);
    const std::string broken = absentLibraryProgram("");
    const auto libraryNotFound = expectedHere(LIBRARY_NOT_FOUND);
    const unsigned long status = *libraryNotFound.value;
    struct Run {
        std::optional<std::string> attempts;
        bool kept;
    };
    const Run runs[] = {
        {NEW_VERSION + " 1", true}, {NEW_VERSION + " 2", true}, {std::nullopt, false}};
    long managers = 0;
    int number = 0;
    for (const Run& run : runs) {
        SCOPED_TRACE("run " + std::to_string(++number));
        // A delivery that was kept holds all this already.
        installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
        writeFile(installed.root() / "update" / MANAGER, broken);
        fs::permissions(installed.root() / "update" / MANAGER, fs::perms::owner_all,
                        fs::perm_options::add);
        if (!fs::exists(installed.root() / "update" / CHECKER)) installed.putNew(CHECKER);
        const std::size_t linesBefore = installed.runLines().size();

        EXPECT_EQ(0, installed.run());

        EXPECT_TRUE(readFile(installed.root() / MANAGER) == oldManager)
            << "the manager is not the old one";
        EXPECT_EQ(OLD_VERSION, installed.setting("applicationVersion"));
        EXPECT_EQ(run.attempts, installed.setting("applicationAttempts"));
        EXPECT_EQ(run.kept, fs::exists(installed.root() / "update" / "update.ini"));
        EXPECT_EQ(!run.kept, installed.updateEmptied());
        EXPECT_EQ((std::vector<std::string>{STEP, rolledBack(status), run.kept ? KEPT : DROPPED,
                                            STARTED, END}),
                  linesSince(installed, linesBefore));
        ++managers;
        EXPECT_TRUE(waitUntil([&] { return countOf(installed.started(), MANAGER) == managers; },
                              std::chrono::milliseconds(10000)));
    }
    EXPECT_EQ(std::vector<std::string>{}, backupsIn(installed.root()));
}

}  // namespace
