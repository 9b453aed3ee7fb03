// Only Win32 code: the system's own private-profile functions. What a write does to the bytes of
// the file is what WritePrivateProfileStringA does; only how the file reaches the disk is ours:
// the system's function edits a copy beside the file, which is flushed and moved over the file
// by the replacement unit (win32/FileReplacement.h). What a caller gets is said in
// platform/FileReplacement.h.
#include "platform/Profile.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "platform/win32/FileReplacement.h"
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
            if (!inUse(failure)) return false;
            DWORD attributes = GetFileAttributesA(path.c_str());
            return attributes == INVALID_FILE_ATTRIBUTES ||
                   (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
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
// WRITERS_TURN_MOST_WAIT_MS and then goes ahead without it, as on Linux: a program can slow a
// write but never stop it. The system releases a mutex whose holder died, and the next writer takes
// it as free. Programs that call the system's functions directly (the manager) take no turns.
//
// A process opens a folder's mutex at its first write there and keeps it to its end, as opening
// the folder and the mutex costs Wine more than the rest of a small write. So a folder replaced by
// another of the same path while a process writes there keeps the first one's mutex in that
// process, and its writes no longer take turns with those of later processes.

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
        DWORD waited = WaitForSingleObject(turns, WRITERS_TURN_MOST_WAIT_MS);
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
// The file is replaced as every whole file is (win32/FileReplacement.h): copied into a new file
// beside it, which the system's function edits by its name (FileReplacement::writeByName says what
// that asks of the writer), given the file's attributes, flushed and moved over the file through
// its handle, waiting for a holder as a copy does. A writer killed before the move leaves the old
// file; after it, the new one.
//
// Only a writer that has its turn removes what dead writers left: while it has it, no other writer
// of ours is between its copy and the move. It lists the folder at its process's first write
// there, and later only when the folder has changed since its process's last write (its
// last-write time, which every new, moved or deleted name in it sets, is not what that write
// left): a listing costs Wine about as much as the system's write of a small file, and only a
// writer killed meanwhile leaves such a file. (What a writer without its turn leaves between
// another's move and that look waits for the next process.) A writer without its turn guards its
// new file while the system's function writes it, as another writer's sweep could find it unheld.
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

// Writes key's value (see writeProfileString) into a copy of the file at place and moves the copy
// over it, with or without the writers' turn; returns 0 or the error of the step that failed, the
// file then as it was. inPlace tells, with 0, that nothing was written and the system's function
// must write the file itself: the folder takes no new file, or the file cannot be replaced while
// another process holds it.
unsigned long writeBeside(const Place& place, Folder& folder, const char* section, const char* key,
                          const char* value, bool turn, bool& inPlace) {
    inPlace = false;
    FileReplacement out;
    if (unsigned long error = out.open(place)) return error;
    const bool exists = out.exists();
    // The file is opened as the system's function opens it, to read and write, and like it
    // without waiting: a file that the caller may not write, or that another process holds
    // without sharing, is refused as the system's function refuses it.
    Handle source;
    if (exists) {
        source.reset(CreateFileA(out.path().c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!source.valid()) return GetLastError();
    }
    if (turn && maySweep(folder)) sweepBeside(place);
    if (unsigned long error = out.createBeside()) return error;
    if (out.inPlace()) {
        inPlace = true;
        return 0;
    }
    if (exists) {
        if (unsigned long error = copyContents(source.get(), out.beside(), ~0ULL)) return error;
        // Let go before the move: no file can be moved over one that is open.
        source.close();
    }

    // The system may keep the files it read in memory (Wine keeps ten, and checks a file's write
    // time before it answers from memory): the copy stays there, as letting it go would cost Wine
    // another reading of the copy, and the file itself, replaced, would be read anew anyway.
    const bool deletion = key == nullptr || value == nullptr;
    bool made = true;
    unsigned long error = out.writeByName(
        [&](const char* copy, bool& left) {
            if (!WritePrivateProfileStringA(section, key, value, copy)) return GetLastError();
            // A deletion in a missing file may make no file (Wine makes none): neither is one
            // made here.
            left = exists || !deletion || GetFileAttributesA(copy) != INVALID_FILE_ATTRIBUTES ||
                   GetLastError() != ERROR_FILE_NOT_FOUND;
            return 0UL;
        },
        exists && !turn, made);
    if (error != 0 || !made) return error;

    // The file keeps its attributes; a new one has those that the system gives a new file.
    if (exists && (error = out.keepAttributes(out.attributes())) != 0) return error;
    if ((error = out.flushBeside()) != 0) return error;
    error = out.moveInPlace(FileReplacement::Move::ByHandle);
    // A file that another process keeps open without delete sharing (a reader, a scanner) cannot
    // be replaced, though it may still be written: the write is then the system's own, in place,
    // as it was before writes went beside, rather than lost.
    if (error != 0 && exists && heldYet(error, out.path())) {
        inPlace = true;
        return 0;
    }
    if (error != 0) return error;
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
        error = writeBeside(place, folder, section, key, value, turn.held, inPlace);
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
    if (turn.held) sweepBeside(place);
}

}  // namespace platform
