// Only Linux code (with glibc).
#include "platform/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/linux/Support.h"

namespace platform {

std::FILE* openLogFile(const char* path) {
    std::string native = nativePath(path);
    if (native.find('/') == std::string::npos) return nullptr;
    PathParts parts = splitPath(native);
    if (parts.last.empty()) return nullptr;

    // The per-user folder belongs to the user, who may put a link where the log's folder or the
    // log should be and so have an updater with more rights append to any file. The folder is
    // held by a descriptor, so that the file is looked up in the folder that was checked.
    Descriptor folder(
        ::open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return nullptr;
    // O_NONBLOCK: a FIFO without a reader fails at once instead of holding the run, and one with
    // a reader is refused below. O_CLOEXEC: the programs that the updater starts do not inherit
    // the log.
    Descriptor fd(::openat(
        folder.get(), parts.last.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd.valid()) return nullptr;
    // Only a regular file with no other name: a hard link would let the log grow into a file
    // that lives elsewhere.
    struct stat status;
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
        ::fcntl(fd.get(), F_SETFL, O_APPEND) != 0) {
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd.get(), "a");
    if (stream != nullptr) fd.release();
    return stream;
}

}  // namespace platform
