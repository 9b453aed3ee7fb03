// The real program on Linux with a settings file or a manifest that is there but cannot be read:
// no read permission, for a run that permissions bind (helpers/Unprivileged.h). The run decides
// nothing on it, leaves update and the settings as they were, runs no installer, says which file
// it could not read, starts the manager and ends with 0. The installation has nothing but new
// versions to take, with the once-only WinPcap installer recorded as run, so that a read taken
// for "no value" shows: a delivery emptied away, the installer run again, the log switched off.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/Installed.h"
#include "e2e/UnreadFile.h"
#include "helpers/Unprivileged.h"

namespace {

using namespace e2e;
using namespace reliability;

struct Case {
    const char* name;
    const char* file;  // relative to the installation, the system's own form
    const char* path;  // the same, as the host spells it
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class UnreadableFileRunTest : public ::testing::TestWithParam<Case> {};

TEST_P(UnreadableFileRunTest, RunDecidesNothingOnAFileItCannotRead) {
    const Case& c = GetParam();
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION) + "winPcapVersion=3_1\r\n");
    installed.offer(manifestOffering(NEW_VERSION, NEW_VERSION, NEW_VERSION));
    const fs::path unreadable = installed.root() / c.path;
    const UnreadFileBefore before(installed);

    // A copy of the program where the unprivileged user may run it.
    const fs::path program = installed.root() / "update.exe";
    fs::copy_file(updatePath(), program);
    handOver(installed.root());
    handOver(installed.installation.applicationData() / "Tavlo");
    ASSERT_EQ(0, chmod(unreadable.c_str(), 0));
    const int code = runProgramUnprivileged(program, installed.root());
    // A run that took the file for missing may have deleted it.
    if (fs::exists(unreadable)) {
        ASSERT_EQ(0, chmod(unreadable.c_str(), 0644));
    }

    EXPECT_EQ(0, code);
    EXPECT_TRUE(installed.managerStarted());
    before.expectNothingDecided(c.file);
}

const Case CASES[] = {
    {"Manifest", "update\\update.ini", "update/update.ini"},
    {"Settings", "TavloManager.ini", "TavloManager.ini"},
};

INSTANTIATE_TEST_SUITE_P(Reliability, UnreadableFileRunTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
