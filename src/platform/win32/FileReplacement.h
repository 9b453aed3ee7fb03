#pragma once
// Only Win32 code. The one mechanism that puts new contents in the place of a whole file on
// Windows, under the settings store (Profile.cpp) and the copies of a set (StagedCopy below, and so
// copyFile and copyFilesTogether). linux/FileReplacement.h declares the same unit for Linux. What a
// caller gets, on this system and on Linux, is said once in platform/FileReplacement.h; this
// header says how the steps are cut, and FileReplacement.cpp how each is made.
//
// The new contents go into a new file beside the file, written by our own code (CopyFileA would
// write into the file in place), flushed (FlushFileBuffers) and moved over the file: by its name
// with MoveFileExA(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH), or through its handle
// (FileRenameInfo). The file keeps its attributes; a new one takes those its writer gives it. The
// new file and a backup of the file are named as on every system (ReplacementName.h). A new
// file's writer holds it open from its creation until after the move, which marks a new file that
// nobody holds as a dead writer's; a backup is a dead writer's once the process named in its name
// has ended.
#include <windows.h>

#include <functional>
#include <string>

#include "platform/FileReplacement.h"
#include "platform/Result.h"
#include "platform/win32/Support.h"

namespace platform {

// One replacement of a file's contents: open() looks at the file, createBeside() makes the new
// file beside it, which the caller writes through beside() (or writeByName()) and flushes
// (flushBeside()), and moveInPlace() puts it in the file's place. A new file not moved into place,
// and a backup not put back, are removed when the object ends. Not shared between threads; each
// thread makes its own.
class FileReplacement {
  public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Looks at the file that place names. A folder, or a file with the read-only attribute, is
    // refused with ERROR_ACCESS_DENIED before anything is written (a move would replace a
    // read-only file), at once: no wait for a holder would make it writable. A missing file is no
    // error (exists() is then false); any other failure to look at it is returned.
    NativeError open(const Place& place);
    bool exists() const { return found; }
    // The file's attributes as open() found them.
    DWORD attributes() const { return foundAttributes; }
    const std::string& path() const { return target; }

    // Creates the new file beside the file, held open for writing and deletion and shared for
    // reading and deletion only. Where the folder takes no new file and the file is there, nothing
    // is made and inPlace() tells that the caller must write the file itself.
    NativeError createBeside();
    bool inPlace() const { return goesInPlace; }
    // The new file, while it is held open.
    HANDLE beside() const { return written.get(); }

    // Writes the new file through a function that opens it by its name itself, as the system's
    // profile function does (see FileReplacement.cpp): the writer lets the new file go for the
    // call and takes it again after. write returns 0 or its error, and clears made when it left no
    // file under the name (a deletion in a file that is not there), which is then no error and
    // nothing to move. guarded keeps the new file from another writer's sweep meanwhile.
    using WriteByName = std::function<NativeError(const char* path, bool& made)>;
    NativeError writeByName(const WriteByName& write, bool guarded, bool& made);

    // Gives the new file the attributes that a replaced file keeps (KEPT_ATTRIBUTES) of
    // attributes, where it has others.
    NativeError keepAttributes(DWORD attributes);
    NativeError flushBeside();

    // How the new file moves over the file: by its name (MoveFileExA, which the copies of a set
    // and the traces of them name), or through the handle that holds it, which saves Wine 8 a fifth
    // of a millisecond on every small settings write.
    enum class Move { ByName, ByHandle };
    // Moves the new file over the file, waiting for a holder of the file (retryWhileHeld); a file
    // that has become read-only or a folder meanwhile is refused after its first try.
    NativeError moveInPlace(Move how);
    // Whether moveInPlace() has put the new file in the file's place.
    bool replaced() const { return moved; }

    // A set's backup of the file (platform/FileReplacement.h): keepBackup() gives it a second name
    // beside it (a hard link, or else a flushed copy), so that after moveInPlace() restoreBackup()
    // can move the old one back, waiting for a holder as the move does. Nothing to keep for a file
    // that is not there.
    NativeError keepBackup();
    bool hasBackup() const { return !backup.empty(); }
    NativeError restoreBackup();
    // Lets the backup go without removing it: it stays beside the file under its name, a dead
    // writer's once this process has ended (copyFilesTogether's step 6, a target not put back).
    void leaveBackup() { backup.clear(); }

  private:
    NativeError copyBackup();

    Place place;
    std::string target;  // full path
    bool found = false;
    DWORD foundAttributes = 0;
    Handle written;  // the new file beside the file, while held
    Handle guard;    // the new file, while a function that opens it by name writes it
    std::string writtenPath;
    bool goesInPlace = false;
    bool moved = false;
    std::string backup;  // full path; empty while there is none
};

// Writes what in holds from its position on to out, most bytes at the most: a copy takes what its
// source held when it was opened, never more, though another process may be adding to it. 0 or
// the error of a read or a write; copied, when given, tells how many bytes went.
unsigned long copyContents(HANDLE in, HANDLE out, ULONGLONG most, ULONGLONG* copied = nullptr);

// Removes the new files and backups that dead writers left beside the file of place
// (platform::sweepBeside, FileReplacement.cpp says by which rule each kind is dead).
void sweepBeside(const Place& place);

// One copy of a set (copyFilesTogether, and so copyFile) on its way from its source to its
// target, in the steps that platform/CopyFilesTogether.cpp takes for every copy of the set.
// linux/FileReplacement.h declares the same unit for Linux.
class StagedCopy {
  public:
    // Opens the source and looks at the target; then writes the new file beside the target,
    // flushed and held open, or, where the folder takes no new file, leaves the target to be
    // written in place by commit(). A target that is the source itself, by any name, is refused
    // with a sharing violation, as CopyFileA refuses it, and left as it is. Nothing is in place
    // yet; a failure leaves nothing beside the target.
    NativeError stage(const FileCopy& copy);
    bool inPlace() const { return out.inPlace(); }
    // Whether commit() could replace the target now: it is opened as the move (or the write in
    // place) opens it, with every sharing, and let go, waiting for a holder as any call does. 0
    // for a target that is not there yet.
    NativeError probe();
    // Keeps the target as a backup beside it; nothing to keep for a target that goes in place.
    NativeError keepBackup() { return inPlace() ? 0 : out.keepBackup(); }
    // Moves the new file over the target, or writes the target in place.
    NativeError commit();
    bool replaced() const { return out.replaced(); }
    // Whether undo() can put the old target back: it was there, and its backup is kept.
    bool backedUp() const { return out.hasBackup(); }
    // Makes the moves durable: each one already is (MOVEFILE_WRITE_THROUGH).
    void flushFolder() {}
    NativeError undo() { return out.restoreBackup(); }
    void leaveBackup() { out.leaveBackup(); }

  private:
    NativeError openSource(const char* sourcePath);
    NativeError overwrite();

    Handle source;
    BY_HANDLE_FILE_INFORMATION sourceInformation{};
    FileReplacement out;
};

}  // namespace platform
