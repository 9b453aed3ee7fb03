// Only Win32 code: the real program started from a folder that holds, beside it, a library
// under each name that the system's shell library, the signature verification and their own
// dependencies load. Each one marks its loading with a file; a whole run loads none of them, as
// the program imports nothing but KERNEL32 and the C runtime and loads the rest from the system
// folder alone: in an unsigned installation, and in a signed one, whose delivered programs the
// run verifies.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/Installed.h"
#include "e2e/win32/SignedPrograms.h"
#include "helpers/TestSupport.h"

namespace {

using namespace e2e;
using namespace testsupport;

const char* const PLANTED_NAMES[] = {
    "shell32.dll",  "shcore.dll",   "shlwapi.dll",  "version.dll", "uxtheme.dll",  "user32.dll",
    "gdi32.dll",    "advapi32.dll", "ole32.dll",    "combase.dll", "comctl32.dll", "msvcp_win.dll",
    "wintrust.dll", "crypt32.dll",  "msasn1.dll",   "bcrypt.dll",  "imagehlp.dll", "dbghelp.dll",
    "rsaenh.dll",   "cryptsp.dll",  "cryptnet.dll", "imm32.dll",
};

// Runs the program from a folder of planted libraries in installed, and checks the whole run and
// that none of them was loaded.
void runBesidePlantedLibraries(Installed& installed) {
    TempDir beside("beside");
    const fs::path program = beside.path() / "update.exe";
    fs::copy_file(updatePath(), program);
    const fs::path marker = buildPath(MARKER_LIBRARY_PATH);
    for (const char* name : PLANTED_NAMES) fs::copy_file(marker, beside.path() / name);

    EXPECT_EQ(0, runProgram(program.string(), installed.root()));

    // A whole run: the log (SHELL32's folder query) and the emptied update (its file operation).
    EXPECT_TRUE(installed.logged("update: Proces update: konczy prace"));
    EXPECT_TRUE(installed.updateEmptied());
    EXPECT_TRUE(installed.managerStarted());
    for (const char* name : PLANTED_NAMES) {
        EXPECT_FALSE(testsupport::exists(beside.path() / (std::string(name) + ".loaded"))) << name;
    }
}

TEST(PlantedLibraryRun, NoLibraryBesideTheProgramIsLoadedDuringARun) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    runBesidePlantedLibraries(installed);
}

TEST(PlantedLibraryRun, NoLibraryBesideTheProgramIsLoadedWhileItVerifiesSignatures) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    const std::string manager = "TavloManager.exe";
    const std::string checker = "TavloChecker.exe";
    SignedPrograms signedPrograms({{"installed.exe", readFile(installed.root() / manager)},
                                   {manager, installed.newBytes.at(manager)},
                                   {checker, installed.newBytes.at(checker)}});
    ASSERT_FALSE(signedPrograms.whyNot()) << *signedPrograms.whyNot();
    writeFile(installed.root() / manager, signedPrograms.bytes(Signer::Publisher, "installed.exe"));
    writeFile(installed.root() / checker, signedPrograms.bytes(Signer::Publisher, "installed.exe"));
    for (const std::string& name : {manager, checker}) {
        writeFile(installed.root() / "update" / name,
                  signedPrograms.bytes(Signer::Publisher, name));
    }

    runBesidePlantedLibraries(installed);

    EXPECT_EQ(signedPrograms.bytes(Signer::Publisher, manager),
              readFile(installed.root() / manager));
    EXPECT_EQ(NEW_VERSION, installed.setting("applicationVersion"));
}

}  // namespace
