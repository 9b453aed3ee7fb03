#pragma once
// Linux only. Putting new contents in the place of a whole file: the one mechanism under the
// settings store (Profile.cpp), copyFile (Files.cpp) and the desktop-entry writer (Link.cpp).
//
// What a caller gets:
// - The file that the path names is the one updated: symbolic links in the path, its last
//   component included, are followed, and the links stay. The file keeps its owner, group,
//   permission bits and every other hard link to it.
// - A file that the caller may not open for writing is refused (EACCES and the like), and left
//   as it was, also when the caller might create files in its folder. Where the caller may write
//   the file, the write succeeds, also when the caller may not create files in its folder; the
//   one exception is a running program (ETXTBSY), which can only be replaced by a rename.
// - Crash safety wherever it can be had: the new contents are written into a new file beside the
//   old one, flushed (fsync), given the old file's owner, group and permission bits, and renamed
//   over it; the folder is flushed after. A crash or a kill at any moment leaves the old contents
//   or the new ones, never a mix or a cut file, and a reader in another process sees one or the
//   other. This is the ordinary case.
// - Where renaming would change what the file is, the new contents are written into the file
//   itself, from its start, cut to their length and flushed: when the file has other hard links,
//   when the caller may not create files in the folder, and when the new file could not be given
//   the old one's owner, group or permission bits (a file of another user that the caller may
//   write). That is what Windows always does. A crash during such a write can leave a mix of old
//   and new bytes, and a reader without the lock may see one while it lasts.
// - Writers exclude each other: every writer holds an flock(LOCK_EX) on the file in place from
//   before it reads it to after its new contents are in place, and starts again when the name
//   was given another file while it waited. Writers of the same file in several processes and
//   threads therefore lose nothing that a read-edit-write cycle of theirs added. (A missing file
//   is locked only where open() creates it; else the last of several writers that make it wins,
//   each leaving a whole file.) flock and not fcntl: an fcntl lock belongs to the process and
//   goes when any descriptor of the file closes in it, where an flock lock belongs to the open
//   file description. Readers take no lock.
// - The new file beside a file named name is ".<name cut to 200 bytes>.<pid>-<n>.tmp". Its writer
//   holds an flock on it from its creation until after the rename, so a file of that form that
//   nobody holds is a dead writer's (killed, power lost); every writer removes those of its file
//   before it makes its own, so they do not pile up.
#include <sys/stat.h>

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

#include "platform/Result.h"
#include "platform/posix/ErrorNumber.h"

namespace platform {

// Whether two stat results describe the same file.
inline bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes size bytes of data to fd from its offset, going on after short writes and EINTR.
// Returns 0 or the errno of the failing write.
NativeError writeAll(int fd, const char* data, std::size_t size);

// An open descriptor, closed when the object ends.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;

    // Closes what is held and holds newFd instead.
    void reset(int newFd = -1);
    // Gives the descriptor up without closing it.
    int release();
    int get() const { return fd; }
    bool valid() const { return fd >= 0; }

  private:
    int fd;
};

// One replacement of a file's contents: open() finds and locks the file, the caller may read it
// through descriptor(), and replace() puts the new contents in place. The lock goes when the
// object ends. Not shared between threads; each thread makes its own.
class FileReplacement {
  public:
    // What open() does when the file does not exist.
    enum class Missing {
        // Nothing: replace() makes the file. For callers whose new contents do not depend on the
        // old ones (a copy, a desktop entry).
        Leave,
        // Creates it empty (0666 less the umask) and locks it, so that two writers that both find
        // it missing still take turns. An empty file reads like a missing one to the settings
        // store, which is the caller that needs this.
        CreateEmpty,
    };

    // Finds the file that path (native form) names, following symbolic links, opens it for
    // reading and writing and takes its lock (waiting for other writers). Returns 0 or the errno:
    // EACCES and the like when the file may not be written, EINVAL for anything but a regular
    // file, ENOENT when the folder is missing. With Missing::Leave, a missing file is no error:
    // exists() is then false and nothing is locked.
    NativeError open(const std::string& path, Missing missing);

    // Whether a file is held: found, or created by open().
    bool exists() const { return file.valid(); }
    // Whether open() created the (empty) file.
    bool created() const { return madeEmpty; }
    // The held file, open for reading (and for writing unless it is a running program), locked.
    int descriptor() const { return file.get(); }
    // The held file's fstat, taken once it was locked.
    const struct stat& status() const { return held; }

    // Writes the whole new contents to the descriptor it is given, from its offset, and returns 0
    // or the errno. It may be called twice (beside, then in place): it must start afresh.
    using Fill = std::function<NativeError(int fd)>;

    // The permission bits of a file that replace() makes where none was: exactly these, or these
    // less the umask, as a new file of open(2) gets.
    struct NewFileMode {
        mode_t bits;
        bool lessUmask;
    };

    // Puts the contents that fill writes in place of the held file, beside and renamed or in
    // place (see the top of this file), and gives the file modified as its time of last write
    // when given. Returns 0, or the errno of the step that failed: the file then still holds its
    // old contents, unless the failure came while writing in place.
    NativeError replace(const Fill& fill, NewFileMode newFileMode,
                        const timespec* modified = nullptr);

    // Removes the file that open() created, when the caller puts nothing in it after all.
    void discardCreated();

  private:
    enum class Beside { Done, NotKept, Failed };
    Beside replaceBeside(const Fill& fill, NewFileMode newFileMode, const timespec* modified,
                         NativeError& error);
    NativeError replaceInPlace(const Fill& fill, const timespec* modified);

    Descriptor folder;  // the folder that holds the file
    bool folderListable = false;
    std::string name;  // the file's name in it
    Descriptor file;   // the held file, locked
    bool writable = false;
    NativeError busyError = 0;  // why file is not writable
    bool madeEmpty = false;
    struct stat held {};
};

}  // namespace platform
