// Only Linux code (with glibc).
#include "platform/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix/NativePath.h"
#include "platform/posix/Support.h"

namespace platform {

const NativeError LOCK_HELD_ELSEWHERE = EWOULDBLOCK;

namespace {

const char* const LOCK_FILE = "update.lock";

// How often a lock file that changes hands meanwhile is looked at again, and how long the
// replacement of a lock file that is not ours may wait for another run's replacement.
const int ATTEMPTS = 4;
const int GUARD_TRIES = 20;
const useconds_t GUARD_WAIT_US = 50 * 1000;

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A lock file that only this user can open, so that every lock on it is a run's: a plain file
// with one name, ours, and of no one else's mode bits. Any other may have been opened by a
// reader, whose descriptor outlives every change of its mode.
bool ownLockFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_uid == ::geteuid() &&
           (status.st_mode & 077) == 0;
}

enum class Taken { YES, BY_A_WRITER, BY_A_READER, RETRY, FAILED };

// Takes the write lock on fd; what holds it when it cannot be had (error then set).
Taken writeLock(int fd, NativeError& error) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return Taken::YES;
    if (errno != EAGAIN && errno != EACCES) {
        error = errorNumber();
        return Taken::FAILED;
    }
    // A write lock is another run's; a read lock is a reader's, which a run never takes.
    struct flock holder = {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &holder) != 0) {
        error = errorNumber();
        return Taken::FAILED;
    }
    if (holder.l_type == F_UNLCK) return Taken::RETRY;  // let go meanwhile
    return holder.l_type == F_RDLCK ? Taken::BY_A_READER : Taken::BY_A_WRITER;
}

// Whether the folder's lock file is still the file found.
bool stillThere(int directory, const struct stat& found) {
    struct stat now;
    return ::fstatat(directory, LOCK_FILE, &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, found);
}

// Puts a new lock file of our own, locked, in place of the one found, which is not ours (opened,
// when this user could open it for writing, as old). Runs replace one at a time, under an flock of
// the folder; each looks again under it, so that a lock file that another run has put in place
// meanwhile is never replaced. Any reader of the folder may hold that flock: the replacement then
// waits a second at most and gives up, and the run goes on without the lock.
NativeError replaceLockFile(int directory, const struct stat& found, int old, Taken& taken) {
    taken = Taken::FAILED;
    Descriptor guard(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!guard.valid()) return errorNumber();
    for (int tries = 1; ::flock(guard.get(), LOCK_EX | LOCK_NB) != 0; ++tries) {
        if (errno != EWOULDBLOCK) return errorNumber();
        if (tries == GUARD_TRIES) return EBUSY;
        ::usleep(GUARD_WAIT_US);
    }
    if (!stillThere(directory, found)) {
        taken = Taken::RETRY;
        return 0;
    }
    if (old >= 0 && ownLockFile(found)) {
        // Ours, but a reader held it: a run may have taken it since. A reader's hold, or none,
        // lets the file go.
        NativeError error = 0;
        Taken now = writeLock(old, error);
        if (now != Taken::YES && now != Taken::BY_A_READER) {
            taken = now;
            return error;
        }
    }
    const std::string fresh = std::string(LOCK_FILE) + "." + std::to_string(::getpid());
    ::unlinkat(directory, fresh.c_str(), 0);  // a leftover of a run of this id
    Descriptor fd(::openat(directory, fresh.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return errorNumber();
    NativeError error = 0;
    if (::fchmod(fd.get(), 0600) != 0) {
        error = errorNumber();
    } else if (writeLock(fd.get(), error) != Taken::YES) {
        if (error == 0) error = LOCK_HELD_ELSEWHERE;  // cannot be: no one else knows the file
    } else if (::renameat(directory, fresh.c_str(), directory, LOCK_FILE) != 0) {
        error = errorNumber();
    }
    if (error != 0) {
        ::unlinkat(directory, fresh.c_str(), 0);
        return error;
    }
    // The descriptor is never closed: the lock lasts as long as the process.
    fd.release();
    taken = Taken::YES;
    return 0;
}

}  // namespace

NativeError lockFolder(const char* folder) {
    // Close-on-exec, so that no program started later, such as the manager that outlives the
    // run, keeps the lock for itself.
    Descriptor directory(::open(nativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) return errorNumber();
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        // O_NOFOLLOW: a link put there leads nowhere; O_NONBLOCK: a FIFO holds no one. Opening for
        // writing is what keeps out those who may not write: a read lock needs only a descriptor,
        // and only the owner of a file of mode 0600 gets one.
        Descriptor fd(::openat(directory.get(), LOCK_FILE,
                               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        struct stat found;
        if (!fd.valid()) {
            // A link, a FIFO without a reader, another user's file that we may not write.
            NativeError error = errorNumber();
            if (::fstatat(directory.get(), LOCK_FILE, &found, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                return error;
            }
            // A folder in its place is left as it is: it may hold anything.
            if (S_ISDIR(found.st_mode)) return error;
        } else if (::fstat(fd.get(), &found) != 0) {
            return errorNumber();
        } else if (ownLockFile(found)) {
            // Open file description locks belong to the open file, not to the process, so a
            // second open within this process is refused as another process would be.
            NativeError error = 0;
            Taken taken = writeLock(fd.get(), error);
            if (taken == Taken::FAILED) return error;
            if (taken == Taken::BY_A_WRITER) return LOCK_HELD_ELSEWHERE;
            if (taken == Taken::RETRY) continue;
            if (taken == Taken::YES) {
                // A lock file replaced meanwhile is no longer the folder's lock.
                if (!stillThere(directory.get(), found)) continue;
                // The descriptor is never closed: the lock lasts as long as the process.
                fd.release();
                return 0;
            }
            // A reader's read lock: the file goes, with the reader's hold.
        }
        // Not ours, or held by a reader: never taken for another run. A new one takes its place.
        Taken taken = Taken::FAILED;
        NativeError error =
            replaceLockFile(directory.get(), found, fd.valid() ? fd.get() : -1, taken);
        if (taken == Taken::YES) return 0;
        if (taken == Taken::BY_A_WRITER) return LOCK_HELD_ELSEWHERE;
        if (taken != Taken::RETRY) return error != 0 ? error : EBUSY;
    }
    // The lock file changed hands at every look.
    return EBUSY;
}

}  // namespace platform
