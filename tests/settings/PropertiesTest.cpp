#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "helpers/TestSupport.h"
#include "settings/ApplicationProperties.h"
#include "settings/Properties.h"
#include "update/UpdateConfiguration.h"

namespace {

using testsupport::Installation;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

const std::string GROUP = "g";
const std::string KEY = "k";
const std::string* const NO_NAME = nullptr;

// A store over a settings file in a temporary folder, with its bytes set up front.
class PropertiesTest : public ::testing::Test {
  protected:
    TempDir dir{"props"};
    std::string path = dir.file("settings.ini");
    Properties store{path.c_str()};

    void holdValue(const std::string& value) { writeFile(path, "[g]\r\nk=" + value + "\r\n"); }
};

TEST_F(PropertiesTest, GetIntScansLikeUnsignedScanf) {
    struct Case {
        const char* stored;
        int expected;
    };
    const Case cases[] = {
        {"12", 12},          {"12abc", 12}, {"+7", 7},   {"-1", -1}, {"4294967295", -1},
        {"0x1F", 0},         {"", 42},      {"abc", 42}, {"-", 42},  {"2147483648", INT32_MIN},
        {"unknown key", 42},
    };
    for (const Case& c : cases) {
        holdValue(c.stored);
        EXPECT_EQ(c.expected, store.getInt(&GROUP, &KEY, 42)) << "stored: " << c.stored;
        EXPECT_EQ(c.expected == 42 ? 0 : c.expected, store.getLong(&GROUP, &KEY)) << c.stored;
    }
}

TEST_F(PropertiesTest, SetIntWritesUnsignedDecimalThatReadsBack) {
    for (int value : {0, 7, -1, INT32_MIN, INT32_MAX}) {
        ASSERT_NE(0, store.setInt(&GROUP, &KEY, value));
        std::unique_ptr<char[]> text(store.get("g", "k"));
        ASSERT_TRUE(text);
        EXPECT_EQ(std::to_string(static_cast<unsigned int>(value)), text.get());
        EXPECT_EQ(value, store.getInt(&GROUP, &KEY, 99));
    }
}

TEST_F(PropertiesTest, MarkerValueReadsAsAbsentEverywhere) {
    holdValue("unknown key");
    EXPECT_EQ(nullptr, std::unique_ptr<char[]>(store.get("g", "k")));
    EXPECT_EQ(nullptr, std::unique_ptr<std::string>(store.getString(&GROUP, &KEY)));
    EXPECT_EQ(nullptr, std::unique_ptr<wchar_t[]>(store.getWChar(&GROUP, &KEY)));
    EXPECT_EQ(5, store.getInt(&GROUP, &KEY, 5));

    holdValue("unknown key1");
    std::unique_ptr<std::string> present(store.getString(&GROUP, &KEY));
    ASSERT_TRUE(present);
    EXPECT_EQ("unknown key1", *present);
}

TEST_F(PropertiesTest, EmptyValueIsPresentButNotANumber) {
    holdValue("");
    std::unique_ptr<char[]> raw(store.get("g", "k"));
    ASSERT_TRUE(raw);
    EXPECT_STREQ("", raw.get());
    std::unique_ptr<std::string> text(store.getString(&GROUP, &KEY));
    ASSERT_TRUE(text);
    EXPECT_EQ("", *text);
    std::unique_ptr<wchar_t[]> wide(store.getWChar(&GROUP, &KEY));
    ASSERT_TRUE(wide);
    EXPECT_STREQ(L"", wide.get());
    EXPECT_EQ(9, store.getInt(&GROUP, &KEY, 9));
    EXPECT_EQ(0, store.getLong(&GROUP, &KEY));
}

TEST_F(PropertiesTest, MissingFileGroupOrKeyReadsAsAbsent) {
    EXPECT_EQ(nullptr, std::unique_ptr<std::string>(store.getString(&GROUP, &KEY)));
    EXPECT_EQ(3, store.getInt(&GROUP, &KEY, 3));
    writeFile(path, "[other]\r\nk=1\r\n");
    EXPECT_EQ(nullptr, std::unique_ptr<std::string>(store.getString(&GROUP, &KEY)));
    const std::string missingKey = "nope";
    EXPECT_EQ(nullptr, std::unique_ptr<std::string>(store.getString(&GROUP, &missingKey)));
}

TEST_F(PropertiesTest, LongValueIsCutTo5999Characters) {
    std::string value(7000, 'x');
    value[5998] = 'y';
    holdValue(value);
    std::unique_ptr<std::string> text(store.getString(&GROUP, &KEY));
    ASSERT_TRUE(text);
    EXPECT_EQ(5999u, text->size());
    EXPECT_EQ('y', text->back());
}

TEST_F(PropertiesTest, NameListsOfGroupsAndKeys) {
    writeFile(path, "[first]\r\na=1\r\nb=2\r\n[empty]\r\n[third]\r\nc=3\r\n");
    const std::string first = "first";
    const std::string empty = "empty";
    const std::string missing = "missing";

    std::unique_ptr<std::string> firstKey(store.getString(&first, NO_NAME));
    ASSERT_TRUE(firstKey);
    EXPECT_EQ("a", *firstKey);
    std::unique_ptr<std::string> firstGroup(store.getString(NO_NAME, NO_NAME));
    ASSERT_TRUE(firstGroup);
    EXPECT_EQ("first", *firstGroup);
    EXPECT_EQ(nullptr, std::unique_ptr<std::string>(store.getString(&empty, NO_NAME)));
    EXPECT_EQ(nullptr, std::unique_ptr<std::string>(store.getString(&missing, NO_NAME)));

    std::unique_ptr<char[]> keys(store.get("first", nullptr));
    ASSERT_TRUE(keys);
    EXPECT_EQ(0, std::memcmp("a\0b\0\0", keys.get(), 5));
    std::unique_ptr<char[]> groups(store.get(nullptr, nullptr));
    ASSERT_TRUE(groups);
    EXPECT_EQ(0, std::memcmp("first\0empty\0third\0\0", groups.get(), 19));
}

TEST_F(PropertiesTest, RemoveAndRemoveGroupDeleteWhatTheyName) {
    writeFile(path, "[default]\r\nx=1\r\ny=2\r\n[g]\r\nk=1\r\nl=2\r\n[h]\r\nm=3\r\n");
    EXPECT_NE(0, store.remove("x"));
    EXPECT_EQ(nullptr, std::unique_ptr<char[]>(store.get("x")));
    EXPECT_TRUE(std::unique_ptr<char[]>(store.get("y")));
    EXPECT_NE(0, store.remove("g", "k"));
    EXPECT_EQ(nullptr, std::unique_ptr<char[]>(store.get("g", "k")));
    EXPECT_NE(0, store.removeGroup("g"));
    EXPECT_EQ(nullptr, std::unique_ptr<char[]>(store.get("g", "l")));
    EXPECT_EQ(nullptr, std::unique_ptr<char[]>(store.get("g", nullptr)));
    EXPECT_TRUE(std::unique_ptr<char[]>(store.get("h", "m")));
}

TEST_F(PropertiesTest, TwoStoresSeeEachOthersWritesWithoutFlush) {
    Properties other(path.c_str());
    const std::string value = "2005/12/21/0001";
    ASSERT_NE(0, store.setString(&GROUP, &KEY, &value));
    std::unique_ptr<std::string> seen(other.getString(&GROUP, &KEY));
    ASSERT_TRUE(seen);
    EXPECT_EQ(value, *seen);
}

TEST_F(PropertiesTest, WideTextIsStoredAsUtf8AndReadsBack) {
    const wchar_t* polish = L"Zażółć gęślą jaźń";
    ASSERT_NE(0, store.setWChar(&GROUP, &KEY, polish));
    std::unique_ptr<wchar_t[]> wide(store.getWChar(&GROUP, &KEY));
    ASSERT_TRUE(wide);
    EXPECT_STREQ(polish, wide.get());
    std::unique_ptr<std::string> bytes(store.getString(&GROUP, &KEY));
    ASSERT_TRUE(bytes);
    EXPECT_EQ("Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84",
              *bytes);
}

TEST_F(PropertiesTest, WideValueTooLongForTheBufferIsNotWrittenAtAll) {
    holdValue("old");
    std::wstring tooLong(3000, L'\u0105');  // 6000 bytes of UTF-8 with no room for the end
    EXPECT_EQ(0, store.setWChar(&GROUP, &KEY, tooLong.c_str()));
    std::unique_ptr<std::string> kept(store.getString(&GROUP, &KEY));
    ASSERT_TRUE(kept);
    EXPECT_EQ("old", *kept);
    std::wstring fits(2999, L'\u0105');
    EXPECT_NE(0, store.setWChar(&GROUP, &KEY, fits.c_str()));
}

TEST(PropertiesNameTest, NameThatDoesNotFitNamesNoFile) {
    TempDir dir("longname");
    std::string path = dir.file(std::string(200, 'n') + ".ini");
    Properties store(path.c_str());
    const std::string value = "v";
    EXPECT_EQ(0, store.setString(&GROUP, &KEY, &value));
    EXPECT_EQ(nullptr, std::unique_ptr<std::string>(store.getString(&GROUP, &KEY)));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PropertiesLogTest, ConstructionAndReadsWriteTheirLines) {
    Installation installation;
    std::string path = installation.file("m.ini");
    writeFile(path, "[g]\r\nk=value\r\n");
    Properties store(path.c_str());
    std::unique_ptr<std::string>(store.getString(&GROUP, &KEY));
    const std::string missing = "missing";
    std::unique_ptr<std::string>(store.getString(&GROUP, &missing));

    auto lines = installation.logMessages();
    auto at = testsupport::findInOrder(
        lines, {"Properties: Filename: " + path, "Properties: Filename2: " + path,
                "Properties: get() - plik: " + path + ", groupName: g, propName: k",
                "Properties: value", "Properties: <<< wczytalem string: value >>>",
                "Properties: get() - plik: " + path + ", groupName: g, propName: missing"});
    for (long position : at) EXPECT_GE(position, 0) << installation.logText();
    // An absent key writes only the request line.
    EXPECT_EQ(static_cast<long>(lines.size()) - 1, at.back()) << installation.logText();
}

TEST(PropertiesLogTest, PasswordValuesNeverReachTheLog) {
    Installation installation(true, "updatePass=s3cret-settings\r\n");
    std::string manifest = installation.file("manifest.ini");
    writeFile(manifest, "[Default]\r\npassword=s3cret-manifest\r\nuser=bob\r\n");
    ApplicationProperties settings(installation.settingsPath().c_str());
    UpdateConfiguration configuration(manifest.c_str());

    std::unique_ptr<std::string> settingsPassword(settings.getUpdatePassword());
    std::unique_ptr<std::string> manifestPassword(configuration.getPassword());
    std::unique_ptr<std::string> user(configuration.getUser());
    ASSERT_TRUE(settingsPassword && manifestPassword && user);
    EXPECT_EQ("s3cret-settings", *settingsPassword);
    EXPECT_EQ("s3cret-manifest", *manifestPassword);

    std::string log = installation.logText();
    EXPECT_EQ(std::string::npos, log.find("s3cret")) << log;
    // The request lines are still written, and ordinary reads still show their values.
    EXPECT_NE(std::string::npos, log.find("propName: updatePass")) << log;
    EXPECT_NE(std::string::npos, log.find("propName: password")) << log;
    EXPECT_NE(std::string::npos, log.find("<<< wczytalem string: bob >>>")) << log;
}

}  // namespace
