// Several processes writing one settings file at the same time, as the manager, the checker and
// the updater may: each write is a read-edit-replace of the whole file, so a writer that does not
// wait for the others would put back a file without their latest keys.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "helpers/ReliabilityReport.h"
#include "helpers/TestSupport.h"
#include "platform/Profile.h"
#include "settings/Properties.h"

namespace {

using namespace testsupport;

TEST(ReliabilityConcurrentWriters, FourProcessesWritingDistinctKeysLoseNone) {
    const int WRITERS = 4;
    const int KEYS_EACH = 250;
    TempDir folder("writers");
    const std::string path = folder.file("TavloManager.ini");
    const std::string before = "; kept\r\n[update]\r\nisLog=0\r\n[contacts]\r\nvcSequence=3\r\n";
    writeFile(path, before);
    Properties store(path.c_str());

    // The writers start together: each waits until all are forked.
    auto* ready = static_cast<std::atomic<int>*>(mmap(nullptr, sizeof(std::atomic<int>),
                                                      PROT_READ | PROT_WRITE,
                                                      MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(ready));
    new (ready) std::atomic<int>(0);

    std::vector<pid_t> writers;
    for (int w = 0; w < WRITERS; ++w) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ++*ready;
            while (ready->load() < WRITERS) std::this_thread::yield();
            int failures = 0;
            // Into the section that every writer also edits, and one of the writer's own.
            const std::string own = "writer" + std::to_string(w);
            const std::string shared = "update";
            for (int k = 0; k < KEYS_EACH; ++k) {
                const std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
                const std::string value = key + "-value";
                if (store.setString(k % 2 ? &own : &shared, &key, &value) == 0) ++failures;
            }
            _exit(failures > 255 ? 255 : failures);
        }
        writers.push_back(child);
    }
    int failures = 0;
    for (pid_t child : writers) {
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        failures += WEXITSTATUS(status);
    }
    munmap(ready, sizeof(std::atomic<int>));

    int lost = 0;
    for (int w = 0; w < WRITERS; ++w) {
        for (int k = 0; k < KEYS_EACH; ++k) {
            const std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
            const std::string section = k % 2 ? "writer" + std::to_string(w) : "update";
            char buffer[64];
            platform::readProfileString(section.c_str(), key.c_str(), "", buffer, sizeof buffer,
                                        path.c_str());
            if (buffer != key + "-value") ++lost;
        }
    }
    EXPECT_EQ(0, failures);
    EXPECT_EQ(0, lost);
    // What was there before is still there, and nothing lies beside the file.
    const std::string text = readFile(path);
    EXPECT_EQ(0u, text.find("; kept\r\n[update]\r\nisLog=0\r\n"));
    EXPECT_NE(std::string::npos, text.find("[contacts]\r\nvcSequence=3\r\n"));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()));

    reportReliability("concurrent writers: " + std::to_string(WRITERS) + " processes, " +
                      std::to_string(WRITERS * KEYS_EACH) + " keys, " + std::to_string(lost) +
                      " lost, " + std::to_string(failures) + " failed writes");
}

}  // namespace
