// The saved shortcut read back through the shell link object itself: target, description and
// working directory. With UPDATER_LNK_OUTPUT set, the link goes to that path instead, with the
// values it should hold beside it (".expected"), for lnkinfo_check.sh to read on the Linux side.
#include <windows.h>
// The COM and shell headers build on the types of <windows.h>: keep them after it.
#include <gtest/gtest.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>

#include "helpers/TestSupport.h"
#include "tools/FileTools.h"

namespace {

using testsupport::Installation;
using testsupport::TempDir;

struct LinkContents {
    HRESULT loaded = E_FAIL;
    std::string path;
    std::string description;
    std::string workingDirectory;
};

LinkContents loadLink(const std::string& file) {
    LinkContents contents;
    CoInitialize(nullptr);
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link)))) {
        return contents;
    }
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
        wchar_t wide[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, file.c_str(), -1, wide, MAX_PATH);
        contents.loaded = persist->Load(wide, STGM_READ);
        char text[INFOTIPSIZE] = "";
        if (SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH))) contents.path = text;
        text[0] = '\0';
        if (SUCCEEDED(link->GetDescription(text, INFOTIPSIZE))) contents.description = text;
        text[0] = '\0';
        if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH))) {
            contents.workingDirectory = text;
        }
        persist->Release();
    }
    link->Release();
    return contents;
}

TEST(ShellLink, ReadsBackTargetDescriptionAndCurrentDirectory) {
    Installation install;
    // The target lives elsewhere than the current directory, so that a working directory taken
    // from the target's folder would show.
    TempDir programs("programs");
    std::string target = programs.file("TavloManager.exe");
    testsupport::writeFile(target, "MZ");
    TempDir links("links");
    const char* output = std::getenv("UPDATER_LNK_OUTPUT");
    std::string linkFile = output ? output : links.file("Tavlo Manager.lnk");

    ASSERT_TRUE(FileTools::createLink(target, linkFile, "Menedzer polaczen Tavlo"));

    LinkContents contents = loadLink(linkFile);
    ASSERT_TRUE(SUCCEEDED(contents.loaded)) << std::hex << contents.loaded;
    EXPECT_EQ(contents.path, target);
    EXPECT_EQ(contents.description, "Menedzer polaczen Tavlo");
    EXPECT_EQ(contents.workingDirectory, install.root().string());
    EXPECT_NE(contents.workingDirectory, programs.path().string());
    if (output) {
        testsupport::writeFile(
            std::string(output) + ".expected",
            target + "\n" + "Menedzer polaczen Tavlo\n" + install.root().string() + "\n");
    }
}

}  // namespace
