// Only Win32 code.
#include "platform/Files.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "platform/FileReplacement.h"
#include "platform/win32/Support.h"

namespace platform {

namespace {

// ---------------------------------------------------------------------------------------------
// Files that others hold
//
// A file that another process holds open without sharing cannot be opened, replaced or deleted:
// the call fails with a sharing violation, or with access denied (MoveFileExA's answer for a
// target held so, and the answer for a file whose deletion is pending). Right after the manager
// and its checker have ended, such holders are common and brief: a virus scanner reading the
// program that was just copied, the search indexer, the last moments of an ending process. The
// steps of a copy that meet them try again on these two errors after growing waits: the first
// tries come soon, as most holds last a moment, and the waits add up to two seconds, which bounds
// what a file that stays held costs the run. Any other error fails at once.

const DWORD RETRY_WAITS[] = {50, 100, 200, 400, 800, 450};

bool heldByOthers(unsigned long error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// Runs step (which returns its error, or 0), and again after each wait while it fails with an
// error that a holder causes and refused() does not tell of a cause that no wait removes.
template <typename Step, typename Refused>
unsigned long retryWhileHeld(Step step, Refused refused) {
    unsigned long error = step();
    for (DWORD wait : RETRY_WAITS) {
        if (!heldByOthers(error) || refused()) break;
        Sleep(wait);
        error = step();
    }
    return error;
}

// Whether path has one of attributes; false for a path that cannot be read.
bool hasAttribute(const char* path, DWORD attributes) {
    DWORD found = GetFileAttributesA(path);
    return found != INVALID_FILE_ATTRIBUTES && (found & attributes) != 0;
}

// ---------------------------------------------------------------------------------------------
// Copying
//
// A copy is written into a new file beside its target, flushed to disk, and then renamed over the
// target in one step (MoveFileExA). Written in place, as CopyFileA writes, a copy that dies
// half-way (killed, power lost) leaves a program that is neither the old one nor the new one.
// ReplaceFileA would keep more of an existing target (its security, its creation time), but
// Wine's moves the target away before it moves the new file in: a copy killed in between leaves
// no program at all. The new file has the security that the folder gives new files, as the old
// one had unless someone gave it its own, and the old one's attributes.
//
// The new file is named "." + the target's name (cut to 200 characters) + "." + six random
// letters or digits. The copying process holds it open from its creation (CreateFileA makes and
// opens it in one call) until after the rename, sharing it for reading, and for deletion so that
// the rename can move it. The next copy to the same target removes the new files that it can open
// without any sharing: the system refuses that while any handle is open, so a file it gets belongs
// to a copy whose process has died, whose handles the system closed.

const std::size_t NAME_KEPT = 200;
// Larger buffers come from fresh memory mappings under Wine, which costs a small copy more than
// the fewer reads save a large one.
const DWORD COPY_BUFFER_SIZE = 64 << 10;
const char LETTERS[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::size_t RANDOM_LETTERS = 6;

// The attributes that a copy keeps: those of the target it replaces, or, for a new target, those
// of its source, as CopyFileA gives them.
const DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The target's full path cut into its folder (with the closing separator) and its name.
struct Place {
    std::string folder;
    std::string name;
};

unsigned long placeOf(const char* target, Place& place) {
    char full[MAX_PATH];
    char* name = nullptr;
    DWORD length = GetFullPathNameA(target, MAX_PATH, full, &name);
    if (length == 0) return GetLastError();
    if (length >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    if (name == nullptr || *name == '\0') return ERROR_PATH_NOT_FOUND;
    place.folder.assign(full, name);
    place.name.assign(name);
    return 0;
}

// "." + name + ".": the beginning of the names of the new files for a target called name.
std::string copyPrefix(const std::string& name) {
    return "." + name.substr(0, NAME_KEPT) + ".";
}

bool isCopyOf(const char* entry, const std::string& prefix) {
    if (std::strlen(entry) != prefix.size() + RANDOM_LETTERS ||
        std::strncmp(entry, prefix.c_str(), prefix.size()) != 0) {
        return false;
    }
    for (const char* c = entry + prefix.size(); *c != '\0'; ++c) {
        if (std::strchr(LETTERS, *c) == nullptr) return false;
    }
    return true;
}

// Sets the attributes of the open file; zero is taken for none.
bool setAttributes(HANDLE file, DWORD attributes) {
    FILE_BASIC_INFO basic;
    ZeroMemory(&basic, sizeof basic);  // zero times: left as they are
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Deletes the open file when its last handle closes; a read-only file loses the attribute first.
bool deleteOnClose(HANDLE file) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    if (SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) {
        return true;
    }
    return setAttributes(file, FILE_ATTRIBUTE_NORMAL) &&
           SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// Removes the new files of dead copies to the target of place (see above), deleting each through
// the handle that proved it dead, so that only the file that was looked at goes.
void removeDeadCopies(const Place& place) {
    const std::string prefix = copyPrefix(place.name);
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((place.folder + prefix + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (!isCopyOf(entry.cFileName, prefix)) continue;
        Handle file(CreateFileA((place.folder + entry.cFileName).c_str(),
                                DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file.valid()) continue;
        BY_HANDLE_FILE_INFORMATION information;
        if (GetFileInformationByHandle(file.get(), &information) &&
            (information.dwFileAttributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
            deleteOnClose(file.get());
        }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
}

// Six letters or digits that differ from call to call and from process to process.
std::string randomLetters() {
    static unsigned long long state = 0;
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    state ^= static_cast<unsigned long long>(counter.QuadPart) ^
             (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ GetTickCount();
    std::string letters;
    for (std::size_t i = 0; i < RANDOM_LETTERS; ++i) {
        // xorshift64*
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        unsigned long long value = state * 2685821657736338717ull;
        letters.push_back(LETTERS[(value >> 33) % (sizeof LETTERS - 1)]);
    }
    return letters;
}

// Creates the new file of a copy for place, held open (see above), and puts its path in path.
unsigned long createCopyFile(const Place& place, Handle& file, std::string& path) {
    const std::string stem = place.folder + copyPrefix(place.name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = stem + randomLetters();
        file.reset(CreateFileA(path.c_str(), GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (file.valid()) return 0;
        unsigned long error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return error;
    }
    return ERROR_FILE_EXISTS;
}

// Writes everything that remains of in to out.
unsigned long copyContents(HANDLE in, HANDLE out) {
    std::unique_ptr<char[]> buffer(new char[COPY_BUFFER_SIZE]);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(in, buffer.get(), COPY_BUFFER_SIZE, &read, nullptr)) return GetLastError();
        if (read == 0) return 0;
        for (DWORD done = 0; done < read;) {
            DWORD written = 0;
            if (!WriteFile(out, buffer.get() + done, read - done, &written, nullptr)) {
                return GetLastError();
            }
            done += written;
        }
    }
}

}  // namespace

NativeError copyFile(const char* source, const char* target) {
    // Windows refuses to open a folder here with access denied, which no wait changes.
    Handle in;
    unsigned long opened = retryWhileHeld(
        [&] {
            in.reset(CreateFileA(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            return in.valid() ? 0 : GetLastError();
        },
        [&] { return hasAttribute(source, FILE_ATTRIBUTE_DIRECTORY); });
    if (opened != 0) return opened;
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(in.get(), &information)) return GetLastError();
    // Some systems open a folder here; Windows refuses it, as it refuses to copy one.
    if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;

    Place place;
    if (unsigned long error = placeOf(target, place)) return error;
    const std::string full = place.folder + place.name;
    // A folder, or a target with the read-only attribute, is refused, as CopyFileA refuses it (a
    // rename would replace a read-only file). It fails at once, before anything is written: no
    // wait for a holder would make it writable.
    DWORD attributes = GetFileAttributesA(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        attributes = information.dwFileAttributes;
    } else if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
        return ERROR_ACCESS_DENIED;
    }

    removeDeadCopies(place);
    Handle out;
    std::string path;
    if (unsigned long error = createCopyFile(place, out, path)) return error;
    unsigned long error = copyContents(in.get(), out.get());
    in.close();
    // CopyFileA keeps the time of the last write.
    if (error == 0 && !SetFileTime(out.get(), nullptr, nullptr, &information.ftLastWriteTime)) {
        error = GetLastError();
    }
    if (error == 0 && !setAttributes(out.get(), attributes & KEPT_ATTRIBUTES)) {
        error = GetLastError();
    }
    if (error == 0 && !FlushFileBuffers(out.get())) error = GetLastError();
    if (error == 0) {
        // A target that has become read-only or a folder meanwhile is refused after its first
        // try, like one that was so from the start.
        error = retryWhileHeld(
            [&] {
                return MoveFileExA(path.c_str(), full.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                           ? 0
                           : GetLastError();
            },
            [&] {
                return hasAttribute(full.c_str(),
                                    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
            });
    }
    if (error != 0) deleteOnClose(out.get());
    // The contents are on disk and in place: closing can no longer fail the copy.
    out.close();
    return error;
}

NativeError deleteFile(const char* path) {
    return DeleteFileA(path) ? 0 : GetLastError();
}

namespace {

// The wait before the recursive delete's second try (see deleteMatching).
const DWORD DELETE_RETRY_WAIT = 1000;

int shellDelete(const char* pattern) {
    // pFrom is a list of names closed by an empty one: the string's own terminator follows the
    // one appended here.
    std::string from(pattern);
    from.push_back('\0');
    SHFILEOPSTRUCTA operation;
    ZeroMemory(&operation, sizeof operation);
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.pTo = nullptr;
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    operation.hNameMappings = nullptr;
    operation.lpszProgressTitle = nullptr;
    // SHELL32 is loaded from the system folder when first needed, not at the program's start.
    // Without it nothing is deleted, and the result says so.
    static const auto fileOperation =
        systemFunction<decltype(&SHFileOperationA)>("shell32.dll", "SHFileOperationA");
    if (fileOperation == nullptr) return static_cast<int>(ERROR_MOD_NOT_FOUND);
    return fileOperation(&operation);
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

ShellOperationResult deleteMatching(const char* pattern) {
    // The shell stops at a file that it cannot delete, most often one that a scanner or an ending
    // process still holds (see "Files that others hold"): when it has left something, it tries
    // once more after a wait, and the second try's result is the result.
    int result = shellDelete(pattern);
    if (result != 0 && anythingLeft(pattern)) {
        Sleep(DELETE_RETRY_WAIT);
        result = shellDelete(pattern);
    }
    return result;
}

NativeError findFirstMatch(const char* path) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE) return GetLastError();
    FindClose(find);
    return 0;
}

// For now each copy on its own, in order; the set is not yet written beside its targets first.
NativeError copyFilesTogether(const std::vector<FileCopy>& copies, std::size_t* failed) {
    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (NativeError error = copyFile(copies[i].source.c_str(), copies[i].target.c_str())) {
            if (failed != nullptr) *failed = i;
            return error;
        }
    }
    return 0;
}

}  // namespace platform
