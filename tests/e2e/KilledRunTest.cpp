// The real program killed at random moments of a whole update, on both systems: SIGKILL on Linux,
// TerminateProcess on Windows, so that nothing of the program's own runs after the kill, as when
// the power goes or the user ends the process. The installation has big programs (tens of MB, so
// that their copies take time) and all three components newer; most kills fall between the start
// of the application step and the end of the run, where the copies are.
//
// After every kill the manager, the checker and the manual are each the old file or the new one,
// byte for byte; the settings file holds every key that the update does not write, and each key
// that it writes holds its old or its new value; a recorded application version means that the
// step's programs are in place, for a later run sees nothing left to do; and while it is not
// recorded, update still holds the whole delivery for the next run. A round kills one run
// and, while the new application version is not recorded, up to three of the runs after it, each
// in its application step; then one run is left to finish, and the installation must be what one
// uninterrupted run leaves. The manual goes before the record: a run killed before its copy ended
// leaves the old manual and records nothing, and the next run copies it again and removes the new
// file of the cut copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/Installed.h"
#include "e2e/Outcome.h"
#include "helpers/ReliabilityReport.h"
#include "platform/Processes.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UPDATER_TESTS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define UPDATER_TESTS_SANITIZED 1
#endif

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// How many rounds at most, and the time after which no further round starts. The sanitizer
// build, whose suite runs beside the plain one, takes a few rounds only.
struct Plan {
    const char* system;
    int rounds;
    seconds budget;
};
#ifdef _WIN32
// Wine takes its own kills as a Windows system would (TerminateProcess).
const Plan PLAN = {"Windows, under Wine", 60, seconds(70)};
#elif defined(UPDATER_TESTS_SANITIZED)
const Plan PLAN = {"Linux", 3, seconds(40)};
#else
const Plan PLAN = {"Linux", 8, seconds(60)};
#endif
const int KILLS_PER_ROUND = 4;
// Of the first kills of the rounds, the share that waits for the application step; the others
// fall anywhere in the time of a whole run. The later kills of a round all wait for it: a run
// after a kill is shorter than a whole one, and would often end before a moment drawn from it.
const double AT_THE_APPLICATION_STEP = 0.75;

const std::string APPLICATION_STEP = "update: Proces update: podmienia aplikacje";
const std::string COPY = "FileTools: Kopiuje ";

std::string programCommandLine() {
    std::string path = updatePath();
#ifdef _WIN32
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
#endif
    return "\"" + path + "\"";
}

// The update program, started in the current directory (the installation), to be awaited or
// killed.
class StartedRun {
  public:
    StartedRun() {
        std::string commandLine = programCommandLine();
        started = platform::createProcess(&commandLine[0], false, false, created) == 0;
        if (started) platform::closeThread(created.thread);
    }
    ~StartedRun() {
        if (started && !ended) kill();
        platform::closeProcess(created.process);
    }
    StartedRun(const StartedRun&) = delete;
    StartedRun& operator=(const StartedRun&) = delete;

    bool ok() const { return started; }
    // Whether the program has ended (and then collects it).
    bool hasEnded() {
        if (started && !ended) {
            unsigned long code = 0;
            if (platform::exitCode(created.process, code) != 0 || code != STILL_ACTIVE) {
                ended = true;
                exit = code;
            }
        }
        return ended;
    }
    unsigned long exitCode() const { return exit; }
    void kill() {
        platform::terminateProcess(created.process, 1);
        platform::waitForExit(created.process);
        platform::exitCode(created.process, exit);
        ended = true;
    }

  private:
    static const unsigned long STILL_ACTIVE = 259;
    platform::CreatedProcess created;
    bool started = false;
    bool ended = false;
    unsigned long exit = 0;
};

// What the program adds to the log from the moment the watch is made.
class LogWatch {
  public:
    explicit LogWatch(fs::path log) : path(std::move(log)) {
        std::error_code error;
        std::uintmax_t size = fs::file_size(path, error);
        from = error ? 0 : size;
    }
    std::string added() const {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from));
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Whether a message "tag: text" was added (the form of Installation::logMessages).
    bool shows(const std::string& message) const {
        std::size_t colon = message.find(": ");
        std::string line =
            "[" + message.substr(0, colon) + "][DEBUG]: " + message.substr(colon + 2);
        return added().find(line) != std::string::npos;
    }
    // The last complete message added, "tag: text": how far the program had come.
    std::string lastMessage() const {
        std::string text = added();
        std::size_t end = text.rfind('\n');
        if (end == std::string::npos) return "";
        std::size_t begin = text.rfind('\n', end - 1);
        std::string line = text.substr(begin == std::string::npos ? 0 : begin + 1,
                                       end - (begin == std::string::npos ? 0 : begin + 1));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // [hh:mm:ss][tag][LEVEL]: message
        std::size_t tagEnd = line.find(']', 11);
        std::size_t levelEnd = line.find("]: ");
        if (line.size() < 12 || tagEnd == std::string::npos || levelEnd == std::string::npos) {
            return line;
        }
        return line.substr(11, tagEnd - 11) + ": " + line.substr(levelEnd + 3);
    }

  private:
    fs::path path;
    std::uintmax_t from;
};

