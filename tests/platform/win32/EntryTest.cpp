// Only Win32 code: the entry's library search, checked through the system's own loader. A copy
// of a small library is put in each place that the default search looks in and that a user with
// fewer rights than an elevated updater may fill: the current directory, a folder on PATH and the
// program's own folder. Before the entry each copy loads by its name; inside the run, none does.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "helpers/StandinCopy.h"
#include "helpers/TestSupport.h"
#include "platform/Entry.h"

namespace {

using namespace testsupport;

struct Probe {
    std::string what;
    std::string name;
    HMODULE loaded = nullptr;
    DWORD error = 0;
};

// What the run sees; the entry takes a plain function.
std::vector<Probe> insideTheRun;
HMODULE systemLibrary = nullptr;

int probeInsideTheRun() {
    for (Probe& probe : insideTheRun) {
        probe.loaded = LoadLibraryA(probe.name.c_str());
        probe.error = GetLastError();
    }
    systemLibrary = LoadLibraryA("version.dll");
    return 42;
}

fs::path ownFolder() {
    char buffer[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    return fs::path(std::string(buffer, length)).parent_path();
}

TEST(EntryTest, LibrariesComeOnlyFromTheSystemFolderOnceTheRunStarts) {
    TempDir current("cwd");
    TempDir onPath("path");
    CurrentDirectory here(current.path());
    const char* old = std::getenv("PATH");
    EnvironmentVariable path("PATH", onPath.path().string() + ";" + (old ? old : ""));
    struct Place {
        const char* what;
        fs::path folder;
    };
    const Place places[] = {{"the current directory", current.path()},
                            {"a folder on PATH", onPath.path()},
                            {"the program's own folder", ownFolder()}};
    const fs::path library = buildPath(PLANTED_LIBRARY_PATH);
    std::vector<fs::path> copies;
    std::vector<Probe> before;
    for (const Place& place : places) {
        for (std::vector<Probe>* probes : {&before, &insideTheRun}) {
            std::string name = uniqueName("planted") + ".dll";
            fs::copy_file(library, place.folder / name);
            copies.push_back(place.folder / name);
            probes->push_back({place.what, name});
        }
    }

    // The default search finds every copy: the places are the ones it looks in.
    for (Probe& probe : before) {
        HMODULE loaded = LoadLibraryA(probe.name.c_str());
        EXPECT_NE(nullptr, loaded) << probe.what << ", error " << GetLastError();
        if (loaded != nullptr) FreeLibrary(loaded);
    }

    EXPECT_EQ(42, platform::runEntry(probeInsideTheRun));

    for (const Probe& probe : insideTheRun) {
        EXPECT_EQ(nullptr, probe.loaded) << probe.what;
        EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), probe.error) << probe.what;
        if (probe.loaded != nullptr) FreeLibrary(probe.loaded);
    }
    // The system's own libraries still load by their names.
    EXPECT_NE(nullptr, systemLibrary);

    std::error_code error;
    for (const fs::path& copy : copies) fs::remove(copy, error);
}

}  // namespace
