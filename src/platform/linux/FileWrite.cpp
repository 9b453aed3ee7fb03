// Only Linux code (with glibc).
#include "platform/FileWrite.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/Support.h"

namespace platform {

NativeError createFileForWriting(const char* path, WriteHandle* file) {
    // 0666 less the umask, as any program's new data file; close-on-exec so that the programs
    // the updater starts do not hold it open.
    int fd = ::open(nativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errorNumber();
    *file = fd;
    return 0;
}

NativeError writeToFile(WriteHandle file, const unsigned char* buffer, std::uint32_t length,
                        std::uint32_t* written) {
    std::size_t done = 0;
    NativeError error =
        writeAll(static_cast<int>(file), reinterpret_cast<const char*>(buffer), length, &done);
    *written = static_cast<std::uint32_t>(done);
    return error;
}

NativeError closeWrittenFile(WriteHandle file) {
    // Not retried on EINTR: on Linux the descriptor is gone whatever close reports.
    return ::close(static_cast<int>(file)) == 0 ? 0 : errorNumber();
}

}  // namespace platform
