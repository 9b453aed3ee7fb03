// Writers killed at random moments: one table of writes run unchanged on both back ends. A child
// process (KilledWriter.h) writes one file again and again, in turn to one of two states, and is
// killed after a random pause, many times over the same file. After every kill the file must
// hold the state of the last write that finished or of the one under way, byte for byte, never a
// mix or a cut; it keeps its permission bits; and a new file that the killed writer left beside
// it is gone once the next writer has finished a write. After the last kill one more write, left
// to finish, succeeds and leaves nothing beside. On Windows the file also keeps its attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "helpers/KilledWriter.h"
#include "helpers/PerSystem.h"
#include "helpers/ReliabilityReport.h"
#include "helpers/TestSupport.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

// What one system's back end does with a case's write.
struct Behaviour {
    int kills;           // killed writers
    std::size_t size;    // bytes of the larger of the file's two states
    long shortestPause;  // microseconds: the kill's random pause spans at least this
    bool writesBeside;   // the new contents go into a new file beside, put in place at once
};

struct KilledWriterCase {
    const char* name;
    Writing writing;
    PerSystem<Behaviour> behaviour;
};

void PrintTo(const KilledWriterCase& c, std::ostream* out) {
    *out << c.name;
}

// Every write on Windows is a child started anew, whose start the pause must also span; the copies
// are larger there, as the programs that Windows installs are.
// clang-format off
const KilledWriterCase CASES[] = {
    {"SettingsWrite", Writing::Settings,
     {{60, 32 << 10, 20000, true},
      {},
      {"a writer is a fork, quick to start", {300, 32 << 10, 2000, true}}}},
    {"CopyOverAProgram", Writing::Copy,
     {{60, 12 << 20, 20000, true},
      {},
      {"a writer is a fork, quick to start; the programs here are smaller",
       {200, 1536 << 10, 2000, true}}}},
    // The manager and the checker as a set: each target old or new after every kill, never a
    // name missing.
    {"CopySetOfTwoPrograms", Writing::CopySet,
     {{40, 4 << 20, 30000, true},
      {},
      {"a writer is a fork, quick to start; the programs here are smaller",
       {150, 1024 << 10, 3000, true}}}},
    {"DesktopEntry", Writing::DesktopEntry,
     onlyOnLinux("Windows saves a shortcut through the shell's own IPersistFile, not through "
                 "this layer", Behaviour{100, 3000, 2000, true})},
};
// clang-format on

// The file the case writes and its two states' inputs of size bytes at most, with what the file
// holds before.
WriteJob prepare(const KilledWriterCase& c, std::size_t size, const fs::path& folder) {
    const fs::path sources = folder / "update";
    fs::create_directory(sources);
    switch (c.writing) {
        case Writing::Settings: {
            // The key comes before a large value and another section, so that a file rewritten
            // from there and cut anywhere shows.
            const std::string path = (folder / "TavloManager.ini").string();
            writeFile(path, "[update]\r\nisLog=0\r\nk=first\r\npadding=" + std::string(size, 'p') +
                                "\r\n[contacts]\r\nvcSequence=17\r\nCSVSeparator=;\r\n");
            return {c.writing, path, {"2006/01/10/0001", std::string(1000, 'v')}};
        }
        case Writing::Copy: {
            // Sizes apart, so that a cut copy cannot pass for the other.
            const std::string path = (folder / "TavloManager.exe").string();
            writeFile(sources / "older.exe", contents('o', size));
            writeFile(sources / "newer.exe", contents('n', size * 2 / 3 + 12345));
            writeFile(path, readFile(sources / "older.exe"));
            return {c.writing,
                    path,
                    {(sources / "newer.exe").string(), (sources / "older.exe").string()}};
        }
        case Writing::CopySet: {
            // Sizes apart, so that a cut copy cannot pass for the other.
            const fs::path older = sources / "older";
            const fs::path newer = sources / "newer";
            fs::create_directories(older);
            fs::create_directories(newer);
            writeFile(older / "TavloManager.exe", contents('o', size));
            writeFile(newer / "TavloManager.exe", contents('n', size * 2 / 3 + 12345));
            writeFile(older / "TavloChecker.exe", contents('c', size / 2));
            writeFile(newer / "TavloChecker.exe", contents('C', size / 3 + 4321));
            writeFile(folder / "TavloManager.exe", readFile(older / "TavloManager.exe"));
            writeFile(folder / "TavloChecker.exe", readFile(older / "TavloChecker.exe"));
            return {c.writing,
                    (folder / "TavloManager.exe").string(),
                    {newer.string(), older.string()}};
        }
        case Writing::DesktopEntry:
            // Descriptions of different lengths, so that a cut or mixed entry shows.
            return {c.writing,
                    (folder / "Tavlo.desktop").string(),
                    {"Menedzer polaczen", std::string(size, 'd')}};
    }
    return {};
}

