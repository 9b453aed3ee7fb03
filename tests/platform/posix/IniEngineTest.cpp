// The INI engine alone: file bytes in, results and edited bytes out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/IniEngine.h"

using namespace std::string_literals;

namespace {

constexpr char kUntouched = '#';
constexpr size_t kGuard = 8;  // bytes past the buffer that must stay untouched

struct ReadCase {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    const char* defaultValue;
    unsigned long size;
    unsigned long result;
    std::string bytes;  // the buffer's bytes that matter, terminators included
};

void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class IniEngineRead : public testing::TestWithParam<ReadCase> {};

TEST_P(IniEngineRead, CopiesTheExpectedBytes) {
    const ReadCase& c = GetParam();
    std::vector<char> buffer(c.size + kGuard, kUntouched);
    unsigned long result =
        platform::ini::read(c.file, c.section, c.key, c.defaultValue, buffer.data(), c.size);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(std::string(buffer.data(), c.bytes.size()), c.bytes);
    EXPECT_EQ(std::string(buffer.data() + c.size, kGuard), std::string(kGuard, kUntouched))
        << "wrote past the buffer";
}

const std::string kList = "[S]\n a =1\nbb=2\n;cc=3\nno equals\nccc = 3\n[T]\nd=4\n";

// clang-format off
const ReadCase kReads[] = {
    // Finding the value.
    {"Plain", "[S]\r\nk=v\r\n", "S", "k", "d", 20, 1, "v\0"s},
    {"NamesIgnoreCase", "[Sec]\r\nKey=v\r\n", "sEC", "kEY", "d", 20, 1, "v\0"s},
    {"CallerNamesTrimmed", "[S]\r\nk=v\r\n", " S\t", "\tk ", "d", 20, 1, "v\0"s},
    {"BlanksAroundTrimmed", "  [ S ]  \r\n\t k \t=\t v w \t\r\n", "S", "k", "d", 20, 3, "v w\0"s},
    {"DoubleQuotesStripped", "[S]\nk= \" a b \" \n", "S", "k", "d", 20, 5, " a b \0"s},
    {"SingleQuotesStripped", "[S]\nk='x'\n", "S", "k", "d", 20, 1, "x\0"s},
    {"OnlyOnePairStripped", "[S]\nk=\"\"x\"\"\n", "S", "k", "d", 20, 3, "\"x\"\0"s},
    {"MismatchedQuotesKept", "[S]\nk=\"x'\n", "S", "k", "d", 20, 3, "\"x'\0"s},
    {"LoneQuoteKept", "[S]\nk=\"\n", "S", "k", "d", 20, 1, "\"\0"s},
    {"EmptyValueIsFound", "[S]\nk=\n", "S", "k", "d", 20, 0, "\0"s},
    {"EqualsInValueKept", "[S]\nk=a=b\n", "S", "k", "d", 20, 3, "a=b\0"s},
    {"SemicolonInValueKept", "[S]\nk=v ; not a comment\n", "S", "k", "d", 30, 17,
     "v ; not a comment\0"s},
    {"HashIsNoComment", "[S]\n#k=v\n", "S", "#k", "d", 20, 1, "v\0"s},
    {"CommentIsNoKey", "[S]\n;k=v\n", "S", ";k", "d", 20, 1, "d\0"s},
    {"IndentedCommentIsNoKey", "[S]\n  ;k=v\n", "S", ";k", "d", 20, 1, "d\0"s},
    {"LineWithoutEqualsIsNoKey", "[S]\nk\n", "S", "k", "d", 20, 1, "d\0"s},
    {"FirstDuplicateKeyWins", "[S]\nk=1\nK=2\n", "S", "k", "d", 20, 1, "1\0"s},
    {"FirstDuplicateSectionWins", "[S]\na=1\n[s]\nk=2\n", "S", "k", "d", 20, 1, "d\0"s},
    {"KeyOfNextSectionNotSeen", "[S]\n[T]\nk=2\n", "S", "k", "d", 20, 1, "d\0"s},
    {"KeysBeforeFirstSectionUnreachable", "k=1\n[S]\n", "", "k", "d", 20, 1, "d\0"s},
    {"TextAfterHeaderIgnored", "[S] tail\nk=v\n", "S", "k", "d", 20, 1, "v\0"s},
    {"HeaderEndsAtLastBracket", "[a]b]\nk=v\n", "a]b", "k", "d", 20, 1, "v\0"s},
    {"UnclosedHeaderIsNoHeader", "[S]\n[T\nk=v\n", "S", "k", "d", 20, 1, "v\0"s},
    {"LfLines", "[S]\nk=v\nj=w\n", "S", "j", "d", 20, 1, "w\0"s},
    {"CrLines", "[S]\rk=v\rj=w\r", "S", "j", "d", 20, 1, "w\0"s},
    {"MixedLineEnds", "[S]\r\nk=v\rj=w\n\n\ri=x", "S", "i", "d", 20, 1, "x\0"s},
    {"LastLineWithoutLineEnd", "[S]\r\nk=v", "S", "k", "d", 20, 1, "v\0"s},
    {"ByteOrderMarkSkipped", "\xEF\xBB\xBF[S]\r\nk=v\r\n", "S", "k", "d", 20, 1, "v\0"s},
    {"ByteOrderMarkOnlyAtStart", "[S]\r\n\xEF\xBB\xBFk=v\r\n", "S", "k", "d", 20, 1, "d\0"s},

    // Cutting to the buffer.
    {"ValueCut", "[S]\nk=abcdefghij\n", "S", "k", "d", 5, 4, "abcd\0"s},
    {"ValueExactlyFits", "[S]\nk=abcd\n", "S", "k", "d", 5, 4, "abcd\0"s},
    {"SizeOne", "[S]\nk=abcdefghij\n", "S", "k", "d", 1, 0, "\0"s},
    {"SizeZeroTouchesNothing", "[S]\nk=v\n", "S", "k", "d", 0, 0, ""},
    {"SizeZeroList", "[S]\nk=v\n", nullptr, nullptr, "d", 0, 0, ""},

    // The default.
    {"MissingKey", "[S]\nk=v\n", "S", "x", "dflt", 20, 4, "dflt\0"s},
    {"MissingSection", "[S]\nk=v\n", "X", "k", "dflt", 20, 4, "dflt\0"s},
    {"EmptyFile", "", "S", "k", "dflt", 20, 4, "dflt\0"s},
    {"NullDefaultIsEmpty", "", "S", "k", nullptr, 20, 0, "\0"s},
    {"DefaultLosesTrailingSpaces", "", "S", "k", " d f  ", 20, 4, " d f\0"s},
    {"DefaultKeepsTrailingTab", "", "S", "k", "df\t ", 20, 3, "df\t\0"s},
    {"DefaultCut", "", "S", "k", "abcdefghij", 5, 4, "abcd\0"s},
    {"DefaultCutThenTrailingSpacesDropped", "", "S", "k", "ab  cd", 5, 2, "ab\0"s},

    // Key lists: key lines of the first section of that name, names trimmed.
    {"KeyList", kList, "s", nullptr, "d", 30, 9, "a\0bb\0ccc\0\0"s},
    {"KeyListExactlyFits", kList, "S", nullptr, "d", 10, 9, "a\0bb\0ccc\0\0"s},
    {"KeyListOneShort", kList, "S", nullptr, "d", 9, 7, "a\0bb\0cc\0\0"s},
    {"KeyListCutInName", kList, "S", nullptr, "d", 8, 6, "a\0bb\0c\0\0"s},
    {"KeyListCutAfterName", kList, "S", nullptr, "d", 7, 5, "a\0bb\0\0\0"s},
    {"KeyListSizeTwo", kList, "S", nullptr, "d", 2, 0, "\0\0"s},
    {"KeyListSizeOne", kList, "S", nullptr, "d", 1, 0, "\0"s},
    {"KeyListDuplicatesKept", "[S]\na=1\nb=2\nA=3\n", "S", nullptr, "d", 20, 6, "a\0b\0A\0\0"s},
    {"KeyListOfFirstDuplicateSection", "[S]\na=1\n[S]\nb=2\n", "S", nullptr, "d", 20, 2, "a\0\0"s},
    {"KeyListOfMissingSection", kList, "X", nullptr, "dflt", 20, 4, "dflt\0"s},
    {"KeyListOfSectionWithoutKeys", "[S]\n; only a comment\n[T]\nk=v\n", "S", nullptr, "dflt", 20,
     4, "dflt\0"s},

    // Section lists: every header in order, names trimmed; a key argument does not matter.
    {"SectionList", "k=0\n[a]\nk=1\n[ bb ]\n;[x]\n[a]\n", nullptr, "k", "d", 20, 7,
     "a\0bb\0a\0\0"s},
    {"SectionListCut", "[a]\n[bb]\n[ccc]\n", nullptr, nullptr, "d", 8, 6, "a\0bb\0c\0\0"s},
    // "[]" names a section with an empty name, which the lookup finds by "": the list holds it.
    {"SectionListHoldsEmptyName", "[]\n[a]\n", nullptr, nullptr, "d", 20, 3, "\0a\0\0"s},
    {"SectionListHoldsEmptyNameLast", "[a]\n[ ]\nk=v\n", nullptr, nullptr, "d", 20, 3,
     "a\0\0\0"s},
    {"SectionListOnlyEmptyName", "[]\nk=v\n", nullptr, nullptr, "d", 20, 1, "\0\0"s},
    {"EmptySectionNameLooksUpEmptyHeader", "k=0\n[]\nk=1\n", "", "k", "d", 20, 1, "1\0"s},
    {"SectionListWithoutSections", "k=v\n", nullptr, nullptr, "dflt", 20, 4, "dflt\0"s},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, IniEngineRead, testing::ValuesIn(kReads),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(IniEngineReadArguments, NullBufferReturnsZero) {
    EXPECT_EQ(platform::ini::read("[S]\nk=v\n", "S", "k", "d", nullptr, 10), 0u);
}

struct WriteCase {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.name;
}

class IniEngineWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(IniEngineWrite, EditsOnlyTheLinesConcerned) {
    const WriteCase& c = GetParam();
    std::string text = c.before;
    EXPECT_TRUE(platform::ini::write(text, c.section, c.key, c.value));
    EXPECT_EQ(text, c.after);
}

// clang-format off
const WriteCase kWrites[] = {
    // Changing a key.
    {"ChangeKeepsEverythingElse", "; top\n\n[S]\nk=1\n\n; c\nodd line\n[T]\nk=1\n", "S", "k", "2",
     "; top\n\n[S]\nk=2\n\n; c\nodd line\n[T]\nk=1\n"},
    // The key keeps its name as the file has it; only the value is the caller's.
    {"ChangedLineRewritten", "[S]\n\t  K  =  \"1\"  \n", "s", " k ", "2", "[S]\nK=2\n"},
    {"ChangeKeepsTheFilesCase", "[update]\r\nIsLog=0\r\n", "UPDATE", "ISLOG", "1",
     "[update]\r\nIsLog=1\r\n"},
    {"ValueWrittenAsGiven", "[S]\nk=1\n", "S", "k", "  \"x\" ; y ", "[S]\nk=  \"x\" ; y \n"},
    {"EmptyValue", "[S]\nk=1\n", "S", "k", "", "[S]\nk=\n"},
    {"OnlyFirstDuplicateChanged", "[S]\nk=1\nk=1\n[S]\nk=1\n", "S", "k", "2",
     "[S]\nk=2\nk=1\n[S]\nk=1\n"},
    {"KeyInOtherSectionUntouched", "[T]\nk=1\n[S]\nk=1\n", "S", "k", "2", "[T]\nk=1\n[S]\nk=2\n"},
    {"ChangeLastLineWithoutLineEnd", "[S]\r\nk=1", "S", "k", "22", "[S]\r\nk=22"},
    {"ByteOrderMarkKept", "\xEF\xBB\xBF[S]\r\nk=1\r\n", "S", "k", "2",
     "\xEF\xBB\xBF[S]\r\nk=2\r\n"},
    {"SameValueLeavesBytes", "[S]\r\nk=1\r\n", "S", "k", "1", "[S]\r\nk=1\r\n"},

    // Adding a key to a section.
    {"NewKeyAfterLastKey", "[S]\na=1\n\n; c\n[T]\nx=1\n", "S", "b", "2",
     "[S]\na=1\nb=2\n\n; c\n[T]\nx=1\n"},
    {"NewKeyBeforeOddLines", "[S]\na=1\nodd\n", "S", "b", "2", "[S]\na=1\nb=2\nodd\n"},
    {"NewKeyInSectionWithoutKeys", "[S]\n; c\n[T]\n", "S", "b", "2", "[S]\nb=2\n; c\n[T]\n"},
    {"CommentIsNotTheKey", "[S]\n;k=old\n", "S", "k", "new", "[S]\nk=new\n;k=old\n"},
    {"NewKeyNameTrimmed", "[S]\n", "S", " \tb\t ", "2", "[S]\nb=2\n"},
    {"NewKeyInFirstDuplicateSection", "[S]\na=1\n[S]\n", "S", "b", "2", "[S]\na=1\nb=2\n[S]\n"},
    {"NewKeyAfterUnterminatedLastLine", "[S]\na=1", "S", "b", "2", "[S]\na=1\nb=2\n"},
    {"NewKeyAfterUnterminatedHeader", "[S]", "S", "b", "2", "[S]\r\nb=2\r\n"},

    // Adding a section.
    {"NewSectionAtEnd", "[S]\na=1\n\n; end\n", "T", "b", "2", "[S]\na=1\n\n; end\n[T]\nb=2\n"},
    {"NewSectionAfterUnterminatedLine", "[S]\na=1", "T", "b", "2", "[S]\na=1\n[T]\nb=2\n"},
    {"NewSectionNameTrimmed", "", " T\t", "b", "2", "[T]\r\nb=2\r\n"},
    {"KeysBeforeFirstSectionNotASection", "k=1\n", "", "k", "2", "k=1\n[]\nk=2\n"},
    {"NewFile", "", "S", "k", "v", "[S]\r\nk=v\r\n"},
    {"ByteOrderMarkOnly", "\xEF\xBB\xBF", "S", "k", "v", "\xEF\xBB\xBF[S]\r\nk=v\r\n"},

    // The file's line ends are the new lines' line ends.
    {"CrLfFile", "[S]\r\na=1\r\n", "S", "b", "2", "[S]\r\na=1\r\nb=2\r\n"},
    {"CrFile", "[S]\ra=1\r", "T", "b", "2", "[S]\ra=1\r[T]\rb=2\r"},
    {"StyleOfFirstLine", "; c\n[S]\r\na=1\r\n", "S", "b", "2", "; c\n[S]\r\na=1\r\nb=2\n"},
    // A lone CR never meets a LF: the empty line that the LF ends stays a line.
    {"CrLineBeforeEmptyLfLine", "[S]\ra=1\n\nb", "S", "k", "v", "[S]\ra=1\nk=v\r\n\nb"},

    // Deleting a key.
    {"DeleteKey", "[S]\r\na=1\r\n; c\r\nb=2\r\n", "S", "a", nullptr, "[S]\r\n; c\r\nb=2\r\n"},
    {"DeleteUnterminatedLastKey", "[S]\na=1\nb=2", "S", "b", nullptr, "[S]\na=1\n"},
    {"DeleteFirstDuplicateOnly", "[S]\na=1\na=2\n", "S", "A", nullptr, "[S]\na=2\n"},
    {"DeleteMissingKey", "[S]\na=1\n", "S", "b", nullptr, "[S]\na=1\n"},
    {"DeleteKeyOfMissingSection", "[S]\na=1\n", "T", "a", nullptr, "[S]\na=1\n"},
    {"DeleteKeyInEmptyFile", "", "S", "a", nullptr, ""},
    {"DeleteKeyBetweenCrAndEmptyLfLine", "[S]\ra=1\n\nb=2", "S", "a", nullptr, "[S]\r\n\nb=2"},
    {"DeleteCrLfKeyBetweenCrAndEmptyLfLine", "[S]\ra=1\r\n\nb=2", "S", "a", nullptr, "[S]\r\n\nb=2"},

    // Deleting a section.
    {"DeleteSection", "; top\n[S]\na=1\n; c\n\n[T]\nb=2\n", "s", nullptr, nullptr,
     "; top\n[T]\nb=2\n"},
    {"DeleteLastSection", "[T]\nb=2\n[S]\na=1\n", "S", nullptr, nullptr, "[T]\nb=2\n"},
    {"DeleteFirstDuplicateSectionOnly", "[S]\na=1\n[S]\nb=2\n", "S", nullptr, nullptr,
     "[S]\nb=2\n"},
    {"DeleteMissingSection", "[S]\na=1\n", "T", nullptr, nullptr, "[S]\na=1\n"},
    {"DeleteSectionValueIgnored", "[S]\na=1\n", "S", nullptr, "x", ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, IniEngineWrite, testing::ValuesIn(kWrites),
                         [](const testing::TestParamInfo<WriteCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(IniEngineWriteArguments, NullSectionRefusedAndTextKept) {
    std::string text = "[S]\nk=v\n";
    EXPECT_FALSE(platform::ini::write(text, nullptr, "k", "v"));
    EXPECT_EQ(text, "[S]\nk=v\n");
}

// What a write puts in is what a read gets back, with the file's other keys unchanged, over a
// series of edits of one text.
TEST(IniEngineRoundTrip, WrittenValuesReadBack) {
    std::string text = "; settings\r\n\r\n[Main]\r\nName = first\r\n\r\n[Other]\r\nName=other\r\n";
    struct Step {
        const char* section;
        const char* key;
        const char* value;
    };
    const Step steps[] = {{"main", "name", "second"},
                          {"Main", "Added", "a b"},
                          {"New", "k", "v"},
                          {"main", "NAME", nullptr},
                          {"Other", nullptr, nullptr}};
    for (const Step& step : steps)
        ASSERT_TRUE(platform::ini::write(text, step.section, step.key, step.value));
    char buffer[64];
    EXPECT_EQ(platform::ini::read(text, "Main", "Added", "", buffer, sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "a b");
    EXPECT_EQ(platform::ini::read(text, "Main", "Name", "gone", buffer, sizeof buffer), 4u);
    EXPECT_STREQ(buffer, "gone");
    EXPECT_EQ(platform::ini::read(text, "Other", "Name", "gone", buffer, sizeof buffer), 4u);
    EXPECT_EQ(text, "; settings\r\n\r\n[Main]\r\nAdded=a b\r\n\r\n[New]\r\nk=v\r\n");
}

}  // namespace
