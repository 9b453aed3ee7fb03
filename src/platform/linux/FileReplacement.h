#pragma once
// Linux only. The one mechanism that puts new contents in the place of a whole file, under the
// settings store (Profile.cpp), the copies of a set (StagedCopy below, and so copyFile and
// copyFilesTogether) and the desktop-entry writer (Link.cpp). What a caller gets, on this system
// and on Windows, is said once in platform/FileReplacement.h; this header says how the steps are
// cut.
//
// The new file beside a file is named as ReplacementName.h says. Its writer holds an flock on it
// from its creation until after the rename, so a file of that form that nobody holds is a dead
// writer's (killed, power lost); every writer removes those of its file before it makes its own, so
// they do not pile up. A backup that a set keeps ("...old") is the held file itself under a second
// name (its writer holds that file's lock), or a copy that its writer holds locked: one that is
// neither held nor the file that this writer holds locked is dead.
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <string>

#include "platform/FileReplacement.h"
#include "platform/Result.h"
#include "platform/linux/Support.h"

namespace platform {

// One replacement of a file's contents: open() finds and locks the file, the caller may read it
// through descriptor(), stage() writes the new contents beside it and flushes them, and commit()
// puts them in place; replace() is both. The lock goes, and a new file that was staged but not
// committed is removed, when the object ends. Not shared between threads; each thread makes its
// own.
class FileReplacement {
  public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // What open() does when the file does not exist.
    enum class Missing {
        // Nothing: the replacement makes the file. For callers whose new contents do not depend
        // on the old ones (a copy, a desktop entry).
        Leave,
        // Creates it empty (0666 less the umask) and locks it, so that two writers that both find
        // it missing still take turns. An empty file reads like a missing one to the settings
        // store, which is the caller that needs this.
        CreateEmpty,
    };

    // Finds the file that path (native form) names, following symbolic links, opens it for
    // reading and writing and takes its lock (waiting a bounded time for other writers). Returns 0
    // or the errno: EACCES and the like when the file may not be written, EINVAL for anything but
    // a regular file, ENOENT when the folder is missing. With Missing::Leave, a missing file is no
    // error: exists() is then false and nothing is locked.
    NativeError open(const std::string& path, Missing missing);

    // Whether a file is held: found, or created by open().
    bool exists() const { return file.valid(); }
    // The held file, open for reading (and for writing unless it is a running program), locked.
    int descriptor() const { return file.get(); }
    // The held file's fstat, taken once it was locked.
    const struct stat& status() const { return held; }

    // Writes the whole new contents to the descriptor it is given, from its offset, and returns 0
    // or the errno. It may be called twice (beside, then in place): it must start afresh.
    using Fill = std::function<NativeError(int fd)>;

    // The permission bits of a file that the replacement makes where none was: exactly these, or
    // these less the umask, as a new file of open(2) gets.
    struct NewFileMode {
        mode_t bits;
        bool lessUmask;
    };

    // The new contents: fill writes size bytes (the room reserved before a write in place), and
    // modified, when given, becomes the file's time of last write.
    struct Contents {
        Fill fill;
        off_t size;
        NewFileMode newFileMode;
        const timespec* modified = nullptr;
    };

    // Writes the new contents into a new file beside the held one and flushes it, or, where a
    // rename would change what the file is, only notes that commit() writes them in place
    // (inPlace() then tells). Nothing is in place yet. Returns 0 or the errno of the step that
    // failed; the file is then as it was and nothing is left beside it.
    NativeError stage(Contents contents);
    // Whether commit() writes in place: the file has other hard links, its folder may not be
    // written, or the new file could not be given the old one's details.
    bool inPlace() const { return staged == Staged::InPlace; }

    // When commit() flushes the folder after its rename: at once, or when the caller calls
    // flushFolder() (after several renames, each folder once).
    enum class FolderFlush { Now, ByCaller };

