// The INI engine alone: file bytes in, results and edited bytes out. It runs the private-profile
// cases that every system shares (ProfileCases.h), which the profile contract runs on a real file
// too, and below them the cases of the engine's own text model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/PerSystem.h"
#include "helpers/ProfileCases.h"
#include "platform/linux/IniEngine.h"

using namespace std::string_literals;

namespace {

constexpr char kUntouched = '#';
constexpr size_t kGuard = 8;  // bytes past the buffer that must stay untouched

// Reads through the engine into a buffer of size bytes with guard bytes behind it.
void expectRead(const std::string& text, const char* section, const char* key,
                const char* defaultValue, unsigned long size, unsigned long result,
                const std::string& bytes) {
    std::vector<char> buffer(size + kGuard, kUntouched);
    EXPECT_EQ(platform::ini::read(text, section, key, defaultValue, buffer.data(), size), result);
    EXPECT_EQ(std::string(buffer.data(), bytes.size()), bytes);
    EXPECT_EQ(std::string(buffer.data() + size, kGuard), std::string(kGuard, kUntouched))
        << "wrote past the buffer";
}

// The shared cases, with the text of a missing file taken as no text: the engine gives what the
// Linux back end must give.
class IniEngineSharedRead : public testing::TestWithParam<profilecases::ReadCase> {};

TEST_P(IniEngineSharedRead, CopiesTheExpectedBytes) {
    const profilecases::ReadCase& c = GetParam();
    const auto expected = testsupport::expectedHere(c.expected);
    expectRead(c.file.value_or(""), c.section, c.key, c.defaultValue, c.size, expected.value.result,
               expected.value.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniEngineSharedRead, testing::ValuesIn(profilecases::READS),
                         [](const testing::TestParamInfo<profilecases::ReadCase>& info) {
                             return std::string(info.param.name);
                         });

class IniEngineSharedWrite : public testing::TestWithParam<profilecases::WriteCase> {};

TEST_P(IniEngineSharedWrite, EditsOnlyTheLinesConcerned) {
    const profilecases::WriteCase& c = GetParam();
    const auto expected = testsupport::expectedHere(c.after);
    std::string text = c.before.value_or("");
    EXPECT_EQ(platform::ini::write(text, c.section, c.key, c.value), c.succeeds);
    EXPECT_EQ(text, expected.value.value_or(""));
}

INSTANTIATE_TEST_SUITE_P(Cases, IniEngineSharedWrite, testing::ValuesIn(profilecases::WRITES),
                         [](const testing::TestParamInfo<profilecases::WriteCase>& info) {
                             return std::string(info.param.name);
                         });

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
    expectRead(c.file, c.section, c.key, c.defaultValue, c.size, c.result, c.bytes);
}

using profilecases::KEYS;

// clang-format off
const ReadCase kReads[] = {
    // Finding the value.
    {"CallerNamesTrimmed", "[S]\r\nk=v\r\n", " S\t", "\tk ", "d", 20, 1, "v\0"s},
    {"OnlyOnePairStripped", "[S]\nk=\"\"x\"\"\n", "S", "k", "d", 20, 3, "\"x\"\0"s},
    {"LoneQuoteKept", "[S]\nk=\"\n", "S", "k", "d", 20, 1, "\"\0"s},
    {"EqualsInValueKept", "[S]\nk=a=b\n", "S", "k", "d", 20, 3, "a=b\0"s},
    {"IndentedCommentIsNoKey", "[S]\n  ;k=v\n", "S", ";k", "d", 20, 1, "d\0"s},
    {"KeyOfNextSectionNotSeen", "[S]\n[T]\nk=2\n", "S", "k", "d", 20, 1, "d\0"s},
    {"TextAfterHeaderIgnored", "[S] tail\nk=v\n", "S", "k", "d", 20, 1, "v\0"s},
    {"HeaderEndsAtLastBracket", "[a]b]\nk=v\n", "a]b", "k", "d", 20, 1, "v\0"s},
    {"UnclosedHeaderIsNoHeader", "[S]\n[T\nk=v\n", "S", "k", "d", 20, 1, "v\0"s},
    {"MixedLineEnds", "[S]\r\nk=v\rj=w\n\n\ri=x", "S", "i", "d", 20, 1, "x\0"s},
    {"ByteOrderMarkSkipped", "\xEF\xBB\xBF[S]\r\nk=v\r\n", "S", "k", "d", 20, 1, "v\0"s},
    {"ByteOrderMarkOnlyAtStart", "[S]\r\n\xEF\xBB\xBFk=v\r\n", "S", "k", "d", 20, 1, "d\0"s},

    // Cutting to the buffer.
    {"ValueExactlyFits", "[S]\nk=abcd\n", "S", "k", "d", 5, 4, "abcd\0"s},
    {"SizeZeroList", "[S]\nk=v\n", nullptr, nullptr, "d", 0, 0, ""},

    // The default.
    {"DefaultKeepsTrailingTab", "", "S", "k", "df\t ", 20, 3, "df\t\0"s},
    {"DefaultCutThenTrailingSpacesDropped", "", "S", "k", "ab  cd", 5, 2, "ab\0"s},

    // Key lists: key lines of the first section of that name, names trimmed.
    {"KeyListCutInName", KEYS, "S", nullptr, "d", 8, 6, "a\0bb\0c\0\0"s},
    {"KeyListSizeTwo", KEYS, "S", nullptr, "d", 2, 0, "\0\0"s},
    {"KeyListSizeOne", KEYS, "S", nullptr, "d", 1, 0, "\0"s},
    {"KeyListDuplicatesKept", "[S]\na=1\nb=2\nA=3\n", "S", nullptr, "d", 20, 6, "a\0b\0A\0\0"s},
    {"KeyListOfFirstDuplicateSection", "[S]\na=1\n[S]\nb=2\n", "S", nullptr, "d", 20, 2, "a\0\0"s},

    // Section lists: every header in order, names trimmed; a key argument does not matter.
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
    {"EmptyValue", "[S]\nk=1\n", "S", "k", "", "[S]\nk=\n"},
    {"OnlyFirstDuplicateChanged", "[S]\nk=1\nk=1\n[S]\nk=1\n", "S", "k", "2",
     "[S]\nk=2\nk=1\n[S]\nk=1\n"},
    {"KeyInOtherSectionUntouched", "[T]\nk=1\n[S]\nk=1\n", "S", "k", "2", "[T]\nk=1\n[S]\nk=2\n"},
    {"ChangeLastLineWithoutLineEnd", "[S]\r\nk=1", "S", "k", "22", "[S]\r\nk=22"},
    {"ByteOrderMarkKept", "\xEF\xBB\xBF[S]\r\nk=1\r\n", "S", "k", "2",
     "\xEF\xBB\xBF[S]\r\nk=2\r\n"},

    // Adding a key to a section.
    {"NewKeyBeforeOddLines", "[S]\na=1\nodd\n", "S", "b", "2", "[S]\na=1\nb=2\nodd\n"},
    {"CommentIsNotTheKey", "[S]\n;k=old\n", "S", "k", "new", "[S]\nk=new\n;k=old\n"},
    {"NewKeyInFirstDuplicateSection", "[S]\na=1\n[S]\n", "S", "b", "2", "[S]\na=1\nb=2\n[S]\n"},
    {"NewKeyAfterUnterminatedHeader", "[S]", "S", "b", "2", "[S]\r\nb=2\r\n"},

    // Adding a section.
    {"NewSectionNameTrimmed", "", " T\t", "b", "2", "[T]\r\nb=2\r\n"},
    {"KeysBeforeFirstSectionNotASection", "k=1\n", "", "k", "2", "k=1\n[]\nk=2\n"},
    {"ByteOrderMarkOnly", "\xEF\xBB\xBF", "S", "k", "v", "\xEF\xBB\xBF[S]\r\nk=v\r\n"},

    // The file's line ends are the new lines' line ends.
    {"CrLfFile", "[S]\r\na=1\r\n", "S", "b", "2", "[S]\r\na=1\r\nb=2\r\n"},
    {"CrFile", "[S]\ra=1\r", "T", "b", "2", "[S]\ra=1\r[T]\rb=2\r"},
    {"StyleOfFirstLine", "; c\n[S]\r\na=1\r\n", "S", "b", "2", "; c\n[S]\r\na=1\r\nb=2\n"},
    // A lone CR never meets a LF: the empty line that the LF ends stays a line.
    {"CrLineBeforeEmptyLfLine", "[S]\ra=1\n\nb", "S", "k", "v", "[S]\ra=1\nk=v\r\n\nb"},

    // Deleting a key.
    {"DeleteUnterminatedLastKey", "[S]\na=1\nb=2", "S", "b", nullptr, "[S]\na=1\n"},
    {"DeleteFirstDuplicateOnly", "[S]\na=1\na=2\n", "S", "A", nullptr, "[S]\na=2\n"},
    {"DeleteKeyOfMissingSection", "[S]\na=1\n", "T", "a", nullptr, "[S]\na=1\n"},
    {"DeleteKeyBetweenCrAndEmptyLfLine", "[S]\ra=1\n\nb=2", "S", "a", nullptr, "[S]\r\n\nb=2"},
    {"DeleteCrLfKeyBetweenCrAndEmptyLfLine", "[S]\ra=1\r\n\nb=2", "S", "a", nullptr, "[S]\r\n\nb=2"},

    // Deleting a section.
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
