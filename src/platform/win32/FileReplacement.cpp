// Only Win32 code. The Windows replacement unit (win32/FileReplacement.h); what a caller gets is
// said once in platform/FileReplacement.h.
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

namespace {

// ---------------------------------------------------------------------------------------------
// Copying
//
// How the promise of platform/FileReplacement.h is kept here. The move is MoveFileExA, not
// ReplaceFileA: ReplaceFileA would keep more of an existing target (its security, its creation
// time), but Wine's moves the target away before it moves the new file in, and a copy killed in
// between leaves no program at all. The new file has the security that the folder gives new
// files, as the old one had unless someone gave it its own.
//
// The new file's writer holds it from its creation (CreateFileA makes and opens it in one call)
// until after the move, sharing it for reading, and for deletion so that the move can take it.
// Every copy first removes the new files of its target that it can open without any sharing; the
// system closes a process's handles when the process dies, so a file it gets belongs to a dead
// writer. Linux has no such sharing modes, which is why its writers hold an flock instead. The
// rule here is stricter: a file that anyone holds, a scanner reading it included, stays for a
// later copy. A set's backup cannot be held so (a handle on the target's own file would stop the
// move over it): it is a dead writer's once the process named in its name has ended, or when it
// is this process's own, as only one copy of a process stages a target at a time. The write in
// place goes from the target's start.

// Larger buffers come from fresh memory mappings under Wine, which costs a small copy more than
// the fewer reads save a large one.
const DWORD COPY_BUFFER_SIZE = 64 << 10;

// The attributes that a copy keeps: those of the target it replaces, or, for a new target, those
// of its source, as CopyFileA gives them.

// Until one release after the name form above: ".<name>." and six letters or digits.
const std::size_t EARLIER_FORM_LETTERS = 6;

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

// Whether the process with the id has ended (or never was).
bool processEnded(unsigned long id) {
    if (id == GetCurrentProcessId()) return true;
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process.valid()) return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    return GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE;
}