    // Puts the staged contents in place: reads the held file's details again (under the lock, so
    // a chmod or a new hard link made meanwhile is kept), gives them to the new file and renames
    // it over the file; or writes in place, the room reserved first. Returns 0, or the errno of
    // the step that failed: the file then still holds its old contents.
    NativeError commit(FolderFlush flush = FolderFlush::Now);
    void flushFolder();

    // stage(), then commit().
    NativeError replace(Contents contents);

    // Removes the file that open() created, when the caller puts nothing in it after all.
    void discardCreated();

    // A set's backup of the held file (platform/FileReplacement.h): keepBackup() gives it a second
    // name beside it (a hard link, or else a flushed copy, locked), so that after commit() has
    // renamed the new file over it, restoreBackup() can rename the old one back. The backup goes
    // when the object ends, or with dropBackup().
    NativeError keepBackup();
    // Whether the last commit() renamed a new file over the file (and did not write in place).
    bool renamed() const { return renamedOver; }
    // Whether a backup is kept.
    bool hasBackup() const { return !backupName.empty(); }
    NativeError restoreBackup();
    void dropBackup();
    // Lets the backup go without removing it: it stays beside the file under its name, a dead
    // writer's once this object ends (copyFilesTogether's step 6, a target not put back).
    void leaveBackup();

  private:
    enum class Staged { Nothing, Beside, InPlace };
    // How a step of the write beside the file ended: done; given up for a write in place (a
    // rename would change what the file is); or failed.
    enum class Beside { Done, InPlaceInstead, Failed };

    NativeError findFolder(const std::string& path);
    NativeError openFile(Missing missing, bool& again);
    Beside writeBeside(NativeError& error);
    Beside placeBeside(FolderFlush flush, NativeError& error);
    Beside giveUp(NativeError why, Beside outcome, NativeError& error);
    NativeError writeInPlace();
    void discardStaged();
    NativeError copyBackup();

    Descriptor folder;  // the folder that holds the file
    bool folderListable = false;
    std::string name;  // the file's name in it
    Descriptor file;   // the held file, locked
    // False when the wait for its lock ran out and the writer went ahead without it.
    bool locked = false;
    bool writable = false;
    NativeError busyError = 0;  // why file is not writable
    bool madeEmpty = false;
    struct stat held {};

    Contents contents;
    Staged staged = Staged::Nothing;
    Descriptor beside;  // the staged new file, locked
    std::string besideName;
    struct stat given {};  // the details that the staged new file was given
    bool renamedOver = false;

    std::string backupName;     // empty while there is none
    bool backupLinked = false;  // a second name of the held file, not a copy
    Descriptor backupCopy;      // the copy, locked
};

// One copy of a set (copyFilesTogether, and so copyFile) on its way from its source to its
// target, in the steps that platform/CopyFilesTogether.cpp takes for every copy of the set.
// win32/FileReplacement.h declares the same unit for Windows.
class StagedCopy {
  public:
    // Opens the source and the target (locked) and writes the new file beside the target, flushed,
    // or notes that it goes in place. A target that is the source itself, by any name, is refused
    // with EBUSY, as CopyFileA refuses it with a sharing violation, and left as it is.
    NativeError stage(const FileCopy& copy);
    bool inPlace() const { return out.inPlace(); }
    // Nothing to check beforehand here: no reader can stop a rename, and what may refuse one
    // (a file mounted on its own, a folder with the sticky bit) leaves the file to be written in
    // place by commit().
    NativeError probe() { return 0; }
    NativeError keepBackup() { return inPlace() ? 0 : out.keepBackup(); }
    // Renames the new file over the target without flushing the folder, or writes in place.
    NativeError commit() { return out.commit(FileReplacement::FolderFlush::ByCaller); }
    bool replaced() const { return out.renamed(); }
    // Whether undo() can put the old target back: it was there, and its backup is kept.
    bool backedUp() const { return out.hasBackup(); }
    void flushFolder() { out.flushFolder(); }
    NativeError undo() { return out.restoreBackup(); }
    void leaveBackup() { out.leaveBackup(); }

  private:
    Descriptor in;
    struct stat status {};
    FileReplacement out;
};

}  // namespace platform
