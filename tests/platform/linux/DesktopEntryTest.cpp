// The shortcut on Linux is a freedesktop desktop entry: checked with desktop-file-validate where
// desktop-file-utils is installed, and read back here by the Desktop Entry Specification's own
// rules (string escapes first, then Exec quoting).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/TestSupport.h"
#include "tools/FileTools.h"

namespace {

using testsupport::Installation;
using testsupport::TempDir;

// The shell's own lookup decides: "command -v" exits with 0 only when it finds the program, and
// its output is thrown away.
bool haveValidator() {
    return std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0;
}

// desktop-file-validate's verdict (0: valid) with its messages, hints left out.
int validate(const std::string& file, std::string* messages) {
    // The report goes into a folder of its own, so that it never stands beside the link under
    // test.
    TempDir out("validate");
    std::string report = out.file("report");
    // The single quotes keep a path with spaces, such as "Tavlo Manager.desktop", one word for the
    // shell; the path itself must hold no single quote. Error output follows standard output into
    // the report.
    int status = std::system(
        ("desktop-file-validate --no-hints '" + file + "' >'" + report + "' 2>&1").c_str());
    *messages = testsupport::readFile(report);
    // This is the status as std::system gives it, not a plain exit code, so callers compare it
    // with 0 and nothing else.
    return status;
}

// The string escapes \s \n \t \r \\.
std::string unescapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and stays as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // Taking the second character here keeps it from starting an escape of its own: backslash,
        // backslash, n gives a backslash and an n, not a line break.
        char next = value[++i];
        switch (next) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                // An unknown escape keeps both its characters, so nothing is lost before the Exec
                // quoting is read.
                out += '\\', out += next;
        }
    }
    return out;
}

// Splits an unescaped Exec value into its arguments: double quotes group, and inside them a
// backslash takes the next character literally; "%%" is a literal '%'.
std::vector<std::string> execArguments(const std::string& exec) {
    std::vector<std::string> arguments;
    std::string current;
    // Kept apart from current, which may be empty within an argument: a pair of quotes with
    // nothing between them gives an empty argument, while several spaces in a row give none.
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size()) {
                // This is the second layer of backslashes. A dollar sign written in the file as
                // two backslashes and '$' leaves unescapeValue as one backslash and '$', and ends
                // here as '$'. Outside quotes a backslash is an ordinary character.
                current += exec[++i];
            } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                // Two percent signs give one, and the index moves past both, so four give two. A
                // single '%' stays as it is: field codes such as %f are not expanded.
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == ' ') {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else if (c == '"') {
            quoted = inArgument = true;
        } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            current += exec[++i];
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    // The last argument has no space after it to end it; a quote left open also ends here.
    if (inArgument) arguments.push_back(current);
    return arguments;
}

struct Entry {
    // The lines as read, those without '=' included, so that a test can count them and notice a
    // value that broke out of its line.
    std::vector<std::string> lines;
    std::map<std::string, std::string> raw;  // key -> value as written, string escapes kept
};

Entry readEntry(const std::string& file) {
    Entry entry;
    std::istringstream in(testsupport::readFile(file));
    std::string line;
    while (std::getline(in, line)) {
        entry.lines.push_back(line);
        std::size_t equals = line.find('=');
        // The group header has no '=' and goes into lines only.
        if (equals == std::string::npos) continue;
        // Readers drop the spaces around '=', as the format allows.
        std::size_t keyEnd = line.find_last_not_of(' ', equals - 1) + 1;
        // The value begins after the first '='; later ones belong to it. Spaces before its first
        // other character are lost, so a leading space survives only when written as an escape.
        std::size_t valueStart = line.find_first_not_of(' ', equals + 1);
        entry.raw[line.substr(0, keyEnd)] =
            valueStart == std::string::npos ? "" : line.substr(valueStart);
    }
    return entry;
}

struct TargetCase {
    const char* name;
    std::string target;
    std::string runs = {};  // what Exec runs, when it is not the target as given
};

// The case's name, in place of its bytes, in test listings.
void PrintTo(const TargetCase& c, std::ostream* out) {
    *out << c.name;
}

// Adds nothing to the fixture; it ties the parameter type to a suite name of its own.
class DesktopEntryTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(DesktopEntryTarget, ValidAndExecReadsBackAsTheTarget) {
    Installation install;
    TempDir links("links");
    std::string linkFile = links.file("Tavlo Manager.desktop");
    const std::string& target = GetParam().target;

    ASSERT_TRUE(FileTools::createLink(target, linkFile, "Menedżer połączeń"));

    // Not const, because operator[] adds an empty value for a missing key: the comparison then
    // fails and shows it.
    Entry entry = readEntry(linkFile);
    ASSERT_FALSE(entry.lines.empty());
    EXPECT_EQ(entry.lines[0], "[Desktop Entry]");
    EXPECT_EQ(entry.raw["Type"], "Application");
    EXPECT_EQ(entry.raw["Name"], "Tavlo Manager");
    EXPECT_EQ(unescapeValue(entry.raw["Comment"]), "Menedżer połączeń");
    // The working folder is the installation's root, though the targets lie under /opt.
    EXPECT_EQ(unescapeValue(entry.raw["Path"]), install.root().string());
    const std::string runs = GetParam().runs.empty() ? target : GetParam().runs;
    // Exactly one argument must come back: a space left unquoted in "/opt/Tavlo Manager/run me"
    // would give three.
    EXPECT_EQ(execArguments(unescapeValue(entry.raw["Exec"])), std::vector<std::string>{runs})
        << "Exec=" << entry.raw["Exec"];

