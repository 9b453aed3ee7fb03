#pragma once
// Replacing whole files: what a settings write, a copy (copyFile, copyFilesTogether) and a
// desktop entry's save give their callers, said once for both systems. The other headers of the
// layer point here.
//
// Why not truncate and write: a program that dies half-way through such a write (killed, power
// lost) leaves a cut file or a mix of old and new bytes, and a reader meanwhile sees the same.
// So the new contents go into a new file beside the old one, are flushed to disk, and are put in
// the old one's place in one step (a rename); a writer that dies before that step leaves the old
// file, and a reader sees the old file or the new one. Which version a crash leaves is not said,
// only that it is one of them.
//
// On every system:
// - A file that the caller may not write is refused and left as it was. A copy of a file onto
//   itself, by any of its names, fails (see copyFile) and leaves it as it was.
// - The new file (or the backup of a set, see copyFilesTogether) that a dead writer left beside
//   its target is removed by the next replacement of that target. Its name begins with "." and
//   the target's name.
// - Where the new contents are written into the file itself (in place), a crash during that
//   write can leave a mix; the cases are listed below per system.
//
// Windows (win32/FileReplacement.h holds the mechanism, one unit for the settings file and the
// programs alike):
// - The file keeps its attributes (hidden, system, archive, not indexed; a read-only one is
//   refused, as above); a new target of a copy takes its source's. A copy keeps its source's time
//   of last write, as CopyFileA does. A source or target that another process holds open without
//   sharing is waited for as HELD_FILE_MOST_WAIT_MS (below) says.
// - In place, the room reserved first and flushed, as CopyFileA writes it: a target of a copy in a
//   folder that takes no new file, which the caller may write. A settings file in such a folder,
//   and one that another process still holds without delete sharing once the waits are spent, is
//   written in place by the system's own WritePrivateProfileStringA. A crash during either write
//   can leave a mix.
// - A settings write does to the bytes what the system's function does. A write killed at any
//   moment leaves the old file or the new one, and one that fails leaves the file as it was and
//   returns 0. Writers of ours in any number of processes take turns from their read of the file
//   to its replacement, through something that no reader of the file takes or holds up
//   (win32/Profile.cpp). Any program of the session could take it too, so a writer waits for its
//   turn at most WRITERS_TURN_MOST_WAIT_MS (below) and then goes ahead without it, as on Linux.
//   Programs that call the system's functions directly (the manager) take no turns: a write of
//   theirs that meets one of ours can lose the other's key, and a holder of the file that does
//   not share its deletion makes our write wait before it goes in place.
//
// Linux (linux/FileReplacement.h holds the mechanism):
// - The file that the path names is the one replaced: symbolic links in the path, its last
//   component included, are followed, and the links stay. The file keeps its owner, group,
//   permission bits, extended attributes (and so its ACLs, security labels and capabilities)
//   and every other hard link. Its details are read again just before the rename, so a chmod or
//   a new hard link made while the new file was written is kept.
// - The new contents are on the disk before they take the file's place, and the rename that puts
//   them there before the write returns.
// - In place, under the same lock and flushed, where a rename would change what the file is: the
//   file has other hard links; the caller may not create files in its folder; the rename is
//   refused for the file (EBUSY for a file mounted on its own, as a bind-mounted settings file
//   in a container; EXDEV; EPERM or EACCES in a folder with the sticky bit); or the new file
//   could not be given the old one's owner, group, permission bits or an extended attribute
//   because the writer may not give it (EPERM, EACCES) or the file system does not hold it
//   (ENOTSUP). Any other failure there fails the write, and the file keeps its old contents.
//   Before a byte is written in place the room for the new contents is reserved, so a disk that
//   cannot take them fails the write and leaves the old file.
//   A running program (ETXTBSY) can only be replaced by a rename, never in place.
// - Writers take turns from before their read of the file to after their new contents are in
//   place, and writers in any number of processes and threads lose nothing that a read-edit-write
//   of theirs added. Anyone who may read the file can take what they take turns through (a lock
//   on the file), so a writer waits for its turn at most WRITERS_TURN_MOST_WAIT_MS (below) and
//   then goes ahead without it: a reader can slow a write but never stop it. Readers take no
//   turn.
// - Extended attributes of the trusted.* kind are not listed to a writer without the privilege
//   to see them, and such a writer's rename drops them.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace platform {

