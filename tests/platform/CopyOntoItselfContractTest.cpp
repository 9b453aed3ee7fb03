// A file copied onto itself, by its own name or another, through platform::copyFile on both back
// ends: refused as CopyFileA refuses it, with a sharing violation (EBUSY on Linux), and the file
// keeps its contents, as writing it would first empty what the copy reads from. Nothing is left
// beside it. The names that reach the same file differ between the systems; a row says where a
// system cannot make it and why (PerSystem.h).
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "helpers/PerSystem.h"
#include "helpers/TestSupport.h"
#include "platform/Files.h"

namespace {

using namespace testsupport;

// Refused with a sharing violation, as CopyFileA refuses it.
constexpr platform::NativeError SHARING_VIOLATION = 32;  // ERROR_SHARING_VIOLATION
const Differs<platform::NativeError> BUSY_ON_LINUX = {
    "Linux has no sharing violation: EBUSY says that the target is in use", EBUSY};

struct SelfCase {
    const char* name;
    // Makes the target's name for the folder's TavloManager.exe and returns it.
    std::string (*target)(const fs::path& folder);
    PerSystem<platform::NativeError> refused;  // what the copy gives
};

void PrintTo(const SelfCase& c, std::ostream* out) {
    *out << c.name;
}

const SelfCase CASES[] = {
    {"SameName",
     [](const fs::path& f) { return (f / "TavloManager.exe").string(); },
     {SHARING_VIOLATION, {}, BUSY_ON_LINUX}},
    {"ThroughTheFolderItself",
     [](const fs::path& f) { return (f / "." / "TavloManager.exe").string(); },
     {SHARING_VIOLATION, {}, BUSY_ON_LINUX}},
    {"AnotherCase",
     [](const fs::path& f) { return (f / "." / "TAVLOMANAGER.EXE").string(); },
     {SHARING_VIOLATION, {}, notMade("names that differ in case are different files")}},
    {"HardLink",
     [](const fs::path& f) {
         fs::create_hard_link(f / "TavloManager.exe", f / "link.exe");
         return (f / "link.exe").string();
     },
     {SHARING_VIOLATION, {}, BUSY_ON_LINUX}},
    {"SymbolicLink",
     [](const fs::path& f) {
         fs::create_symlink(f / "TavloManager.exe", f / "link.exe");
         return (f / "link.exe").string();
     },
     {notMade("a symbolic link needs a privilege that an installation does not have"),
      {},
      BUSY_ON_LINUX}},
};

class CopyOntoItself : public testing::TestWithParam<SelfCase> {};

TEST_P(CopyOntoItself, IsRefusedAndLeavesTheFile) {
    const SelfCase& c = GetParam();
    const auto refused = expectedHere(c.refused);
    if (refused.notMade) GTEST_SKIP() << refused.notMade;
    TempDir folder("itself");
    const fs::path source = folder.path() / "TavloManager.exe";
    writeFile(source, "old program");
    const std::string target = c.target(folder.path());
    ASSERT_TRUE(fs::exists(target));
    const std::vector<std::string> before = namesIn(folder.path());

    EXPECT_EQ(refused.value, platform::copyFile(source.string().c_str(), target.c_str()));
    EXPECT_EQ("old program", readFile(source));
    EXPECT_EQ(before, namesIn(folder.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyOntoItself, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<SelfCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
