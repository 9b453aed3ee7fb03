#pragma once
// The private-profile cases that hold on every system, in one table: the profile contract runs
// them through platform::readProfileString and platform::writeProfileString on a real file on
// both back ends, and the INI engine's test runs them through the engine's text model alone. The
// expectations are what Windows does; where Wine or the Linux back end differs, the row says what
// it gives instead and why (PerSystem.h).
#include <optional>
#include <ostream>
#include <string>

#include "helpers/PerSystem.h"

namespace profilecases {

using namespace std::string_literals;
using testsupport::PerSystem;

struct ReadOutcome {
    unsigned long result;
    std::string bytes;  // the buffer's bytes that matter, terminators included
};

struct ReadCase {
    const char* name;
    std::optional<std::string> file;  // none: no file, which the engine reads as no text
    const char* section;
    const char* key;
    const char* defaultValue;
    unsigned long size;
    PerSystem<ReadOutcome> expected;
};

inline void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

struct WriteCase {
    const char* name;
    std::optional<std::string> before;  // none: no file, which the engine reads as no text
    const char* section;
    const char* key;
    const char* value;
    bool succeeds;
    PerSystem<std::optional<std::string>> after;  // none: still no file
};

inline void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.name;
}

// A key list's section: blanks around names, a comment, a line without '=', another section.
inline const std::string KEYS =
    "[S]\r\n a =1\r\nbb=2\r\n;cc=3\r\nno equals\r\nccc = 3\r\n[T]\r\nd=4\r\n";

// Wine's differences.
inline const char* const CUT_LIST =
    "a cut list ends with one terminator, the buffer's last byte is not written";
inline const char* const REWRITTEN = "the whole file is written anew, without its blank lines";
inline const char* const KEY_AFTER_COMMENTS =
    "a new key goes after the section's comments, and blank lines are dropped";
inline const char* const NO_FILE = "a deletion in a missing file makes no file";

