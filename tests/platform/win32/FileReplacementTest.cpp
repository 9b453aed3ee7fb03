// The Windows replacement unit where it differs from a plain loop of CopyFileA: CopyFileA's own
// copy onto itself (CopyOntoItselfContractTest.cpp holds the unit's), the bound on its waits for a
// file that stays held, a set of copies that goes in together, and a folder that takes no new file.
// The order of its calls (write, flush, move) is read from Wine's trace by copy_trace_check.sh; the
// folder is made by unwritable_folder_check.sh.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "helpers/TestSupport.h"
#include "helpers/WindowsChild.h"
#include "platform/FileReplacement.h"
#include "platform/Files.h"
#include "platform/win32/Support.h"

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

// The system's own copy onto itself, by its own name or another: the error that
// CopyOntoItselfContractTest.cpp expects of platform::copyFile on Windows.
TEST(WindowsFileReplacement, CopyFileAOntoItselfFailsWithASharingViolation) {
    TempDir folder("itself");
    const fs::path source = folder.path() / "TavloManager.exe";
    writeFile(source, "old program");
    const fs::path link = folder.path() / "link.exe";
    ASSERT_TRUE(CreateHardLinkA(link.string().c_str(), source.string().c_str(), nullptr));
    for (const fs::path& target : {source, folder.path() / "." / "TAVLOMANAGER.EXE", link}) {
        SCOPED_TRACE(target.string());
        EXPECT_FALSE(CopyFileA(source.string().c_str(), target.string().c_str(), FALSE));
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
        EXPECT_EQ("old program", readFile(source));
    }
}

// A file held for good: every call that waits for holders gives up after the table's waits, which
// stay within what the contract allows one call, plus what the tries themselves take.
TEST(WindowsFileReplacement, WaitsForAHolderEndWithinTheTableOfWaits) {
    const DWORD MARGIN = 1500;
    struct Case {
        const char* what;
        const char* held;  // in the folder
        bool copy;         // a copy of new.exe over TavloManager.exe, else a delete of update\*
    };
    const Case cases[] = {
        {"copy, target held", "TavloManager.exe", true},
        {"copy, source held", "new.exe", true},
        {"delete, a file inside held", "update\\scanned.bin", false},
    };
    const double total = static_cast<double>(platform::heldFileWaitTotal());
    const double most = static_cast<double>(platform::HELD_FILE_MOST_WAIT_MS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder("bound");
        const fs::path root = folder.path();
        writeFile(root / "TavloManager.exe", "old program");
        writeFile(root / "new.exe", "new program");
        fs::create_directories(root / "update");
        writeFile(root / "update" / "scanned.bin", "held");
        writeFile(root / "update" / "other.bin", "not held");

        ChildProcess holder;
        NamedEvent release;
        ASSERT_TRUE(holdFile(holder, (root / c.held).string(), release, 60000));
        auto began = Clock::now();
        bool failed;
        if (c.copy) {
            failed = platform::copyFile((root / "new.exe").string().c_str(),
                                        (root / "TavloManager.exe").string().c_str()) != 0;
        } else {
            failed = platform::deleteMatching((root / "update" / "*").string().c_str()) != 0;
        }
        double took = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        release.set();
        ASSERT_EQ(0, holder.waitForEnd(10000));

        EXPECT_TRUE(failed);
        EXPECT_GE(took, total * 0.9);
        EXPECT_LE(took, most + MARGIN);
    }
}

// Three copies into two folders, as the application's files go in; the second one read-only,
// which CopyFileA refuses on Windows (CopyFilesTogetherContractTest.cpp holds the failures that
// both systems share).
TEST(WindowsFileReplacement, CopiesTogetherLeaveEveryTargetAsItWasWhenOneIsReadOnly) {
    TempDir folder("together");
    const fs::path root = folder.path();
    const char* const targets[] = {"TavloManager.exe", "TavloChecker.exe", "help\\manual.pdf"};
    const char* const sources[] = {"manager", "checker", "manual"};
    fs::create_directories(root / "help");
    fs::create_directories(root / "update");
    std::vector<platform::FileCopy> copies;
    for (int i = 0; i < 3; ++i) {
        writeFile(root / targets[i], std::string("old ") + sources[i]);
        writeFile(root / "update" / sources[i], std::string("new ") + sources[i]);
        copies.push_back({(root / "update" / sources[i]).string(), (root / targets[i]).string()});
    }
    const std::vector<std::string> before = namesIn(root);
    const std::vector<std::string> helpBefore = namesIn(root / "help");
    SetFileAttributesA((root / "TavloChecker.exe").string().c_str(), FILE_ATTRIBUTE_READONLY);

    std::size_t failed = 99;
    platform::NativeError error = platform::copyFilesTogether(copies, &failed);
    SetFileAttributesA((root / "TavloChecker.exe").string().c_str(), FILE_ATTRIBUTE_NORMAL);

    EXPECT_EQ(static_cast<platform::NativeError>(ERROR_ACCESS_DENIED), error);
    EXPECT_EQ(1u, failed);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string("old ") + sources[i], readFile(root / targets[i])) << targets[i];
    }
    // No new file left beside any target.
    EXPECT_EQ(before, namesIn(root));
    EXPECT_EQ(helpBefore, namesIn(root / "help"));
}

// A folder that takes no new file, holding a file that the caller may write: made by
// unwritable_folder_check.sh on the Linux side (Wine run as root creates files in any folder that
// Windows could refuse) and named in UPDATER_UNWRITABLE_FOLDER, with TavloManager.exe in it.
TEST(WindowsFileReplacement, CopyIntoAFolderThatTakesNoNewFileWritesTheTargetInPlace) {
    const char* given = std::getenv("UPDATER_UNWRITABLE_FOLDER");
    if (given == nullptr) GTEST_SKIP() << "run by unwritable_folder_check.sh";
    const fs::path folder(given);
    const fs::path target = folder / "TavloManager.exe";
    const std::vector<std::string> before = namesIn(folder);
    // The folder does refuse a new file.
    HANDLE probe = CreateFileA((folder / "probe").string().c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_EQ(INVALID_HANDLE_VALUE, probe);
    ASSERT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());

    TempDir sources("sources");
    writeFile(sources.path() / "new.exe", "new program, longer than the old one");
    writeFile(sources.path() / "short.exe", "short");

    // As CopyFileA does: the target is written, a new file is refused.
    EXPECT_EQ(0u, platform::copyFile((sources.path() / "new.exe").string().c_str(),
                                     target.string().c_str()));
    EXPECT_EQ("new program, longer than the old one", readFile(target));
    EXPECT_EQ(static_cast<platform::NativeError>(ERROR_ACCESS_DENIED),
              platform::copyFile((sources.path() / "new.exe").string().c_str(),
                                 (folder / "fresh.exe").string().c_str()));

    // In a set, after the target that can be moved into place; shorter contents cut the file.
    TempDir other("other");
    writeFile(other.path() / "TavloChecker.exe", "old checker");
    writeFile(sources.path() / "checker.exe", "new checker");
    EXPECT_EQ(
        0u, platform::copyFilesTogether({{(sources.path() / "short.exe").string(), target.string()},
                                         {(sources.path() / "checker.exe").string(),
                                          (other.path() / "TavloChecker.exe").string()}}));
    EXPECT_EQ("short", readFile(target));
    EXPECT_EQ("new checker", readFile(other.path() / "TavloChecker.exe"));
    EXPECT_EQ(before, namesIn(folder));
    EXPECT_EQ(std::vector<std::string>{"TavloChecker.exe"}, namesIn(other.path()));
}

}  // namespace
