// One table of private-profile cases, run unchanged through platform::readProfileString and
// platform::writeProfileString on both back ends: over our own engine on Linux and over the
// system's functions in the Windows build. The expectations are what Windows does. Wine, which
// runs the Windows build here, differs from Windows in a few places; those cases name the
// difference and what Wine does instead, and under Wine they check Wine's behaviour and report
// the difference, so that a change on either side shows.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "helpers/TestSupport.h"
#include "platform/Profile.h"

using namespace std::string_literals;

namespace {

constexpr char kUntouched = '#';
constexpr size_t kGuard = 8;  // bytes past the buffer that must stay untouched

struct ReadOutcome {
    unsigned long result;
    std::string bytes;  // the buffer's bytes that matter, terminators included
};

struct ReadCase {
    const char* name;
    std::optional<std::string> file;  // none: no file
    const char* section;
    const char* key;
    const char* defaultValue;
    unsigned long size;
    ReadOutcome windows;
    const char* wineDiverges = nullptr;  // how Wine differs, when it does
    ReadOutcome wine = {};               // and what Wine gives instead
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

// Tells which behaviour applies on this run, and reports a known Wine difference.
bool expectWine(const char* name, const char* divergence) {
    if (!divergence || !testsupport::runningUnderWine()) return false;
    testing::Test::RecordProperty("wine_divergence", divergence);
    std::cout << "[ WINE     ] " << name << ": Wine differs from Windows: " << divergence
              << "; checking Wine's behaviour\n";
    return true;
}

class ProfileContractRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ProfileContractRead, GivesWhatWindowsGives) {
    const ReadCase& c = GetParam();
    testsupport::TempDir folder("profile");
    std::string path = folder.file("case.ini");
    if (c.file) testsupport::writeFile(path, *c.file);
    const ReadOutcome& expected = expectWine(c.name, c.wineDiverges) ? c.wine : c.windows;

    std::vector<char> buffer(c.size + kGuard, kUntouched);
    unsigned long result = platform::readProfileString(c.section, c.key, c.defaultValue,
                                                       buffer.data(), c.size, path.c_str());
    EXPECT_EQ(result, expected.result);
    EXPECT_EQ(std::string(buffer.data(), expected.bytes.size()), expected.bytes);
    EXPECT_EQ(std::string(buffer.data() + c.size, kGuard), std::string(kGuard, kUntouched))
        << "wrote past the buffer";
}

const std::string kKeys = "[S]\r\na=1\r\n;x=0\r\nbb=2\r\nno equals\r\nccc=3\r\n[T]\r\nd=4\r\n";

// clang-format off
const ReadCase kReads[] = {
    // Values.
    {"Value", "[Sec]\r\nKey=Value\r\n", "sec", "KEY", "d", 20, {5, "Value\0"s}},
    {"BlanksTrimmed", "[ S ]\r\n\t k \t=\t v w \t\r\n", "S", "k", "d", 20, {3, "v w\0"s}},
    {"QuotesStripped", "[S]\r\nk=\"a b\"\r\n", "S", "k", "d", 20, {3, "a b\0"s}},
    {"QuotedBlanksKept", "[S]\r\nk= ' a ' \r\n", "S", "k", "d", 20, {3, " a \0"s}},
    {"MismatchedQuotesKept", "[S]\r\nk=\"a'\r\n", "S", "k", "d", 20, {3, "\"a'\0"s}},
    {"SemicolonInValueKept", "[S]\r\nk=v ; c\r\n", "S", "k", "d", 20, {5, "v ; c\0"s}},
    {"EmptyValueIsNoDefault", "[S]\r\nk=\r\n", "S", "k", "d", 20, {0, "\0"s}},
    {"FirstDuplicateKeyWins", "[S]\r\nk=1\r\nK=2\r\n", "S", "k", "d", 20, {1, "1\0"s}},
    {"FirstDuplicateSectionWins", "[S]\r\na=1\r\n[S]\r\nb=2\r\n", "S", "b", "d", 20, {1, "d\0"s}},
    {"LineWithoutEqualsIsNoKey", "[S]\r\nk\r\n", "S", "k", "d", 20, {1, "d\0"s}},
    {"HashIsNoComment", "[S]\r\n#k=v\r\n", "S", "#k", "d", 20, {1, "v\0"s}},
    {"CommentIsNoKey", "[S]\r\n;k=v\r\n", "S", ";k", "d", 20, {1, "d\0"s},
     "a comment line is a key named with its ';'", {1, "v\0"s}},
    {"KeysBeforeFirstSectionUnreachable", "k=v\r\n[S]\r\n", "", "k", "d", 20, {1, "d\0"s},
     "keys before the first section are reachable through the empty section name", {1, "v\0"s}},
    {"LfLines", "[S]\nk=v\nj=w\n", "S", "j", "d", 20, {1, "w\0"s}},
    {"CrLines", "[S]\rk=v\rj=w\r", "S", "j", "d", 20, {1, "w\0"s}},
    {"LastLineWithoutLineEnd", "[S]\r\nk=v", "S", "k", "d", 20, {1, "v\0"s}},

    // Cut to the buffer.
    {"ValueCut", "[S]\r\nk=abcdefghij\r\n", "S", "k", "d", 5, {4, "abcd\0"s}},
    {"SizeOne", "[S]\r\nk=abcdefghij\r\n", "S", "k", "d", 1, {0, "\0"s}},
    {"SizeZero", "[S]\r\nk=abcdefghij\r\n", "S", "k", "d", 0, {0, ""}},

    // The default.
    {"MissingKey", "[S]\r\nk=v\r\n", "S", "x", "dflt", 20, {4, "dflt\0"s}},
    {"MissingSection", "[S]\r\nk=v\r\n", "X", "k", "dflt", 20, {4, "dflt\0"s}},
    {"MissingFile", std::nullopt, "S", "k", "dflt", 20, {4, "dflt\0"s}},
    {"NullDefault", "[S]\r\n", "S", "k", nullptr, 20, {0, "\0"s}},
    {"DefaultLosesTrailingSpaces", "[S]\r\n", "S", "k", " dflt  ", 20, {5, " dflt\0"s}},
    {"DefaultCut", "[S]\r\n", "S", "k", "abcdefghij", 5, {4, "abcd\0"s}},

    // Lists.
    {"KeyList", kKeys, "s", nullptr, "d", 20, {9, "a\0bb\0ccc\0\0"s}},
    {"KeyListExactlyFits", kKeys, "S", nullptr, "d", 10, {9, "a\0bb\0ccc\0\0"s},
     "a list that exactly fits is cut as if it did not", {8, "a\0bb\0ccc\0"s}},
    {"KeyListCut", kKeys, "S", nullptr, "d", 9, {7, "a\0bb\0cc\0\0"s},
     "a cut list ends with one terminator, the buffer's last byte is not written",
     {7, "a\0bb\0cc\0"s}},
    {"KeyListCutAfterName", kKeys, "S", nullptr, "d", 4, {2, "a\0\0\0"s},
     "a cut list ends with one terminator, the buffer's last byte is not written",
     {2, "a\0\0"s}},
    {"KeyListOfMissingSection", kKeys, "X", nullptr, "dflt", 20, {4, "dflt\0"s}},
    {"KeyListOfSectionWithoutKeys", "[S]\r\n[T]\r\nk=v\r\n", "S", nullptr, "dflt", 20,
     {4, "dflt\0"s}},
    {"SectionList", "[a]\r\nk=v\r\n[ bb ]\r\n[ccc]\r\n", nullptr, nullptr, "d", 20,
     {9, "a\0bb\0ccc\0\0"s}},
    {"SectionListCut", "[a]\r\n[bb]\r\n[ccc]\r\n", nullptr, nullptr, "d", 8, {6, "a\0bb\0c\0\0"s},
     "a cut list ends with one terminator, the buffer's last byte is not written",
     {6, "a\0bb\0c\0"s}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, ProfileContractRead, testing::ValuesIn(kReads),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.name);
                         });