// clang-format off
inline const ReadCase READS[] = {
    // Values.
    {"NamesIgnoreCase", "[Sec]\r\nKey=Value\r\n", "sec", "KEY", "d", 20, {{5, "Value\0"s}}},
    {"BlanksTrimmed", "  [ S ]  \r\n\t k \t=\t v w \t\r\n", "S", "k", "d", 20, {{3, "v w\0"s}}},
    {"QuotesStripped", "[S]\r\nk=\"a b\"\r\n", "S", "k", "d", 20, {{3, "a b\0"s}}},
    {"QuotedBlanksKept", "[S]\r\nk= ' a ' \r\n", "S", "k", "d", 20, {{3, " a \0"s}}},
    {"MismatchedQuotesKept", "[S]\r\nk=\"a'\r\n", "S", "k", "d", 20, {{3, "\"a'\0"s}}},
    {"SemicolonInValueKept", "[S]\r\nk=v ; c\r\n", "S", "k", "d", 20, {{5, "v ; c\0"s}}},
    {"EmptyValueIsNoDefault", "[S]\r\nk=\r\n", "S", "k", "d", 20, {{0, "\0"s}}},
    {"FirstDuplicateKeyWins", "[S]\r\nk=1\r\nK=2\r\n", "S", "k", "d", 20, {{1, "1\0"s}}},
    {"FirstDuplicateSectionWins", "[S]\r\na=1\r\n[s]\r\nb=2\r\n", "S", "b", "d", 20,
     {{1, "d\0"s}}},
    {"LineWithoutEqualsIsNoKey", "[S]\r\nk\r\n", "S", "k", "d", 20, {{1, "d\0"s}}},
    {"HashIsNoComment", "[S]\r\n#k=v\r\n", "S", "#k", "d", 20, {{1, "v\0"s}}},
    {"CommentIsNoKey", "[S]\r\n;k=v\r\n", "S", ";k", "d", 20,
     {{1, "d\0"s}, {"a comment line is a key named with its ';'", {1, "v\0"s}}}},
    {"KeysBeforeFirstSectionUnreachable", "k=v\r\n[S]\r\n", "", "k", "d", 20,
     {{1, "d\0"s},
      {"keys before the first section are reachable through the empty section name",
       {1, "v\0"s}}}},
    {"LfLines", "[S]\nk=v\nj=w\n", "S", "j", "d", 20, {{1, "w\0"s}}},
    {"CrLines", "[S]\rk=v\rj=w\r", "S", "j", "d", 20, {{1, "w\0"s}}},
    {"LastLineWithoutLineEnd", "[S]\r\nk=v", "S", "k", "d", 20, {{1, "v\0"s}}},

    // Cut to the buffer.
    {"ValueCut", "[S]\r\nk=abcdefghij\r\n", "S", "k", "d", 5, {{4, "abcd\0"s}}},
    {"SizeOne", "[S]\r\nk=abcdefghij\r\n", "S", "k", "d", 1, {{0, "\0"s}}},
    {"SizeZero", "[S]\r\nk=abcdefghij\r\n", "S", "k", "d", 0, {{0, ""}}},

    // The default.
    {"MissingKey", "[S]\r\nk=v\r\n", "S", "x", "dflt", 20, {{4, "dflt\0"s}}},
    {"MissingSection", "[S]\r\nk=v\r\n", "X", "k", "dflt", 20, {{4, "dflt\0"s}}},
    {"MissingFile", std::nullopt, "S", "k", "dflt", 20, {{4, "dflt\0"s}}},
    {"EmptyFile", "", "S", "k", "dflt", 20, {{4, "dflt\0"s}}},
    {"NullDefault", "[S]\r\n", "S", "k", nullptr, 20, {{0, "\0"s}}},
    {"DefaultLosesTrailingSpaces", "[S]\r\n", "S", "k", " d f  ", 20, {{4, " d f\0"s}}},
    {"DefaultCut", "[S]\r\n", "S", "k", "abcdefghij", 5, {{4, "abcd\0"s}}},

    // Lists.
    {"KeyList", KEYS, "s", nullptr, "d", 20, {{9, "a\0bb\0ccc\0\0"s}}},
    {"KeyListExactlyFits", KEYS, "S", nullptr, "d", 10,
     {{9, "a\0bb\0ccc\0\0"s},
      {"a list that exactly fits is cut as if it did not", {8, "a\0bb\0ccc\0"s}}}},
    {"KeyListCut", KEYS, "S", nullptr, "d", 9,
     {{7, "a\0bb\0cc\0\0"s}, {CUT_LIST, {7, "a\0bb\0cc\0"s}}}},
    {"KeyListCutAfterName", KEYS, "S", nullptr, "d", 4,
     {{2, "a\0\0\0"s}, {CUT_LIST, {2, "a\0\0"s}}}},
    {"KeyListOfMissingSection", KEYS, "X", nullptr, "dflt", 20, {{4, "dflt\0"s}}},
    {"KeyListOfSectionWithoutKeys", "[S]\r\n; only a comment\r\n[T]\r\nk=v\r\n", "S", nullptr,
     "dflt", 20, {{4, "dflt\0"s}}},
    // A key argument does not matter to the section list.
    {"SectionList", "k=0\r\n[a]\r\nk=1\r\n[ bb ]\r\n;[x]\r\n[a]\r\n", nullptr, "k", "d", 20,
     {{7, "a\0bb\0a\0\0"s}}},
    {"SectionListCut", "[a]\r\n[bb]\r\n[ccc]\r\n", nullptr, nullptr, "d", 8,
     {{6, "a\0bb\0c\0\0"s}, {CUT_LIST, {6, "a\0bb\0c\0"s}}}},
};

