#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "helpers/TestSupport.h"
#include "settings/ApplicationProperties.h"
#include "settings/Settings.h"

namespace {

using testsupport::Installation;
using testsupport::readFile;
using testsupport::writeFile;

TEST(SettingsTest, GetPropIsOneObjectOverTheSettingsFileOfTheCurrentDirectory) {
    Installation installation(false, "[update]\r\napplicationVersion=2005/12/21/0001\r\n");
    ApplicationProperties* first = Settings::getProp();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, Settings::getProp());
    std::unique_ptr<std::string> version(first->getApplicationVersion());
    ASSERT_TRUE(version);
    EXPECT_EQ("2005/12/21/0001", *version);
}

TEST(SettingsTest, DefaultsOfMissingKeys) {
    Installation installation(false);
    ApplicationProperties* p = Settings::getProp();
    EXPECT_EQ(1, p->getAutoStart());
    EXPECT_EQ(0, p->getSystemTray());
    EXPECT_EQ(0, p->getTaskBar());
    EXPECT_EQ(0, p->getAnimations());
    EXPECT_EQ(0, p->getIsLog());
    EXPECT_EQ(0, p->getUpdateFrequency());
    EXPECT_EQ(nullptr, std::unique_ptr<std::string>(p->getDriversVersion()));
    EXPECT_EQ(nullptr, std::unique_ptr<wchar_t[]>(p->getWindowMode()));
    EXPECT_EQ(nullptr, std::unique_ptr<char[]>(p->getCountriesIds()));
}

TEST(SettingsTest, AccessorsWriteTheirSectionsAndKeys) {
    Installation installation(false);
    ApplicationProperties* p = Settings::getProp();
    EXPECT_NE(0, p->setVersion("toolsVersion", "2005/12/21/0001"));
    EXPECT_NE(0, p->setWinPcapVersion("3_1"));
    EXPECT_NE(0, p->setSystemTray(1));
    EXPECT_NE(0, p->setWindowMode(L"okno główne"));
    EXPECT_NE(0, p->setCSDVersion("csd1"));

    std::unique_ptr<std::string> tools(p->getVersion("toolsVersion"));
    ASSERT_TRUE(tools);
    EXPECT_EQ("2005/12/21/0001", *tools);
    std::unique_ptr<wchar_t[]> mode(p->getWindowMode());
    ASSERT_TRUE(mode);
    EXPECT_STREQ(L"okno główne", mode.get());

    // Each key lands in the section that owns it.
    ApplicationProperties reader(installation.settingsPath().c_str());
    std::unique_ptr<char[]> update(reader.get("update", "toolsVersion"));
    std::unique_ptr<char[]> pcap(reader.get("update", "winPcapVersion"));
    std::unique_ptr<char[]> tray(reader.get("plugin", "SystemTray"));
    std::unique_ptr<char[]> csd(reader.get("configs", "csd"));
    ASSERT_TRUE(update && pcap && tray && csd);
    EXPECT_STREQ("3_1", pcap.get());
    EXPECT_STREQ("1", tray.get());
    EXPECT_STREQ("okno g\xC5\x82\xC3\xB3wne",
                 std::unique_ptr<char[]>(reader.get("plugin", "WindowMode")).get());
}

TEST(SettingsTest, CountriesAndNetworksListTheDefaultSectionsKeys) {
    Installation installation(false, "[default]\r\na=Polska\r\nb=Niemcy\r\n");
    ApplicationProperties* p = Settings::getProp();
    for (char* list : {p->getCountriesIds(), p->getNetworksIds()}) {
        std::unique_ptr<char[]> owned(list);
        ASSERT_TRUE(owned);
        EXPECT_EQ(0, std::memcmp("a\0b\0\0", owned.get(), 5));
    }
    std::unique_ptr<std::string> country(p->getCountry("b"));
    ASSERT_TRUE(country);
    EXPECT_EQ("Niemcy", *country);
}