// What the kills of one case found.
struct Tally {
    int kills = 0;
    int duringWrite = 0;  // kills while a write was under way
    int withNewFile = 0;  // kills after which a new file lay beside the target
    int whole = 0;        // kills after which the file held the old state or the new one
    int modeKept = 0;     // kills after which the file kept its permission bits (and attributes)
    int unswept = 0;      // new files left by a killed writer still there after a finished write
    std::size_t mostBeside = 0;
    long failures = 0;
    std::size_t leftAtEnd = 0;
};

std::string figures(const Tally& t) {
    std::string line = std::to_string(t.kills) + " kills (" + std::to_string(t.duringWrite) +
                       " during a write, " + std::to_string(t.withNewFile) +
                       " with a new file beside), the old or the new file after " +
                       std::to_string(t.whole) + " of " + std::to_string(t.kills);
    return line + ", permission bits and attributes kept after " + std::to_string(t.modeKept) +
           " of " + std::to_string(t.kills) + ", at most " + std::to_string(t.mostBeside) +
           " new file beside between kills, " + std::to_string(t.unswept) +
           " not removed by the next write, " + std::to_string(t.leftAtEnd) +
           " left after one more write, " + std::to_string(t.failures) + " failed writes";
}

// What every file of the job holds, in the order of targetsOf.
std::vector<std::string> readTargets(const WriteJob& job) {
    std::vector<std::string> held;
    for (const std::string& target : targetsOf(job)) {
        held.push_back(fs::exists(target) ? readFile(target) : std::string("\x01missing"));
    }
    return held;
}

class ReplacementContract : public testing::TestWithParam<KilledWriterCase> {};

