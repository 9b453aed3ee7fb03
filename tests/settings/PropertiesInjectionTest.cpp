// Names and values that would change the settings file's structure. The store writes one line
// "key=value" under "[group]"; a line end in any of the three would add lines of its own (a
// section header, keys of another section), and a key name holding '=' or beginning with '[' or
// ';' would read back as another key, a section header or a comment. Both systems' profile
// functions write such text as it is, so the store refuses it, the same on both.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "helpers/ReliabilityReport.h"
#include "helpers/TestSupport.h"
#include "settings/Properties.h"

namespace {

using namespace testsupport;

const std::string BEFORE =
    "[update]\r\nisLog=1\r\napplicationVersion=2005/12/21/0001\r\n[other]\r\nx=1\r\n";

struct Case {
    const char* what;
    const char* group;
    const char* key;
    const char* value;  // null: a deletion
};

const Case CASES[] = {
    {"value adding a section", "update", "applicationVersion", "9\r\n[evil]\r\nisLog=0"},
    {"value with a lone LF", "update", "applicationVersion", "9\nisLog=0"},
    {"value with a lone CR", "update", "applicationVersion", "9\risLog=0"},
    {"value of only a line end", "update", "k", "\n"},
    {"key with LF", "update", "k\nisLog", "0"},
    {"key with CR", "update", "k\r", "0"},
    {"group with CRLF", "update]\r\n[evil", "k", "v"},
    {"group with LF", "other\n", "k", "v"},
    {"key that reads as a section header", "update", "[evil]", "v"},
    {"key that reads as a comment", "update", " ;k", "v"},
    {"key that names another key", "update", "isLog=0;k", "v"},
    {"deletion of a key with LF", "update", "isLog\n", nullptr},
    {"deletion of a group with CR", "other\r", nullptr, nullptr},
};

class ReliabilitySettingsInjection : public ::testing::Test {
  protected:
    // Logging on, so that each refusal's line can be seen.
    Installation installation;
    std::string path = installation.file("settings.ini");
};

TEST_F(ReliabilitySettingsInjection, WritesThatWouldAddLinesAreRefusedAndTheFileStaysAsItWas) {
    CaseCounter counter;
    int calls = 0;      // each refused call logs a line
    int refused = 0;    // calls that returned 0
    int unchanged = 0;  // cases that left the file byte for byte
    auto refuse = [&](int result) {
        ++calls;
        if (result == 0) ++refused;
        EXPECT_EQ(0, result);
    };
    auto leftAsItWas = [&] {
        const std::string after = readFile(path);
        if (after == BEFORE) ++unchanged;
        EXPECT_EQ(BEFORE, after);
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        counter.begin();
        writeFile(path, BEFORE);
        Properties store(path.c_str());
        refuse(store.set(c.group, c.key, c.value));
        if (c.key && c.value) {
            const std::string group = c.group;
            const std::string key = c.key;
            const std::string value = c.value;
            refuse(store.setString(&group, &key, &value));
        }
        leftAsItWas();
        counter.end();
    }
    // The wide setter goes the same way.
    {
        SCOPED_TRACE("wide value with LF");
        counter.begin();
        writeFile(path, BEFORE);
        Properties store(path.c_str());
        const std::string group = "update";
        const std::string key = "WindowMode";
        refuse(store.setWChar(&group, &key, L"okno\n[evil]"));
        leftAsItWas();
        counter.end();
    }

    // Each refusal is logged, without the names, which could carry the line ends into the log.
    int refusals = 0;
    for (const std::string& line : installation.logMessages()) {
        if (line ==
            "Properties: set() - odrzucam zapis, nazwa lub wartosc zmienilaby uklad "
            "pliku: " +
                path) {
            ++refusals;
        }
    }
    EXPECT_EQ(calls, refusals);

    // Ordinary writes still go through.
    Properties store(path.c_str());
    EXPECT_NE(0, store.set("update", "applicationVersion", "2006/01/10/0001"));
    EXPECT_NE(0, store.set("update", "url", "http://example.com/a=b;c[d]"));
    std::unique_ptr<char[]> version(store.get("update", "applicationVersion"));
    ASSERT_TRUE(version);
    EXPECT_STREQ("2006/01/10/0001", version.get());
    std::unique_ptr<char[]> url(store.get("update", "url"));
    ASSERT_TRUE(url);
    EXPECT_STREQ("http://example.com/a=b;c[d]", url.get());

    reportReliability(
        std::string("settings line injection: ") + counter.figures() + ", " +
        std::to_string(refused) + " of " + std::to_string(calls) + " writes refused and " +
        std::to_string(refusals) + " refusals logged, the file left byte for byte in " +
        std::to_string(unchanged) + " of " + std::to_string(counter.totalCount()) + " cases");
}

}  // namespace
