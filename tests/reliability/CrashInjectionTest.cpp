// Writers killed at random moments. A child process keeps writing (settings values, copies over
// a program, or desktop entries) and is killed with SIGKILL after a random pause, a hundred times
// or more over the same files; after every kill the files must hold a state that some moment of
// the writing had, and what a killed writer leaves beside them must not pile up. The writers run in
// children so that the kill is real: no destructor, no flush, no clean-up of any kind runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "helpers/ReliabilityReport.h"
#include "helpers/TestSupport.h"
#include "platform/Profile.h"
#include "settings/Properties.h"
#include "tools/FileTools.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

// What a writer tells the test across the kill: the number of the write it has begun and of the
// last one it has finished. Lives in memory shared with the children.
struct Progress {
    std::atomic<long> started{-1};
    std::atomic<long> finished{-1};
    std::atomic<long> failures{0};
};

class SharedProgress {
  public:
    SharedProgress() {
        void* memory = mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) throw std::runtime_error("mmap");
        progress = new (memory) Progress;
    }
    ~SharedProgress() { munmap(progress, sizeof(Progress)); }
    Progress* operator->() const { return progress; }

  private:
    Progress* progress;
};

// Starts body(firstWrite) in a child that never returns; the child ends only by the kill.
template <typename Body>
pid_t startWriter(Body body) {
    pid_t child = fork();
    if (child == 0) {
        body();
        _exit(0);
    }
    return child;
}