// How long an uninterrupted run takes, and its part from the start of the application step.
struct Timeline {
    Clock::duration whole{};
    Clock::duration applicationStep{};
};

// Where a kill falls: after a time drawn from the whole run, or after one drawn from the
// application step once that has begun.
struct Moment {
    bool atTheApplicationStep;
    Clock::duration delay;
};

struct Killed {
    bool killed = false;       // else the run ended before its moment
    Clock::duration ranFor{};  // then: from the start (or the application step) to its end
    std::string reached;       // the last message of the run before the kill
    bool timedOut = false;
};

Killed runAndKill(const Installed& installed, const Moment& moment) {
    Killed outcome;
    LogWatch watch(installed.installation.logPath());
    StartedRun run;
    if (!run.ok()) return outcome;
    Clock::time_point from = Clock::now();
    const Clock::time_point limit = from + seconds(120);
    if (moment.atTheApplicationStep) {
        while (!watch.shows(APPLICATION_STEP) && !run.hasEnded()) {
            if (Clock::now() > limit) {
                outcome.timedOut = true;
                return outcome;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        from = Clock::now();
    }
    const Clock::time_point when = from + moment.delay;
    while (Clock::now() < when) {
        if (run.hasEnded()) {
            outcome.ranFor = Clock::now() - from;
            return outcome;
        }
        std::this_thread::sleep_for(
            std::min<Clock::duration>(milliseconds(1), when - Clock::now()));
    }
    if (run.hasEnded()) {
        outcome.ranFor = Clock::now() - from;
        return outcome;
    }
    run.kill();
    outcome.killed = true;
    outcome.reached = watch.lastMessage();
    return outcome;
}

SettingsKeys settingsOf(const Installed& installed) {
    return settingsKeys(readFile(installed.installation.settingsPath()));
}

const std::set<std::string> NOT_OF_THE_RUN = {"standin.log", "TavloManager.ini"};

TEST(ReliabilityKilledRun, EveryKillLeavesWholeFilesAndOneMoreRunConverges) {
    const std::vector<Replaced> files = replacedFiles(40);
    const std::string recordedKey = "applicationVersion";

    // What one uninterrupted run leaves, and how long its parts take.
    SettingsKeys before;
    SettingsKeys after;
    std::map<std::string, FileState> afterFiles;
    Timeline timeline;
    {
        std::unique_ptr<Installed> installed = prepared(files);
        before = settingsOf(*installed);
        LogWatch watch(installed->installation.logPath());
        StartedRun run;
        ASSERT_TRUE(run.ok());
        const Clock::time_point start = Clock::now();
        Clock::time_point step = start;
        bool stepSeen = false;
        while (!run.hasEnded()) {
            if (!stepSeen && watch.shows(APPLICATION_STEP)) {
                step = Clock::now();
                stepSeen = true;
            }
            ASSERT_LT(Clock::now() - start, seconds(120));
            std::this_thread::sleep_for(milliseconds(1));
        }
        const Clock::time_point end = Clock::now();
        ASSERT_EQ(0u, run.exitCode());
        ASSERT_TRUE(stepSeen);
        timeline.whole = end - start;
        timeline.applicationStep = end - step;
        after = settingsOf(*installed);
        afterFiles = filesBelow(installed->root(), NOT_OF_THE_RUN);
        for (const Replaced& file : files) {
            ASSERT_TRUE(holds(installed->root() / file.installed, file.newer)) << file.installed;
        }
        ASSERT_EQ(NEW_VERSION, after["update"][recordedKey]);
        ASSERT_EQ(NEW_VERSION, after["update"]["driversVersion"]);
        ASSERT_EQ(NEW_VERSION, after["update"]["updaterVersion"]);
        ASSERT_TRUE(installed->updateEmptied());
    }

    std::mt19937 random(20060110);
    std::bernoulli_distribution atTheStep(AT_THE_APPLICATION_STEP);
    auto drawn = [&](Clock::duration span) {
        std::uniform_int_distribution<long long> pick(0, span.count());
        return Clock::duration(pick(random));
    };

    int rounds = 0;
    int kills = 0;
    int endedFirst = 0;    // runs that ended before the moment drawn for their kill
    int duringCopies = 0;  // kills while the application's files were copied
    int filesWhole = 0;
    int settingsKept = 0;
    int recordedAfter = 0;
    int recordedInPlace = 0;
    int deliveryKept = 0;  // of the kills before the record, those with the delivery whole
    int converged = 0;
    const Clock::time_point began = Clock::now();
    while (rounds < PLAN.rounds && Clock::now() - began < PLAN.budget) {
        ++rounds;
        std::unique_ptr<Installed> installed = prepared(files);
        for (int k = 0; k < KILLS_PER_ROUND; ++k) {
            Moment moment;
            moment.atTheApplicationStep = k > 0 || atTheStep(random);
            moment.delay =
                drawn(moment.atTheApplicationStep ? timeline.applicationStep : timeline.whole);
            Killed killed = runAndKill(*installed, moment);
            ASSERT_FALSE(killed.timedOut) << "round " << rounds;
            if (!killed.killed) {
                // Runs vary, and a span measured once may be longer than they take by now.
                (moment.atTheApplicationStep ? timeline.applicationStep : timeline.whole) =
                    killed.ranFor;
                ++endedFirst;
                break;
            }
            ++kills;
            const std::string where = "round " + std::to_string(rounds) + ", kill " +
                                      std::to_string(k + 1) + " after \"" + killed.reached + "\"";
            // The copies of the step are logged together before they begin.
            if (killed.reached.compare(0, COPY.size(), COPY) == 0) ++duringCopies;

            bool whole = true;
            bool allNew = true;  // of the programs
            std::string oldOnes;
            for (const Replaced& file : files) {
                const fs::path path = installed->root() / file.installed;
                bool isNew = holds(path, file.newer);
                bool isWhole = isNew || holds(path, file.older);
                EXPECT_TRUE(isWhole) << where << ": " << file.installed << " has "
                                     << fs::file_size(path) << " bytes, neither the old file "
                                     << "nor the new one";
                whole = whole && isWhole;
                if (file.program && !isNew) {
                    allNew = false;
                    oldOnes += " " + file.installed;
                }
            }
            if (whole) ++filesWhole;

            SettingsKeys found = settingsOf(*installed);
            std::string fault = settingsFault(found, before, after);
            if (fault.empty()) {
                ++settingsKept;
            } else {
                ADD_FAILURE() << where << ": settings file: " << fault;
            }

            const bool recorded = found["update"][recordedKey] == after["update"][recordedKey];
            if (recorded) {
                ++recordedAfter;
                if (allNew) ++recordedInPlace;
                EXPECT_TRUE(allNew) << where << ": the new application version is recorded, "
                                    << "but these are not the new programs:" << oldOnes;
                break;
            }
            bool kept = fs::exists(installed->root() / "update" / "update.ini");
            for (const Replaced& file : files) {
                kept = kept && holds(installed->root() / file.delivered, file.newer);
            }
            EXPECT_TRUE(kept) << where << ": the new application version is not recorded, and "
                              << "update no longer holds the whole delivery";
            if (kept) ++deliveryKept;
        }

        // One run left to finish.
        EXPECT_EQ(0, installed->run()) << "round " << rounds;
        std::map<std::string, FileState> found = filesBelow(installed->root(), NOT_OF_THE_RUN);
        std::string difference = filesDifference(found, afterFiles);
        EXPECT_EQ("", difference) << "round " << rounds;
        bool sameSettings = settingsOf(*installed) == after;
        EXPECT_TRUE(sameSettings) << "round " << rounds;
        if (difference.empty() && sameSettings) ++converged;
    }

    EXPECT_GT(kills, 0);
    std::string line = "whole-run kills (" + std::string(PLAN.system) +
                       "): " + std::to_string(kills) + " kills in " + std::to_string(rounds) +
                       " rounds (" + std::to_string(duringCopies) +
                       " during the copies of the application's files; " +
                       std::to_string(endedFirst) + " of the runs ended before their moment), " +
                       "programs and manual whole after " + std::to_string(filesWhole) + " of " +
                       std::to_string(kills) + ", settings with every other key after " +
                       std::to_string(settingsKept) + " of " + std::to_string(kills);
    line += ", new application version recorded after " + std::to_string(recordedAfter) +
            " kills and the new files in place after " + std::to_string(recordedInPlace) +
            " of them, the whole delivery in update after " + std::to_string(deliveryKept) +
            " of the " + std::to_string(kills - recordedAfter) + " kills before the record, " +
            std::to_string(converged) + " of " + std::to_string(rounds) +
            " rounds converged after one more run";
    reportReliability(line);
}

}  // namespace