// Windows: a file that another process holds open without sharing (a virus scanner, the search
// indexer, a process in its last moments) is waited for. Every file call that such a holder can
// fail tries again after a sharing violation or access denied, with growing waits, through one
// retry routine with one table of waits (win32/Support.h). Those calls are:
// - a copy's (copyFile, copyFilesTogether): the opening of its source; the check of each target
//   before a set's first move; the opening of the target for a backup made by copying, where no
//   hard link can be made; the move into place and a set's move of a backup back; the opening of
//   a target that is written in place;
// - the putting back of a backup that a dead set left (putBackLeftBackups);
// - a settings write's: the opening of its new file once the system's profile function has
//   written it, and its move into place;
// - a settings read that gave the default: the opening of the file, to read it again (Profile.h);
// - a wildcard delete (deleteMatching, Files.h), which walks its folder again.
// Other errors, a read-only target, and a folder where a file is opened or replaced fail at once.
// A file that stays held adds at most this many milliseconds to one call, beyond the tries
// themselves; the call then fails as it would have. The table of waits must stay within it, and
// the tests hold it to this figure.
constexpr unsigned long HELD_FILE_MOST_WAIT_MS = 2000;

// Writers of one file take turns (see above), through something that other programs can take too:
// so a writer waits for its turn at most this many milliseconds and then goes ahead without it,
// and another program can slow a write but never stop it. Writers of ours keep their turn for one
// write, far less than this.
constexpr unsigned long WRITERS_TURN_MOST_WAIT_MS = 3000;

// A copy takes what its source held when it was opened, and writes exactly that many bytes,
// never more. A source that changed while it was copied (another process still writing it: its
// size or its time of last write differ at the end, or it ends early) is refused as a program cut
// short is: the copy fails with this error (Windows: ERROR_FILE_INVALID; elsewhere: ESTALE), and
// nothing is placed. A source that another process only writes after it was copied is not seen.
#ifdef _WIN32
constexpr NativeError SOURCE_CHANGED = 1006;  // ERROR_FILE_INVALID
#else
constexpr NativeError SOURCE_CHANGED = 116;  // ESTALE
#endif

// One file of a set that goes in together: source is copied over target (paths in the system's
// own form).
struct FileCopy {
    std::string source;
    std::string target;
};

// Copies every source over its target, as copyFile does each, so that the set goes in together:
// the targets hold the old set or the new set, never a mix, and at no moment is a target's name
// missing. Returns 0, or the native error of the first failure, and stores the index of the copy
// that failed in failed when it is given. copyFile is a set of one.
//
// How (CopyFilesTogether.cpp, over the back ends' StagedCopy):
// 1. Every new file is written and flushed beside its target, in the order given. A failure
//    removes the new files written so far; no target has been touched.
// 2. When more than one target goes in (a single rename that fails leaves its target), each
//    target that will be renamed over is checked for whether it can be, where the system can
//    tell beforehand (Windows: a target that another process holds without delete sharing, as a
//    reader or a scanner does, is waited for as any held file and then fails the set). So the
//    common failure changes nothing at all.
// 3. Then each target is kept as a backup beside it: a hard link where the file system has them,
//    else a flushed copy. Its name is the new file's with ".old" for ".tmp" (ReplacementName.h).
// 4. The new files are renamed over their targets, in the order given (the caller puts the file
//    that must be new for the others to count first); the folders are flushed.
// 5. The targets that must be written in place (see above) are written last: a failure while
//    one is written can leave that one a mix, and the all-or-nothing promise does not cover it.
// 6. Any failure in 4 or 5 puts every target already renamed back from its backup (a rename,
//    with the same waits for a holder as any rename). The backups go once the set is in place
//    (copyFilesKeepingBackups below leaves them to its caller).
//    The limit: a put-back can fail too (another process took the target meanwhile, or made it
//    or its folder unwritable). The set then ends mixed: the index of every target that could
//    not be put back goes into notPutBack when it is given (it is emptied first, and stays empty
//    whenever the set ends whole, old or new), and that target's backup stays beside it, the old
//    file under the backup's name. Nothing here finishes such a set later; its caller must
//    (putBackLeftBackups, below: the updater puts the old set back at its next run, before it
//    copies the set again).
// A writer killed anywhere in between leaves each target whole, old or new; the new files and
// backups it left are removed by the next replacement of each target (the sweep of a dead
// writer's files), which never removes a target.
//
// A test can ask the set to pause once its first target is renamed (steps 4 to 6 not yet done),
// to act on the targets meanwhile: the environment variable UPDATER_TEST_SET_PAUSE names a file
// that a set of more than one creates there and then waits, at most SET_PAUSE_MOST_MS, until the
// test removes it. Without the variable nothing waits.
NativeError copyFilesTogether(const std::vector<FileCopy>& copies, std::size_t* failed = nullptr,
                              std::vector<std::size_t>* notPutBack = nullptr);