void killAndReap(pid_t child) {
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// Waits until the writer has begun the write numbered first (or timeout passes).
bool waitForStart(const SharedProgress& progress, long first) {
    auto end = Clock::now() + std::chrono::seconds(10);
    while (progress->started.load() < first) {
        if (Clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// The entries of folder other than keep.
std::vector<std::string> othersIn(const fs::path& folder, const std::string& keep) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name != keep) names.push_back(name);
    }
    return names;
}

// ---------------------------------------------------------------------------------------------
// Settings values

const int KEYS = 8;
const std::string GROUP = "update";
const std::string OTHER_SECTION = "[contacts]\r\nvcSequence=17\r\nCSVSeparator=;\r\n";
// A large value between the keys, so that a file cut anywhere in its middle shows.
const std::string PADDING(32 * 1024, 'p');

std::string keyOf(int index) {
    return "k" + std::to_string(index);
}

// Write number n sets key n % KEYS; its value changes length from one write to the next.
std::string valueOf(long n) {
    return std::to_string(n) + std::string(n % 61, 'x');
}

// The whole file for the given values of the keys: the writer edits lines in place, so every
// state the file passes through is exactly this text for some values.
std::string settingsText(const std::vector<std::string>& values) {
    std::string text = "[update]\r\nisLog=0\r\n";
    for (int i = 0; i < KEYS; ++i) {
        text += keyOf(i) + "=" + values[i] + "\r\n";
        if (i == KEYS / 2 - 1) text += "padding=" + PADDING + "\r\n";
    }
    return text + OTHER_SECTION;
}

TEST(ReliabilityCrashInjection, KilledSettingsWriterLeavesOldOrNewValuesAndNoTemporaries) {
    const int KILLS = 300;
    TempDir folder("crash");
    const std::string name = "TavloManager.ini";
    const std::string path = folder.file(name);
    std::vector<std::string> committed(KEYS);
    for (int i = 0; i < KEYS; ++i) committed[i] = "initial";
    writeFile(path, settingsText(committed));

    // Built here, so that the child only writes.
    Properties store(path.c_str());
    SharedProgress progress;
    std::mt19937 random(20061001);
    std::uniform_int_distribution<int> pause(0, 12000);  // microseconds; a write takes a few ms

    long next = 0;
    int leftNewFile = 0;  // kills that hit a writer between its new file and the rename
    int corrupt = 0;
    std::size_t mostTemporaries = 0;
    for (int kill = 0; kill < KILLS; ++kill) {
        const long first = next;
        pid_t child = startWriter([&] {
            for (long n = first;; ++n) {
                progress->started = n;
                std::string key = keyOf(static_cast<int>(n % KEYS));
                std::string value = valueOf(n);
                if (store.setString(&GROUP, &key, &value) == 0) ++progress->failures;
                progress->finished = n;
            }
        });
        ASSERT_GT(child, 0);
        ASSERT_TRUE(waitForStart(progress, first));
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        killAndReap(child);

        const long started = progress->started;
        const long finished = progress->finished;
        for (long n = first; n <= finished; ++n) committed[n % KEYS] = valueOf(n);
        const bool inFlight = started > finished;

        // Every key holds its last finished value, or the one being written at the kill.
        std::vector<std::string> found(KEYS);
        bool whole = true;
        for (int i = 0; i < KEYS; ++i) {
            char buffer[256];
            platform::readProfileString(GROUP.c_str(), keyOf(i).c_str(), "<missing>", buffer,
                                        sizeof buffer, path.c_str());
            found[i] = buffer;
            bool isNew = inFlight && i == started % KEYS && found[i] == valueOf(started);
            if (found[i] != committed[i] && !isNew) whole = false;
        }
        if (whole && inFlight && found[started % KEYS] == valueOf(started)) {
            committed[started % KEYS] = valueOf(started);
        }
        // And the file is exactly the text of those values: nothing cut, nothing mixed.
        if (readFile(path) != settingsText(committed)) whole = false;
        if (!whole) ++corrupt;
        EXPECT_TRUE(whole) << "after kill " << kill << " at write " << started;

        std::size_t temporaries = othersIn(folder.path(), name).size();
        if (temporaries > 0) ++leftNewFile;
        mostTemporaries = std::max(mostTemporaries, temporaries);
        next = started + 1;
    }
    EXPECT_EQ(0, progress->failures.load());

    // One more write, by a writer that is left to finish, takes what the last kill left.
    const std::string last = "last";
    ASSERT_NE(0, store.setString(&GROUP, &last, &last));
    std::vector<std::string> leftOver = othersIn(folder.path(), name);
    EXPECT_EQ(std::vector<std::string>{}, leftOver);
    // Each killed writer's temporary is gone by the next writer's write: never more than one.
    EXPECT_LE(mostTemporaries, 1u);
    EXPECT_EQ(0, corrupt);

    reportReliability("crash-injection settings: " + std::to_string(KILLS) + " kills (" +
                      std::to_string(leftNewFile) + " between new file and rename), " +
                      std::to_string(corrupt) + " corrupt, " + std::to_string(leftOver.size()) +
                      " leftover temporaries (at most " + std::to_string(mostTemporaries) +
                      " between kills)");
}

// ---------------------------------------------------------------------------------------------
// Copies over a program

// size bytes that differ from those of any other fill: each 8-byte block carries its offset and
// the fill's mark, so a part of one copy inside the other shows.
std::string contents(char mark, std::size_t size) {
    std::string bytes(size, mark);
    for (std::size_t at = 0; at + 8 <= size; at += 4096) {
        std::string block = std::to_string(at);
        block.resize(7, mark);
        bytes.replace(at, 7, block);
    }
    return bytes;
}

TEST(ReliabilityCrashInjection, KilledCopyLeavesTheOldProgramOrTheNewOne) {
    const int KILLS = 200;
    TempDir folder("copy");
    const std::string name = "TavloManager.exe";
    const fs::path target = folder.path() / name;
    const fs::path sources = folder.path() / "update";
    fs::create_directory(sources);
    // Sizes apart, so that a cut copy cannot pass for the other.
    const std::string older = contents('o', 1536 << 10);
    const std::string newer = contents('n', (1 << 20) + 12345);
    writeFile(sources / "older.exe", older);
    writeFile(sources / "newer.exe", newer);
    writeFile(target, older);
    const fs::perms program = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
    for (const fs::path& p : {sources / "older.exe", sources / "newer.exe", target}) {
        fs::permissions(p, program);
    }
    const std::string from[2] = {(sources / "newer.exe").string(),
                                 (sources / "older.exe").string()};

    // The pause before a kill spans about two copies.
    auto began = Clock::now();
    ASSERT_TRUE(FileTools::copyFile(from[1].c_str(), target.c_str()));
    auto copyTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began);
    std::mt19937 random(20060110);
    std::uniform_int_distribution<long> pause(0, std::max<long>(2 * copyTime.count(), 2000));

    SharedProgress progress;
    long next = 0;
    int leftNewFile = 0;  // kills that hit a copy between its new file and the rename
    int corrupt = 0;
    std::size_t mostTemporaries = 0;
    for (int kill = 0; kill < KILLS; ++kill) {
        const long first = next;
        pid_t child = startWriter([&] {
            for (long n = first;; ++n) {
                progress->started = n;
                if (!FileTools::copyFile(from[n % 2].c_str(), target.c_str())) ++progress->failures;
                progress->finished = n;
            }
        });
        ASSERT_GT(child, 0);
        ASSERT_TRUE(waitForStart(progress, first));
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        killAndReap(child);

        const long started = progress->started;
        // Copies alternate between the two sources, so either is an old or a new state.
        std::string now = readFile(target);
        bool whole = now == older || now == newer;
        if (!whole) ++corrupt;
        EXPECT_TRUE(whole) << "after kill " << kill << ": " << now.size() << " bytes";
        EXPECT_EQ(program, fs::status(target).permissions()) << "after kill " << kill;
        std::size_t temporaries = othersIn(folder.path(), name).size() - 1;  // not "update"
        if (temporaries > 0) ++leftNewFile;
        mostTemporaries = std::max(mostTemporaries, temporaries);
        next = started + 1;
    }
    EXPECT_EQ(0, progress->failures.load());

    ASSERT_TRUE(FileTools::copyFile(from[0].c_str(), target.c_str()));
    EXPECT_EQ(newer, readFile(target));
    std::vector<std::string> leftOver = othersIn(folder.path(), name);
    leftOver.erase(std::remove(leftOver.begin(), leftOver.end(), "update"), leftOver.end());
    EXPECT_EQ(std::vector<std::string>{}, leftOver);
    EXPECT_LE(mostTemporaries, 1u);
    EXPECT_EQ(0, corrupt);

    reportReliability("crash-injection copy: " + std::to_string(KILLS) + " kills (" +
                      std::to_string(leftNewFile) + " between new file and rename), " +
                      std::to_string(corrupt) + " corrupt or cut programs, " +
                      std::to_string(leftOver.size()) + " leftover temporaries (at most " +
                      std::to_string(mostTemporaries) + " between kills)");
}

