// Only Linux code (with glibc).
#include "platform/FolderLock.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/linux/NativePath.h"
#include "platform/linux/Support.h"

namespace platform {

const NativeError LOCK_HELD_ELSEWHERE = EWOULDBLOCK;

namespace {

const char* const LOCK_FILE = "update.lock";

// The lock file's mode: its owner alone may write it, and so take a write lock on it; the
// folder's other writers may read it, to see that lock.
const mode_t LOCK_FILE_MODE = 0644;

// How often a lock file that changes hands meanwhile is looked at again.
const int ATTEMPTS = 4;

// How long a replacement of the lock file waits at most for its turn (an flock on the folder),
// which another replacement holds for the few system calls that it makes, in milliseconds.
const int REPLACEMENT_TURN_MOST_WAIT_MS = 1000;

// Whether user is in group, as its primary group or one of its others.
bool inGroup(uid_t user, gid_t group) {
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    if (entry.pw_gid == group) return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) return false;
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<std::size_t>(i)] == group) return true;
    }
    return false;
}

// Whether user may write the folder: root, its owner (who may change its mode at will), and
// whom its group or other bits let write.
bool mayWrite(uid_t user, const struct stat& folder) {
    if (user == 0 || user == folder.st_uid) return true;
    if ((folder.st_mode & S_IWOTH) != 0) return true;
    return (folder.st_mode & S_IWGRP) != 0 && inGroup(user, folder.st_gid);
}

// A lock file whose write lock can only be a run's: a plain file with one name, whose owner may
// write the folder and which no one else may write. Only its owner and root can open it for
// writing, and a write lock needs such a descriptor. Any other may have been opened for writing
// by someone who may not write the folder, whose descriptor outlives every change of its mode.
bool trusted(const struct stat& status, const struct stat& folder) {
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && (status.st_mode & 022) == 0 &&
           mayWrite(status.st_uid, folder);
}

enum class Taken { YES, BY_A_WRITER, BY_A_READER, RETRY, FAILED };

// What holds fd's file against a lock of type: a write lock is a run's, a read lock a reader's
// (a run never takes one but for a moment, below).
Taken holder(int fd, short type, NativeError& error) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        error = errorNumber();
        return Taken::FAILED;
    }
    if (lock.l_type == F_UNLCK) return Taken::RETRY;  // let go meanwhile
    return lock.l_type == F_RDLCK ? Taken::BY_A_READER : Taken::BY_A_WRITER;
}

// Takes a lock of type on fd; what holds it when it cannot be had (error then set).
Taken takeLock(int fd, short type, NativeError& error) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return Taken::YES;
    if (errno != EAGAIN && errno != EACCES) {
        error = errorNumber();
        return Taken::FAILED;
    }
    return holder(fd, type, error);
}

// Whether the folder's lock file is still the file found.
bool stillThere(int directory, const struct stat& found) {
    struct stat now;
    return ::fstatat(directory, LOCK_FILE, &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, found);
}

