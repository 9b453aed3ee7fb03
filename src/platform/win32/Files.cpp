// Only Win32 code.
#include "platform/Files.h"

#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/Support.h"

namespace platform {

NativeError deleteFile(const char* path) {
    return DeleteFileA(path) ? 0 : GetLastError();
}

namespace {

// ---------------------------------------------------------------------------------------------
// Deleting
//
// The shell's delete (SHFileOperationA) follows what it meets: under Wine it deletes the file
// that a link in the folder points to, and empties the folder that one leads to. So the folder is
// walked here, through handles only:
// - the folder that the pattern names is opened once, as itself (FILE_FLAG_OPEN_REPARSE_POINT),
//   and must be a folder that is no reparse point and whose final path
//   (GetFinalPathNameByHandleA) is its parent's and its name; else it is a link, and nothing goes.
//   Under Wine a host link to a folder opens as that folder, with no reparse attribute: only its
//   final path tells;
// - every entry below is opened by its name relative to its folder's handle (NtOpenFile with the
//   folder as the root directory), as itself, checked through that handle and deleted through the
//   same handle, so that what goes is what was checked, and a folder swapped for a link by its
//   name meanwhile is never reached through that name;
// - an entry's final path must be its folder's final path and its name. Windows opens a symbolic
//   link or a junction itself, whose final path is its own; Wine opens what a host link leads to,
//   whose final path lies elsewhere, and deletes that target whatever is asked of it
//   (DeleteFileA, RemoveDirectoryA and a delete through a handle opened with
//   FILE_FLAG_OPEN_REPARSE_POINT alike: a link to an empty folder removes that folder), and a
//   host link to a file looks like a plain file, one to a folder like a reparse point. Such an
//   entry is left where it is and reported. Wine makes no junctions. Wine keeps the path that it
//   resolved at the open with each handle, and its delete at the close removes that path only
//   while it still names the file that the handle holds;
// - a reparse point (a symbolic link, a junction, a mount point) is deleted as itself, never
//   entered;
// - a folder is listed through a second handle that the first one opens (an empty name relative
//   to it: the same folder), emptied, then deleted; a file is deleted, its read-only attribute
//   cleared first, as the shell clears it.
// The names that the pattern matches in its folder are those that FindFirstFileExA lists, read as
// the system reads wildcards; each is opened relative to the folder's one handle. The walk goes on
// after a failure, and the result is the first failure's error number.

// The error that GetLastError() gives where ReOpenFile or CreateFileA stops at a link.
const unsigned long STOPPED_ON_SYMLINK = 681;  // ERROR_STOPPED_ON_SYMLINK

// NtOpenFile's options (the SDK's user-mode headers leave them out).
const ULONG OPEN_DIRECTORY_FILE = 0x00000001;
const ULONG OPEN_SYNCHRONOUS = 0x00000020;
const ULONG OPEN_NON_DIRECTORY_FILE = 0x00000040;
const ULONG OPEN_FOR_BACKUP = 0x00004000;
const ULONG OPEN_ITSELF = 0x00200000;  // FILE_OPEN_REPARSE_POINT
const ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

std::wstring wideName(const std::string& name) {
    int length =
        MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), &wide[0],
                            length);
    }
    return wide;
}

std::string narrowName(const WCHAR* name, std::size_t units) {
    int length =
        WideCharToMultiByte(CP_ACP, 0, name, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_ACP, 0, name, static_cast<int>(units), &narrow[0], length, nullptr,
                            nullptr);
    }
    return narrow;
}

// Opens name relative to the open folder (an empty name: the folder itself again), with access,
// share and NtOpenFile's options; 0 or the Win32 error.
unsigned long openRelative(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                           ULONG options, Handle& opened) {
    using OpenFile =
        NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, ULONG, ULONG);
    using ErrorOf = ULONG(NTAPI*)(NTSTATUS);
    static const OpenFile open = systemFunction<OpenFile>("ntdll.dll", "NtOpenFile");
    static const ErrorOf errorOf = systemFunction<ErrorOf>("ntdll.dll", "RtlNtStatusToDosError");
    if (open == nullptr || errorOf == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status;
    HANDLE handle = INVALID_HANDLE_VALUE;
    NTSTATUS result = open(&handle, access | SYNCHRONIZE, &attributes, &status, share,
                           options | OPEN_SYNCHRONOUS | OPEN_FOR_BACKUP);
    if (result < 0) return errorOf(result);
    opened.reset(handle);
    return 0;
}

