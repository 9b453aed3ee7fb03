/*
 * Checks what UpdateConfiguration reads from a manifest file and how
 * ApplicationUpdateCore::checkUpdate weighs the manifest's versions against those in the settings
 * file. The tests write one or both files, then query the fixture's two readers, which were built
 * before the files existed. Several tests rewrite a file and ask the same reader again, so the
 * answers have to follow the file's present contents. The last test needs no files and pins the
 * update paths.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "helpers/TestSupport.h"
#include "settings/ApplicationProperties.h"
#include "update/ApplicationUpdateCore.h"
#include "update/UpdateConfiguration.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

// The member order matters: the paths are built from dir, and the readers from the paths.
// Destruction runs in reverse, so the strings behind both c_str() pointers outlive the readers.
// GoogleTest builds a new fixture for each test, so no test sees another's files.
class ManifestTest : public ::testing::Test {
  protected:
    TempDir dir{"manifest"};
    std::string manifestPath = dir.file("update.ini");
    std::string settingsPath = dir.file("TavloManager.ini");
    UpdateConfiguration manifest{manifestPath.c_str()};
    ApplicationProperties settings{settingsPath.c_str()};
};

TEST_F(ManifestTest, GettersReadTheirSectionsAndKeys) {
    writeFile(manifestPath,
              "[Default]\r\nlist=a;b\r\nuser=bob\r\n"
              "[Application]\r\nversion=2006/01/10/0001\r\nurl=http://a\r\ncrc=123\r\narchive=1\r\n"
              "[Drivers]\r\nversion=2006/01/11/0001\r\ncrc=x\r\n"
              "[Updater]\r\nversion=2006/01/12/0001\r\nurl=http://u\r\n");
    // Takes ownership of the string that a getter returns and frees it. A null pointer becomes
    // nullopt, which keeps an absent key distinct from an empty value.
    auto text = [](std::string* owned) {
        std::unique_ptr<std::string> p(owned);
        return p ? std::optional<std::string>(*p) : std::nullopt;
    };
    EXPECT_EQ("2006/01/10/0001", text(manifest.getApplicationVersion()));
    EXPECT_EQ("http://a", text(manifest.getApplicationURL()));
    EXPECT_EQ(123, manifest.getApplicationCRC());
    EXPECT_EQ("2006/01/11/0001", text(manifest.getDriversVersion()));
    EXPECT_EQ(std::nullopt, text(manifest.getDriversURL()));
    // The value here is x, not a number, and [Updater] below has no crc at all: both give 0, so a
    // caller cannot tell them apart by the result.
    EXPECT_EQ(0, manifest.getDriversCRC());
    EXPECT_EQ("2006/01/12/0001", text(manifest.getUpdaterVersion()));
    EXPECT_EQ("http://u", text(manifest.getUpdaterURL()));
    EXPECT_EQ(0, manifest.getUpdaterCRC());
    EXPECT_EQ("bob", text(manifest.getUser()));
    EXPECT_EQ("a;b", text(manifest.getList()));
    EXPECT_EQ(std::nullopt, text(manifest.getPassword()));
    // The getters that take a section name must agree with the ones named after a component.
    EXPECT_EQ(text(manifest.getUpdaterVersion()), text(manifest.getVersion("Updater")));
    EXPECT_EQ("http://a", text(manifest.getURL("Application")));
    EXPECT_EQ(123, manifest.getCRC("Application"));
}

// archive=2 rules out a plain non-zero test; the empty string leaves the section without the key.
TEST_F(ManifestTest, FileTypeIsOneOnlyForArchiveOne) {
    const std::pair<const char*, int> cases[] = {
        {"archive=1", 1}, {"archive=0", 0}, {"archive=2", 0}, {"archive=yes", 0}, {"", 0}};
    for (const auto& c : cases) {
        writeFile(manifestPath, std::string("[Drivers]\r\n") + c.first + "\r\n");
        EXPECT_EQ(c.second, manifest.getFileType("Drivers")) << c.first;
    }
}

// The message is the text left of the first '=', stored as UTF-8 and returned as wide characters:
// C5 82 is ł and C4 85 is ą. The c is spelled \x63 because a plain c after \x85 would be read as
// another hex digit.
TEST_F(ManifestTest, MessageIsTheFirstKeyNameOfItsSection) {
    writeFile(manifestPath, "[Message]\r\nNowa wersja \xC5\x82\xC4\x85\x63zy=B\r\nC=D\r\n");
    std::unique_ptr<wchar_t[]> message(manifest.getMessage());
    ASSERT_TRUE(message);
    EXPECT_STREQ(L"Nowa wersja łączy", message.get());

    // No message comes from an empty section, a missing section, or a first key that is literally
    // "unknown key".
    for (const char* bytes :
         {"[Message]\r\n", "[Other]\r\nA=B\r\n", "[Message]\r\nunknown key=1\r\n"}) {
        writeFile(manifestPath, bytes);
        EXPECT_EQ(nullptr, std::unique_ptr<wchar_t[]>(manifest.getMessage())) << bytes;
    }
}

TEST_F(ManifestTest, MissingManifestYieldsNothingAndNoUpdate) {
    writeFile(settingsPath, "[update]\r\napplicationVersion=2005/12/21/0001\r\n");
    EXPECT_EQ(nullptr, std::unique_ptr<std::string>(manifest.getApplicationVersion()));
    EXPECT_EQ(0, manifest.getApplicationCRC());
    EXPECT_EQ(0, manifest.getFileType("Application"));
    // The flags start as true, so the test passes only if checkUpdate clears them itself.
    bool application = true, drivers = true, updater = true;
    EXPECT_EQ(
        0, ApplicationUpdateCore::checkUpdate(application, drivers, updater, &settings, &manifest));
    EXPECT_FALSE(application || drivers || updater);
}

TEST_F(ManifestTest, DecisionTakesOnlyANewerOfferedVersion) {
    struct Case {
        std::optional<std::string> installed;
        std::optional<std::string> offered;
        bool newer;
    };
    // An absent installed version loses to any offered one, even an empty one, while an absent
    // offer never wins. In the last row the strings first differ at the sixth character, where '9'
    // is greater than '1', so September counts as newer than December.
    const Case cases[] = {
        {"2005/12/21/0001", "2005/12/21/0002", true},
        {"2005/12/21/0001", "2005/12/21/0001", false},
        {"2005/12/21/0002", "2005/12/21/0001", false},
        {std::nullopt, "2005/12/21/0001", true},
        {std::nullopt, "", true},
        {"2005/12/21/0001", std::nullopt, false},
        {std::nullopt, std::nullopt, false},
        {"2005/12/21/0001", "2005/9/1/0001", true},  // bytes, not dates
    };
    // Index i names the same component in sections, in keys and in the flags passed to
    // checkUpdate; reordering one means reordering all.
    const char* sections[] = {"Application", "Drivers", "Updater"};
    const char* keys[] = {"applicationVersion", "driversVersion", "updaterVersion"};
    for (int component = 0; component < 3; ++component) {
        for (const Case& c : cases) {
            // The section header is written even without a version, so the absent cases test a
            // missing key and not a missing section.
            std::string installed = "[update]\r\n";
            if (c.installed)
                installed += std::string(keys[component]) + "=" + *c.installed + "\r\n";
            std::string offered = std::string("[") + sections[component] + "]\r\n";
            if (c.offered) offered += "version=" + *c.offered + "\r\n";
            writeFile(settingsPath, installed);
            writeFile(manifestPath, offered);

            bool flags[3] = {true, true, true};
            ASSERT_EQ(0, ApplicationUpdateCore::checkUpdate(flags[0], flags[1], flags[2], &settings,
                                                            &manifest));
            // The other two components have no section in the manifest, so their flags must come
            // back false even when this one is newer.
            for (int other = 0; other < 3; ++other) {
                EXPECT_EQ(other == component && c.newer, flags[other])
                    << sections[component] << " installed " << c.installed.value_or("(absent)")
                    << " offered " << c.offered.value_or("(absent)") << " flag " << other;
            }
        }
    }
}

// The application and updater names match their NEW counterparts except for the update folder, so
// the folder alone keeps the two files apart.
TEST(ApplicationUpdateCoreTest, PathConstants) {
    EXPECT_EQ("update\\update.ini", ApplicationUpdateCore::PATH_UPDATE_CONFIG_PATH);
    EXPECT_EQ("TavloManager.exe", ApplicationUpdateCore::PATH_UPDATE_APPLICATION_PATH);
    EXPECT_EQ("update\\TavloManager.exe", ApplicationUpdateCore::PATH_UPDATE_NEW_APPLICATION_PATH);
    EXPECT_EQ("update\\update.exe", ApplicationUpdateCore::PATH_UPDATE_NEW_UPDATER_PATH);
    EXPECT_EQ("update.exe", ApplicationUpdateCore::PATH_UPDATE_UPDATER_PATH);
    EXPECT_EQ("update\\updaterArchive.exe",
              ApplicationUpdateCore::PATH_UPDATE_UPDATER_ARCHIVE_PATH);
    EXPECT_EQ("update\\applicationArchive.exe",
              ApplicationUpdateCore::PATH_UPDATE_APPLICATION_ARCHIVE_PATH);
    EXPECT_EQ("update\\driversArchive.exe",
              ApplicationUpdateCore::PATH_UPDATE_DRIVERS_ARCHIVE_PATH);
}

}  // namespace