// Puts a new lock file of our own, locked, in place of the one found, which is not one to lock,
// is held by a reader, or is another user's that no run holds. A lock file that a run may hold
// and that we can read is first kept from runs by a read lock of ours, so that none takes it
// while it goes; one that we cannot read tells nothing and goes as it is. The new file is
// exchanged with the name, and the file that this takes out must be the one found: where another
// process put a file of its own there meanwhile, the exchange is undone, and the folder is looked
// at again.
NativeError replaceLockFile(int directory, const struct stat& found, bool readable,
                            bool runsMayHoldIt, Taken& taken) {
    taken = Taken::FAILED;
    // Replacements take turns, by an flock on the folder: an undone exchange puts back whatever
    // is at the name, so two replacements that interleaved could put a third's new file aside and
    // remove it while its run holds it. A replacement waits for its turn a bounded time (anyone
    // who may read the folder may hold that flock), and the lock file it waited for may have been
    // replaced meanwhile: then the folder is looked at again.
    int waited = 0;
    while (::flock(directory, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return errorNumber();
        if (waited >= REPLACEMENT_TURN_MOST_WAIT_MS) return EBUSY;
        ::usleep(1000);
        ++waited;
    }
    struct TurnEnd {
        int directory;
        ~TurnEnd() { ::flock(directory, LOCK_UN); }
    } turnEnd{directory};
    if (!stillThere(directory, found)) {
        taken = Taken::RETRY;
        return 0;
    }
    Descriptor pin;
    if (runsMayHoldIt && readable) {
        pin.reset(::openat(directory, LOCK_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat pinned;
        if (!pin.valid() || ::fstat(pin.get(), &pinned) != 0 || !sameFile(pinned, found)) {
            taken = Taken::RETRY;
            return 0;
        }
        NativeError error = 0;
        Taken now = takeLock(pin.get(), F_RDLCK, error);
        if (now != Taken::YES) {
            taken = now == Taken::BY_A_READER ? Taken::RETRY : now;
            return error;
        }
    }
    const std::string fresh = std::string(LOCK_FILE) + "." + std::to_string(::getpid());
    ::unlinkat(directory, fresh.c_str(), 0);  // a leftover of a run of this id
    Descriptor fd(::openat(directory, fresh.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, LOCK_FILE_MODE));
    if (!fd.valid()) return errorNumber();
    NativeError error = 0;
    if (::fchmod(fd.get(), LOCK_FILE_MODE) != 0) {
        error = errorNumber();
    } else if (takeLock(fd.get(), F_WRLCK, error) != Taken::YES) {
        if (error == 0) error = LOCK_HELD_ELSEWHERE;  // cannot be: no one else knows the file
    } else if (::renameat2(directory, fresh.c_str(), directory, LOCK_FILE, RENAME_EXCHANGE) != 0) {
        error = errorNumber();
        if (error == ENOENT) {
            // The lock file went meanwhile.
            ::unlinkat(directory, fresh.c_str(), 0);
            taken = Taken::RETRY;
            return 0;
        }
    } else {
        struct stat out;
        if (::fstatat(directory, fresh.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameFile(out, found)) {
            // Another run's file was taken out: it goes back, and ours goes.
            if (::renameat2(directory, fresh.c_str(), directory, LOCK_FILE, RENAME_EXCHANGE) != 0) {
                return errorNumber();  // what is at the temporary name stays: it may be a run's
            }
            ::unlinkat(directory, fresh.c_str(), 0);
            taken = Taken::RETRY;
            return 0;
        }
        ::unlinkat(directory, fresh.c_str(), 0);  // the file found, which no run holds
        // The descriptor is never closed: the lock lasts as long as the process.
        fd.release();
        taken = Taken::YES;
        return 0;
    }
    ::unlinkat(directory, fresh.c_str(), 0);
    return error;
}

}  // namespace

// The lock is a write lock (fcntl F_OFD_SETLK, F_WRLCK) on the file "update.lock" in the folder,
// opened with O_NOFOLLOW and O_NONBLOCK, for reading and writing where this user may, else for
// reading; created with mode 0644 when missing. Only a lock file that a run may hold is locked or
// seen as held: a regular file with one link, whose owner may write the folder, and which no one
// else may write (mode & 022 == 0). Only its owner and root can open it for writing, and a write
// lock needs such a descriptor, so a write lock on it is a run's (F_OFD_GETLK, through a
// descriptor for reading where this user may not write it, tells a run's write lock from a
// reader's read lock; a reader's flock does not touch the write lock at all). Its readers can hold
// only read locks, which are never a run's. Anything else in its place (a file of an owner who may
// not write the folder, or that others may write, a link, a FIFO, a second name), a lock file held
// by a reader's read lock, and another user's lock file that no run holds, is never taken for
// another holder: a new file of mode 0644 is made beside it, locked, and exchanged with it
// (renameat2 RENAME_EXCHANGE); the file that the exchange takes out must be the one found, else
// another process's file was taken out, the exchange is undone and the folder looked at again
// (replacements take turns by an flock on the folder, waiting for it at most a second); the
// one found is then removed, so that no descriptor that a reader opened earlier refers to the lock
// file any more (a change of mode would leave those). A lock file that a run may hold is kept from
// runs by a read lock of ours while it goes, so that no run takes it meanwhile; one that we cannot
// read at all (mode 0600, as an earlier version made it) goes as it is. A process that has taken
// its lock checks that the file is still the folder's, and makes a lock file that it took as it
// was readable (0644), so that the folder's other writers see the lock. A reader's read locks only
// make the next run put a new file in place. A second lock of a folder is refused within one
// process as well, as the lock belongs to the open file description. The descriptor stays open
// until the process ends, and is not inherited.
NativeError lockFolder(const char* folder) {
    // Close-on-exec, so that no program started later, such as the manager that outlives the
    // run, keeps the lock for itself.
    Descriptor directory(::open(nativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) return errorNumber();
    struct stat folderStatus;
    if (::fstat(directory.get(), &folderStatus) != 0) return errorNumber();
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        // O_NOFOLLOW: a link put there leads nowhere; O_NONBLOCK: a FIFO holds no one. A lock
        // file that we may not write (another writer's) is opened for reading, to see its lock.
        bool writable = true;
        Descriptor fd(::openat(directory.get(), LOCK_FILE,
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                               LOCK_FILE_MODE));
        if (!fd.valid() && (errno == EACCES || errno == EPERM)) {
            writable = false;
            fd.reset(::openat(directory.get(), LOCK_FILE,
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        }
        struct stat found;
        if (!fd.valid()) {
            // A link, another user's file that we may not read, nothing that we may make.
            NativeError error = errorNumber();
            if (::fstatat(directory.get(), LOCK_FILE, &found, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                return error;
            }
            // A folder in its place is left as it is: it may hold anything.
            if (S_ISDIR(found.st_mode)) return error;
        } else if (::fstat(fd.get(), &found) != 0) {
            return errorNumber();
        }
        const bool runsMayHoldIt = trusted(found, folderStatus);
        if (fd.valid() && runsMayHoldIt) {
            NativeError error = 0;
            // Open file description locks belong to the open file, not to the process, so a
            // second open within this process is refused as another process would be.
            Taken taken =
                writable ? takeLock(fd.get(), F_WRLCK, error) : holder(fd.get(), F_WRLCK, error);
            if (taken == Taken::FAILED) return error;
            if (taken == Taken::BY_A_WRITER) return LOCK_HELD_ELSEWHERE;
            if (taken == Taken::YES) {
                // A lock file replaced meanwhile is no longer the folder's lock.
                if (!stillThere(directory.get(), found)) continue;
                // Readable by the folder's other writers, so that they see the lock.
                if ((found.st_mode & 07777) != LOCK_FILE_MODE) ::fchmod(fd.get(), LOCK_FILE_MODE);
                // The descriptor is never closed: the lock lasts as long as the process.
                fd.release();
                return 0;
            }
            if (taken == Taken::RETRY && writable) continue;
            // A reader's read lock, or another writer's file that no run holds now: a file of our
            // own takes its place.
        }
        Taken taken = Taken::FAILED;
        NativeError error =
            replaceLockFile(directory.get(), found, fd.valid(), runsMayHoldIt, taken);
        if (taken == Taken::YES) return 0;
        if (taken == Taken::BY_A_WRITER) return LOCK_HELD_ELSEWHERE;
        if (taken != Taken::RETRY) return error != 0 ? error : EBUSY;
    }
    // The lock file changed hands at every look.
    return EBUSY;
}

}  // namespace platform