TEST(SettingsTest, FoldersAndPinFile) {
    Installation installation(false);
    std::unique_ptr<char[]> appData(Settings::getApplicationDataDir());
    std::unique_ptr<char[]> sms(Settings::getSmsDir());
    std::unique_ptr<char[]> pin(Settings::getPinFile());
    std::unique_ptr<char[]> cwd(Settings::currentDirectory());
    EXPECT_STREQ(appData.get(), sms.get());
    EXPECT_EQ(installation.applicationData().string(), appData.get());
    EXPECT_EQ(std::string(appData.get()) + "\\Tavlo\\pin\\pin.txt", pin.get());
    EXPECT_EQ(std::filesystem::current_path().string(), cwd.get());
}

TEST(SettingsTest, UserPrefsLiveInTheTavloFolder) {
    Installation installation(false);
    ApplicationProperties* prefs = Settings::getUserProp();
    ASSERT_NE(nullptr, prefs);
    EXPECT_EQ(prefs, Settings::getUserProp());
    EXPECT_NE(0, prefs->setAnimations(1));
    EXPECT_EQ(1, prefs->getAnimations());
    EXPECT_TRUE(
        std::filesystem::exists(installation.applicationData() / "Tavlo" / "userPrefs.ini"));
}

// The count of failed application steps is kept for one offered version: a stored text for
// another version, or one that holds no count, counts nothing.
TEST(SettingsTest, ApplicationAttemptsCountOnlyForTheirVersion) {
    struct Stored {
        const char* text;  // the key's value, or null for no key
        const char* version;
        int count;
    };
    const Stored cases[] = {
        {nullptr, "2006/01/10/0001", 0},
        {"2006/01/10/0001 2", "2006/01/10/0001", 2},
        {"2006/01/10/0001 2", "2006/02/01/0001", 0},
        {"2006/01/10/0001 2", "2006/01/10/000", 0},
        {"v 1.2 beta 2", "v 1.2 beta", 2},
        {"2006/01/10/0001", "2006/01/10/0001", 0},
        {"2006/01/10/0001 two", "2006/01/10/0001", 0},
        {"2006/01/10/0001 2x", "2006/01/10/0001", 0},
        {"2006/01/10/0001 -2", "2006/01/10/0001", 0},
        {"2006/01/10/0001 99999999999999999999", "2006/01/10/0001", 0},
    };
    for (const Stored& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no key");
        std::string settings;
        if (c.text) settings = std::string("[update]\r\napplicationAttempts=") + c.text + "\r\n";
        Installation installation(false, settings);
        ApplicationProperties properties(installation.settingsPath().c_str());
        EXPECT_EQ(c.count, properties.getApplicationAttempts(c.version));
    }
}

TEST(SettingsTest, ApplicationAttemptsAreWrittenReadBackAndRemoved) {
    Installation installation(false, "[update]\r\napplicationVersion=2005/12/21/0001\r\n");
    ApplicationProperties* p = Settings::getProp();
    const std::string untouched = readFile(installation.settingsPath());
    // No key, no write.
    EXPECT_NE(0, p->removeApplicationAttempts());
    EXPECT_EQ(untouched, readFile(installation.settingsPath()));

    EXPECT_NE(0, p->setApplicationAttempts("2006/01/10/0001", 2));
    std::unique_ptr<std::string> stored(p->getVersion("applicationAttempts"));
    ASSERT_TRUE(stored);
    EXPECT_EQ("2006/01/10/0001 2", *stored);
    EXPECT_EQ(2, p->getApplicationAttempts("2006/01/10/0001"));

    EXPECT_NE(0, p->removeApplicationAttempts());
    EXPECT_EQ(nullptr, std::unique_ptr<std::string>(p->getVersion("applicationAttempts")));
    EXPECT_EQ(0, p->getApplicationAttempts("2006/01/10/0001"));
}

}  // namespace
