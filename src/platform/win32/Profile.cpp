// Only Win32 code: the system's own private-profile functions. What a write does to the bytes of
// the file is what WritePrivateProfileStringA does; only how the file reaches the disk is ours:
// the system's function edits a copy beside the file, which is flushed and moved over the file,
// as platform/FileReplacement.h says.
#include "platform/Profile.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "platform/ReplacementName.h"
#include "platform/win32/Support.h"

namespace platform {

namespace {

unsigned long profilePlace(const char* fileName, Place& place);

// Whether the read gave the default: its first text is the default's (an absent default reads as
// an empty one), as far as the buffer holds it.
bool gaveDefault(const char* buffer, unsigned long size, const char* defaultValue) {
    return std::strncmp(buffer, defaultValue != nullptr ? defaultValue : "", size - 1) == 0;
}

// Opens path for reading, shared with everyone, waiting for a holder that shares no reading; 0 or
// the error. A folder in the file's place is not waited for: its open is refused for good.
unsigned long openForReading(const std::string& path, Handle& file) {
    return retryWhileHeld(
        [&] {
            file.reset(CreateFileA(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
            return file.valid() ? 0 : GetLastError();
        },
        [&](unsigned long failure) {
            DWORD attributes = GetFileAttributesA(path.c_str());
            return inUse(failure) && (attributes == INVALID_FILE_ATTRIBUTES ||
                                      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0);
        });
}

}  // namespace

unsigned long readProfileString(const char* section, const char* key, const char* defaultValue,
                                char* buffer, unsigned long size, const char* fileName,
                                NativeError* failure) {
    unsigned long copied =
        GetPrivateProfileStringA(section, key, defaultValue, buffer, size, fileName);
    if (failure == nullptr) return copied;
    *failure = 0;
    // A value found is the file's. The default may also stand for a file that the system's
    // function could not open (another process holds it without read sharing, or the caller may
    // not read it), which the function does not tell: the file itself is looked at.
    if (buffer == nullptr || size == 0 || fileName == nullptr || *fileName == '\0' ||
        !gaveDefault(buffer, size, defaultValue)) {
        return copied;
    }
    Place place;
    if (profilePlace(fileName, place) != 0) return copied;
    const std::string path = place.path();
    Handle file;
    unsigned long error = openForReading(path, file);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return copied;
    if (error != 0) {
        DWORD attributes = GetFileAttributesA(path.c_str());
        // A folder in the file's place is no file, as a missing one.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return copied;
        }
        *failure = error;
        return copied;
    }
    // The default may come from a holder that has let go since: the file is read again while it
    // is open here, which no one can then take without read sharing.
    return GetPrivateProfileStringA(section, key, defaultValue, buffer, size, fileName);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Writers' turns
//
// A write reads the whole file, edits it and puts the whole file back, so two writers at once
// would each put back a file without the other's key. Writers of ours take turns through a mutex
// of the session's namespace named from the index of the folder that holds the file (the file's
// own changes with every write, as a new file takes its place; writers of other files in that
// folder wait too, for one write). The index leaves out the volume (fileIndex): writers in two
// folders of two volumes with the same index take turns too, which costs them a short wait.
// Readers of the file neither take nor block it: it is no lock on the file. Any program of the
// session could still take a mutex of that name, so a writer waits for its turn at most
// TURN_WAIT_MS and then goes ahead without it, as on Linux: a program can slow a write but never
// stop it. The system releases a mutex whose holder died, and the next writer takes it as free.
// Programs that call the system's functions directly (the manager) take no turns.
//
// A process opens a folder's mutex at its first write there and keeps it to its end, as opening
// the folder and the mutex costs Wine more than the rest of a small write. So a folder replaced by
// another of the same path while a process writes there keeps the first one's mutex in that
// process, and its writes no longer take turns with those of later processes.

const DWORD TURN_WAIT_MS = 3000;

// What a process keeps of a folder that it has written into.
struct Folder {
    std::string path;
    HANDLE turns;  // the writers' mutex, or null when it could not be had
    // The folder's last-write time as the process's last write with its turn left it, when known.
    bool known;
    FILETIME left;
};

// The process's record of folder, made at its first write there; it lives to the process's end.
Folder& folderOf(const std::string& path) {
    static SRWLOCK guard = SRWLOCK_INIT;
    static std::deque<Folder> folders;  // a deque keeps its elements in place as it grows
    AcquireSRWLockExclusive(&guard);
    auto found = std::find_if(folders.begin(), folders.end(),
                              [&](const Folder& folder) { return folder.path == path; });
    Folder* folder = found != folders.end() ? &*found : nullptr;
    ReleaseSRWLockExclusive(&guard);
    if (folder != nullptr) return *folder;

    // A folder that cannot be opened fails the write on its own.
    HANDLE turns = nullptr;
    Handle opened(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    unsigned long long index = 0;
    if (opened.valid() && fileIndex(opened.get(), index) == 0) {
        char name[64];
        std::snprintf(name, sizeof name, "Local\\update-settings-writers-%016llx", index);
        turns = CreateMutexA(nullptr, FALSE, name);
    }
    AcquireSRWLockExclusive(&guard);
    // Another thread may have made the record meanwhile: the first one stays.
    found = std::find_if(folders.begin(), folders.end(),
                         [&](const Folder& other) { return other.path == path; });
    if (found == folders.end()) {
        folders.push_back(Folder{path, turns, false, {}});
        folder = &folders.back();
        turns = nullptr;
    } else {
        folder = &*found;
    }
    ReleaseSRWLockExclusive(&guard);
    if (turns != nullptr) CloseHandle(turns);
    return *folder;
}

// A writer's turn in a folder, held from its construction to its end where it came in time.
class WritersTurn {
  public:
    explicit WritersTurn(const Folder& folder) : turns(folder.turns) {
        if (turns == nullptr) return;
        DWORD waited = WaitForSingleObject(turns, TURN_WAIT_MS);
        held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    ~WritersTurn() {
        if (held) ReleaseMutex(turns);
    }
    WritersTurn(const WritersTurn&) = delete;
    WritersTurn& operator=(const WritersTurn&) = delete;

    // Whether the writer has its turn: no other writer of ours is under way.
    bool held = false;

  private:
    HANDLE turns;
};

// ---------------------------------------------------------------------------------------------
// The write beside the file
//
// The file is copied into a new file beside it (the name form of every replacement,
// ReplacementName.h), the system's function edits that copy, and the copy is given the file's
// attributes, flushed and moved over the file through its handle (moveOver), waiting for a holder
// as a copy does (retryWhileHeld). A writer killed before the move leaves the old file; after it,
// the new one.
//
// Only a writer that has its turn removes the new files that dead writers left: while it has it,
// no other writer of ours is between its copy and the move. It lists the folder at its process's
// first write there, and later only when the folder has changed since its process's last write
// (its last-write time, which every new, moved or deleted name in it sets, is not what that write
// left): a listing costs Wine about as much as the system's write of a small file, and only a
// writer killed meanwhile leaves such a file. (What a writer without its turn leaves between
// another's move and that look waits for the next process.)
//
// The system's function opens the copy itself, and writes it through an open that shares nothing,
// so the writer cannot hold the copy open meanwhile the way a copy's writer holds its new file
// (win32/FileReplacement.cpp). A writer without its turn, whose copy another writer's sweep could
// find unheld, holds it with a handle that reads only its attributes instead, which no sharing
// excludes: a deletion of the copy then stays pending until the writer is done, so that the
// system's function can never find the copy gone and write a new file with the new key alone.
// (For a missing file the system's function makes the copy itself, as it would make the file.)
//
// A folder that takes no new file, with a file that the caller may write, and a file that another
// process holds open without delete sharing once the move's waits are spent, are written in place
// by the system's function, as before: a crash during that write can cut the file.

// The file that the system's functions write for fileName, cut into its folder and its name: a
// name without a folder lies in the Windows folder.
unsigned long profilePlace(const char* fileName, Place& place) {
    std::string given(fileName);
    if (given.find_first_of("\\/:") == std::string::npos) {
        char windows[MAX_PATH];
        UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
        if (length == 0) return GetLastError();
        if (length >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
        given = std::string(windows, length) + "\\" + given;
    }
    return placeOf(given.c_str(), place);
}

// The folder's last-write time; false when it cannot be read.
bool lastWriteOf(const std::string& folder, FILETIME& time) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(folder.c_str(), GetFileExInfoStandard, &data)) return false;
    time = data.ftLastWriteTime;
    return true;
}

// Whether the folder may hold what dead writers left: the process has not seen it as it is now.
bool maySweep(const Folder& folder) {
    FILETIME now;
    return !folder.known || !lastWriteOf(folder.path, now) ||
           CompareFileTime(&now, &folder.left) != 0;
}

// Removes the new files that dead writers left beside the file: those that can be opened without
// any sharing, which no live writer's file can while it holds it, and that lie in the folder
// itself (removeUnheldFile).
void removeDeadCopies(const Place& place) {
    const std::string prefix = replacementPrefix(place.name);
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((place.folder + prefix + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (isReplacementName(entry.cFileName, prefix)) {
            removeUnheldFile(place.folder, entry.cFileName);
        }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
}

// Whether path has one of attributes; false for a path that cannot be read.
bool hasAttribute(const std::string& path, DWORD attributes) {
    DWORD found = GetFileAttributesA(path.c_str());
    return found != INVALID_FILE_ATTRIBUTES && (found & attributes) != 0;
}

// Opens path as the copy's writer holds it: for writing and deletion, shared for reading and
// deletion only, waiting for a holder.
unsigned long openCopy(const std::string& path, DWORD disposition, Handle& file) {
    return retryWhileHeld(
        [&] {
            file.reset(CreateFileA(path.c_str(), GENERIC_WRITE | DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
            return file.valid() ? 0 : GetLastError();
        },
        [&](unsigned long failure) { return disposition == OPEN_EXISTING && inUse(failure); });
}

// Writes everything that remains of in to out.
unsigned long copyContents(HANDLE in, HANDLE out) {
    char buffer[16 << 10];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(in, buffer, sizeof buffer, &read, nullptr)) return GetLastError();
        if (read == 0) return 0;
        for (DWORD done = 0; done < read;) {
            DWORD written = 0;
            if (!WriteFile(out, buffer + done, read - done, &written, nullptr)) {
                return GetLastError();
            }
            done += written;
        }
    }
}

// One write: the copy, its edit and its move. A write that ends before the move removes its copy.
class StagedWrite {
  public:
    StagedWrite(const Place& place, Folder& folder)
        : place(place), folder(folder), target(place.path()) {}
    ~StagedWrite() {
        if (copy.valid()) {
            deleteOnClose(copy.get());
        } else if (!copyPath.empty() && !moved) {
            DeleteFileA(copyPath.c_str());
        }
    }
    StagedWrite(const StagedWrite&) = delete;
    StagedWrite& operator=(const StagedWrite&) = delete;

    // Writes key's value (see writeProfileString) into a copy of the file and moves the copy over
    // it, with or without the writers' turn; returns 0 or the error of the step that failed, the
    // file then as it was. inPlace tells, with 0, that the folder takes no new file and nothing
    // was written.
    unsigned long write(const char* section, const char* key, const char* value, bool turn,
                        bool& inPlace);

  private:
    unsigned long makeCopy(bool exists, bool sweep, bool& inPlace);

    const Place& place;
    Folder& folder;
    const std::string target;
    std::string copyPath;
    Handle copy;   // the copy, while the writer writes it itself
    Handle watch;  // the copy, while the system's function writes it
    bool moved = false;
};

unsigned long StagedWrite::makeCopy(bool exists, bool sweep, bool& inPlace) {
    // The file is opened as the system's function opens it, to read and write, and like it
    // without waiting: a file that the caller may not write, or that another process holds
    // without sharing, is refused as the system's function refuses it.
    Handle source;
    if (exists) {
        source.reset(CreateFileA(target.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!source.valid()) return GetLastError();
    }
    if (sweep) removeDeadCopies(place);
    static volatile LONG made = 0;
    const std::string prefix = place.folder + replacementPrefix(place.name);
    unsigned long error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        // A dead process of the same id may have left its file under the name: take the next.
        copyPath = replacementName(prefix, GetCurrentProcessId(),
                                   static_cast<unsigned long>(InterlockedIncrement(&made)));
        error = openCopy(copyPath, CREATE_NEW, copy);
        if (error == ERROR_ALREADY_EXISTS) error = ERROR_FILE_EXISTS;
    }
    if (error != 0) {
        copyPath.clear();
        inPlace = error == ERROR_ACCESS_DENIED && exists;
        return inPlace ? 0 : error;
    }
    if (exists) return copyContents(source.get(), copy.get());
    // For a missing file the name is taken, and the system's function makes the file itself, as
    // it would make the missing one (or not: Wine makes none for a deletion).
    if (!deleteOnClose(copy.get())) return GetLastError();
    return copy.close();
}

unsigned long StagedWrite::write(const char* section, const char* key, const char* value, bool turn,
                                 bool& inPlace) {
    inPlace = false;
    DWORD attributes = GetFileAttributesA(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists && GetLastError() != ERROR_FILE_NOT_FOUND) return GetLastError();
    // A folder, or a file with the read-only attribute, is refused before anything is written.
    if (exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
        return ERROR_ACCESS_DENIED;
    }
    if (unsigned long error = makeCopy(exists, turn && maySweep(folder), inPlace)) return error;
    if (inPlace) return 0;

    if (exists && !turn) {
        watch.reset(CreateFileA(copyPath.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
        if (!watch.valid()) return GetLastError();
    }
    if (unsigned long error = copy.close()) return error;
    // The system may keep the files it read in memory (Wine keeps ten, and checks a file's write
    // time before it answers from memory): the copy stays there, as letting it go would cost Wine
    // another reading of the copy, and the file itself, replaced, would be read anew anyway.
    if (!WritePrivateProfileStringA(section, key, value, copyPath.c_str())) return GetLastError();
    // A deletion in a missing file may make no file (Wine makes none): neither is one made here.
    const bool deletion = key == nullptr || value == nullptr;
    if (!exists && deletion && GetFileAttributesA(copyPath.c_str()) == INVALID_FILE_ATTRIBUTES &&
        GetLastError() == ERROR_FILE_NOT_FOUND) {
        copyPath.clear();
        return 0;
    }

    if (unsigned long error = openCopy(copyPath, OPEN_EXISTING, copy)) return error;
    // The file keeps its attributes; a new one has those that the system gives a new file. The
    // copy mostly has them already (the archive attribute alone): they are set only where not.
    if (exists) {
        FILE_BASIC_INFO basic;
        const DWORD kept = attributes & KEPT_ATTRIBUTES;
        if ((!GetFileInformationByHandleEx(copy.get(), FileBasicInfo, &basic, sizeof basic) ||
             (basic.FileAttributes & KEPT_ATTRIBUTES) != kept) &&
            !setAttributes(copy.get(), kept)) {
            return GetLastError();
        }
    }
    if (!FlushFileBuffers(copy.get())) return GetLastError();
    // A file that has become read-only or a folder meanwhile is refused after its first try.
    unsigned long error = retryWhileHeld(
        [&] { return moveOver(copy.get(), target); },
        [&](unsigned long failure) {
            return inUse(failure) &&
                   !hasAttribute(target, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
        });
    // A file that another process keeps open without delete sharing (a reader, a scanner) cannot
    // be replaced, though it may still be written: the write is then the system's own, in place,
    // as it was before writes went beside, rather than lost.
    if (error != 0 && exists && inUse(error) &&
        !hasAttribute(target, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
        inPlace = true;
        return 0;
    }
    if (error != 0) return error;
    moved = true;
    copy.close();
    if (turn) folder.known = lastWriteOf(folder.path, folder.left);
    return 0;
}

}  // namespace

BoolResult writeProfileString(const char* section, const char* key, const char* value,
                              const char* fileName) {
    // Without a section the system's function writes nothing (or, with no key and no value
    // either, lets go of the files it keeps in memory).
    if (section == nullptr || fileName == nullptr || *fileName == '\0') {
        return WritePrivateProfileStringA(section, key, value, fileName);
    }
    Place place;
    unsigned long error = profilePlace(fileName, place);
    bool inPlace = false;
    if (error == 0) {
        Folder& folder = folderOf(place.folder);
        WritersTurn turn(folder);
        StagedWrite staged(place, folder);
        error = staged.write(section, key, value, turn.held, inPlace);
        if (inPlace) {
            // The folder takes no new file, or the file cannot be replaced while another process
            // holds it: the system's function writes the file itself.
            return WritePrivateProfileStringA(section, key, value, place.path().c_str());
        }
    }
    if (error == 0) return 1;
    SetLastError(error);
    return 0;
}

void sweepProfileFile(const char* fileName) {
    Place place;
    if (fileName == nullptr || *fileName == '\0' || profilePlace(fileName, place) != 0) return;
    Folder& folder = folderOf(place.folder);
    WritersTurn turn(folder);
    if (turn.held) removeDeadCopies(place);
}

}  // namespace platform
