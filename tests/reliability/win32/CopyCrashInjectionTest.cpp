// Copies over a program killed at random moments, on Windows. A child process (this test program
// started again, see WindowsChild.h) copies two big files in turn over the same target and is
// ended by TerminateProcess after a random pause, many times over; after every kill the target
// must be the one file or the other, byte for byte, and the new files that killed copies leave
// beside it must not pile up: the next copy removes them. TerminateProcess lets no code of the
// child run: no destructor, no clean-up, no close of its own.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "helpers/ReliabilityReport.h"
#include "helpers/TestSupport.h"
#include "helpers/WindowsChild.h"
#include "tools/FileTools.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

// size bytes that differ from those of any other fill: each 4 KB block begins with its offset
// and the fill's mark, so a part of one file inside the other shows.
std::string contents(char mark, std::size_t size) {
    std::string bytes(size, mark);
    for (std::size_t at = 0; at + 8 <= size; at += 4096) {
        std::string block = std::to_string(at);
        block.resize(7, mark);
        bytes.replace(at, 7, block);
    }
    return bytes;
}

// The entries of folder other than those named in keep.
std::vector<std::string> othersIn(const fs::path& folder, const std::vector<std::string>& keep) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (std::find(keep.begin(), keep.end(), name) == keep.end()) names.push_back(name);
    }
    return names;
}

TEST(ReliabilityCrashInjection, KilledCopyLeavesTheOldProgramOrTheNewOne) {
    const int KILLS = 60;
    TempDir folder("copy");
    const std::string name = "TavloManager.exe";
    const fs::path target = folder.path() / name;
    const fs::path sources = folder.path() / "update";
    fs::create_directory(sources);
    // Sizes apart, so that a cut copy cannot pass for the other.
    const std::string older = contents('o', 12 << 20);
    const std::string newer = contents('n', (8 << 20) + 12345);
    writeFile(sources / "older.exe", older);
    writeFile(sources / "newer.exe", newer);
    writeFile(target, older);
    const std::string from[2] = {(sources / "newer.exe").string(),
                                 (sources / "older.exe").string()};
    const std::vector<std::string> expected = {name, "update"};

    // The pause before a kill spans about two copies, and the child's start.
    auto began = Clock::now();
    ASSERT_TRUE(FileTools::copyFile(from[1].c_str(), target.string().c_str()));
    auto copyTime = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began);
    std::mt19937 random(20060110);
    std::uniform_int_distribution<long> pause(0, std::max<long>(2 * copyTime.count(), 20000));

    SharedMemory memory(sizeof(CopyProgress));
    auto* progress = static_cast<CopyProgress*>(memory.address());
    ASSERT_NE(nullptr, progress);
    long next = 0;
    int leftNewFile = 0;  // kills that hit a copy between its new file and its placing
    int corrupt = 0;
    std::size_t mostNewFiles = 0;
    for (int kill = 0; kill < KILLS; ++kill) {
        const long first = next;
        progress->started = first - 1;
        progress->finished = first - 1;
        ChildProcess child;
        ASSERT_TRUE(child.start(
            "copy", {from[0], from[1], target.string(), memory.name(), std::to_string(first)}));
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (progress->started < first && Clock::now() < deadline) {
            ASSERT_EQ(-1, child.waitForEnd(1)) << "the copying child ended by itself";
        }
        ASSERT_GE(static_cast<long>(progress->started), first);
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        child.kill();

        const long started = progress->started;
        // Copies alternate between the two sources, so either is an old or a new state.
        std::string now = readFile(target);
        bool whole = now == older || now == newer;
        if (!whole) ++corrupt;
        EXPECT_TRUE(whole) << "after kill " << kill << ": " << now.size() << " bytes";
        std::size_t newFiles = othersIn(folder.path(), expected).size();
        if (newFiles > 0) ++leftNewFile;
        mostNewFiles = std::max(mostNewFiles, newFiles);
        next = started + 1;
    }
    EXPECT_EQ(0L, static_cast<long>(progress->failures));

    // One more copy, left to finish, takes what the last kill left.
    ASSERT_TRUE(FileTools::copyFile(from[0].c_str(), target.string().c_str()));
    EXPECT_TRUE(readFile(target) == newer);
    std::vector<std::string> leftOver = othersIn(folder.path(), expected);
    EXPECT_EQ(std::vector<std::string>{}, leftOver);
    // Each killed copy's new file is gone by the next copy: never more than one.
    EXPECT_LE(mostNewFiles, 1u);
    EXPECT_EQ(0, corrupt);
    // So many kills between the new file and its placing show that the kills hit the copies.
    EXPECT_GT(leftNewFile, KILLS / 10);

    reportReliability(
        "crash-injection copy (Windows, TerminateProcess): " + std::to_string(KILLS) + " kills (" +
        std::to_string(leftNewFile) + " between new file and placing), " + std::to_string(corrupt) +
        " corrupt or cut programs, " + std::to_string(leftOver.size()) +
        " leftover new files (at most " + std::to_string(mostNewFiles) + " between kills)");
}

}  // namespace
