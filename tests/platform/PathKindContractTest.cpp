// What a path names, through platform::pathKind (the path itself) and platform::targetKind (what
// it leads to), on both back ends. Links are made where the system makes them: Linux here; the
// Windows junction is made by the real run's test. A row says where a system cannot make it
// (PerSystem.h).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "helpers/HostLinks.h"
#include "helpers/PerSystem.h"
#include "helpers/TestSupport.h"
#include "platform/Files.h"

namespace {

using namespace testsupport;
using platform::PathKind;

// What the path is itself, and what it leads to.
struct Kinds {
    PathKind itself;
    PathKind target;
};

struct KindCase {
    const char* name;
    // Makes the entry "entry" in folder.
    std::function<void(const fs::path& folder)> make;
    PerSystem<Kinds> kinds;
};

void PrintTo(const KindCase& c, std::ostream* out) {
    *out << c.name;
}

const char* const LINKS_ELSEWHERE =
    "a symbolic link needs a privilege that an installation does not have: the Windows junction "
    "is made by the real run's test";

const KindCase CASES[] = {
    {"Missing", [](const fs::path&) {}, {{PathKind::Missing, PathKind::Missing}}},
    {"File",
     [](const fs::path& f) { writeFile(f / "entry", "x"); },
     {{PathKind::File, PathKind::File}}},
    {"Folder",
     [](const fs::path& f) { fs::create_directory(f / "entry"); },
     {{PathKind::Folder, PathKind::Folder}}},
    {"LinkToAFolder",
     [](const fs::path& f) {
         fs::create_directory(f / "folder");
         fs::create_directory_symlink(f / "folder", f / "entry");
     },
     onlyOnLinux(LINKS_ELSEWHERE, Kinds{PathKind::Link, PathKind::Folder})},
    {"LinkToAFile",
     [](const fs::path& f) {
         writeFile(f / "file", "x");
         fs::create_symlink(f / "file", f / "entry");
     },
     onlyOnLinux(LINKS_ELSEWHERE, Kinds{PathKind::Link, PathKind::File})},
    {"LinkToNothing", [](const fs::path& f) { fs::create_symlink(f / "missing", f / "entry"); },
     onlyOnLinux(LINKS_ELSEWHERE, Kinds{PathKind::Link, PathKind::Missing})},
    {"Fifo",
     [](const fs::path& f) {
         if (Unmade why = makeFifo(f / "entry")) FAIL() << *why;
     },
     onlyOnLinux("Windows makes no FIFO in a folder", Kinds{PathKind::Other, PathKind::Other})},
};

class PathKindContract : public testing::TestWithParam<KindCase> {};

TEST_P(PathKindContract, TellsWhatThePathIsAndWhatItLeadsTo) {
    const KindCase& c = GetParam();
    const auto kinds = expectedHere(c.kinds);
    if (kinds.notMade) GTEST_SKIP() << kinds.notMade;
    TempDir folder("kind");
    c.make(folder.path());
    const std::string entry = folder.file("entry");
    EXPECT_EQ(kinds.value.itself, platform::pathKind(entry.c_str()));
    EXPECT_EQ(kinds.value.target, platform::targetKind(entry.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Cases, PathKindContract, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<KindCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
