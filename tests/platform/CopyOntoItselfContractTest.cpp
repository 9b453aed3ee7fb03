// A file copied onto itself, by its own name or another, through platform::copyFile on both back
// ends: refused as CopyFileA refuses it, with a sharing violation (EBUSY on Linux), and the file
// keeps its contents, as writing it would first empty what the copy reads from. Nothing is left
// beside it. The names that reach the same file differ between the systems; a row says where it
// does not apply and why.
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "helpers/TestSupport.h"
#include "platform/Files.h"

namespace {

using namespace testsupport;

#ifdef _WIN32
constexpr platform::NativeError REFUSED = 32;  // ERROR_SHARING_VIOLATION, as CopyFileA gives
#else
constexpr platform::NativeError REFUSED = EBUSY;
#endif

struct SelfCase {
    const char* name;
    // Makes the target's name for the folder's TavloManager.exe and returns it.
    std::string (*target)(const fs::path& folder);
    const char* notOnWindows;  // why the row does not apply there, where it does not
    const char* notOnLinux;
};

void PrintTo(const SelfCase& c, std::ostream* out) {
    *out << c.name;
}

const char* whyNotHere(const SelfCase& c) {
#ifdef _WIN32
    return c.notOnWindows;
#else
    return c.notOnLinux;
#endif
}

const SelfCase CASES[] = {
    {"SameName", [](const fs::path& f) { return (f / "TavloManager.exe").string(); }, nullptr,
     nullptr},
    {"ThroughTheFolderItself",
     [](const fs::path& f) { return (f / "." / "TavloManager.exe").string(); }, nullptr, nullptr},
    {"AnotherCase", [](const fs::path& f) { return (f / "." / "TAVLOMANAGER.EXE").string(); },
     nullptr, "names that differ in case are different files"},
    {"HardLink",
     [](const fs::path& f) {
         fs::create_hard_link(f / "TavloManager.exe", f / "link.exe");
         return (f / "link.exe").string();
     },
     nullptr, nullptr},
    {"SymbolicLink",
     [](const fs::path& f) {
         fs::create_symlink(f / "TavloManager.exe", f / "link.exe");
         return (f / "link.exe").string();
     },
     "a symbolic link needs a privilege that an installation does not have", nullptr},
};

class CopyOntoItself : public testing::TestWithParam<SelfCase> {};

TEST_P(CopyOntoItself, IsRefusedAndLeavesTheFile) {
    const SelfCase& c = GetParam();
    if (const char* why = whyNotHere(c)) GTEST_SKIP() << why;
    TempDir folder("itself");
    const fs::path source = folder.path() / "TavloManager.exe";
    writeFile(source, "old program");
    const std::string target = c.target(folder.path());
    ASSERT_TRUE(fs::exists(target));
    const std::vector<std::string> before = namesIn(folder.path());

    EXPECT_EQ(REFUSED, platform::copyFile(source.string().c_str(), target.c_str()));
    EXPECT_EQ("old program", readFile(source));
    EXPECT_EQ(before, namesIn(folder.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyOntoItself, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<SelfCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