    // The skip comes last, so that the checks above also run on systems without the validator.
    if (!haveValidator()) GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is missing";
    std::string messages;
    EXPECT_EQ(validate(linkFile, &messages), 0) << messages;
}

// Each target holds characters that one layer could spoil: spaces split arguments, quotes, '$' and
// '`' need a backslash, '%' needs doubling. The names become parts of test names, so they must be
// unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Targets, DesktopEntryTarget,
    ::testing::Values(TargetCase{"Plain", "/opt/tavlo/TavloManager"},
                      TargetCase{"Spaces", "/opt/Tavlo Manager/run me"},
                      TargetCase{"Quotes", "/opt/it's \"quoted\"/run"},
                      TargetCase{"Dollar", "/opt/$HOME/${PATH}/run"},
                      TargetCase{"Percent", "/opt/100%/%f %%u"},
                      TargetCase{"PercentUnquoted", "/opt/100%/run"},
                      // The system's own form, as getAbsolutePath makes it: a backslash
                      // separates folders, as in the link's own path.
                      TargetCase{"Backslashes", "/opt/Tavlo Manager\\bin\\TavloManager.exe",
                                 "/opt/Tavlo Manager/bin/TavloManager.exe"},
                      TargetCase{"ShellCharacters", "/opt/`id`;(a)|b&c<d>e~f*g?h#i"},
                      TargetCase{"NonAscii", "/opt/zażółć gęślą jaźń/run"}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

TEST(DesktopEntry, LineBreaksInValuesStayInsideTheirLines) {
    Installation install;
    TempDir links("links");
    std::string linkFile = links.file("Tavlo.desktop");
    std::string description = "first line\nsecond\tline\r\n";
    std::string target = "/opt/two\nlines";

    ASSERT_TRUE(FileTools::createLink(target, linkFile, description));

    Entry entry = readEntry(linkFile);
    // The header and the keys Type, Name, Comment, Path and Exec. A line break written raw, from
    // the description or the target, would make more.
    EXPECT_EQ(entry.lines.size(), 6u);
    EXPECT_EQ(unescapeValue(entry.raw["Comment"]), description);
    EXPECT_EQ(execArguments(unescapeValue(entry.raw["Exec"])), std::vector<std::string>{target});
    if (!haveValidator()) GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is missing";
    std::string messages;
    EXPECT_EQ(validate(linkFile, &messages), 0) << messages;
}

// With the spaces written raw, readEntry would drop both and give "indented".
TEST(DesktopEntry, LeadingSpaceOfAValueSurvives) {
    Installation install;
    TempDir links("links");
    std::string linkFile = links.file("Tavlo.desktop");
    ASSERT_TRUE(FileTools::createLink("/opt/tavlo", linkFile, "  indented"));
    EXPECT_EQ(unescapeValue(readEntry(linkFile).raw["Comment"]), "  indented");
}

struct NameCase {
    const char* name;
    const char* file;
    // The Name that the entry must carry.
    const char* shown;
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class DesktopEntryName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DesktopEntryName, IsTheFileNameWithoutItsLastExtension) {
    Installation install;
    TempDir links("links");
    // Joined with a backslash on purpose, while the entry is read back through the folder's real
    // path: it is found only if createLink takes the backslash as a separator.
    std::string linkFile = links.path().string() + "\\" + GetParam().file;
    ASSERT_TRUE(FileTools::createLink("/opt/tavlo", linkFile, ""));
    EXPECT_EQ(unescapeValue(readEntry(links.file(GetParam().file)).raw["Name"]), GetParam().shown);
}

// The cut is at the last dot, so "Tavlo.2.0.desktop" gives "Tavlo.2.0". A dot that begins the name
// starts no extension, so ".tavlo" stays whole.
INSTANTIATE_TEST_SUITE_P(
    Names, DesktopEntryName,
    ::testing::Values(NameCase{"Desktop", "Tavlo.desktop", "Tavlo"},
                      NameCase{"WindowsLink", "Tavlo.lnk", "Tavlo"},
                      NameCase{"NoExtension", "Tavlo", "Tavlo"},
                      NameCase{"OnlyLastExtension", "Tavlo.2.0.desktop", "Tavlo.2.0"},
                      NameCase{"HiddenName", ".tavlo", ".tavlo"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// A file name is bytes here: one that is not UTF-8 is saved under those very bytes.
TEST(DesktopEntry, NameThatIsNotUtf8IsKeptByteForByte) {
    Installation install;
    TempDir links("links");
    // The byte E9 would begin a sequence of three in UTF-8, but a dot follows it. That dot also
    // ends the hex escape, which would take in a following hex digit.
    const std::string name = "caf\xE9.desktop";
    ASSERT_TRUE(FileTools::createLink("/opt/tavlo", links.file(name), ""));
    // Listing the folder shows the bytes of the saved name, and that no second file was made.
    std::vector<std::string> names;
    for (const auto& e : testsupport::fs::directory_iterator(links.path())) {
        names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{name});
}

TEST(DesktopEntry, FailedReplaceLeavesNoTemporaryFile) {
    // A folder standing where the link should go: the save fails, and leaves nothing beside it.
    Installation install;
    TempDir links("links");
    // The folder is not empty, so neither a rename over it nor a plain remove can clear the place.
    testsupport::fs::create_directories(links.path() / "Tavlo.desktop" / "inside");
    EXPECT_FALSE(FileTools::createLink("/opt/tavlo", links.file("Tavlo.desktop"), ""));
    std::vector<std::string> names;
    for (const auto& e : testsupport::fs::directory_iterator(links.path())) {
        names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Tavlo.desktop"});
}

}  // namespace
