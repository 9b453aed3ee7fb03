// Only Win32 code: an update folder that is a junction to a folder of someone else's files. The
// run completes, says that it leaves update alone, and the files stay.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <winioctl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "e2e/Installed.h"
#include "helpers/TestSupport.h"

namespace {

using namespace e2e;
using namespace testsupport;

// The mount-point form of a reparse point's data, which the SDK's user-mode headers leave out.
struct MountPointData {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
    WCHAR names[1];
};

// Makes link, an empty folder, a junction to target; the reason when this system makes none.
std::optional<std::string> makeJunction(const fs::path& link, const fs::path& target) {
    fs::create_directory(link);
    std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
    const std::size_t namesBytes = (substitute.size() + 1 + 1) * sizeof(WCHAR);
    std::vector<unsigned char> buffer(offsetof(MountPointData, names) + namesBytes);
    auto* data = reinterpret_cast<MountPointData*>(buffer.data());
    data->tag = IO_REPARSE_TAG_MOUNT_POINT;
    data->dataLength =
        static_cast<WORD>(buffer.size() - offsetof(MountPointData, substituteOffset));
    data->substituteOffset = 0;
    data->substituteLength = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
    data->printOffset = static_cast<WORD>(data->substituteLength + sizeof(WCHAR));
    data->printLength = 0;
    substitute.copy(data->names, substitute.size());  // both terminators are the zeroed bytes
    HANDLE folder = CreateFileW(link.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return "the folder for the junction does not open, error " + std::to_string(GetLastError());
    }
    DWORD returned = 0;
    BOOL made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    DWORD error = GetLastError();
    CloseHandle(folder);
    DWORD attributes = GetFileAttributesA(link.string().c_str());
    if (made && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && testsupport::exists(link / "bait.txt")) {
        return std::nullopt;
    }
    return "this system made no junction (" +
           (made ? std::string("attributes ") + std::to_string(attributes)
                 : "error " + std::to_string(error)) +
           ")";
}

TEST(UpdateJunctionRun, UpdateThatIsAJunctionIsNotEmptied) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    TempDir bait("bait");
    const fs::path update = installed.root() / "update";
    const fs::path theirs = bait.path() / "update";
    fs::rename(update, theirs);
    writeFile(theirs / "bait.txt", "bait");
    fs::create_directories(theirs / "sub");
    writeFile(theirs / "sub" / "deeper.txt", "bait too");
    if (std::optional<std::string> why = makeJunction(update, theirs)) {
        fs::remove(update);
        GTEST_SKIP() << *why;
    }
    const std::vector<std::string> before = pathsBelow(bait.path());

    EXPECT_EQ(0, installed.run());

    EXPECT_EQ(before, pathsBelow(bait.path()));
    EXPECT_EQ("bait", readFile(theirs / "bait.txt"));
    EXPECT_TRUE(installed.logged(
        "update: Proces update: folder update jest dowiazaniem, nie jest czyszczony"));
    EXPECT_TRUE(installed.managerStarted());
    EXPECT_TRUE(installed.logged("update: Proces update: konczy prace"));
    // The junction goes, not what it leads to (RemoveDirectoryA removes a junction itself).
    RemoveDirectoryA(update.string().c_str());
}

}  // namespace
