// Only Win32 code.
#include "platform/Files.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/FileReplacement.h"
#include "platform/win32/FileReplacement.h"
#include "platform/win32/Support.h"

namespace platform {

NativeError copyFile(const char* source, const char* target) {
    // A set of one: written beside the target, flushed and moved into place (FileReplacement.cpp).
    // A null name names no file: the copy fails as the system's calls answer the empty name.
    if (source == nullptr || target == nullptr) return ERROR_PATH_NOT_FOUND;
    return copyFilesTogether({FileCopy{source, target}});
}

NativeError deleteFile(const char* path) {
    return DeleteFileA(path) ? 0 : GetLastError();
}

namespace {

// ---------------------------------------------------------------------------------------------
// Deleting
//
// The shell's delete (SHFileOperationA) follows what it meets: under Wine it deletes the file
// that a link in the folder points to, and empties the folder that one leads to. So the folder is
// walked here, and every entry is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT), checked through
// that handle, and deleted through the same handle, so that what goes is what was checked:
// - its final path (GetFinalPathNameByHandleA) must be the walked folder's final path and its
//   name. Windows opens a symbolic link or a junction itself, whose final path is its own; Wine
//   opens what a host link leads to, whose final path lies elsewhere, and deletes that target
//   whatever is asked of it (DeleteFileA, RemoveDirectoryA and a delete through a handle opened
//   with FILE_FLAG_OPEN_REPARSE_POINT alike: a link to an empty folder removes that folder), and
//   a host link to a file looks like a plain file, one to a folder like a reparse point. Such an
//   entry is left where it is and reported. Wine makes no junctions;
// - a reparse point (a symbolic link, a junction, a mount point) is deleted as itself, never
//   entered;
// - a folder is emptied, then deleted; a file is deleted, its read-only attribute cleared first,
//   as the shell clears it.
// The walk goes on after a failure, and the result is the first failure's error number.

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The final path of what handle is open on, as the system resolves it; empty when it cannot say.
std::string finalPath(HANDLE handle) {
    std::string path(MAX_PATH, '\0');
    DWORD length = GetFinalPathNameByHandleA(handle, &path[0], static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= path.size()) {
        // Too small: length is the size needed, terminator included.
        path.assign(length, '\0');
        length = GetFinalPathNameByHandleA(handle, &path[0], static_cast<DWORD>(path.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length >= path.size()) length = 0;
    }
    path.resize(length);
    return path;
}

struct Deletion {
    unsigned long first = 0;
    std::vector<std::string>* left;  // may be null
    void note(unsigned long error) {
        if (first == 0) first = error;
    }
};

// Opens path itself, a link not followed, with the rights to check and delete it and sharing
// everything, as DeleteFileA opens a file.
HANDLE openItself(const std::string& path) {
    return CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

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

void removeEntry(const std::string& folder, const std::string& folderFinal, const char* name,
                 Deletion& deletion);

// Whether the folder's listing still holds path.
bool listed(const std::string& path) {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(path.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
}

// Removes the entry that find has found and every further one it finds in folder, whose final path
// is folderFinal, and closes find.
void removeFound(HANDLE find, WIN32_FIND_DATAA& entry, const std::string& folder,
                 const std::string& folderFinal, Deletion& deletion) {
    do {
        if (!isDotOrDotDot(entry.cFileName)) {
            removeEntry(folder, folderFinal, entry.cFileName, deletion);
        }
    } while (FindNextFileA(find, &entry));
    unsigned long error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES) deletion.note(error);
}

// Deletes every entry of folder, whose final path is folderFinal. False when the listing failed.
bool emptyFolder(const std::string& folder, const std::string& folderFinal, Deletion& deletion) {
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileExA((folder + "\\*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        deletion.note(GetLastError());
        return false;
    }
    removeFound(find, entry, folder, folderFinal, deletion);
    return true;
}

void removeEntry(const std::string& folder, const std::string& folderFinal, const char* name,
                 Deletion& deletion) {
    const std::string path = folder + "\\" + name;
    // A second pass when a folder is still not empty although everything listed went: entries
    // added meanwhile, or a listing that skipped some during deletion.
    for (int pass = 0; pass < 2; ++pass) {
        Handle entry(openItself(path));
        if (!entry.valid()) {
            unsigned long error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND && pass == 0 && listed(path)) {
                // Listed, yet nothing to open: a link that leads nowhere, which Wine cannot
                // delete as itself either.
                if (deletion.left != nullptr) deletion.left->push_back(path);
                error = ERROR_CANT_RESOLVE_FILENAME;
            }
            if (error != ERROR_FILE_NOT_FOUND) deletion.note(error);
            return;
        }
        BY_HANDLE_FILE_INFORMATION information;
        if (!GetFileInformationByHandle(entry.get(), &information)) {
            deletion.note(GetLastError());
            return;
        }
        const std::string final = finalPath(entry.get());
        if (final.empty() || final != folderFinal + "\\" + name) {
            // Opened as something that does not lie in the folder: a link that the system follows
            // and would delete the target of.
            if (deletion.left != nullptr) deletion.left->push_back(path);
            deletion.note(ERROR_CANT_RESOLVE_FILENAME);
            return;
        }
        DWORD attributes = information.dwFileAttributes;
        const bool folderItself = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                  (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        unsigned long failedBefore = deletion.first;
        if (folderItself) {
            // Listing a folder opened with the right to delete it is refused (Wine shares no
            // deletion with its listing): it is opened again, and checked again, once empty.
            entry.close();
            if (!emptyFolder(path, final, deletion)) return;
            entry.reset(openItself(path));
            if (!entry.valid() || !GetFileInformationByHandle(entry.get(), &information) ||
                finalPath(entry.get()) != final ||
                (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                // Gone, or something else in its place since: looked at anew.
                if (pass == 0) continue;
                deletion.note(entry.valid() ? ERROR_CANT_RESOLVE_FILENAME : GetLastError());
                return;
            }
            attributes = information.dwFileAttributes;
        }
        unsigned long error = deleteThrough(entry.get(), attributes);
        if (error == 0) error = entry.close();  // a folder goes at the close, when it is empty
        if (error == 0) return;
        if (error == ERROR_DIR_NOT_EMPTY && pass == 0 && deletion.first == failedBefore) continue;
        deletion.note(error);
        return;
    }
}

// Deletes what pattern names, once.
unsigned long deleteOnce(const char* pattern, std::vector<std::string>* left) {
    const std::string text(pattern);
    const std::size_t separator = text.find_last_of("\\/");
    const bool wildcard =
        text.find_first_of("*?", separator == std::string::npos ? 0 : separator + 1) !=
        std::string::npos;
    // The folders named before the last component are the caller's: links among them are
    // followed, as any path is. Below them nothing is.
    std::string folder = separator == std::string::npos ? "." : text.substr(0, separator);
    if (folder.empty() || folder.back() == ':') folder += '\\';  // a drive's root
    Deletion deletion;
    deletion.left = left;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileExA(pattern, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        unsigned long error = GetLastError();
        // A wildcard that matches nothing leaves nothing to do, which is no failure.
        return wildcard && error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    Handle opened(CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::string folderFinal = opened.valid() ? finalPath(opened.get()) : std::string();
    opened.close();
    if (folderFinal.empty()) {
        deletion.note(GetLastError());
        FindClose(find);
        return deletion.first;
    }
    // A root's final path ends in its separator; the entries' paths add one.
    if (folderFinal.back() == '\\') folderFinal.pop_back();
    if (folder.back() == '\\') folder.pop_back();
    removeFound(find, entry, folder, folderFinal, deletion);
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

ShellOperationResult deleteMatching(const char* pattern, std::vector<std::string>* left) {
    if (pattern == nullptr) pattern = "";  // names nothing, as the empty name
    // A file that another process holds (a scanner, an ending process: win32/FileReplacement.h)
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
