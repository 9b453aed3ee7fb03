// Several processes writing one settings file at the same time, as the manager, the checker and
// the updater may: each write is a read-edit-replace of the whole file, so a writer that does not
// wait for the others would put back a file without their latest keys. The writers are this test
// program started again (the role write-keys of WindowsChild.h), all released by one event.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "helpers/ReliabilityReport.h"
#include "helpers/TestSupport.h"
#include "helpers/WindowsChild.h"
#include "platform/Profile.h"

namespace {

using namespace testsupport;

TEST(ReliabilityConcurrentWriters, FourProcessesWritingDistinctKeysLoseNone) {
    const int WRITERS = 4;
    const long KEYS_EACH = 60;
    TempDir folder("writers");
    const std::string path = folder.file("TavloManager.ini");
    writeFile(path, "; kept\r\n[update]\r\nisLog=0\r\n[contacts]\r\nvcSequence=3\r\n");

    NamedEvent start;
    std::vector<std::unique_ptr<ChildProcess>> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.push_back(std::make_unique<ChildProcess>());
        ASSERT_TRUE(writers.back()->start(
            "write-keys", {path, std::to_string(w), std::to_string(KEYS_EACH), start.name()}));
    }
    start.set();
    long failures = 0;
    for (auto& writer : writers) {
        long code = writer->waitForEnd(120000);
        ASSERT_GE(code, 0) << "a writer did not end within two minutes";
        failures += code;
    }

    int lost = 0;
    for (int w = 0; w < WRITERS; ++w) {
        for (long k = 0; k < KEYS_EACH; ++k) {
            const std::string writer = std::to_string(w);
            const std::string key = settingsWritersKey(writer, k);
            char buffer[64];
            platform::readProfileString(settingsWritersSection(writer, k).c_str(), key.c_str(), "",
                                        buffer, sizeof buffer, path.c_str());
            if (buffer != key + "-value") ++lost;
        }
    }
    EXPECT_EQ(0, failures);
    EXPECT_EQ(0, lost);
    // What was there before is still there, and nothing lies beside the file.
    const std::string text = readFile(path);
    EXPECT_EQ(0u, text.find("; kept\r\n[update]\r\nisLog=0\r\n"));
    EXPECT_NE(std::string::npos, text.find("[contacts]\r\nvcSequence=3\r\n"));
    EXPECT_EQ(std::vector<std::string>{"TavloManager.ini"}, namesIn(folder.path()));

    reportReliability("concurrent writers (Windows, under Wine): " + std::to_string(WRITERS) +
                      " processes, " + std::to_string(WRITERS * KEYS_EACH) + " keys, " +
                      std::to_string(lost) + " lost, " + std::to_string(failures) +
                      " failed writes");
}

}  // namespace
