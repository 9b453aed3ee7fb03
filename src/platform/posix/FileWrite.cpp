// Only Linux code (with glibc).
#include "platform/FileWrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/NativePath.h"

namespace platform {

NativeError createFileForWriting(const char* path, WriteHandle* file) {
    // 0666 less the umask, as any program's new data file; close-on-exec so that the programs
    // the updater starts do not hold it open.
    int fd = ::open(nativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return static_cast<unsigned long>(errno);
    *file = fd;
    return 0;
}

NativeError writeToFile(WriteHandle file, const unsigned char* buffer, std::uint32_t length,
                        std::uint32_t* written) {
    // write(2) may stop short (a signal, a pipe, a full quota); WriteFile on a disk file does
    // not, so go on until everything is out or the system reports why it cannot take more.
    std::uint32_t done = 0;
    unsigned long error = 0;
    while (done < length) {
        ssize_t n = ::write(static_cast<int>(file), buffer + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = static_cast<unsigned long>(errno);
            break;
        }
        if (n == 0) {
            error = static_cast<unsigned long>(EIO);
            break;
        }
        done += static_cast<std::uint32_t>(n);
    }
    *written = done;
    return error;
}

NativeError closeWrittenFile(WriteHandle file) {
    // Not retried on EINTR: on Linux the descriptor is gone whatever close reports.
    return ::close(static_cast<int>(file)) == 0 ? 0 : static_cast<unsigned long>(errno);
}

}  // namespace platform
