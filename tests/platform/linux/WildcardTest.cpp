// What the Linux matcher has to show beyond the shared table (WildcardContractTest): names that
// Windows cannot hold, and patterns too long to match by backtracking.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/Wildcard.h"

namespace {

struct Case {
    const char* pattern;
    const char* name;
    bool matches;
};

const Case CASES[] = {
    {"*", "file.txt", true},
    {"*.txt", "a.txt", true},
    {"*.txt", "a.txt.bak", false},
    {"*.txt", "a.b.txt", true},
    {"a*b*c", "aXbYbZc", true},
    {"a*b", "aXbY", false},
    {"File*", "file.txt", false},
    // Windows reads these three as its DOS wildcards; here they may be in names.
    {"a<*", "a<b", true},
    {"a<*", "ab", false},
    {"a>\"?", "a>\"b", true},
    // A name ending in a dot: a run of '?' at the pattern's end takes it, as it takes ".".
    {"a?", "a.", true},
    {"a??", "a.", true},
    {"a?", "ab.", false},
    // Trailing dots and blanks of a pattern without wildcards: dropped, the name then exact.
    {"name. .", "name", true},
    {"name.", "name.", false},
    {"", "name", false},
    {"*", "", false},
};

TEST(WildcardTest, MatchesNamesThatOnlyLinuxHolds) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(platform::WildcardPattern(c.pattern).matches(c.name), c.matches);
    }
}

TEST(WildcardTest, LongPatternsAndNamesMatchWithoutBacktracking) {
    const std::string name(20000, 'a');
    EXPECT_TRUE(platform::WildcardPattern(std::string(20000, '*')).matches(name.c_str()));
    EXPECT_TRUE(platform::WildcardPattern(std::string(20000, '?')).matches(name.c_str()));
    EXPECT_FALSE(platform::WildcardPattern(std::string(19999, '?')).matches(name.c_str()));
    std::string stars;
    for (int i = 0; i < 200; ++i) stars += "*a";
    EXPECT_TRUE(platform::WildcardPattern(stars).matches(name.c_str()));
    EXPECT_FALSE(platform::WildcardPattern(stars + "*b").matches(name.c_str()));
}

}  // namespace