// ---------------------------------------------------------------------------------------------
// Desktop entries

TEST(ReliabilityCrashInjection, KilledDesktopEntrySaveLeavesAWholeEntryAndNoTemporaries) {
    const int KILLS = 100;
    TempDir folder("link");
    const std::string name = "Tavlo.desktop";
    const std::string path = folder.file(name);
    // Two descriptions of different lengths, so that a cut or mixed entry shows.
    const std::string descriptions[2] = {"Menedzer polaczen", std::string(3000, 'd')};

    ASSERT_TRUE(FileTools::createLink("/opt/tavlo/run", path, descriptions[0]));
    const std::string older = readFile(path);
    auto began = Clock::now();
    ASSERT_TRUE(FileTools::createLink("/opt/tavlo/run", path, descriptions[1]));
    auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began);
    const std::string newer = readFile(path);
    std::mt19937 random(20060315);
    std::uniform_int_distribution<long> pause(0, std::max<long>(2 * saveTime.count(), 2000));

    SharedProgress progress;
    long next = 0;
    int leftNewFile = 0;
    int corrupt = 0;
    std::size_t mostTemporaries = 0;
    for (int kill = 0; kill < KILLS; ++kill) {
        const long start = next;
        pid_t child = startWriter([&] {
            for (long n = start;; ++n) {
                progress->started = n;
                if (!FileTools::createLink("/opt/tavlo/run", path, descriptions[n % 2])) {
                    ++progress->failures;
                }
                progress->finished = n;
            }
        });
        ASSERT_GT(child, 0);
        ASSERT_TRUE(waitForStart(progress, start));
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        killAndReap(child);

        // Saves alternate between the two entries, so either is an old or a new state.
        std::string now = readFile(path);
        bool whole = now == older || now == newer;
        if (!whole) ++corrupt;
        EXPECT_TRUE(whole) << "after kill " << kill << ": " << now.size() << " bytes";
        std::size_t temporaries = othersIn(folder.path(), name).size();
        if (temporaries > 0) ++leftNewFile;
        mostTemporaries = std::max(mostTemporaries, temporaries);
        next = progress->started + 1;
    }
    EXPECT_EQ(0, progress->failures.load());

    ASSERT_TRUE(FileTools::createLink("/opt/tavlo/run", path, descriptions[1]));
    EXPECT_EQ(newer, readFile(path));
    std::vector<std::string> leftOver = othersIn(folder.path(), name);
    EXPECT_EQ(std::vector<std::string>{}, leftOver);
    EXPECT_LE(mostTemporaries, 1u);
    EXPECT_EQ(0, corrupt);

    reportReliability("crash-injection desktop entry: " + std::to_string(KILLS) + " kills (" +
                      std::to_string(leftNewFile) + " between new file and rename), " +
                      std::to_string(corrupt) + " corrupt, " + std::to_string(leftOver.size()) +
                      " leftover temporaries (at most " + std::to_string(mostTemporaries) +
                      " between kills)");
}

}  // namespace
