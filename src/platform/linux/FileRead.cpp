// Only Linux code (with glibc).
#include "platform/FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/Support.h"

namespace platform {

ProgramFormat programFormat() {
    return ProgramFormat::ElfOrScript;
}

NativeError openFileForReading(const char* path, ReadHandle* file, std::uint64_t* size) {
    // O_NONBLOCK: a FIFO under the name would otherwise hold the open until someone writes to
    // it. A plain file reads the same with it.
    Descriptor fd(::open(nativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return errorNumber();
    struct stat status;
    if (::fstat(fd.get(), &status) != 0) return errorNumber();
    if (!S_ISREG(status.st_mode)) return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    *size = static_cast<std::uint64_t>(status.st_size);
    *file = fd.release();
    return 0;
}

NativeError readFileAt(ReadHandle file, std::uint64_t offset, unsigned char* buffer,
                       std::uint32_t length, std::uint32_t* read) {
    std::uint32_t done = 0;
    while (done < length) {
        ssize_t count = ::pread(static_cast<int>(file), buffer + done, length - done,
                                static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            *read = done;
            return errorNumber();
        }
        if (count == 0) break;
        done += static_cast<std::uint32_t>(count);
    }
    *read = done;
    return 0;
}

NativeError closeReadFile(ReadHandle file) {
    // Not retried on EINTR: on Linux the descriptor is gone whatever close reports.
    return ::close(static_cast<int>(file)) == 0 ? 0 : errorNumber();
}

}  // namespace platform
