// Only Win32 code. The Windows replacement unit (win32/FileReplacement.h); what a caller gets is
// said once in platform/FileReplacement.h.
//
// The move is MoveFileExA or a rename through the new file's handle, not ReplaceFileA:
// ReplaceFileA would keep more of an existing file (its security, its creation time), but Wine's
// moves the file away before it moves the new file in, and a writer killed in between leaves no
// file at all. The new file has the security that the folder gives new files, as the old one had
// unless someone gave it its own.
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
// Names beside the file
//
// Every new file and backup of this process takes its number from one counter, so that no two
// replacements of a process, of any kind and in any thread, try the same name.

enum class Kind { NewFile, Backup };

// The last number that a name beside a file took in this process.
volatile LONG lastNumber = 0;

// Makes names of kind beside the file of place (ReplacementName.h) and gives each, as a full path,
// to make, which creates something under it and returns 0 or its error, until make takes one: a
// name that is taken (a dead process of the same id may have left its file there) gives way to
// the next. path holds the name taken, and is empty after a failure.
template <typename Make>
unsigned long makeBeside(const Place& place, Kind kind, Make make, std::string& path) {
    const std::string prefix = place.folder + replacementPrefix(place.name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto process = static_cast<unsigned long>(GetCurrentProcessId());
        const auto n = static_cast<unsigned long>(InterlockedIncrement(&lastNumber));
        path = kind == Kind::NewFile ? replacementName(prefix, process, n)
                                     : backupName(prefix, process, n);
        const unsigned long error = make(path);
        if (error == 0) return 0;
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            path.clear();
            return error;
        }
    }
    path.clear();
    return ERROR_FILE_EXISTS;
}