constexpr unsigned long SET_PAUSE_MOST_MS = 60000;

// Puts back over each target the backup that a set of its writer left beside it (see step 6 of
// copyFilesTogether: a set that ended mixed, or a writer killed between its steps 3 and 6), so
// that the targets hold the set that they held before that set began; a backup that a live writer
// holds is left alone. Returns 0, or the native error of the first target whose backup could not
// be put back, its index in failed when given; that backup then stays beside it, for a later call.
// The other dead writers' files beside the targets are left to the sweep.
NativeError putBackLeftBackups(const std::vector<std::string>& targets,
                               std::size_t* failed = nullptr);

// Removes the new files and backups that dead writers left beside target, the sweep that a
// replacement of target makes before it writes (see above), without writing target; a writer's
// files are never taken while it lives. A missing target or folder is no error, and a file that
// cannot be removed stays: nothing is returned.
void sweepBeside(const char* target);

// A set that copyFilesKeepingBackups has put in place, with the backup of every target that it
// renamed over still beside that target: until restore() or drop(), the old set can be put back.
// The backups go with drop(), or when the object ends. A process that ends without either (killed,
// power lost) leaves the new set in place and its backups to the sweep of a dead writer's files
// (sweepBeside, or the next replacement of each target). Linux: the held set keeps each old
// file open and locked (its backup's lock), never a new one, so a new program can be run while
// the set is held; an old one only once restore() has let it go.
class PlacedFiles {
  public:
    PlacedFiles();
    ~PlacedFiles();
    PlacedFiles(const PlacedFiles&) = delete;
    PlacedFiles& operator=(const PlacedFiles&) = delete;

    // Whether a set is held, with backups that restore() may put back.
    bool held() const;
    // Whether restore() can give back the old set whole: every target was there before and was
    // renamed over, so each has its backup. A target that was new, or written in place (step 5),
    // has none.
    bool restorable() const;
    // Puts every target back from its backup, the last placed first, as step 6 does: each with
    // a rename that waits for a holder as any rename does, and one that fails does not stop the
    // others. Returns 0 or the native error of the first that failed. The set is let go after.
    NativeError restore();
    // Removes the backups: the new set stays, for good.
    void drop();

  private:
    friend NativeError copyFilesKeepingBackups(const std::vector<FileCopy>&, PlacedFiles&,
                                               std::size_t*, std::vector<std::size_t>*);
    struct Copies;
    Copies* copies = nullptr;
};

// copyFilesTogether, but the backups stay (in placed) once the set is in place, for a set of one
// as well: step 3 keeps a backup of every target, and step 6's "the backups go" is left to the
// caller. copyFilesTogether is this with the backups dropped at once (and none kept for a set of
// one, which a single rename leaves whole). A failure leaves placed holding nothing.
NativeError copyFilesKeepingBackups(const std::vector<FileCopy>& copies, PlacedFiles& placed,
                                    std::size_t* failed = nullptr,
                                    std::vector<std::size_t>* notPutBack = nullptr);

}  // namespace platform