struct WriteCase {
    const char* name;
    std::optional<std::string> before;  // none: no file
    const char* section;
    const char* key;
    const char* value;
    bool succeeds;
    std::optional<std::string> after;  // none: still no file
    const char* wineDiverges = nullptr;
    std::optional<std::string> wineAfter = {};  // none: no file
};

void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.name;
}

class ProfileContractWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(ProfileContractWrite, LeavesWhatWindowsLeaves) {
    const WriteCase& c = GetParam();
    testsupport::TempDir folder("profile");
    std::string path = folder.file("case.ini");
    if (c.before) testsupport::writeFile(path, *c.before);
    std::optional<std::string> expected =
        expectWine(c.name, c.wineDiverges) ? c.wineAfter : c.after;

    EXPECT_EQ(platform::writeProfileString(c.section, c.key, c.value, path.c_str()) != 0,
              c.succeeds);
    if (expected) {
        ASSERT_TRUE(testsupport::exists(path));
        EXPECT_EQ(testsupport::readFile(path), *expected);
    } else {
        EXPECT_FALSE(testsupport::exists(path));
    }
}

// clang-format off
const WriteCase kWrites[] = {
    // Changing a key.
    {"ChangeKeepsCommentsAndBlankLines", "; top\r\n\r\n[S]\r\nk=1\r\n\r\n; c\r\n[T]\r\nx=1\r\n",
     "S", "k", "2", true, "; top\r\n\r\n[S]\r\nk=2\r\n\r\n; c\r\n[T]\r\nx=1\r\n",
     "the whole file is written anew, without its blank lines",
     "; top\r\n[S]\r\nk=2\r\n; c\r\n[T]\r\nx=1\r\n"},
    {"ChangedLineRewritten", "[S]\r\n  k  =  1  \r\n", "s", "k", "2", true, "[S]\r\nk=2\r\n"},
    {"ChangeKeepsTheFilesKeyName", "[update]\r\nIsLog=0\r\n", "UPDATE", "ISLOG", "1", true,
     "[update]\r\nIsLog=1\r\n"},
    {"ValueWrittenAsGiven", "[S]\r\nk=1\r\n", "S", "k", "  x  ", true, "[S]\r\nk=  x  \r\n",
     "a value's leading blanks are dropped", "[S]\r\nk=x  \r\n"},
    {"SameValueLeavesFile", "[S]\r\n\r\nk=1\r\n", "S", "k", "1", true, "[S]\r\n\r\nk=1\r\n"},
    {"QuotesWrittenAsGiven", "[S]\r\n", "S", "k", "\"q\"", true, "[S]\r\nk=\"q\"\r\n"},

    // Adding keys and sections.
    {"NewKeyAfterLastKey", "[S]\r\na=1\r\n\r\n; c\r\n[T]\r\nx=1\r\n", "S", "b", "2", true,
     "[S]\r\na=1\r\nb=2\r\n\r\n; c\r\n[T]\r\nx=1\r\n",
     "a new key goes after the section's comments, and blank lines are dropped",
     "[S]\r\na=1\r\n; c\r\nb=2\r\n[T]\r\nx=1\r\n"},
    {"NewKeyNameTrimmed", "[S]\r\n", "S", "  b  ", "2", true, "[S]\r\nb=2\r\n",
     "only the leading blanks of a new key's name are dropped", "[S]\r\nb  =2\r\n"},
    {"NewKeyInSectionWithoutKeys", "[S]\r\n[T]\r\nx=1\r\n", "S", "b", "2", true,
     "[S]\r\nb=2\r\n[T]\r\nx=1\r\n"},
    {"NewKeyAfterUnterminatedLine", "[S]\r\na=1", "S", "b", "2", true, "[S]\r\na=1\r\nb=2\r\n"},
    {"NewSectionAtEnd", "[S]\r\na=1\r\n", "T", "b", "2", true, "[S]\r\na=1\r\n[T]\r\nb=2\r\n"},
    {"NewSectionAfterUnterminatedLine", "[S]\r\na=1", "T", "b", "2", true,
     "[S]\r\na=1\r\n[T]\r\nb=2\r\n"},
    {"NewFile", std::nullopt, "S", "k", "v", true, "[S]\r\nk=v\r\n"},

    // Deleting.
    {"DeleteKey", "[S]\r\na=1\r\nb=2\r\n", "S", "a", nullptr, true, "[S]\r\nb=2\r\n"},
    {"DeleteSectionWithItsLines", "[S]\r\na=1\r\n; c\r\n\r\n[T]\r\nb=2\r\n", "S", nullptr, nullptr,
     true, "[T]\r\nb=2\r\n"},
    {"DeleteMissingKey", "[S]\r\na=1\r\n", "S", "z", nullptr, true, "[S]\r\na=1\r\n"},
    // A deletion makes the file it finds missing, empty.
    {"DeleteInMissingFile", std::nullopt, "S", "z", nullptr, true, "",
     "a deletion in a missing file makes no file", std::nullopt},
    {"DeleteSectionInMissingFile", std::nullopt, "S", nullptr, nullptr, true, "",
     "a deletion in a missing file makes no file", std::nullopt},

    // Refused.
    {"NullSection", "[S]\r\n", nullptr, "k", "v", false, "[S]\r\n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, ProfileContractWrite, testing::ValuesIn(kWrites),
                         [](const testing::TestParamInfo<WriteCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(ProfileContract, WriteIntoMissingFolderFailsAndCreatesNothing) {
    testsupport::TempDir folder("profile");
    std::string path = (folder.path() / "missing" / "case.ini").string();
    EXPECT_EQ(platform::writeProfileString("S", "k", "v", path.c_str()), 0);
    EXPECT_FALSE(testsupport::exists(folder.path() / "missing"));
}

// Values written through the functions read back through them, and the file's other lines
// survive a series of rewrites.
TEST(ProfileContract, WritesReadBackAndKeepTheRest) {
    testsupport::TempDir folder("profile");
    std::string path = folder.file("settings.ini");
    testsupport::writeFile(path, "; kept\r\n[Main]\r\nName=first\r\n; kept too\r\n");
    EXPECT_NE(platform::writeProfileString("Main", "Name", "second", path.c_str()), 0);
    EXPECT_NE(platform::writeProfileString("Main", "Size", "12", path.c_str()), 0);
    EXPECT_NE(platform::writeProfileString("Other", "Name", "other", path.c_str()), 0);
    EXPECT_NE(platform::writeProfileString("Main", "Size", nullptr, path.c_str()), 0);

    char buffer[32];
    EXPECT_EQ(platform::readProfileString("main", "name", "", buffer, sizeof buffer, path.c_str()),
              6u);
    EXPECT_STREQ(buffer, "second");
    EXPECT_EQ(platform::readProfileString("Other", "Name", "", buffer, sizeof buffer, path.c_str()),
              5u);
    EXPECT_STREQ(buffer, "other");
    EXPECT_EQ(
        platform::readProfileString("Main", "Size", "none", buffer, sizeof buffer, path.c_str()),
        4u);
    EXPECT_EQ(testsupport::readFile(path),
              "; kept\r\n[Main]\r\nName=second\r\n; kept too\r\n[Other]\r\nName=other\r\n");
}

}  // namespace