// Opens (or, with CREATE_NEW, creates) the new file at path as its writer holds it: for writing
// and deletion, shared for reading, and for deletion so that the move can take it.
unsigned long openAsWriter(const std::string& path, DWORD disposition, Handle& file) {
    file.reset(CreateFileA(path.c_str(), GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    return file.valid() ? 0 : GetLastError();
}

// Opens the file at target, which must be there, waiting for a holder of it (retryWhileHeld).
unsigned long openWhileHeld(const std::string& target, DWORD access, DWORD sharing, DWORD flags,
                            Handle& file) {
    return retryWhileHeld(
        [&] {
            file.reset(CreateFileA(target.c_str(), access, sharing, nullptr, OPEN_EXISTING, flags,
                                   nullptr));
            return file.valid() ? 0 : GetLastError();
        },
        [&](unsigned long failure) { return heldYet(failure, target); });
}

// Moves the file at from over target by its name, replacing what is there and waiting for a
// holder of target (retryWhileHeld).
unsigned long moveByName(const std::string& from, const std::string& target) {
    return retryWhileHeld(
        [&] {
            return MoveFileExA(from.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                       ? 0
                       : GetLastError();
        },
        [&](unsigned long failure) { return heldYet(failure, target); });
}

// ---------------------------------------------------------------------------------------------
// The sweep of dead writers' files
//
// What a writer killed before its move leaves beside the file, and when each kind is dead:
// - A new file (ReplacementName.h, "...tmp"): its writer holds it from its creation (CreateFileA
//   makes and opens it in one call) until after the move, sharing it for reading and deletion
//   only (openAsWriter). The system closes a process's handles when the process dies, so a new
//   file that can be opened without any sharing is a dead writer's. Linux has no such sharing
//   modes, which is why its writers hold an flock instead. The rule here is stricter: a file that
//   anyone holds, a scanner reading it included, stays for a later writer.
// - A new file of the earlier name form (".<name>." and six letters or digits), until one release
//   after the form of ReplacementName.h: the same.
// - A backup ("...old"): it cannot be held so (a handle on the file's own file would stop the move
//   over it). It is a dead writer's once the process named in its name has ended, or when it is
//   this process's own, as only one replacement of a process stages a file at a time.
// Each goes through the handle that proved it dead, so that only the file that was looked at goes:
// a name is deleted, never the file that the file's own name gives, nor one that a link leads to
// (removeUnheldFile).

const std::size_t EARLIER_FORM_LETTERS = 6;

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

// Whether the open file and the one at path are one file (perhaps through another hard link).
bool sameFile(HANDLE open, const std::string& path) {
    FileIdentity mine;
    FileIdentity theirs;
    return fileIdentity(open, mine) == 0 && fileIdentity(path.c_str(), theirs) == 0 &&
           mine == theirs;
}

}  // namespace

void sweepBeside(const Place& place) {
    const std::string prefix = replacementPrefix(place.name);
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((place.folder + prefix + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const bool dead = isReplacementName(entry.cFileName, prefix) ||
                          isEarlierFormCopy(entry.cFileName, prefix) ||
                          (isBackupName(entry.cFileName, prefix) &&
                           processEnded(writerOf(entry.cFileName, prefix)));
        if (dead) removeUnheldFile(place.folder, entry.cFileName);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
}

void sweepBeside(const char* target) {
    Place place;
    if (placeOf(target, place) == 0) sweepBeside(place);
}

unsigned long copyContents(HANDLE in, HANDLE out, ULONGLONG most, ULONGLONG* copied) {
    // Larger buffers come from fresh memory mappings under Wine, which costs a small copy more
    // than the fewer reads save a large one.
    const DWORD BUFFER_SIZE = 64 << 10;
    std::unique_ptr<char[]> buffer(new char[BUFFER_SIZE]);
    ULONGLONG done = 0;
    unsigned long error = 0;
    while (error == 0 && done < most) {
        const DWORD want =
            most - done < BUFFER_SIZE ? static_cast<DWORD>(most - done) : BUFFER_SIZE;
        DWORD read = 0;
        if (!ReadFile(in, buffer.get(), want, &read, nullptr)) {
            error = GetLastError();
        } else if (read == 0) {
            break;
        }
        for (DWORD sent = 0; error == 0 && sent < read;) {
            DWORD written = 0;
            if (!WriteFile(out, buffer.get() + sent, read - sent, &written, nullptr)) {
                error = GetLastError();
            }
            sent += written;
            done += written;
        }
    }
    if (copied != nullptr) *copied = done;
    return error;
}

// ---------------------------------------------------------------------------------------------
// The replacement

FileReplacement::~FileReplacement() {
    if (written.valid()) {
        deleteOnClose(written.get());
    } else if (!writtenPath.empty()) {
        DeleteFileA(writtenPath.c_str());
    }
    if (!backup.empty()) DeleteFileA(backup.c_str());
}

NativeError FileReplacement::open(const Place& where) {
    place = where;
    target = place.path();
    const DWORD attributes = GetFileAttributesA(target.c_str());
    found = attributes != INVALID_FILE_ATTRIBUTES;
    foundAttributes = found ? attributes : 0;
    if (!found && GetLastError() != ERROR_FILE_NOT_FOUND) return GetLastError();
    if (found && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
        return ERROR_ACCESS_DENIED;
    }
    return 0;
}

NativeError FileReplacement::createBeside() {
    const unsigned long error = makeBeside(
        place, Kind::NewFile,
        [&](const std::string& path) { return openAsWriter(path, CREATE_NEW, written); },
        writtenPath);
    goesInPlace = error == ERROR_ACCESS_DENIED && found;
    return goesInPlace ? 0 : error;
}

// ---------------------------------------------------------------------------------------------
// A new file that a function writes by its name
//
// The system's profile function (WritePrivateProfileStringA) opens the file that it writes itself,
// and writes it through an open that shares nothing, so the writer cannot hold the new file open
// meanwhile the way it holds it otherwise. A writer whose new file another writer's sweep could
// find unheld (guarded) holds it with a handle that reads only its attributes instead, which no
// sharing excludes: a deletion of the new file then stays pending until the writer is done, so
// that the function can never find the new file gone and write one with the new key alone. For a
// file that is not there the name is taken and the new file let go, and the function makes the
// new file itself, as it would make the missing one. This is the one step in which a writer does
// not hold its new file; the rest of the replacement is a copy's.

NativeError FileReplacement::writeByName(const WriteByName& write, bool guarded, bool& made) {
    made = true;
    if (!found) {
        if (!deleteOnClose(written.get())) return GetLastError();
    } else if (guarded) {
        guard.reset(CreateFileA(writtenPath.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
        if (!guard.valid()) return GetLastError();
    }
    if (NativeError error = written.close()) return error;
    if (NativeError error = write(writtenPath.c_str(), made)) return error;
    if (!made) {
        writtenPath.clear();
        return 0;
    }
    return retryWhileHeld([&] { return openAsWriter(writtenPath, OPEN_EXISTING, written); },
                          [&](unsigned long failure) { return inUse(failure); });
}

NativeError FileReplacement::keepAttributes(DWORD attributes) {
    // A new file mostly has them already (the archive attribute alone): they are set only where
    // not.
    const DWORD kept = attributes & KEPT_ATTRIBUTES;
    DWORD now = 0;
    if ((fileAttributes(written.get(), now) != 0 || (now & KEPT_ATTRIBUTES) != kept) &&
        !setAttributes(written.get(), kept)) {
        return GetLastError();
    }
    return 0;
}

NativeError FileReplacement::flushBeside() {
    return FlushFileBuffers(written.get()) ? 0 : GetLastError();
}

NativeError FileReplacement::moveInPlace(Move how) {
    const NativeError error =
        how == Move::ByName
            ? moveByName(writtenPath, target)
            : retryWhileHeld([&] { return moveByHandle(written.get(), target); },
                             [&](unsigned long failure) { return heldYet(failure, target); });
    if (error != 0) return error;
    // The contents are on disk and in place: closing can no longer fail the write.
    written.close();
    writtenPath.clear();
    moved = true;
    return 0;
}

NativeError FileReplacement::keepBackup() {
    if (!found) return 0;
    // A hard link is a second name of the file's own file: the move gives the file's name to the
    // new file and leaves the old one under this name alone.
    auto link = [&](const std::string& path) {
        return CreateHardLinkA(path.c_str(), target.c_str(), nullptr) ? 0 : GetLastError();
    };
    if (makeBeside(place, Kind::Backup, link, backup) == 0) return 0;
    // A file system without hard links (FAT), or one that refuses this one: a copy.
    return copyBackup();
}

NativeError FileReplacement::copyBackup() {
    Handle in;
    unsigned long error =
        openWhileHeld(target, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      FILE_FLAG_SEQUENTIAL_SCAN, in);
    if (error != 0) return error;
    Handle out;
    std::string path;
    error = makeBeside(
        place, Kind::Backup,
        [&](const std::string& name) { return openAsWriter(name, CREATE_NEW, out); }, path);
    if (error != 0) return error;
    FILETIME written;
    LARGE_INTEGER size;
    ULONGLONG copied = 0;
    if (!GetFileSizeEx(in.get(), &size)) {
        error = GetLastError();
    } else {
        const auto whole = static_cast<ULONGLONG>(size.QuadPart);
        error = copyContents(in.get(), out.get(), whole, &copied);
        if (error == 0 && copied != whole) error = SOURCE_CHANGED;
    }
    if (error == 0 && GetFileTime(in.get(), nullptr, nullptr, &written) &&
        !SetFileTime(out.get(), nullptr, nullptr, &written)) {
        error = GetLastError();
    }
    if (error == 0 && !setAttributes(out.get(), foundAttributes & KEPT_ATTRIBUTES)) {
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

NativeError FileReplacement::restoreBackup() {
    if (!moved || backup.empty()) return 0;
    // The backup has the file's name again, and nothing to remove beside it.
    if (NativeError error = moveByName(backup, target)) return error;
    backup.clear();
    moved = false;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// A copy of a set

namespace {

ULONGLONG sizeOf(const BY_HANDLE_FILE_INFORMATION& information) {
    return (static_cast<ULONGLONG>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
}

// Copies the source whose details were read when it was opened: a source that changed while it
// was copied (another process still writing it: it ends early, or its size or time of last write
// differ at the end) is refused, as a program cut short is.
unsigned long copySource(HANDLE in, const BY_HANDLE_FILE_INFORMATION& opened, HANDLE out) {
    ULONGLONG copied = 0;
    if (unsigned long error = copyContents(in, out, sizeOf(opened), &copied)) return error;
    if (copied != sizeOf(opened)) return SOURCE_CHANGED;
    BY_HANDLE_FILE_INFORMATION now;
    if (!GetFileInformationByHandle(in, &now)) return GetLastError();
    const bool same = sizeOf(now) == sizeOf(opened) &&
                      CompareFileTime(&now.ftLastWriteTime, &opened.ftLastWriteTime) == 0;
    return same ? 0 : SOURCE_CHANGED;
}

}  // namespace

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
    // A folder, or a target with the read-only attribute, is refused, as CopyFileA refuses it.
    if (unsigned long error = out.open(place)) return error;
    // CopyFileA cannot open the file for writing while it reads it: the file stays as it is.
    if (out.exists() && sameFile(source.get(), out.path())) return ERROR_SHARING_VIOLATION;

    sweepBeside(place);
    unsigned long error = out.createBeside();
    if (error != 0 || out.inPlace()) return error;
    error = copySource(source.get(), sourceInformation, out.beside());
    source.close();
    // CopyFileA keeps the time of the last write. The target keeps its attributes; a new one takes
    // the source's.
    if (error == 0 &&
        !SetFileTime(out.beside(), nullptr, nullptr, &sourceInformation.ftLastWriteTime)) {
        error = GetLastError();
    }
    if (error == 0) {
        error = out.keepAttributes(out.exists() ? out.attributes()
                                                : sourceInformation.dwFileAttributes);
    }
    if (error == 0) error = out.flushBeside();
    return error;
}

NativeError StagedCopy::probe() {
    if (!out.exists()) return 0;
    // The access that the move (or the write in place) needs, with every sharing: a holder that
    // would refuse it refuses this open.
    const DWORD access = inPlace() ? GENERIC_WRITE : DELETE;
    Handle file;
    return openWhileHeld(out.path(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         FILE_FLAG_OPEN_REPARSE_POINT, file);
}

NativeError StagedCopy::commit() {
    return inPlace() ? overwrite() : out.moveInPlace(FileReplacement::Move::ByName);
}

NativeError StagedCopy::overwrite() {
    Handle file;
    unsigned long error =
        openWhileHeld(out.path(), GENERIC_WRITE, FILE_SHARE_READ, FILE_FLAG_SEQUENTIAL_SCAN, file);
    if (error != 0) return error;
    // Room for longer new contents first, so that a disk that cannot hold them fails the copy
    // before a byte of the old contents is overwritten. (A smaller allocation would cut the file.)
    // The write goes from the target's start.
    FILE_ALLOCATION_INFO room;
    room.AllocationSize.LowPart = sourceInformation.nFileSizeLow;
    room.AllocationSize.HighPart = static_cast<LONG>(sourceInformation.nFileSizeHigh);
    LARGE_INTEGER size;
    if (GetFileSizeEx(file.get(), &size) && room.AllocationSize.QuadPart > size.QuadPart &&
        !SetFileInformationByHandle(file.get(), FileAllocationInfo, &room, sizeof room)) {
        error = GetLastError();
        if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return error;
    }
    error = copySource(source.get(), sourceInformation, file.get());
    if (error == 0 && !SetEndOfFile(file.get())) error = GetLastError();
    if (error == 0 &&
        !SetFileTime(file.get(), nullptr, nullptr, &sourceInformation.ftLastWriteTime)) {
        error = GetLastError();
    }
    if (error == 0 && !FlushFileBuffers(file.get())) error = GetLastError();
    return error;
}

// ---------------------------------------------------------------------------------------------
// Backups left by a set

namespace {

// Puts back over the file of place the first backup of it that a dead writer left (see the sweep
// above), unless it is the file's own file under a second name. Returns 0, also when there is
// none, or the error of the move, which waits for a holder as any move does.
unsigned long putBackLeftBackup(const Place& place) {
    const std::string prefix = replacementPrefix(place.name);
    const std::string target = place.path();
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((place.folder + prefix + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return 0;
    std::string left;
    do {
        if (!isBackupName(entry.cFileName, prefix) ||
            (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
            !processEnded(writerOf(entry.cFileName, prefix))) {
            continue;
        }
        const std::string path = place.folder + entry.cFileName;
        FileIdentity backup;
        FileIdentity current;
        if (fileIdentity(path.c_str(), backup) == 0 && fileIdentity(target.c_str(), current) == 0 &&
            backup == current) {
            continue;
        }
        left = path;
        break;
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    if (left.empty()) return 0;
    return moveByName(left, target);
}

}  // namespace

NativeError putBackLeftBackups(const std::vector<std::string>& targets, std::size_t* failed) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        Place place;
        if (placeOf(targets[i].c_str(), place) != 0) continue;
        if (unsigned long error = putBackLeftBackup(place)) {
            if (failed != nullptr) *failed = i;
            return error;
        }
    }
    return 0;
}

}  // namespace platform