// The final path of what handle is open on, as the system resolves it; empty when it cannot say.
// A root's closing separator is dropped, so that a name joins it with one.
std::string finalPath(HANDLE handle) {
    std::string path = finalPathOf(handle);
    if (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

// Whether the open entry is the entry name of the folder whose final path is folderFinal itself,
// and not what a link there leads to.
bool liesIn(HANDLE entry, const std::string& folderFinal, const std::string& name) {
    const std::string final = finalPath(entry);
    return !final.empty() && final == folderFinal + "\\" + name;
}

struct Deletion {
    unsigned long first = 0;
    std::vector<std::string>* left;  // may be null
    void note(unsigned long error) {
        if (first == 0) first = error;
    }
};

// Deletes what handle is open on when the handle closes; 0 or the error.
unsigned long deleteThrough(HANDLE handle, DWORD attributes) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) {
        return 0;
    }
    unsigned long error = GetLastError();
    if (error != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return error;
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) return error;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)
               ? 0
               : GetLastError();
}

void removeEntry(HANDLE parent, const std::string& folder, const std::string& folderFinal,
                 const std::string& name, const std::wstring& wide, Deletion& deletion);

// Whether the folder's listing still holds path.
bool listed(const std::string& path) {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(path.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
}

// Removes the entry that find has found and every further one it finds in the open folder, which
// folder names and whose final path is folderFinal, and closes find.
void removeFound(HANDLE find, WIN32_FIND_DATAA& entry, HANDLE opened, const std::string& folder,
                 const std::string& folderFinal, Deletion& deletion) {
    do {
        if (!isDotOrDotDot(entry.cFileName)) {
            removeEntry(opened, folder, folderFinal, entry.cFileName, wideName(entry.cFileName),
                        deletion);
        }
    } while (FindNextFileA(find, &entry));
    unsigned long error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) deletion.note(error);
}

