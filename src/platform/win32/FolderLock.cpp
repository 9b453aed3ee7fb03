// Only Win32 code.
#include "platform/FolderLock.h"

#include <windows.h>
// After windows.h.
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/win32/Support.h"

namespace platform {

const NativeError LOCK_HELD_ELSEWHERE = WAIT_TIMEOUT;

namespace {

// A 64-bit FNV-1a hash of the final path of the open folder (finalPathOf); 0 or the error.
unsigned long finalPathHash(HANDLE folder, unsigned long long& hash) {
    const std::string path = finalPathOf(folder);
    if (path.empty()) {
        const unsigned long error = GetLastError();
        return error != 0 ? error : ERROR_CANT_RESOLVE_FILENAME;
    }
    hash = 14695981039346656037ull;
    for (char c : path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return 0;
}

// What the lock needs of the system's security functions, taken from NTDLL, which every process
// has loaded: ADVAPI32, which offers the same, would cost each run the loading of it and of the
// libraries it needs (under Wine 8 about a sixth of a whole run). Null where one is missing.
struct Security {
    using QueryObject = LONG(NTAPI*)(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, ULONG,
                                     PULONG);
    using OwnerOf = LONG(NTAPI*)(PSECURITY_DESCRIPTOR, PSID*, PBOOLEAN);
    using OpenToken = LONG(NTAPI*)(HANDLE, ACCESS_MASK, PHANDLE);
    using QueryToken = LONG(NTAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    using NewDescriptor = LONG(NTAPI*)(PSECURITY_DESCRIPTOR, ULONG);
    using NewList = LONG(NTAPI*)(PACL, ULONG, ULONG);
    using Allow = LONG(NTAPI*)(PACL, ULONG, ACCESS_MASK, PSID);
    using SetList = LONG(NTAPI*)(PSECURITY_DESCRIPTOR, BOOLEAN, PACL, BOOLEAN);
    using SetControl = LONG(NTAPI*)(PSECURITY_DESCRIPTOR, SECURITY_DESCRIPTOR_CONTROL,
                                    SECURITY_DESCRIPTOR_CONTROL);
    QueryObject queryObject = systemFunction<QueryObject>("ntdll.dll", "NtQuerySecurityObject");
    OwnerOf ownerIn = systemFunction<OwnerOf>("ntdll.dll", "RtlGetOwnerSecurityDescriptor");
    OpenToken openToken = systemFunction<OpenToken>("ntdll.dll", "NtOpenProcessToken");
    QueryToken queryToken = systemFunction<QueryToken>("ntdll.dll", "NtQueryInformationToken");
    NewDescriptor newDescriptor =
        systemFunction<NewDescriptor>("ntdll.dll", "RtlCreateSecurityDescriptor");
    NewList newList = systemFunction<NewList>("ntdll.dll", "RtlCreateAcl");
    Allow allow = systemFunction<Allow>("ntdll.dll", "RtlAddAccessAllowedAce");
    SetList setList = systemFunction<SetList>("ntdll.dll", "RtlSetDaclSecurityDescriptor");
    SetControl setControl =
        systemFunction<SetControl>("ntdll.dll", "RtlSetControlSecurityDescriptor");
    bool complete() const {
        return queryObject && ownerIn && openToken && queryToken && newDescriptor && newList &&
               allow && setList && setControl;
    }
};

// The bytes of sid, which compare equal exactly when the identifiers are the same; empty for
// none or for what is no identifier.
std::string bytesOf(PSID sid) {
    const SID* read = static_cast<const SID*>(sid);
    if (read == nullptr || read->Revision != SID_REVISION ||
        read->SubAuthorityCount > SID_MAX_SUB_AUTHORITIES) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(read),
                       offsetof(SID, SubAuthority) + read->SubAuthorityCount * sizeof(DWORD));
}

// A well-known identifier of the NT authority with its sub-authorities ("S-1-5-18").
std::string wellKnown(std::initializer_list<DWORD> subAuthorities) {
    SID head = {SID_REVISION, static_cast<BYTE>(subAuthorities.size()), SECURITY_NT_AUTHORITY, {0}};
    std::string bytes(reinterpret_cast<const char*>(&head), offsetof(SID, SubAuthority));
    for (DWORD value : subAuthorities) {
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    return bytes;
}

// The owner of an object, as the bytes of its identifier; empty when it cannot be read.
std::string ownerOf(const Security& security, HANDLE object) {
    // Pointer-aligned, as a descriptor must be; a second call where the first asks for more.
    std::vector<ULONG_PTR> descriptor(32);
    ULONG size = 0;
    LONG status = security.queryObject(object, OWNER_SECURITY_INFORMATION, descriptor.data(),
                                       sizeof(ULONG_PTR) * descriptor.size(), &size);
    if (status < 0 && size > sizeof(ULONG_PTR) * descriptor.size()) {
        descriptor.assign(size / sizeof(ULONG_PTR) + 1, 0);
        status = security.queryObject(object, OWNER_SECURITY_INFORMATION, descriptor.data(),
                                      sizeof(ULONG_PTR) * descriptor.size(), &size);
    }
    PSID owner = nullptr;
    BOOLEAN defaulted = FALSE;
    if (status < 0 || security.ownerIn(descriptor.data(), &owner, &defaulted) < 0) {
        return std::string();
    }
    return bytesOf(owner);
}

// The user of this process and the owner that its new objects get, as identifiers' bytes.
void ourselves(const Security& security, std::string& user, std::string& owner) {
    HANDLE token = nullptr;
    if (security.openToken(GetCurrentProcess(), TOKEN_QUERY, &token) < 0) return;
    Handle held(token);
    union {
        TOKEN_USER user;
        TOKEN_OWNER owner;
        char bytes[256];
    } information;
    ULONG size = 0;
    if (security.queryToken(token, TokenUser, &information, sizeof information, &size) >= 0) {
        user = bytesOf(information.user.User.Sid);
    }
    if (security.queryToken(token, TokenOwner, &information, sizeof information, &size) >= 0) {
        owner = bytesOf(information.owner.Owner);
    }
}

// Who may hold the lock's mutex, as the owners of the mutex and of the folder tell: those who may
// write any installation (the system, the administrators), the folder's owner, and this user,
// whose runs can change nothing where it may not write.
struct Writers {
    std::string system = wellKnown({SECURITY_LOCAL_SYSTEM_RID});
    std::string administrators = wellKnown({SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
    std::string folderOwner;
    std::string user;
    std::string owner;
    bool include(const std::string& sid) const {
        return !sid.empty() && (sid == system || sid == administrators || sid == folderOwner ||
                                sid == user || sid == owner);
    }
};

// A descriptor whose access list lets only those open the lock's mutex whom it names: the system,
// the administrators, the folder's owner and this user, each with every right. Its list is
// protected: nothing is inherited into it.
class MutexRights {
  public:
    MutexRights(const Security& security, const Writers& writers) {
        std::vector<const std::string*> allowed = {&writers.system, &writers.administrators};
        for (const std::string* sid : {&writers.folderOwner, &writers.user}) {
            if (!sid->empty()) allowed.push_back(sid);
        }
        std::size_t size = sizeof(ACL);
        for (const std::string* sid : allowed) {
            size += offsetof(ACCESS_ALLOWED_ACE, SidStart) + sid->size();
        }
        list.assign((size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
        PACL acl = reinterpret_cast<PACL>(list.data());
        made = security.newDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) >= 0 &&
               security.newList(acl, static_cast<ULONG>(list.size() * sizeof(DWORD)),
                                ACL_REVISION) >= 0;
        for (const std::string* sid : allowed) {
            made = made && security.allow(acl, ACL_REVISION, GENERIC_ALL,
                                          const_cast<char*>(sid->data())) >= 0;
        }
        made = made && security.setList(&descriptor, TRUE, acl, FALSE) >= 0 &&
               security.setControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) >= 0;
    }
    MutexRights(const MutexRights&) = delete;
    MutexRights& operator=(const MutexRights&) = delete;
    // The descriptor, or null where it could not be made.
    PSECURITY_DESCRIPTOR get() { return made ? &descriptor : nullptr; }

  private:
    SECURITY_DESCRIPTOR descriptor = {};
    std::vector<DWORD> list;
    bool made = false;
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
    if (security != nullptr && !writers.include(ownerOf(*security, mutex.get()))) {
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
// name, so a mutex counts only when its owner (NtQuerySecurityObject) is one who may write the
// folder: the system (S-1-5-18), the administrators (S-1-5-32-544), the folder's owner, or this
// process's own user. The mutex that a run makes may be opened by those alone (a protected DACL),
// so that no one else can take it once its maker has let it go. A mutex of another owner, one that
// we may not open (ERROR_ACCESS_DENIED: a writer's whom the DACL leaves out, or a mutex that its
// maker keeps from us), and a machine's namespace that refuses us, fall back to the same name in
// the session's namespace ("Local\\..."), under the same rule; a mutex of another owner there fails
// the lock (ERROR_INVALID_OWNER). Another object of that name gives ERROR_INVALID_HANDLE. The
// security functions come from NTDLL (see Security above). The mutex's handle stays open until
// the process ends, and is not inherited.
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
        if (unsigned long error = finalPathHash(opened.get(), hash)) return error;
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
    writers.folderOwner = ownerOf(security, opened.get());
    ourselves(security, writers.user, writers.owner);
    // Only the system, the administrators, the folder's owner and the mutex's maker may open the
    // mutex that a run makes, so that no one else can take it once its maker has let it go.
    MutexRights rights(security, writers);
    PSECURITY_DESCRIPTOR descriptor = rights.get();
    if (descriptor == nullptr) return ERROR_INVALID_SECURITY_DESCR;
    NativeError result = takeMutex(global.c_str(), descriptor, &security, writers);
    // Where the machine's namespace is refused (a mutex there that we may not open, one that
    // someone who may not write the folder made, or no right to make one there), the session's
    // keeps out the runs of this session at least.
    if (result == ERROR_ACCESS_DENIED || result == ERROR_INVALID_OWNER) {
        result = takeMutex(local.c_str(), descriptor, &security, writers);
    }
    return result;
}

}  // namespace platform
