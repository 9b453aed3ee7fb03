// The POSIX text conversions: UTF-8 read into wide text, where a bad sequence becomes one U+FFFD
// for each of its maximal subparts, as the Unicode Standard recommends.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/Text.h"

namespace {

struct DecodeCase {
    const char* name;
    const char* bytes;
    std::wstring wide;
};

void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

class Utf8ToWide : public testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8ToWide, ReplacesEachMaximalSubpart) {
    const DecodeCase& c = GetParam();
    wchar_t wide[32];
    int written = platform::utf8ToWide(c.bytes, wide, 32);
    ASSERT_GT(written, 0);
    EXPECT_EQ(std::wstring(wide, static_cast<std::size_t>(written - 1)), c.wide);
}

// clang-format off
const DecodeCase DECODES[] = {
    {"Valid", "a\xC5\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", L"a\u017C\u20AC\U0001F600"},
    // A lead byte that no sequence starts with, and a lone continuation byte: one each.
    {"BadLeadBytes", "\xC0\xC1\xF5\xFF", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"LoneContinuation", "a\x80" "b", L"a\uFFFDb"},
    // A second byte outside the lead byte's range ends the subpart at the lead byte.
    {"OverlongThreeBytes", "\xE0\x80\x80", L"\uFFFD\uFFFD\uFFFD"},
    {"Surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
    {"AboveUnicode", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
    // A valid beginning cut short is one subpart, whatever follows it.
    {"CutThreeBytes", "\xE2\x82" "A", L"\uFFFDA"},
    {"CutFourBytes", "\xF0\x9F\x98" "A", L"\uFFFDA"},
    {"CutAtTheEnd", "A\xF0\x9F", L"A\uFFFD"},
    // The example of the Unicode Standard, chapter 3, "U+FFFD Substitution of Maximal Subparts".
    {"StandardsExample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     L"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToWide, testing::ValuesIn(DECODES),
                         [](const testing::TestParamInfo<DecodeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