// Deletes every entry of the folder that list is open on, which folder names and whose final path
// is folderFinal.
void emptyFolder(HANDLE list, const std::string& folder, const std::string& folderFinal,
                 Deletion& deletion) {
    std::vector<LONGLONG> buffer(8192);  // 64 KB, aligned as the entries need
    for (;;) {
        if (!GetFileInformationByHandleEx(list, FileFullDirectoryInfo, buffer.data(),
                                          static_cast<DWORD>(buffer.size() * sizeof(LONGLONG)))) {
            unsigned long error = GetLastError();
            if (error != ERROR_NO_MORE_FILES) deletion.note(error);
            return;
        }
        const char* at = reinterpret_cast<const char*>(buffer.data());
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
            const std::size_t units = entry->FileNameLength / sizeof(WCHAR);
            const std::string name = narrowName(entry->FileName, units);
            if (!isDotOrDotDot(name.c_str())) {
                removeEntry(list, folder, folderFinal, name, std::wstring(entry->FileName, units),
                            deletion);
            }
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
}

void removeEntry(HANDLE parent, const std::string& folder, const std::string& folderFinal,
                 const std::string& name, const std::wstring& wide, Deletion& deletion) {
    const std::string path = folder + "\\" + name;
    // A second pass when a folder is still not empty although everything listed went: entries
    // added meanwhile, or a listing that skipped some during deletion.
    for (int pass = 0; pass < 2; ++pass) {
        Handle entry;
        unsigned long error =
            openRelative(parent, wide, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         SHARE_ALL, OPEN_ITSELF, entry);
        if (error == ERROR_PATH_NOT_FOUND) error = ERROR_FILE_NOT_FOUND;
        if (error != 0) {
            if (error == ERROR_FILE_NOT_FOUND && pass == 0 && listed(path)) {
                // Listed, yet nothing to open: a link that leads nowhere, which Wine cannot
                // delete as itself either.
                if (deletion.left != nullptr) deletion.left->push_back(path);
                error = ERROR_CANT_RESOLVE_FILENAME;
            }
            if (error != ERROR_FILE_NOT_FOUND) deletion.note(error);
            return;
        }
        DWORD attributes = 0;
        if (unsigned long failed = fileAttributes(entry.get(), attributes)) {
            deletion.note(failed);
            return;
        }
        if (!liesIn(entry.get(), folderFinal, name)) {
            // Opened as something that does not lie in the folder: a link that the system follows
            // and would delete the target of.
            if (deletion.left != nullptr) deletion.left->push_back(path);
            deletion.note(ERROR_CANT_RESOLVE_FILENAME);
            return;
        }
        const bool folderItself = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                  (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        unsigned long failedBefore = deletion.first;
        if (folderItself) {
            // Listed through a handle of its own on the same folder, which the entry's handle
            // opens: the right to delete does not include the right to list.
            Handle list;
            error = openRelative(entry.get(), L"", FILE_LIST_DIRECTORY, SHARE_ALL,
                                 OPEN_DIRECTORY_FILE, list);
            if (error != 0) {
                deletion.note(error);
                return;
            }
            emptyFolder(list.get(), path, folderFinal + "\\" + name, deletion);
        }
        error = deleteThrough(entry.get(), attributes);
        if (error == 0) error = entry.close();  // a folder goes at the close, when it is empty
        if (error == 0) return;
        if (error == ERROR_DIR_NOT_EMPTY && pass == 0 && deletion.first == failedBefore) continue;
        deletion.note(error);
        return;
    }
}

// The part of path after its last separator.
std::string lastComponent(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Opens folder, as the caller names it, for a deletion in it: the folders on the way are followed
// as in any path, the folder itself never (see deleteMatching), unless it is ".", ".." or a root,
// which are taken as they resolve. 0 or the error; link tells a link, and then nothing is open.
unsigned long openFolderItself(const std::string& folder, Handle& opened, bool& link) {
    link = false;
    std::string name = lastComponent(folder);
    const bool itself = !name.empty() && name != "." && name != ".." && name.back() != ':';
    opened.reset(CreateFileA(
        folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
        nullptr));
    if (!opened.valid()) return GetLastError();
    if (!itself) return 0;
    DWORD attributes = 0;
    if (unsigned long error = fileAttributes(opened.get(), attributes)) return error;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ERROR_DIRECTORY;
    // A name means its folder with trailing dots and blanks dropped.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    std::string parent = folder.substr(0, folder.size() - lastComponent(folder).size());
    if (parent.empty()) parent = ".";
    Handle above(CreateFileA(parent.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const std::string aboveFinal = above.valid() ? finalPath(above.get()) : std::string();
    const std::string ownFinal = finalPath(opened.get());
    if (aboveFinal.empty() || ownFinal.empty()) return ERROR_CANT_RESOLVE_FILENAME;
    link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
           ownFinal.size() <= aboveFinal.size() + 1 ||
           ownFinal.compare(0, aboveFinal.size(), aboveFinal) != 0 ||
           ownFinal[aboveFinal.size()] != '\\' ||
           lstrcmpiA(ownFinal.c_str() + aboveFinal.size() + 1, name.c_str()) != 0;
    if (link) opened.close();
    return 0;
}

// Deletes what pattern names, once.
unsigned long deleteOnce(const char* pattern, std::vector<std::string>* left) {
    const std::string text(pattern);
    const std::size_t separator = text.find_last_of("\\/");
    const bool wildcard =
        text.find_first_of("*?", separator == std::string::npos ? 0 : separator + 1) !=
        std::string::npos;
    // The folders named before the last component are the caller's: links among them are
    // followed, as any path is. The last of them is not, nor is anything below it.
    std::string folder = separator == std::string::npos ? "." : text.substr(0, separator);
    if (folder.empty() || folder.back() == ':') folder += '\\';  // a drive's root
    Deletion deletion;
    deletion.left = left;
    Handle opened;
    bool link = false;
    const unsigned long openError = openFolderItself(folder, opened, link);
    if (link) return FOLDER_IS_LINK;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileExA(pattern, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        unsigned long error = GetLastError();
        // A wildcard that matches nothing leaves nothing to do, which is no failure.
        return wildcard && error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    const std::string folderFinal = openError == 0 ? finalPath(opened.get()) : std::string();
    if (folderFinal.empty()) {
        deletion.note(openError != 0 ? openError : GetLastError());
        FindClose(find);
        return deletion.first;
    }
    if (folder.back() == '\\') folder.pop_back();
    removeFound(find, entry, opened.get(), folder, folderFinal, deletion);
    return deletion.first;
}

// Whether pattern still names an entry, a folder's own "." and ".." aside.
bool anythingLeft(const char* pattern) {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(pattern, &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool left = false;
    do {
        left = std::strcmp(entry.cFileName, ".") != 0 && std::strcmp(entry.cFileName, "..") != 0;
    } while (!left && FindNextFileA(find, &entry));
    FindClose(find);
    return left;
}

}  // namespace

const ShellOperationResult FOLDER_IS_LINK = STOPPED_ON_SYMLINK;

void removeUnheldFile(const std::string& folder, const char* name) {
    Handle opened(CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!opened.valid()) return;
    const std::string folderFinal = finalPath(opened.get());
    Handle file;
    if (folderFinal.empty() || openRelative(opened.get(), wideName(name),
                                            DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                            0, OPEN_ITSELF | OPEN_NON_DIRECTORY_FILE, file) != 0) {
        return;
    }
    DWORD attributes = 0;
    if (fileAttributes(file.get(), attributes) == 0 &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        liesIn(file.get(), folderFinal, name)) {
        deleteOnClose(file.get());
    }
}

ShellOperationResult deleteMatching(const char* pattern, std::vector<std::string>* left) {
    if (pattern == nullptr) pattern = "";  // names nothing, as the empty name
    // A file that another process holds (a scanner, an ending process: win32/Support.h)
    // stops its deletion: while a try fails so and leaves something, the walk is made again,
    // and the last try's result is the result. Each try reports the links it leaves anew.
    return static_cast<ShellOperationResult>(retryWhileHeld(
        [&] {
            if (left != nullptr) left->clear();
            return deleteOnce(pattern, left);
        },
        [&](unsigned long failure) { return inUse(failure) && anythingLeft(pattern); }));
}

NativeError findFirstMatch(const char* path) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE) return GetLastError();
    FindClose(find);
    return 0;
}

}  // namespace platform
