// What only the Windows back end of the file operations has to show: the copy's new files beside
// the target and how the next copy tells a dead copy's file from a live one, the read-only
// attribute, and the source's attributes on a new target.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "helpers/TestSupport.h"
#include "helpers/WindowsChild.h"
#include "tools/FileTools.h"

namespace {

using namespace testsupport;

TEST(WindowsFilesTest, CopyFileRemovesTheNewFilesOfDeadCopiesOnly) {
    TempDir folder("copies");
    const fs::path target = folder.path() / "TavloManager.exe";
    const fs::path source = folder.path() / "new.bin";
    writeFile(target, "old program");
    writeFile(source, "new program");

    struct Case {
        std::string name;
        bool removed;
    };
    const std::vector<Case> cases = {
        {".TavloManager.exe.4242-7.tmp", true},
        // A copy killed after it gave its new file a read-only source's attribute.
        {".TavloManager.exe.17-0.tmp", true},
        // Held open by another process, as by a copy that still runs.
        {".TavloManager.exe.99-1.tmp", false},
        // Held open in this process, with every sharing, as by a scanner.
        {".TavloManager.exe.98-2.tmp", false},
        // The form of the new files until the last release, still swept.
        {".TavloManager.exe.a1B2c3", true},
        // Not a copy's new file, or another target's.
        {".TavloManager.exe.12-.tmp", false},
        {".TavloManager.exe.-3.tmp", false},
        {".TavloManager.exe.1a-2.tmp", false},
        {".TavloManager.exe.1-2.tmpx", false},
        {".TavloManager.exe.1-2-3.tmp", false},
        {"TavloManager.exe.1-2.tmp", false},
        {".TavloChecker.exe.1-2.tmp", false},
        {".TavloManager.exe.a1B2c", false},
        {".TavloManager.exe.a1B2c3d", false},
        {".TavloManager.exe.a1B-c3", false},
        {".TavloChecker.exe.a1B2c3", false},
    };
    for (const Case& c : cases) writeFile(folder.path() / c.name, "left behind");
    SetFileAttributesA((folder.path() / cases[1].name).string().c_str(), FILE_ATTRIBUTE_READONLY);
    fs::create_directory(folder.path() / ".TavloManager.exe.5-5.tmp");
    ChildProcess copier;
    NamedEvent release;
    ASSERT_TRUE(holdFile(copier, (folder.path() / cases[2].name).string(), release, 60000));
    HANDLE scanner = CreateFileA((folder.path() / cases[3].name).string().c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, scanner);

    EXPECT_TRUE(FileTools::copyFile(source.string().c_str(), target.string().c_str()));
    CloseHandle(scanner);
    release.set();
    EXPECT_EQ(0, copier.waitForEnd(10000));

    EXPECT_EQ("new program", readFile(target));
    for (const Case& c : cases) {
        EXPECT_EQ(!c.removed, testsupport::exists(folder.path() / c.name)) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(folder.path() / ".TavloManager.exe.5-5.tmp"));
}

TEST(WindowsFilesTest, CopyFileRefusesATargetWithTheReadOnlyAttribute) {
    TempDir folder("readonly");
    const fs::path target = folder.path() / "TavloManager.exe";
    writeFile(target, "old program");
    writeFile(folder.path() / "new.bin", "new program");
    ASSERT_TRUE(SetFileAttributesA(target.string().c_str(), FILE_ATTRIBUTE_READONLY));
    const std::vector<std::string> before = namesIn(folder.path());

    EXPECT_FALSE(
        FileTools::copyFile((folder.path() / "new.bin").string().c_str(), target.string().c_str()));
    SetFileAttributesA(target.string().c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ("old program", readFile(target));
    EXPECT_EQ(before, namesIn(folder.path()));
}

TEST(WindowsFilesTest, CopyFileGivesANewTargetTheSourcesAttributes) {
    TempDir folder("attributes");
    const fs::path source = folder.path() / "new.bin";
    writeFile(source, "new program");
    const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesA(source.string().c_str(), attributes));
    const fs::path target = folder.path() / "fresh.exe";

    EXPECT_TRUE(FileTools::copyFile(source.string().c_str(), target.string().c_str()));
    EXPECT_EQ("new program", readFile(target));
    EXPECT_EQ(attributes, GetFileAttributesA(target.string().c_str()) & ~FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ((std::vector<std::string>{"fresh.exe", "new.bin"}), namesIn(folder.path()));
}

}  // namespace
