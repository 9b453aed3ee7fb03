// The settings write of the Windows build: the system's WritePrivateProfileStringA edits a copy
// beside the file, which is then moved over it. What the write does to the bytes must stay what
// the system's function does in place, so one table of writes runs through platform::
// writeProfileString on one copy of a file and through WritePrivateProfileStringA on another, and
// the two must end byte for byte the same. Beside it: what the move must not change (a read right
// after a write, the file's attributes, a refused or failed write).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helpers/TestSupport.h"
#include "helpers/WindowsChild.h"
#include "platform/FileReplacement.h"
#include "platform/Profile.h"
#include "platform/win32/Support.h"

using namespace std::string_literals;

namespace {

using namespace testsupport;

struct Write {
    const char* section;
    const char* key;
    const char* value;
};

struct DifferentialCase {
    const char* name;
    std::optional<std::string> file;  // none: no file
    std::vector<Write> writes;
};

void PrintTo(const DifferentialCase& c, std::ostream* out) {
    *out << c.name;
}

// text in UTF-16 (little-endian) with a byte-order mark; text is ASCII.
std::string utf16(const std::string& text) {
    std::string bytes = "\xFF\xFE";
    for (char c : text) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

const std::string SETTINGS =
    "[update]\r\nisLog=0\r\nupdaterVersion=2006/01/10/0001\r\n"
    "[contacts]\r\nvcSequence=17\r\nCSVSeparator=;\r\n";
const std::string COMMENTED =
    "; the manager's settings\r\n\r\n[update]\r\n; logging\r\nisLog=0\r\n"
    "\r\n\r\n[contacts]\r\n\r\nvcSequence=17\r\n; end\r\n";

// clang-format off
const DifferentialCase CASES[] = {
    {"NewKey", SETTINGS, {{"update", "driversVersion", "2006/01/10/0002"}}},
    {"ChangedKey", SETTINGS, {{"update", "isLog", "1"}}},
    {"SameValueAgain", SETTINGS, {{"update", "isLog", "0"}}},
    {"KeyInANewSection", SETTINGS, {{"tray", "autostart", "1"}}},
    {"DeletedKey", SETTINGS, {{"update", "isLog", nullptr}}},
    {"DeletedSection", SETTINGS, {{"contacts", nullptr, nullptr}}},
    {"KeyInAnotherCase", SETTINGS, {{"UPDATE", "ISLOG", "1"}, {"Contacts", "csvseparator", ","}}},
    {"CommentsAndBlankLines", COMMENTED,
     {{"update", "isLog", "1"}, {"update", "applicationVersion", "2006/01/10/0003"},
      {"contacts", "vcSequence", nullptr}, {"tray", "autostart", "0"}}},
    {"MissingFile", std::nullopt, {{"update", "isLog", "1"}, {"update", "isLog", "0"}}},
    {"DeletionInAMissingFile", std::nullopt, {{"update", "isLog", nullptr}}},
    {"EmptyFile", ""s, {{"update", "isLog", "1"}}},
    {"Utf16WithByteOrderMark", utf16(SETTINGS),
     {{"update", "isLog", "1"}, {"update", "driversVersion", "2006/01/10/0002"},
      {"tray", "autostart", "1"}, {"contacts", nullptr, nullptr}}},
    {"ValueWithBlanksAndQuotes", SETTINGS, {{"update", "path", " \"C:\\Program Files\\Tavlo\" "}}},
};
// clang-format on

class WindowsProfileDifferential : public testing::TestWithParam<DifferentialCase> {};

TEST_P(WindowsProfileDifferential, LeavesTheBytesThatTheSystemsFunctionLeaves) {
    const DifferentialCase& c = GetParam();
    TempDir ours("ours");
    TempDir system("system");
    const std::string oursPath = ours.file("TavloManager.ini");
    const std::string systemPath = system.file("TavloManager.ini");
    if (c.file) {
        writeFile(oursPath, *c.file);
        writeFile(systemPath, *c.file);
    }
    for (const Write& w : c.writes) {
        SCOPED_TRACE(std::string(w.section) + "/" + (w.key ? w.key : "(null)") + "=" +
                     (w.value ? w.value : "(null)"));
        BOOL expected = WritePrivateProfileStringA(w.section, w.key, w.value, systemPath.c_str());
        EXPECT_EQ(expected != 0,
                  platform::writeProfileString(w.section, w.key, w.value, oursPath.c_str()) != 0);
        ASSERT_EQ(exists(systemPath), exists(oursPath));
        if (exists(systemPath)) {
            EXPECT_EQ(readFile(systemPath), readFile(oursPath));
            EXPECT_EQ(GetFileAttributesA(systemPath.c_str()), GetFileAttributesA(oursPath.c_str()));
        }
    }
    EXPECT_EQ(namesIn(system.path()), namesIn(ours.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsProfileDifferential, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<DifferentialCase>& info) {
                             return std::string(info.param.name);
                         });

// Sets path's time of last write an hour back: the system may then answer reads of the file from
// what it keeps in memory (Wine does, while the time is unchanged).
void ageFile(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER time;
    time.LowPart = now.dwLowDateTime;
    time.HighPart = now.dwHighDateTime;
    time.QuadPart -= 3600ULL * 10000000ULL;
    FILETIME past{time.LowPart, time.HighPart};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &past));
    CloseHandle(file);
}

std::string readKey(const std::string& path, const char* key) {
    char buffer[64];
    platform::readProfileString("update", key, "(none)", buffer, sizeof buffer, path.c_str());
    return buffer;
}

TEST(WindowsProfileWrite, AReadRightAfterAWriteSeesTheNewValue) {
    TempDir folder("cache");
    const std::string path = folder.file("TavloManager.ini");
    writeFile(path, "[update]\r\nk=0\r\nother=kept\r\n");
    for (int i = 1; i <= 3; ++i) {
        // The file as the system keeps it in memory: read, with a time long past.
        ageFile(path);
        ASSERT_EQ(std::to_string(i - 1), readKey(path, "k"));
        ASSERT_EQ(std::to_string(i - 1), readKey(path, "k"));
        const std::string value = std::to_string(i);
        ASSERT_NE(0, platform::writeProfileString("update", "k", value.c_str(), path.c_str()));
        EXPECT_EQ(value, readKey(path, "k")) << "write " << i;
        EXPECT_EQ("kept", readKey(path, "other"));
    }
    // A key added by another program in place (the manager writes with the system's function)
    // right after the store's write shows too.
    ASSERT_NE(0, WritePrivateProfileStringA("update", "manager", "1", path.c_str()));
    EXPECT_EQ("1", readKey(path, "manager"));
    EXPECT_EQ("3", readKey(path, "k"));
}

TEST(WindowsProfileWrite, KeepsTheFilesAttributesAndRefusesAReadOnlyFile) {
    TempDir folder("attributes");
    const std::string path = folder.file("TavloManager.ini");
    writeFile(path, "[update]\r\nisLog=0\r\n");
    const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), attributes));
    EXPECT_NE(0, platform::writeProfileString("update", "isLog", "1", path.c_str()));
    EXPECT_EQ("[update]\r\nisLog=1\r\n", readFile(path));
    EXPECT_EQ(attributes, GetFileAttributesA(path.c_str()));

    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    const DWORD readOnly = GetFileAttributesA(path.c_str());
    EXPECT_EQ(0, platform::writeProfileString("update", "isLog", "0", path.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_EQ("[update]\r\nisLog=1\r\n", readFile(path));
    EXPECT_EQ(readOnly, GetFileAttributesA(path.c_str()));
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(std::vector<std::string>{"TavloManager.ini"}, namesIn(folder.path()));
}

// A file that another process holds open without sharing cannot be read for the copy: the write
// fails, as the system's function fails there, and the file stays as it was with nothing beside.
TEST(WindowsProfileWrite, AWriteThatFailsLeavesTheFileAsItWas) {
    TempDir folder("held");
    const std::string path = folder.file("TavloManager.ini");
    writeFile(path, "[update]\r\nisLog=0\r\n");
    NamedEvent release;
    ChildProcess holder;
    ASSERT_TRUE(holdFile(holder, path, release, 30000));
    EXPECT_EQ(0, platform::writeProfileString("update", "isLog", "1", path.c_str()));
    release.set();
    EXPECT_EQ(0, holder.waitForEnd(10000));
    EXPECT_EQ("[update]\r\nisLog=0\r\n", readFile(path));
    EXPECT_EQ(std::vector<std::string>{"TavloManager.ini"}, namesIn(folder.path()));
    // Once the holder is gone, the next write goes through.
    EXPECT_NE(0, platform::writeProfileString("update", "isLog", "1", path.c_str()));
    EXPECT_EQ("[update]\r\nisLog=1\r\n", readFile(path));
}

// A file that nobody else holds is replaced by the edited copy, never written in place: after the
// write its name gives another file, and nothing is left beside.
TEST(WindowsProfileWrite, AFileThatNobodyHoldsIsReplacedByTheCopy) {
    TempDir folder("replaced");
    const std::string path = folder.file("TavloManager.ini");
    writeFile(path, "[update]\r\nisLog=0\r\n");
    platform::FileIdentity before;
    ASSERT_EQ(0u, platform::fileIdentity(path.c_str(), before));
    EXPECT_NE(0, platform::writeProfileString("update", "isLog", "1", path.c_str()));
    platform::FileIdentity after;
    ASSERT_EQ(0u, platform::fileIdentity(path.c_str(), after));
    EXPECT_FALSE(before == after) << "the file was written in place";
    EXPECT_EQ("[update]\r\nisLog=1\r\n", readFile(path));
    EXPECT_EQ(std::vector<std::string>{"TavloManager.ini"}, namesIn(folder.path()));
}

// A reader that shares reading and writing but not deletion (as many do) keeps the file from being
// replaced, not from being written: once the move's waits are spent the write is the system's
// own, in place, and nothing is left beside.
TEST(WindowsProfileWrite, AFileHeldWithoutDeleteSharingIsWrittenInPlace) {
    TempDir folder("held-shared");
    const std::string path = folder.file("TavloManager.ini");
    writeFile(path, "[update]\r\nisLog=0\r\n");
    NamedEvent release;
    ChildProcess holder;
    ASSERT_TRUE(holdFile(holder, path, release, 30000, FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_NE(0, platform::writeProfileString("update", "isLog", "1", path.c_str()));
    release.set();
    EXPECT_EQ(0, holder.waitForEnd(10000));
    EXPECT_EQ("[update]\r\nisLog=1\r\n", readFile(path));
    EXPECT_EQ(std::vector<std::string>{"TavloManager.ini"}, namesIn(folder.path()));
}

// The writers' turn is a mutex of the session that any program of it may take, named from the
// identity of the file's folder: one that holds it slows a write by WRITERS_TURN_MOST_WAIT_MS
// (less a tenth of a second for the clock), and never stops it.
TEST(WindowsProfileWrite, AWriterWhoseTurnDoesNotComeGoesAheadWithoutIt) {
    TempDir folder("turn");
    const std::string path = folder.file("TavloManager.ini");
    writeFile(path, "[update]\r\nisLog=0\r\n");
    HANDLE opened = CreateFileA(folder.path().string().c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, opened);
    unsigned long long index = 0;
    ASSERT_EQ(0u, platform::fileIndex(opened, index));
    CloseHandle(opened);
    char name[64];
    std::snprintf(name, sizeof name, "Local\\update-settings-writers-%016llx", index);

    // Another thread holds the turn: a mutex belongs to a thread, and its own takes it again.
    NamedEvent taken;
    NamedEvent release;
    std::thread holder([&] {
        HANDLE mutex = CreateMutexA(nullptr, TRUE, name);
        taken.set();
        WaitForSingleObject(release.handle(), 30000);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(taken.handle(), 10000));
    const auto began = std::chrono::steady_clock::now();
    const int written = platform::writeProfileString("update", "isLog", "1", path.c_str());
    const auto took = std::chrono::steady_clock::now() - began;
    release.set();
    holder.join();
    EXPECT_NE(0, written);
    EXPECT_EQ("[update]\r\nisLog=1\r\n", readFile(path));
    EXPECT_GE(took, std::chrono::milliseconds(platform::WRITERS_TURN_MOST_WAIT_MS - 100));
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(std::vector<std::string>{"TavloManager.ini"}, namesIn(folder.path()));
}

// Needs a folder that refuses new files while its files may be written (made from the Linux side
// by unwritable_folder_check.sh, as Windows could refuse them) and named in
// UPDATER_UNWRITABLE_FOLDER, with TavloManager.ini in it.
TEST(WindowsProfileWrite, InAFolderThatTakesNoNewFileWritesTheFileItself) {
    const char* given = std::getenv("UPDATER_UNWRITABLE_FOLDER");
    if (given == nullptr) GTEST_SKIP() << "run by unwritable_folder_check.sh";
    const std::string path = (fs::path(given) / "TavloManager.ini").string();
    const std::vector<std::string> before = namesIn(given);
    EXPECT_NE(0, platform::writeProfileString("update", "isLog", "1", path.c_str()));
    EXPECT_EQ("1", readKey(path, "isLog"));
    EXPECT_EQ("kept", readKey(path, "other"));
    EXPECT_EQ(before, namesIn(given));
    // A missing file cannot be made there, as the system's function cannot make it.
    const std::string missing = (fs::path(given) / "userPrefs.ini").string();
    EXPECT_EQ(0, platform::writeProfileString("update", "isLog", "1", missing.c_str()));
    EXPECT_EQ(before, namesIn(given));
}

}  // namespace
