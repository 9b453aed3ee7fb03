// Only Linux code (with glibc).
#include "platform/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/NativePath.h"

namespace platform {

NativeError lockFolder(const char* folder) {
    // Close-on-exec, so that no program started later, such as the manager that outlives the
    // run, keeps the lock for itself.
    int fd = ::open(nativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return static_cast<unsigned long>(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        unsigned long error = static_cast<unsigned long>(errno);
        ::close(fd);
        return error;
    }
    // The descriptor is never closed: the lock lasts as long as the process.
    return 0;
}

}  // namespace platform
