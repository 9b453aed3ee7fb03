// The shortcut steps as every system runs them: the log lines, the name the link is saved under
// and the failures that must leave nothing on disk. What the saved file holds is checked by each
// back end's own tests (tests/platform/*/).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "helpers/TestSupport.h"
#include "tools/FileTools.h"

namespace {

using testsupport::findInOrder;
using testsupport::Installation;
using testsupport::TempDir;
using testsupport::fs::path;

std::vector<std::string> entriesOf(const path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : testsupport::fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// A link path of exactly length characters inside folder.
std::string linkPathOfLength(const TempDir& folder, std::size_t length) {
    std::string prefix = folder.path().string() + "\\";
    return prefix + std::string(length - prefix.size(), 'n');
}

TEST(CreateLink, LogsEveryStepInOrder) {
    Installation install;
    TempDir links("links");
    std::string linkFile = links.file("Tavlo.lnk");

    ASSERT_TRUE(FileTools::createLink("C:\\Tavlo\\TavloManager.exe", linkFile, "Tavlo"));

    std::vector<std::string> lines = install.logMessages();
    auto at = findInOrder(
        lines, {"FileTools: Creating link C:\\Tavlo\\TavloManager.exe -> " + linkFile + "  ...",
                "FileTools: setPath", "FileTools: setDesc", "FileTools: cast", "FileTools: save",
                "FileTools: Link creation done"});
    for (std::size_t i = 0; i < at.size(); ++i) EXPECT_GE(at[i], 0) << "step " << i;
    // "setPath" carries its own line break, so its log line is followed by an empty one. The
    // Windows log is a text-mode file: its line ends are CR LF.
    std::string text = install.logText();
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    EXPECT_NE(text.find("]: setPath\n\n"), std::string::npos);
}

TEST(CreateLink, SavesUnderTheNameGiven) {
    Installation install;
    TempDir links("links");
    ASSERT_TRUE(FileTools::createLink("C:\\Tavlo\\TavloManager.exe", links.file("Tavlo"), "d"));
    EXPECT_EQ(entriesOf(links.path()), std::vector<std::string>{"Tavlo"});
}

TEST(CreateLink, ReplacesAnExistingLink) {
    Installation install;
    TempDir links("links");
    testsupport::writeFile(links.path() / "Tavlo.lnk", "old");
    ASSERT_TRUE(FileTools::createLink("C:\\Tavlo\\TavloManager.exe", links.file("Tavlo.lnk"), ""));
    EXPECT_NE(testsupport::readFile(links.path() / "Tavlo.lnk"), "old");
    EXPECT_EQ(entriesOf(links.path()), std::vector<std::string>{"Tavlo.lnk"});
}

TEST(CreateLink, PathOf259CharactersFits) {
    Installation install;
    TempDir links("links");
    std::string linkFile = linkPathOfLength(links, 259);
    ASSERT_TRUE(FileTools::createLink("C:\\Tavlo\\TavloManager.exe", linkFile, "d"));
    EXPECT_EQ(entriesOf(links.path()),
              std::vector<std::string>{linkFile.substr(linkFile.rfind('\\') + 1)});
}

TEST(CreateLink, PathOf260CharactersFailsAndWritesNothing) {
    Installation install;
    TempDir links("links");
    EXPECT_FALSE(
        FileTools::createLink("C:\\Tavlo\\TavloManager.exe", linkPathOfLength(links, 260), "d"));
    EXPECT_TRUE(entriesOf(links.path()).empty());
    std::vector<std::string> lines = install.logMessages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "FileTools: Blad w trakcie tworzenia linku");
    EXPECT_EQ(findInOrder(lines, {"FileTools: save"})[0], -1);
}

TEST(CreateLink, SaveIntoMissingFolderFails) {
    Installation install;
    TempDir links("links");
    EXPECT_FALSE(FileTools::createLink("C:\\Tavlo\\TavloManager.exe",
                                       links.path().string() + "\\missing\\Tavlo.lnk", "d"));
    EXPECT_TRUE(entriesOf(links.path()).empty());
    std::vector<std::string> lines = install.logMessages();
    auto at = findInOrder(lines, {"FileTools: save", "FileTools: Link creation done"});
    EXPECT_GE(at[0], 0);
    EXPECT_GE(at[1], 0);
}

}  // namespace