// Removes the new files and backups of dead writers to the target of place (see above), deleting
// each through the handle that proved it dead, so that only the file that was looked at goes: a
// name is deleted, never the file that the target's name gives.
void removeDeadCopies(const Place& place) {
    const std::string prefix = replacementPrefix(place.name);
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((place.folder + prefix + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const bool dead = isReplacementName(entry.cFileName, prefix) ||
                          isEarlierFormCopy(entry.cFileName, prefix) ||
                          (isBackupName(entry.cFileName, prefix) &&
                           processEnded(writerOf(entry.cFileName, prefix)));
        if (!dead) continue;
        Handle file(CreateFileA((place.folder + entry.cFileName).c_str(),
                                DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file.valid()) continue;
        FileIdentity identity;
        if (fileIdentity(file.get(), identity) == 0 &&
            (identity.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                0) {
            deleteOnClose(file.get());
        }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
}

// Creates a new file for place under a name that name makes of the prefix, the process id and a
// number, and puts its path in path: the new file of a copy (held open, see above), or a backup.
template <typename Name>
unsigned long createNewFile(const Place& place, Name name, Handle& file, std::string& path) {
    static volatile LONG made = 0;
    const std::string prefix = place.folder + replacementPrefix(place.name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A dead process of the same id may have left its file under the name: take the next.
        path = name(prefix, GetCurrentProcessId(),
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
// another hard link).
bool sameFile(HANDLE open, const std::string& path) {
    FileIdentity mine;
    FileIdentity theirs;
    return fileIdentity(open, mine) == 0 && fileIdentity(path.c_str(), theirs) == 0 &&
           mine == theirs;
}

// Whether an error of a call on target may be a holder's that passes: not for a target that is
// (or has become) read-only or a folder.
bool heldYet(unsigned long failure, const std::string& target) {
    return inUse(failure) &&
           !hasAttribute(target, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
}

}  // namespace

void sweepDeadCopies(const char* target) {
    Place place;
    if (placeOf(target, place) == 0) removeDeadCopies(place);
}

StagedCopy::~StagedCopy() {
    if (written.valid()) deleteOnClose(written.get());
    if (!backup.empty()) DeleteFileA(backup.c_str());
}

NativeError StagedCopy::openSource(const char* sourcePath) {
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

NativeError StagedCopy::stage(const FileCopy& copy) {
    if (unsigned long error = openSource(copy.source.c_str())) return error;
    Place place;
    if (unsigned long error = placeOf(copy.target.c_str(), place)) return error;
    folder = place.folder;
    name = place.name;
    target = place.folder + place.name;
    // A folder, or a target with the read-only attribute, is refused, as CopyFileA refuses it (a
    // move would replace a read-only file). It fails at once, before anything is written: no wait
    // for a holder would make it writable.
    DWORD attributes = GetFileAttributesA(target.c_str());
    targetExists = attributes != INVALID_FILE_ATTRIBUTES;
    targetAttributes = attributes;
    if (!targetExists) {
        attributes = sourceInformation.dwFileAttributes;
    } else if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
        return ERROR_ACCESS_DENIED;
    } else if (sameFile(source.get(), target)) {
        // CopyFileA cannot open the file for writing while it reads it: the file stays as it is.
        return ERROR_SHARING_VIOLATION;
    }

    removeDeadCopies(place);
    unsigned long error = createNewFile(place, replacementName, written, writtenPath);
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

NativeError StagedCopy::probe() {
    if (!targetExists) return 0;
    // The access that the move (or the write in place) needs, with every sharing: a holder that
    // would refuse it refuses this open.
    const DWORD access = writeInPlace ? GENERIC_WRITE : DELETE;
    Handle file;
    return retryWhileHeld(
        [&] {
            file.reset(CreateFileA(target.c_str(), access,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            return file.valid() ? 0 : GetLastError();
        },
        [&](unsigned long failure) { return heldYet(failure, target); });
}

NativeError StagedCopy::keepBackup() {
    if (!targetExists || writeInPlace) return 0;
    // A hard link is a second name of the target's own file: the move gives the target's name to
    // the new file and leaves the old one under this name alone.
    static volatile LONG made = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        backup = backupName(folder + replacementPrefix(name), GetCurrentProcessId(),
                            static_cast<unsigned long>(InterlockedIncrement(&made)));
        if (CreateHardLinkA(backup.c_str(), target.c_str(), nullptr)) return 0;
        const unsigned long error = GetLastError();
        backup.clear();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
    }
    // A file system without hard links (FAT), or one that refuses this one: a copy.
    return copyBackup();
}

NativeError StagedCopy::copyBackup() {
    Handle in;
    unsigned long error = retryWhileHeld(
        [&] {
            in.reset(CreateFileA(target.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            return in.valid() ? 0 : GetLastError();
        },
        [&](unsigned long failure) { return heldYet(failure, target); });
    if (error != 0) return error;
    Handle out;
    std::string path;
    error = createNewFile(Place{folder, name}, backupName, out, path);
    if (error != 0) return error;
    FILETIME written;
    error = copyContents(in.get(), out.get());
    if (error == 0 && GetFileTime(in.get(), nullptr, nullptr, &written) &&
        !SetFileTime(out.get(), nullptr, nullptr, &written)) {
        error = GetLastError();
    }
    if (error == 0 && !setAttributes(out.get(), targetAttributes & KEPT_ATTRIBUTES)) {
        error = GetLastError();
    }
    if (error == 0 && !FlushFileBuffers(out.get())) error = GetLastError();
    if (error != 0) {
        deleteOnClose(out.get());
        return error;
    }
    backup = path;
    return 0;
}

NativeError StagedCopy::commit() {
    return writeInPlace ? overwrite() : moveIntoPlace();
}

NativeError StagedCopy::moveOver(const std::string& from) {
    // A target that has become read-only or a folder meanwhile is refused after its first try,
    // like one that was so from the start.
    return retryWhileHeld(
        [&] {
            return MoveFileExA(from.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                       ? 0
                       : GetLastError();
        },
        [&](unsigned long failure) { return heldYet(failure, target); });
}

NativeError StagedCopy::undo() {
    if (!moved || backup.empty()) return 0;
    // The backup has the target's name again, and nothing to remove beside it.
    if (NativeError error = moveOver(backup)) return error;
    backup.clear();
    moved = false;
    return 0;
}

NativeError StagedCopy::moveIntoPlace() {
    if (NativeError error = moveOver(writtenPath)) return error;
    // The contents are on disk and in place: closing can no longer fail the copy.
    written.close();
    moved = true;
    return 0;
}

NativeError StagedCopy::overwrite() {
    Handle file;
    unsigned long error = retryWhileHeld(
        [&] {
            file.reset(CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            return file.valid() ? 0 : GetLastError();
        },
        [&](unsigned long failure) { return heldYet(failure, target); });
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

}  // namespace platform