TEST_P(ReplacementContract, KilledWriterLeavesTheOldFileOrTheNewOne) {
    const KilledWriterCase& c = GetParam();
    const auto behaviour = expectedHere(c.behaviour);
    if (behaviour.notMade) GTEST_SKIP() << behaviour.notMade;
    const Behaviour& b = behaviour.value;
    TempDir folder("killed");
    const WriteJob job = prepare(c, b.size, folder.path());
    std::vector<std::string> kept = {"update"};
    for (const std::string& target : targetsOf(job)) {
        kept.push_back(fs::path(target).filename().string());
    }

    // The two states as this back end writes them; write n leaves state n % 2, so the file then
    // holds the state of write -1. The pause before a kill spans about two writes.
    std::vector<std::string> states[2];
    ASSERT_TRUE(writeState(job, 0));
    states[0] = readTargets(job);
    // A mode that no new file takes by default, so that a lost one shows; on Windows the hidden
    // attribute too.
    fs::permissions(job.target, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read);
    hideFile(job.target);
    auto began = Clock::now();
    ASSERT_TRUE(writeState(job, 1));
    const long writeTime = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count());
    states[1] = readTargets(job);
    ASSERT_NE(states[0], states[1]);
    const fs::perms mode = fs::status(job.target).permissions();
    const unsigned long attributes = fileAttributes(job.target);
    std::mt19937 random(20060110);
    std::uniform_int_distribution<long> pause(0, std::max(2 * writeTime, b.shortestPause));

    WriterProcess writer;
    Tally tally;
    long next = 0;
    std::vector<std::string> before;  // what the previous kill left beside the target
    for (; tally.kills < b.kills; ++tally.kills) {
        const long first = next;
        ASSERT_TRUE(writer.start(job, first, std::chrono::seconds(30)))
            << "the writer did not begin write " << first;
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        writer.kill();

        const long started = writer.progress().started;
        const long finished = writer.progress().finished;
        const bool underWay = started > finished;
        if (underWay) ++tally.duringWrite;
        const std::vector<std::string>& old = states[(finished % 2 + 2) % 2];
        const std::vector<std::string>& under = states[(started % 2 + 2) % 2];
        const std::vector<std::string> now = readTargets(job);
        // The write whose state the files hold; each file alone is old or new. The next writer
        // begins with the other state: a write that would change nothing may leave the files and
        // their folder alone.
        long inFile = finished;
        bool whole = true;
        for (std::size_t i = 0; i < now.size(); ++i) {
            whole = whole && (now[i] == old[i] || (underWay && now[i] == under[i]));
        }
        if (underWay && now == under) inFile = started;
        if (whole) {
            ++tally.whole;
        } else {
            ADD_FAILURE() << "after kill " << tally.kills << " at write " << started
                          << ": a file that is neither its old one nor its new one, or none";
            // The next writer starts again from the old state.
            const std::vector<std::string> targets = targetsOf(job);
            for (std::size_t i = 0; i < targets.size(); ++i) writeFile(targets[i], old[i]);
        }
        if (fs::status(job.target).permissions() == mode &&
            fileAttributes(job.target) == attributes) {
            ++tally.modeKept;
        } else {
            ADD_FAILURE() << "after kill " << tally.kills
                          << ": the permission bits or attributes changed";
        }

        std::vector<std::string> beside = othersIn(folder.path(), kept);
        if (!beside.empty()) ++tally.withNewFile;
        if (!b.writesBeside) {
            EXPECT_EQ(std::vector<std::string>{}, beside) << "after kill " << tally.kills;
        }
        tally.mostBeside = std::max(tally.mostBeside, beside.size());
        // A write that finished in this round has removed what the previous writer left.
        if (finished >= first) {
            for (const std::string& left : before) {
                if (std::find(beside.begin(), beside.end(), left) != beside.end()) {
                    ++tally.unswept;
                    ADD_FAILURE() << "after kill " << tally.kills << ": " << left
                                  << " is still there after a finished write";
                }
            }
        }
        before = beside;
        next = inFile + 1;
    }
    tally.failures = writer.progress().failures;
    EXPECT_EQ(0, tally.failures);

    // One more write, left to finish, takes what the last kill left.
    ASSERT_TRUE(writeState(job, next));
    EXPECT_EQ(states[next % 2], readTargets(job));
    std::vector<std::string> left = othersIn(folder.path(), kept);
    tally.leftAtEnd = left.size();
    EXPECT_EQ(std::vector<std::string>{}, left);
    // One new file per target, and in a set its backup too.
    const std::size_t perTarget = job.writing == Writing::CopySet ? 2 : 1;
    EXPECT_LE(tally.mostBeside, perTarget * targetsOf(job).size());
    // The kills met the writes, and where there is one, the moment between the new file and its
    // placing: otherwise the figures above would say nothing.
    EXPECT_GT(tally.duringWrite, tally.kills / 2);
    if (b.writesBeside) {
        EXPECT_GT(tally.withNewFile, tally.kills / 10);
    }

    reportReliability("killed writer, " + std::string(c.name) + " (" +
                      (systemHere() == System::Linux ? "Linux" : "Windows") +
                      (runningUnderWine() ? ", under Wine" : "") + "): " + figures(tally));
}

INSTANTIATE_TEST_SUITE_P(Reliability, ReplacementContract, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<KilledWriterCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
