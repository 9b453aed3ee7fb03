// Who may open the Windows folder lock's mutex, and whose mutex of its name keeps no run out. The
// lock's handle lasts as long as the process: each case locks a folder of its own.
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "helpers/FolderLockName.h"
#include "helpers/TestSupport.h"
#include "platform/FolderLock.h"

namespace {

using namespace testsupport;

std::string textOf(PSID sid) {
    char* text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidA(sid, &text)) return std::string();
    std::string result(text);
    LocalFree(text);
    return result;
}

std::string ownerOf(HANDLE object, SE_OBJECT_TYPE type) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, type, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return std::string();
    }
    std::string text = textOf(owner);
    LocalFree(descriptor);
    return text;
}

std::string userOfThisProcess() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::string();
    union {
        TOKEN_USER user;
        char bytes[256];
    } information;
    DWORD size = 0;
    std::string user;
    if (GetTokenInformation(token, TokenUser, &information, sizeof information, &size)) {
        user = textOf(information.user.User.Sid);
    }
    CloseHandle(token);
    return user;
}

std::string folderOwner(const fs::path& folder) {
    HANDLE opened = CreateFileA(folder.string().c_str(), READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return std::string();
    std::string owner = ownerOf(opened, SE_FILE_OBJECT);
    CloseHandle(opened);
    return owner;
}

unsigned long lockInAThread(const fs::path& folder) {
    std::promise<unsigned long> taken;
    std::thread([&] { taken.set_value(platform::lockFolder(folder.string().c_str())); }).join();
    return taken.get_future().get();
}

// The mutex that a run makes lets in only those who may write any installation (the system, the
// administrators), the folder's owner and the run's user, with every right, and inherits nothing:
// no one else can take it once the run has let it go.
TEST(FolderLockRights, OnlyTheSystemTheAdministratorsTheFolderOwnerAndTheUserMayOpenTheMutex) {
    TempDir folder("rights");
    ASSERT_EQ(0u, lockInAThread(folder.path()));
    HANDLE mutex = OpenMutexA(READ_CONTROL, FALSE, mutexName(folder.path(), "Global").c_str());
    ASSERT_NE(nullptr, mutex) << GetLastError();

    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetSecurityInfo(mutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &list, nullptr, &descriptor));
    ASSERT_NE(nullptr, list);
    std::set<std::string> allowed;
    for (DWORD i = 0; i < list->AceCount; ++i) {
        void* entry = nullptr;
        ASSERT_TRUE(GetAce(list, i, &entry));
        const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->Header.AceType);
        // Every right: as given, or as the system maps it for a mutex.
        EXPECT_TRUE((ace->Mask & GENERIC_ALL) != 0 ||
                    (ace->Mask & MUTANT_ALL_ACCESS) == MUTANT_ALL_ACCESS)
            << std::hex << ace->Mask;
        allowed.insert(textOf(const_cast<DWORD*>(&ace->SidStart)));
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    LocalFree(descriptor);
    CloseHandle(mutex);

    std::set<std::string> expected = {"S-1-5-18", "S-1-5-32-544", folderOwner(folder.path()),
                                      userOfThisProcess()};
    expected.erase(std::string());
    EXPECT_EQ(expected, allowed);
}

// A mutex of the lock's machine-wide name that someone who may not write the folder made, held
// by its maker, keeps no run out: the run takes the session's lock instead.
TEST(FolderLockRights, AMutexOfItsNameMadeByAnotherUserKeepsNoRunOut) {
    TempDir folder("squatted");
    const std::string global = mutexName(folder.path(), "Global");
    const std::string other = "S-1-5-21-1111-2222-3333-1001";
    PSECURITY_DESCRIPTOR made = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
        ("O:" + other + "D:(A;;GA;;;WD)").c_str(), SDDL_REVISION_1, &made, nullptr));
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, made, FALSE};
    HANDLE squatter = CreateMutexA(&attributes, TRUE, global.c_str());
    LocalFree(made);
    ASSERT_NE(nullptr, squatter) << GetLastError();
    if (ownerOf(squatter, SE_KERNEL_OBJECT) != other) {
        CloseHandle(squatter);
        GTEST_SKIP() << "this system gives a new object no owner but its maker";
    }

    EXPECT_EQ(0u, lockInAThread(folder.path()));
    HANDLE local = OpenMutexA(SYNCHRONIZE, FALSE, mutexName(folder.path(), "Local").c_str());
    EXPECT_NE(nullptr, local) << "the run took no lock of the session";
    if (local != nullptr) CloseHandle(local);
    CloseHandle(squatter);
}

}  // namespace
