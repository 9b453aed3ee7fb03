// Splitting command lines by the Windows rules, which the programs the updater starts expect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/CommandLine.h"

namespace {

struct Case {
    const char* commandLine;
    std::vector<std::string> words;
};

const Case CASES[] = {
    {"", {}},
    {" \t ", {}},
    {"prog", {"prog"}},
    {"  prog  a\tb  ", {"prog", "a", "b"}},
    // The program: quoted up to the next quote, backslashes as they are.
    {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
    {"\"dir\\\" x", {"dir\\", "x"}},
    {"update\\tools.exe /s", {"update\\tools.exe", "/s"}},
    {"\"a b\"c d", {"a b", "c", "d"}},
    // Arguments: quotes group and may open and close inside a word.
    {"p \"two words\" c", {"p", "two words", "c"}},
    {"p a\"b c\"d", {"p", "ab cd"}},
    {"p \"\" x", {"p", "", "x"}},
    {"p \"open to the end", {"p", "open to the end"}},
    // Backslashes: literal unless they come before a quote.
    {"p a\\b a\\\\b a\\", {"p", "a\\b", "a\\\\b", "a\\"}},
    {"p a\\\"b", {"p", "a\"b"}},
    {"p a\\\\\"b c\"", {"p", "a\\b c"}},
    {"p a\\\\\\\"b", {"p", "a\\\"b"}},
    {"p \"a\\\"b\"", {"p", "a\"b"}},
    // A doubled quote inside quotes: a literal quote, and the quoted part ends.
    {"exe \"two\"\"quotes next", {"exe", "two\"quotes", "next"}},
    {"exe three\"\"\"quotes next", {"exe", "three\"quotes", "next"}},
    {"exe \"two\"\" next", {"exe", "two\"", "next"}},
    {"p \"a\"\"\"b c\"", {"p", "a\"b c"}},
    {"p \"\"\"\"", {"p", "\""}},
    {"p a\"\"b", {"p", "ab"}},
    {"p \"a\\\\\"\"b\"", {"p", "a\\\"b"}},
    {"p \"a\\\"\"b c\"", {"p", "a\"b", "c"}},  // an escaped quote pairs with none
    // Not in the program: it runs to the next quote, which ends it.
    {"\"x\"\"y\" z", {"x", "y", "z"}},
};

TEST(CommandLineTest, SplitsByTheWindowsRules) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.commandLine);
        EXPECT_EQ(platform::splitCommandLine(c.commandLine), c.words);
    }
}

}  // namespace
