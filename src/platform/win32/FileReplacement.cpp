// Only Win32 code. The Windows replacement unit: a copy is written into a new file beside its
// target, flushed to disk and moved over the target in one step, alone (copyFile) or with the
// others of a set (copyFilesTogether); what a caller gets is said in platform/FileReplacement.h
// and platform/Files.h.
#include "platform/win32/FileReplacement.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileReplacement.h"
#include "platform/ReplacementName.h"
#include "platform/win32/Support.h"

namespace platform {

// ---------------------------------------------------------------------------------------------
// Files that others hold (see FileReplacement.h)

namespace {

// The waits between the tries, in milliseconds.
const DWORD RETRY_WAITS[] = {50, 100, 200, 400, 800, 450};

}  // namespace

bool inUse(unsigned long error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

unsigned long retryWhileHeld(const std::function<unsigned long()>& attempt,
                             const std::function<bool(unsigned long)>& heldYet) {
    unsigned long result = attempt();
    for (DWORD wait : RETRY_WAITS) {
        if (result == 0 || !heldYet(result)) break;
        Sleep(wait);
        result = attempt();
    }
    return result;
}

unsigned long retryWaitTotal() {
    unsigned long total = 0;
    for (DWORD wait : RETRY_WAITS) total += wait;
    return total;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Copying
//
// Written in place, as CopyFileA writes, a copy that dies half-way (killed, power lost) leaves a
// program that is neither the old one nor the new one. So a copy is written into a new file beside
// its target, flushed, and moved over the target with MoveFileExA (MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH). ReplaceFileA would keep more of an existing target (its security, its
// creation time), but Wine's moves the target away before it moves the new file in: a copy killed
// in between leaves no program at all. The new file has the security that the folder gives new
// files, as the old one had unless someone gave it its own, and the old one's attributes.
//
// The new file is named as on every system (ReplacementName.h). Its writer holds it open from its
// creation (CreateFileA makes and opens it in one call) until after the move, sharing it for
// reading, and for deletion so that the move can take it. Every copy first removes the new files
// of its target that it can open without any sharing: the system refuses that while any handle
// is open, and it closes a process's handles when the process dies, so a file it gets belongs to
// a dead writer. Linux has no such sharing modes, which is why its writers hold an flock instead.
// The rule here is stricter: a file that anyone holds, a scanner reading it included, stays for a
// later copy.
//
// A folder that takes no new file, with a target that the caller may write, is no reason to fail
// where CopyFileA succeeds: the target is then written in place, from its start, and flushed, as
// CopyFileA writes it. A crash during that write can leave a mix of the two programs.

// Larger buffers come from fresh memory mappings under Wine, which costs a small copy more than
// the fewer reads save a large one.
const DWORD COPY_BUFFER_SIZE = 64 << 10;

// The attributes that a copy keeps: those of the target it replaces, or, for a new target, those
// of its source, as CopyFileA gives them.
const DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Until one release after the name form above: ".<name>." and six letters or digits.
const std::size_t EARLIER_FORM_LETTERS = 6;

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

// Whether path has one of attributes; false for a path that cannot be read.
bool hasAttribute(const std::string& path, DWORD attributes) {
    DWORD found = GetFileAttributesA(path.c_str());
    return found != INVALID_FILE_ATTRIBUTES && (found & attributes) != 0;
}

bool isEarlierFormCopy(const char* entry, const std::string& prefix) {
    if (std::strlen(entry) != prefix.size() + EARLIER_FORM_LETTERS ||
        std::strncmp(entry, prefix.c_str(), prefix.size()) != 0) {
        return false;
    }
    for (const char* c = entry + prefix.size(); *c != '\0'; ++c) {
        bool letterOrDigit =
            (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
        if (!letterOrDigit) return false;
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

// Removes the new files of dead writers to the target of place (see above), deleting each through
// the handle that proved it dead, so that only the file that was looked at goes.
void removeDeadCopies(const Place& place) {
    const std::string prefix = replacementPrefix(place.name);
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((place.folder + prefix + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (!isReplacementName(entry.cFileName, prefix) &&
            !isEarlierFormCopy(entry.cFileName, prefix)) {
            continue;
        }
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

// Creates the new file of a copy for place, held open (see above), and puts its path in path.
unsigned long createNewFile(const Place& place, Handle& file, std::string& path) {
    static volatile LONG made = 0;
    const std::string prefix = place.folder + replacementPrefix(place.name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A dead process of the same id may have left its file under the name: take the next.
        path = replacementName(prefix, GetCurrentProcessId(),
                               static_cast<unsigned long>(InterlockedIncrement(&made)));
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

// Whether the open file and the one at path are one file (a copy onto itself, perhaps through
// another hard link): the same volume and the same file identifier. FileIdInfo rather than
// GetFileInformationByHandle, which also reads the volume's details and costs Wine a look at the
// mounts on every call.
bool sameFile(HANDLE open, const std::string& path) {
    Handle other(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr));
    FILE_ID_INFO mine;
    FILE_ID_INFO theirs;
    return other.valid() && GetFileInformationByHandleEx(open, FileIdInfo, &mine, sizeof mine) &&
           GetFileInformationByHandleEx(other.get(), FileIdInfo, &theirs, sizeof theirs) &&
           mine.VolumeSerialNumber == theirs.VolumeSerialNumber &&
           std::memcmp(&mine.FileId, &theirs.FileId, sizeof mine.FileId) == 0;
}

// One copy, from its source's opening to its new contents in place. A copy that ends before
// putInPlace() has succeeded removes the new file it wrote.
class Copy {
  public:
    Copy() = default;
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    ~Copy() {
        if (written.valid()) deleteOnClose(written.get());
    }

    // Opens the source and checks the target; then writes the new file beside the target, flushed
    // and held open, or, where the folder takes no new file, leaves the target to be written in
    // place by putInPlace().
    unsigned long stage(const char* sourcePath, const char* targetPath);
    // Whether putInPlace() writes the target in place.
    bool inPlace() const { return writeInPlace; }
    // Moves the new file over the target, or writes the target in place.
    unsigned long putInPlace();

  private:
    unsigned long openSource(const char* sourcePath);
    unsigned long moveIntoPlace();
    unsigned long overwrite();

    Handle source;
    BY_HANDLE_FILE_INFORMATION sourceInformation{};
    std::string target;  // full path
    Handle written;      // the new file beside the target
    std::string writtenPath;
    bool writeInPlace = false;
};

unsigned long Copy::openSource(const char* sourcePath) {
    const std::string path(sourcePath);
    // Windows refuses to open a folder here with access denied, which no wait changes.
    unsigned long error = retryWhileHeld(
        [&] {
            source.reset(CreateFileA(sourcePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            return source.valid() ? 0 : GetLastError();
        },
        [&](unsigned long failure) {
            return inUse(failure) && !hasAttribute(path, FILE_ATTRIBUTE_DIRECTORY);
        });
    if (error != 0) return error;
    // Only a file on a disk is copied: a pipe, or under Wine a host FIFO, would hold the reads
    // until a writer came.
    if (GetFileType(source.get()) != FILE_TYPE_DISK) return ERROR_INVALID_FUNCTION;
    if (!GetFileInformationByHandle(source.get(), &sourceInformation)) return GetLastError();
    // Some systems open a folder here; Windows refuses it, as it refuses to copy one.
    if (sourceInformation.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;
    return 0;
}

unsigned long Copy::stage(const char* sourcePath, const char* targetPath) {
    if (unsigned long error = openSource(sourcePath)) return error;
    Place place;
    if (unsigned long error = placeOf(targetPath, place)) return error;
    target = place.folder + place.name;
    // A folder, or a target with the read-only attribute, is refused, as CopyFileA refuses it (a
    // move would replace a read-only file). It fails at once, before anything is written: no wait
    // for a holder would make it writable.
    DWORD attributes = GetFileAttributesA(target.c_str());
    const bool targetExists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!targetExists) {
        attributes = sourceInformation.dwFileAttributes;
    } else if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
        return ERROR_ACCESS_DENIED;
    } else if (sameFile(source.get(), target)) {
        // CopyFileA cannot open the file for writing while it reads it: the file stays as it is.
        return ERROR_SHARING_VIOLATION;
    }

    removeDeadCopies(place);
    unsigned long error = createNewFile(place, written, writtenPath);
    if (error == ERROR_ACCESS_DENIED && targetExists) {
        writeInPlace = true;
        return 0;
    }
    if (error != 0) return error;
    error = copyContents(source.get(), written.get());
    source.close();
    // CopyFileA keeps the time of the last write.
    if (error == 0 &&
        !SetFileTime(written.get(), nullptr, nullptr, &sourceInformation.ftLastWriteTime)) {
        error = GetLastError();
    }
    if (error == 0 && !setAttributes(written.get(), attributes & KEPT_ATTRIBUTES)) {
        error = GetLastError();
    }
    if (error == 0 && !FlushFileBuffers(written.get())) error = GetLastError();
    return error;
}

unsigned long Copy::putInPlace() {
    return writeInPlace ? overwrite() : moveIntoPlace();
}

unsigned long Copy::moveIntoPlace() {
    // A target that has become read-only or a folder meanwhile is refused after its first try,
    // like one that was so from the start.
    unsigned long error = retryWhileHeld(
        [&] {
            return MoveFileExA(writtenPath.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                       ? 0
                       : GetLastError();
        },
        [&](unsigned long failure) {
            return inUse(failure) &&
                   !hasAttribute(target, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
        });
    if (error != 0) return error;
    // The contents are on disk and in place: closing can no longer fail the copy.
    written.close();
    return 0;
}

unsigned long Copy::overwrite() {
    Handle file;
    unsigned long error = retryWhileHeld(
        [&] {
            file.reset(CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            return file.valid() ? 0 : GetLastError();
        },
        [&](unsigned long failure) {
            return inUse(failure) &&
                   !hasAttribute(target, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
        });
    if (error != 0) return error;
    // Room for longer new contents first, so that a disk that cannot hold them fails the copy
    // before a byte of the old contents is overwritten. (A smaller allocation would cut the file.)
    FILE_ALLOCATION_INFO room;
    room.AllocationSize.LowPart = sourceInformation.nFileSizeLow;
    room.AllocationSize.HighPart = static_cast<LONG>(sourceInformation.nFileSizeHigh);
    LARGE_INTEGER size;
    if (GetFileSizeEx(file.get(), &size) && room.AllocationSize.QuadPart > size.QuadPart &&
        !SetFileInformationByHandle(file.get(), FileAllocationInfo, &room, sizeof room)) {
        error = GetLastError();
        if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return error;
    }
    error = copyContents(source.get(), file.get());
    if (error == 0 && !SetEndOfFile(file.get())) error = GetLastError();
    if (error == 0 &&
        !SetFileTime(file.get(), nullptr, nullptr, &sourceInformation.ftLastWriteTime)) {
        error = GetLastError();
    }
    if (error == 0 && !FlushFileBuffers(file.get())) error = GetLastError();
    return error;
}

}  // namespace

NativeError copyFilesTogether(const std::vector<FileCopy>& copies, std::size_t* failed) {
    // Every copy is written beside its target first, in order; the targets are touched only once
    // all are written.
    std::vector<std::unique_ptr<Copy>> staged;
    staged.reserve(copies.size());
    auto failure = [&](std::size_t index, unsigned long error) {
        if (failed != nullptr) *failed = index;
        return error;
    };
    for (std::size_t i = 0; i < copies.size(); ++i) {
        staged.push_back(std::make_unique<Copy>());
        if (unsigned long error =
                staged.back()->stage(copies[i].source.c_str(), copies[i].target.c_str())) {
            return failure(i, error);
        }
    }
    // The moves, in order; then the targets whose folders take no new file, written in place, as
    // a crash during such a write can leave a mix and so comes last.
    for (bool inPlace : {false, true}) {
        for (std::size_t i = 0; i < staged.size(); ++i) {
            if (staged[i]->inPlace() != inPlace) continue;
            if (unsigned long error = staged[i]->putInPlace()) return failure(i, error);
        }
    }
    return 0;
}

}  // namespace platform
