// The wildcards of the last path component, as Windows reads them.
#include <gtest/gtest.h>

#include "platform/posix/Wildcard.h"

namespace {

struct Case {
    const char* pattern;
    const char* name;
    bool matches;
};

const Case CASES[] = {
    {"*", "file.txt", true},
    {"*", ".hidden", true},
    {"*.txt", "a.txt", true},
    {"*.txt", "a.txt.bak", false},
    {"*.*", "no-extension", true},
    {"a?c", "abc", true},
    {"a?c", "ac", false},
    {"a?c", "abbc", false},
    {"a*b*c", "aXbYbZc", true},
    {"a*b", "aXbY", false},
    {"*x*", "x", true},
    {"File*", "file.txt", false},
    {"exact.txt", "exact.txt", true},
    {"exact.txt", "exact.txt2", false},
};

TEST(WildcardTest, MatchesAsWindowsFileNames) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(platform::matchesWildcard(c.pattern, c.name), c.matches);
    }
}

}  // namespace
