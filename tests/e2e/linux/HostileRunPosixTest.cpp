// The real program over what only a POSIX system can put in its way: the hostile update folders
// of helpers/HostileFolders.h, and per-user folders longer than the log's buffer allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/Installed.h"
#include "helpers/HostileFolders.h"
#include "helpers/ReliabilityReport.h"
#include "helpers/Unprivileged.h"

namespace {

using namespace e2e;
using namespace reliability;

TEST(ReliabilityHostileRun, UpdateFoldersTheRunEmptiesAsFarAsItMayAndEndsWithZero) {
    CaseCounter counter;
    int exitedWithZero = 0;
    int outsideKept = 0;
    for (const HostileFolder& c : hostileFolders()) {
        SCOPED_TRACE(c.name);
        counter.begin();
        // No manifest: nothing is offered, and the run goes straight to emptying update.
        Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
        TempDir outside("outside");
        fillOutside(outside.path());
        const auto outsideBefore = snapshot(outside.path());
        const fs::path update = installed.root() / "update";
        c.make(update, outside.path());

        int code;
        if (c.keptFromTheUser.empty()) {
            code = installed.run();
        } else {
            // A copy of the program where the unprivileged user may run it.
            fs::path program = installed.root() / "update.exe";
            fs::copy_file(updatePath(), program);
            std::vector<fs::path> kept;
            for (const std::string& k : c.keptFromTheUser) kept.push_back(update / k);
            handOver(installed.root(), kept);
            handOver(installed.installation.applicationData() / "Tavlo");
            code = runProgramUnprivileged(program, installed.root());
        }

        if (code == 0) ++exitedWithZero;
        EXPECT_EQ(0, code);
        EXPECT_EQ(c.left, namesBelow(update));
        const auto outsideAfter = snapshot(outside.path());
        if (outsideAfter == outsideBefore) ++outsideKept;
        EXPECT_EQ(outsideBefore, outsideAfter);
        const std::string failure =
            "FileTools: Error while recursive deleting files " + std::to_string(c.error) + ".";
        EXPECT_EQ(c.error != 0, installed.logged(failure));
        EXPECT_TRUE(installed.managerStarted());
        EXPECT_TRUE(installed.logged("update: Proces update: konczy prace"));
        counter.end();
    }
    reportReliability("hostile update folders, real run: " + counter.figures() + " (" +
                      caseNames(runningAsRoot() ? " run as nobody" : "") + "), exit 0 in " +
                      std::to_string(exitedWithZero) + " of " +
                      std::to_string(counter.totalCount()) + ", nothing outside changed in " +
                      std::to_string(outsideKept) + " of " + std::to_string(counter.totalCount()));
}

// The log's path is the per-user folder, "\Tavlo\Tavlo.log" and its terminator in 260 bytes, so
// the folder may take 243 characters. Past that the run goes on without a log.
TEST(ReliabilityHostileRun, ApplicationDataFolderLongerThanTheLogAllowsRunsWithoutALog) {
    struct Case {
        std::size_t length;
        bool logged;
    };
    const Case cases[] = {{243, true}, {244, false}, {259, false}, {260, false}, {300, false}};
    CaseCounter counter;
    int exitedWithZero = 0;
    int logAsExpected = 0;  // a log where its path fits, none where it does not
    for (const Case& c : cases) {
        SCOPED_TRACE("application data folder of " + std::to_string(c.length) + " characters");
        counter.begin();
        Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
        installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
        TempDir base("appdata-long");
        fs::path folder = base.path();
        while (folder.string().size() < c.length) {
            std::size_t left = c.length - folder.string().size();
            std::size_t take = std::min<std::size_t>(left - 1, 100);
            if (left - 1 - take == 1) --take;  // a last step of one would leave no room
            folder /= std::string(take, 'a');
        }
        ASSERT_EQ(c.length, folder.string().size());
        fs::create_directories(folder / "Tavlo");
        EnvironmentVariable xdg("XDG_CONFIG_HOME", folder.string());

        const int code = installed.run();
        if (code == 0) ++exitedWithZero;
        EXPECT_EQ(0, code);
        EXPECT_TRUE(installed.managerStarted());
        EXPECT_TRUE(installed.replaced("TavloManager.exe"));
        EXPECT_EQ(NEW_VERSION, installed.setting("applicationVersion"));
        EXPECT_TRUE(installed.updateEmptied());
        const fs::path log = folder / "Tavlo" / "Tavlo.log";
        const bool exists = testsupport::exists(log);
        EXPECT_EQ(c.logged, exists);
        const bool complete =
            exists && readFile(log).find("Proces update: konczy prace") != std::string::npos;
        if (c.logged) {
            EXPECT_TRUE(complete);
        }
        // Nowhere else either: not at the top of the drive, not in a cut folder.
        const bool elsewhere = testsupport::exists(installed.installation.logPath());
        EXPECT_FALSE(elsewhere);
        if ((c.logged ? complete : !exists) && !elsewhere) ++logAsExpected;
        counter.end();
    }
    reportReliability(
        "application-data path lengths " + std::to_string(cases[0].length) + ".." +
        std::to_string(std::end(cases)[-1].length) + ", real run: " + counter.figures() +
        " (log only where its path fits in " + std::to_string(logAsExpected) + ", exit 0 in " +
        std::to_string(exitedWithZero) + ", of " + std::to_string(counter.totalCount()) + ")");
}

}  // namespace
