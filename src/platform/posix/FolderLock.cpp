// Only Linux code (with glibc).
#include "platform/FolderLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/NativePath.h"
#include "platform/posix/Support.h"

namespace platform {

const NativeError LOCK_HELD_ELSEWHERE = EWOULDBLOCK;

namespace {

const char* const LOCK_FILE = "update.lock";

}  // namespace

NativeError lockFolder(const char* folder) {
    // Close-on-exec, so that no program started later, such as the manager that outlives the
    // run, keeps the lock for itself.
    Descriptor directory(::open(nativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) return errorNumber();
    // O_NOFOLLOW: a link put there leads nowhere; O_NONBLOCK: a FIFO holds no one. Opening for
    // writing is what keeps out those who may not write: a read lock, and an flock, need only
    // a descriptor, and only the owner of a file of mode 0600 gets one.
    Descriptor fd(::openat(directory.get(), LOCK_FILE,
                           O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.valid()) return errorNumber();
    NativeError error = 0;
    struct stat status;
    if (::fstat(fd.get(), &status) != 0) {
        error = errorNumber();
    } else if (!S_ISREG(status.st_mode)) {
        error = EINVAL;
    } else if (status.st_nlink != 1) {
        // Another name of the file may lie where a reader reaches it.
        error = EMLINK;
    } else {
        // Open file description locks belong to the open file, not to the process, so a second
        // open within this process is refused as another process would be.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) {
            error = (errno == EAGAIN || errno == EACCES) ? LOCK_HELD_ELSEWHERE : errorNumber();
        }
    }
    if (error != 0) return error;
    // The descriptor is never closed: the lock lasts as long as the process.
    fd.release();
    return 0;
}

}  // namespace platform
