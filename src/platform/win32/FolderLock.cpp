// Only Win32 code.
#include "platform/FolderLock.h"

#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>

#include "platform/win32/Support.h"

namespace platform {

const NativeError LOCK_HELD_ELSEWHERE = WAIT_TIMEOUT;

namespace {

// A 64-bit FNV-1a hash of the final path of folder (GetFinalPathNameByHandleA); 0 or the error.
unsigned long finalPathHash(const char* folder, unsigned long long& hash) {
    Handle opened(CreateFileA(folder, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!opened.valid()) return GetLastError();
    std::string path(MAX_PATH, '\0');
    DWORD length =
        GetFinalPathNameByHandleA(opened.get(), &path[0], static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= path.size()) {
        path.assign(length, '\0');
        length = GetFinalPathNameByHandleA(opened.get(), &path[0], static_cast<DWORD>(path.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length >= path.size()) length = 0;
    }
    if (length == 0) return GetLastError();
    hash = 14695981039346656037ull;
    for (DWORD i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(path[i]);
        hash *= 1099511628211ull;
    }
    return 0;
}

// What the lock needs of the security functions (ADVAPI32, loaded from the system folder when
// first needed); null where one is missing.
struct Security {
    decltype(&GetSecurityInfo) getSecurityInfo =
        systemFunction<decltype(&GetSecurityInfo)>("advapi32.dll", "GetSecurityInfo");
    decltype(&ConvertSidToStringSidA) sidText =
        systemFunction<decltype(&ConvertSidToStringSidA)>("advapi32.dll", "ConvertSidToStringSidA");
    decltype(&ConvertStringSecurityDescriptorToSecurityDescriptorA) descriptor =
        systemFunction<decltype(&ConvertStringSecurityDescriptorToSecurityDescriptorA)>(
            "advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorA");
    decltype(&OpenProcessToken) openToken =
        systemFunction<decltype(&OpenProcessToken)>("advapi32.dll", "OpenProcessToken");
    decltype(&GetTokenInformation) tokenInformation =
        systemFunction<decltype(&GetTokenInformation)>("advapi32.dll", "GetTokenInformation");
    bool complete() const {
        return getSecurityInfo && sidText && descriptor && openToken && tokenInformation;
    }
};

// The text of sid ("S-1-5-18"); empty when it cannot be told.
std::string textOf(const Security& security, PSID sid) {
    char* text = nullptr;
    if (sid == nullptr || !security.sidText(sid, &text)) return std::string();
    std::string result(text);
    LocalFree(text);
    return result;
}

// The owner of an object, as text; empty when it cannot be read.
std::string ownerOf(const Security& security, HANDLE object, SE_OBJECT_TYPE type) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (security.getSecurityInfo(object, type, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                 nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::string();
    }
    std::string text = textOf(security, owner);
    LocalFree(descriptor);
    return text;
}

// The user of this process and the owner that its new objects get, as text.
void ourselves(const Security& security, std::string& user, std::string& owner) {
    HANDLE token = nullptr;
    if (!security.openToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    Handle held(token);
    union {
        TOKEN_USER user;
        TOKEN_OWNER owner;
        char bytes[256];
    } information;
    DWORD size = 0;
    if (security.tokenInformation(token, TokenUser, &information, sizeof information, &size)) {
        user = textOf(security, information.user.User.Sid);
    }
    if (security.tokenInformation(token, TokenOwner, &information, sizeof information, &size)) {
        owner = textOf(security, information.owner.Owner);
    }
}

// Who may hold the lock's mutex, as the owners of the mutex and of the folder tell: those who may
// write any installation (the system, the administrators), the folder's owner, and this user,
// whose runs can change nothing where it may not write.
struct Writers {
    std::string folderOwner;
    std::string user;
    std::string owner;
    bool include(const std::string& sid) const {
        return !sid.empty() && (sid == "S-1-5-18" || sid == "S-1-5-32-544" || sid == folderOwner ||
                                sid == user || sid == owner);
    }
};

// Takes the mutex of name, made with descriptor (may be null); 0, LOCK_HELD_ELSEWHERE when a
// writer's process holds it, else the error: ERROR_ACCESS_DENIED where it may not be opened (a
// mutex that its maker keeps from us), ERROR_INVALID_HANDLE where another object has the name,
// and ERROR_INVALID_OWNER for a mutex made by someone who may not write the folder.
NativeError takeMutex(const char* name, PSECURITY_DESCRIPTOR descriptor, const Security* security,
                      const Writers& writers) {
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    // Not inheritable: no program that the process starts keeps the lock.
    Handle mutex(CreateMutexA(descriptor != nullptr ? &attributes : nullptr, FALSE, name));
    if (!mutex.valid()) return GetLastError();
    // A mutex that someone who may not write the folder made is not a run's: whoever holds it, it
    // keeps no run out.
    if (security != nullptr &&
        !writers.include(ownerOf(*security, mutex.get(), SE_KERNEL_OBJECT))) {
        return ERROR_INVALID_OWNER;
    }
    DWORD waited = WaitForSingleObject(mutex.get(), 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        // The handle is never closed: the lock lasts as long as the process.
        mutex.release();
        return 0;
    }
    return waited == WAIT_TIMEOUT ? LOCK_HELD_ELSEWHERE : GetLastError();
}

}  // namespace

// The lock is a mutex in the machine's namespace ("Global\\..."), taken without a wait
// (CreateMutexA, WaitForSingleObject(mutex, 0)), whose name is made from the folder's identity
// (fileIdentity, Support.h), read on the folder opened with FILE_FLAG_BACKUP_SEMANTICS, which
// follows a junction to the folder it leads to. Where the volume has no serial number (0), the
// name adds a hash of the folder's final path (GetFinalPathNameByHandleA, which resolves links):
// under Wine every folder on a host file system of which Wine knows no disk (a tmpfs, for one)
// has serial 0, and two such file systems number their files alike; one folder reached through
// two host mounts has two final paths there, and so two locks. Anyone may make a mutex of any
// name, so a mutex counts only when its owner (GetSecurityInfo) is one who may write the folder:
// the system (S-1-5-18), the administrators (S-1-5-32-544), the folder's owner, or this process's
// own user. The mutex that a run makes may be opened by those alone (a protected DACL), so that
// no one else can take it once its maker has let it go. A mutex of another owner, one that we may
// not open (ERROR_ACCESS_DENIED: a writer's whom the DACL leaves out, or a mutex that its maker
// keeps from us), and a machine's namespace that refuses us, fall back to the same name in the
// session's namespace ("Local\\..."), under the same rule; a mutex of another owner there fails
// the lock (ERROR_INVALID_OWNER). Another object of that name gives ERROR_INVALID_HANDLE. The
// security functions come from ADVAPI32, loaded from the system folder when first needed. The
// mutex's handle stays open until the process ends, and is not inherited.
NativeError lockFolder(const char* folder) {
    // The folder's identity: a volume and a file on it. Every path that leads to the folder,
    // whatever its case, drive or short names, leads to the same numbers.
    Handle opened(CreateFileA(folder, FILE_READ_ATTRIBUTES | READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!opened.valid()) return GetLastError();
    FileIdentity identity;
    if (unsigned long error = fileIdentity(opened.get(), identity)) return error;
    if ((identity.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ERROR_DIRECTORY;

    char key[80];
    int length = std::snprintf(key, sizeof key, "update-folder-lock-%016llx-", identity.volume);
    for (unsigned char byte : identity.id) {
        length += std::snprintf(key + length, sizeof key - length, "%02x", byte);
    }
    if (identity.volume == 0) {
        // A volume without a serial number tells nothing: under Wine every folder on a host file
        // system that it knows no disk of (a tmpfs, a bind mount) has serial 0, and two such file
        // systems number their files alike. The folder's final path, which resolves links, tells
        // such folders apart.
        unsigned long long hash = 0;
        if (unsigned long error = finalPathHash(folder, hash)) return error;
        std::snprintf(key + length, sizeof key - length, "-%016llx", hash);
    }
    const std::string global = std::string("Global\\") + key;
    const std::string local = std::string("Local\\") + key;

    static const Security security;
    if (!security.complete()) {
        // Without the security functions: the session's mutex, which any process of the session
        // may make.
        return takeMutex(local.c_str(), nullptr, nullptr, Writers());
    }
    Writers writers;
    writers.folderOwner = ownerOf(security, opened.get(), SE_FILE_OBJECT);
    ourselves(security, writers.user, writers.owner);
    // Only the system, the administrators, the folder's owner and the mutex's maker may open the
    // mutex that a run makes, so that no one else can take it once its maker has let it go.
    std::string rights = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";
    for (const std::string* sid : {&writers.folderOwner, &writers.user}) {
        if (!sid->empty()) rights += "(A;;GA;;;" + *sid + ")";
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!security.descriptor(rights.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return GetLastError();
    }
    NativeError result = takeMutex(global.c_str(), descriptor, &security, writers);
    // Where the machine's namespace is refused (a mutex there that we may not open, one that
    // someone who may not write the folder made, or no right to make one there), the session's
    // keeps out the runs of this session at least.
    if (result == ERROR_ACCESS_DENIED || result == ERROR_INVALID_OWNER) {
        result = takeMutex(local.c_str(), descriptor, &security, writers);
    }
    LocalFree(descriptor);
    return result;
}

}  // namespace platform
