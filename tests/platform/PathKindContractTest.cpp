// What a path names, through platform::pathKind (the path itself) and platform::targetKind (what
// it leads to), on both back ends. Links are made where the system makes them: Linux here; the
// Windows junction is made by the real run's test.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "helpers/TestSupport.h"
#include "platform/Files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using namespace testsupport;
using platform::PathKind;

struct KindCase {
    const char* name;
    // Makes the entry "entry" in folder.
    std::function<void(const fs::path& folder)> make;
    PathKind itself;
    PathKind target;
};

void PrintTo(const KindCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<KindCase> kindCases() {
    std::vector<KindCase> cases = {
        {"Missing", [](const fs::path&) {}, PathKind::Missing, PathKind::Missing},
        {"File", [](const fs::path& f) { writeFile(f / "entry", "x"); }, PathKind::File,
         PathKind::File},
        {"Folder", [](const fs::path& f) { fs::create_directory(f / "entry"); }, PathKind::Folder,
         PathKind::Folder},
    };
#ifndef _WIN32
    cases.push_back({"LinkToAFolder",
                     [](const fs::path& f) {
                         fs::create_directory(f / "folder");
                         fs::create_directory_symlink(f / "folder", f / "entry");
                     },
                     PathKind::Link, PathKind::Folder});
    cases.push_back({"LinkToAFile",
                     [](const fs::path& f) {
                         writeFile(f / "file", "x");
                         fs::create_symlink(f / "file", f / "entry");
                     },
                     PathKind::Link, PathKind::File});
    cases.push_back({"LinkToNothing",
                     [](const fs::path& f) { fs::create_symlink(f / "missing", f / "entry"); },
                     PathKind::Link, PathKind::Missing});
    cases.push_back({"Fifo",
                     [](const fs::path& f) { ASSERT_EQ(0, mkfifo((f / "entry").c_str(), 0600)); },
                     PathKind::Other, PathKind::Other});
#endif
    return cases;
}

class PathKindContract : public testing::TestWithParam<KindCase> {};

TEST_P(PathKindContract, TellsWhatThePathIsAndWhatItLeadsTo) {
    const KindCase& c = GetParam();
    TempDir folder("kind");
    c.make(folder.path());
    const std::string entry = folder.file("entry");
    EXPECT_EQ(c.itself, platform::pathKind(entry.c_str()));
    EXPECT_EQ(c.target, platform::targetKind(entry.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Cases, PathKindContract, testing::ValuesIn(kindCases()),
                         [](const testing::TestParamInfo<KindCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