inline const WriteCase WRITES[] = {
    // Changing a key.
    {"ChangeKeepsEverythingElse",
     "; top\r\n\r\n[S]\r\nk=1\r\n\r\n; c\r\nodd line\r\n[T]\r\nk=1\r\n", "S", "k", "2", true,
     {"; top\r\n\r\n[S]\r\nk=2\r\n\r\n; c\r\nodd line\r\n[T]\r\nk=1\r\n",
      {REWRITTEN, "; top\r\n[S]\r\nk=2\r\n; c\r\nodd line\r\n[T]\r\nk=1\r\n"}}},
    // The key keeps its name as the file has it; only the value is the caller's.
    {"ChangedLineRewritten", "[S]\r\n\t  K  =  \"1\"  \r\n", "s", " k ", "2", true,
     {"[S]\r\nK=2\r\n"}},
    {"ChangeKeepsTheFilesKeyName", "[update]\r\nIsLog=0\r\n", "UPDATE", "ISLOG", "1", true,
     {"[update]\r\nIsLog=1\r\n"}},
    {"ValueWrittenAsGiven", "[S]\r\nk=1\r\n", "S", "k", "  \"x\" ; y ", true,
     {"[S]\r\nk=  \"x\" ; y \r\n",
      {"a value's leading blanks are dropped", "[S]\r\nk=\"x\" ; y \r\n"}}},
    {"SameValueLeavesFile", "[S]\r\n\r\nk=1\r\n", "S", "k", "1", true, {"[S]\r\n\r\nk=1\r\n"}},
    {"QuotesWrittenAsGiven", "[S]\r\n", "S", "k", "\"q\"", true, {"[S]\r\nk=\"q\"\r\n"}},

    // Adding keys and sections.
    {"NewKeyAfterLastKey", "[S]\r\na=1\r\n\r\n; c\r\n[T]\r\nx=1\r\n", "S", "b", "2", true,
     {"[S]\r\na=1\r\nb=2\r\n\r\n; c\r\n[T]\r\nx=1\r\n",
      {KEY_AFTER_COMMENTS, "[S]\r\na=1\r\n; c\r\nb=2\r\n[T]\r\nx=1\r\n"}}},
    {"NewKeyNameTrimmed", "[S]\r\n", "S", " \tb\t ", "2", true,
     {"[S]\r\nb=2\r\n",
      {"only the leading blanks of a new key's name are dropped", "[S]\r\nb\t =2\r\n"}}},
    {"NewKeyInSectionWithoutKeys", "[S]\r\n[T]\r\nx=1\r\n", "S", "b", "2", true,
     {"[S]\r\nb=2\r\n[T]\r\nx=1\r\n"}},
    {"NewKeyBeforeCommentsOfSectionWithoutKeys", "[S]\r\n; c\r\n[T]\r\n", "S", "b", "2", true,
     {"[S]\r\nb=2\r\n; c\r\n[T]\r\n", {KEY_AFTER_COMMENTS, "[S]\r\n; c\r\nb=2\r\n[T]\r\n"}}},
    {"NewKeyAfterUnterminatedLine", "[S]\r\na=1", "S", "b", "2", true,
     {"[S]\r\na=1\r\nb=2\r\n"}},
    {"NewSectionAtEnd", "[S]\r\na=1\r\n\r\n; end\r\n", "T", "b", "2", true,
     {"[S]\r\na=1\r\n\r\n; end\r\n[T]\r\nb=2\r\n",
      {REWRITTEN, "[S]\r\na=1\r\n; end\r\n[T]\r\nb=2\r\n"}}},
    {"NewSectionAfterUnterminatedLine", "[S]\r\na=1", "T", "b", "2", true,
     {"[S]\r\na=1\r\n[T]\r\nb=2\r\n"}},
    {"NewFile", std::nullopt, "S", "k", "v", true, {"[S]\r\nk=v\r\n"}},

    // Deleting.
    {"DeleteKey", "[S]\r\na=1\r\n; c\r\nb=2\r\n", "S", "a", nullptr, true,
     {"[S]\r\n; c\r\nb=2\r\n"}},
    {"DeleteSectionWithItsLines", "; top\r\n[S]\r\na=1\r\n; c\r\n\r\n[T]\r\nb=2\r\n", "s", nullptr,
     nullptr, true, {"; top\r\n[T]\r\nb=2\r\n"}},
    {"DeleteMissingKey", "[S]\r\na=1\r\n", "S", "z", nullptr, true, {"[S]\r\na=1\r\n"}},
    // A deletion makes the file it finds missing, empty.
    {"DeleteInMissingFile", std::nullopt, "S", "z", nullptr, true, {"", {NO_FILE, std::nullopt}}},
    {"DeleteSectionInMissingFile", std::nullopt, "S", nullptr, nullptr, true,
     {"", {NO_FILE, std::nullopt}}},

    // Refused.
    {"NullSection", "[S]\r\n", nullptr, "k", "v", false, {"[S]\r\n"}},
};
// clang-format on

}  // namespace profilecases
