// One table of file-name patterns, run unchanged on both back ends over one real folder: the names
// that a pattern finds (FindFirstFileA's listing in the Windows build, our matcher on Linux),
// whether platform::findFirstMatch finds anything, and what platform::deleteMatching leaves. The
// expectations are what Windows does. Where Wine, which runs the Windows build here, or the Linux
// back end differs, the row names the difference and what is found instead, and that is checked
// on that system and reported, so that a change on either side shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "helpers/PerSystem.h"
#include "helpers/TestSupport.h"
#include "platform/Files.h"

namespace {

using Names = std::vector<std::string>;

// Sorted; the folder's own entries "." and ".." come with it. On a Windows volume that makes 8.3
// names, "a a" also has the short name "AA~1", which "aa*." finds as well: the rows are those of a
// volume without them, as Linux has none.
const Names FILES = {"a", "a a", "a.a", "a.aa", "aa", "aa.a", "aaa", "aaaa"};

struct PatternCase {
    const char* pattern;
    testsupport::PerSystem<Names> names;  // what the pattern finds, "." and ".." included
};

void PrintTo(const PatternCase& c, std::ostream* out) {
    *out << '"' << c.pattern << '"';
}

// Wine's differences.
const char* const DOT_DROPPED =
    "a pattern's trailing dot is dropped, so it does not ask for no extension";
const char* const ONE_CHARACTER =
    "'?' is exactly one character, never none, and \".\" and \"..\" are names like any other";

// clang-format off
const PatternCase CASES[] = {
    {"*", {{".", "..", "a", "a a", "a.a", "a.aa", "aa", "aa.a", "aaa", "aaaa"}}},
    {"*.*", {{".", "..", "a", "a a", "a.a", "a.aa", "aa", "aa.a", "aaa", "aaaa"}}},
    // A name and no extension.
    {"*.", {{".", "..", "a", "a a", "aa", "aaa", "aaaa"},
            {DOT_DROPPED, {".", "..", "a", "a a", "a.a", "a.aa", "aa", "aa.a", "aaa", "aaaa"}}}},
    {"aa*.", {{"aa", "aaa", "aaaa"}, {DOT_DROPPED, {"aa", "aa.a", "aaa", "aaaa"}}}},
    {"aa.*", {{"aa", "aa.a"}}},
    {".*", {{".", ".."}}},
    {"*.a", {{"a.a", "aa.a"}}},
    {"*a", {{"a", "a a", "a.a", "a.aa", "aa", "aa.a", "aaa", "aaaa"}}},
    {"a*a", {{"a a", "a.a", "a.aa", "aa", "aa.a", "aaa", "aaaa"}}},
    // '?': at most one character, none before a dot or at the end, never a dot.
    {"?", {{".", "..", "a"}, {ONE_CHARACTER, {".", "a"}}}},
    {"?.", {{".", "..", "a"}, {ONE_CHARACTER, {".", "a"}}}},
    {"??", {{".", "..", "a", "aa"}, {ONE_CHARACTER, {"..", "aa"}}}},
    {"??.", {{".", "..", "a", "aa"}, {ONE_CHARACTER, {"..", "aa"}}}},
    {"a?", {{"a", "aa"}, {ONE_CHARACTER, {"aa"}}}},
    {"a?a", {{"a a", "aaa"}, {"'?' takes a dot too", {"a a", "a.a", "aaa"}}}},
    {"?.a", {{"a.a"}}},
    // Trailing dots and blanks: dropped, one dot kept when the pattern ends with one.
    {"a* .", {{"a", "a a", "aa", "aaa", "aaaa"},
              {DOT_DROPPED, {"a", "a a", "a.a", "a.aa", "aa", "aa.a", "aaa", "aaaa"}}}},
    {"a?. ", {{"a", "aa"}, {ONE_CHARACTER, {"aa"}}}},
    {"aa.", {{"aa"}}},
    // A blank is a character like any other.
    {"a *", {{"a a"}}},
    // Nothing: the delete has nothing to do.
    {"b*", {{}}},
    {"*.b", {{}}},
    // Case.
    {"A?", {{"a", "aa"}, {ONE_CHARACTER, {"aa"}}, {"case counts in names", {}}}},
};
// clang-format on

class WildcardContract : public testing::TestWithParam<PatternCase> {};

TEST_P(WildcardContract, FindsAndDeletesWhatWindowsDoes) {
    const PatternCase& c = GetParam();
    const auto names = testsupport::expectedHere(c.names);
    const Names& expected = names.value;
    testsupport::TempDir folder("wild");
    for (const std::string& name : FILES) testsupport::writeFile(folder.path() / name, name);
    const std::string pattern = folder.path().string() + "\\" + c.pattern;

    EXPECT_EQ(testsupport::namesMatching(folder.path(), c.pattern), expected);
    EXPECT_EQ(platform::findFirstMatch(pattern.c_str()) == 0, !expected.empty());

    EXPECT_EQ(platform::deleteMatching(pattern.c_str()), 0);
    Names left;
    std::set_difference(FILES.begin(), FILES.end(), expected.begin(), expected.end(),
                        std::back_inserter(left));
    EXPECT_EQ(testsupport::namesIn(folder.path()), left);
}

// A test name for each pattern, spelt out: "aa*." is aaStarDot.
std::string nameOf(const testing::TestParamInfo<PatternCase>& info) {
    std::string name;
    for (const char* c = info.param.pattern; *c != '\0'; ++c) {
        switch (*c) {
            case '*':
                name += "Star";
                break;
            case '?':
                name += "Query";
                break;
            case '.':
                name += "Dot";
                break;
            case ' ':
                name += "Blank";
                break;
            default:
                name += *c;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Patterns, WildcardContract, testing::ValuesIn(CASES), nameOf);

}  // namespace
