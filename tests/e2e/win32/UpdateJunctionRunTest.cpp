// Only Win32 code: an update folder that is a junction to a folder of someone else's files. The
// run completes, says that it leaves update alone, and the files stay.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/Installed.h"
#include "helpers/HostLinks.h"
#include "helpers/TestSupport.h"

namespace {

using namespace e2e;
using namespace testsupport;

TEST(UpdateJunctionRun, UpdateThatIsAJunctionIsNotEmptied) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    TempDir bait("bait");
    const fs::path update = installed.root() / "update";
    const fs::path theirs = bait.path() / "update";
    fs::rename(update, theirs);
    writeFile(theirs / "bait.txt", "bait");
    fs::create_directories(theirs / "sub");
    writeFile(theirs / "sub" / "deeper.txt", "bait too");
    if (std::optional<std::string> why = makeJunction(update, theirs)) {
        fs::remove(update);
        GTEST_SKIP() << *why;
    }
    const std::vector<std::string> before = pathsBelow(bait.path());

    EXPECT_EQ(0, installed.run());

    EXPECT_EQ(before, pathsBelow(bait.path()));
    EXPECT_EQ("bait", readFile(theirs / "bait.txt"));
    EXPECT_TRUE(installed.logged(
        "update: Proces update: folder update jest dowiazaniem, nie jest czyszczony"));
    EXPECT_TRUE(installed.managerStarted());
    EXPECT_TRUE(installed.logged("update: Proces update: konczy prace"));
    // The junction goes, not what it leads to (RemoveDirectoryA removes a junction itself).
    RemoveDirectoryA(update.string().c_str());
}

}  // namespace
