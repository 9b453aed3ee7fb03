// Files that another process holds open with no sharing for a while, as a virus scanner reading a
// file that was just written, or a process in its last moments, holds them. The holder is a real
// process (this test program started again, see WindowsChild.h). A copy whose source or target is
// held, and a recursive delete with a file inside held, must succeed once the holder lets go
// within the time they wait, and fail as before, with nothing lost, when it does not.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "helpers/ReliabilityReport.h"
#include "helpers/TestSupport.h"
#include "helpers/WindowsChild.h"
#include "tools/FileTools.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

// How long the holder keeps the file: let go while the operation still tries, or held past it.
const DWORD LET_GO_COPY = 1000;
const DWORD LET_GO_DELETE = 300;
const DWORD HELD_ON = 60000;

std::string seconds(double milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", milliseconds / 1000);
    return text;
}

struct Case {
    const char* what;
    const char* held;  // the file held, in the folder
    bool copy;         // a copy of new.exe over TavloManager.exe, else a delete of update\*
    DWORD holding;     // milliseconds
    bool succeeds;
};

TEST(ReliabilityTransientHolds, CopiesAndDeletesRideOutAHolderThatLetsGoInTime) {
    const Case cases[] = {
        {"copy, target held 1 s", "TavloManager.exe", true, LET_GO_COPY, true},
        {"copy, source held 1 s", "new.exe", true, LET_GO_COPY, true},
        {"copy, target held on", "TavloManager.exe", true, HELD_ON, false},
        {"copy, source held on", "new.exe", true, HELD_ON, false},
        {"delete, file inside held 0.3 s", "update\\scanned.bin", false, LET_GO_DELETE, true},
        {"delete, file inside held on", "update\\scanned.bin", false, HELD_ON, false},
    };
    CaseCounter counter;
    double longest = 0;
    std::string longestCase;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        counter.begin();
        TempDir folder("held");
        const fs::path root = folder.path();
        writeFile(root / "TavloManager.exe", "old program");
        writeFile(root / "new.exe", "new program");
        fs::create_directories(root / "update" / "sub");
        for (const char* name : {"a.bin", "scanned.bin", "z.bin", "sub\\inner.bin"}) {
            writeFile(root / "update" / name, name);
        }

        ChildProcess holder;
        NamedEvent release;
        ASSERT_TRUE(holdFile(holder, (root / c.held).string(), release, c.holding));
        auto began = Clock::now();
        bool done;
        if (c.copy) {
            done = FileTools::copyFile((root / "new.exe").string().c_str(),
                                       (root / "TavloManager.exe").string().c_str());
        } else {
            done = FileTools::deleteRecursive((root / "update" / "*").string().c_str());
        }
        double took = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        release.set();
        ASSERT_EQ(0, holder.waitForEnd(10000));

        EXPECT_EQ(c.succeeds, done);
        if (c.succeeds) {
            // It did wait for the holder.
            EXPECT_GE(took, c.holding * 0.9);
        }
        if (c.copy) {
            EXPECT_EQ(c.succeeds ? "new program" : "old program",
                      readFile(root / "TavloManager.exe"));
            EXPECT_EQ("new program", readFile(root / "new.exe"));
            // No new file left beside the target either way.
            EXPECT_EQ((std::vector<std::string>{"TavloManager.exe", "new.exe", "update"}),
                      namesIn(root));
        } else if (c.succeeds) {
            EXPECT_EQ(std::vector<std::string>{}, namesIn(root / "update"));
        } else {
            EXPECT_TRUE(testsupport::exists(root / "update" / "scanned.bin"));
        }
        std::cout << c.what << (done ? ": done after " : ": failed after ") << seconds(took)
                  << std::endl;
        if (took > longest) {
            longest = took;
            longestCase = c.what;
        }
        counter.end();
    }
    reportReliability(
        "files held with no sharing by another process (Windows): " + counter.figures() +
        ", longest retry " + seconds(longest) + " (" + longestCase + ")");
}

}  // namespace
