// Only Linux code (with glibc).
#include <sys/stat.h>

#include "platform/Files.h"
#include "platform/linux/NativePath.h"

namespace platform {

namespace {

// Any failed call gives Missing, whatever errno says; status may be unfilled then, so result is
// tested first.
PathKind kindOf(int result, const struct stat& status) {
    if (result != 0) return PathKind::Missing;
    if (S_ISLNK(status.st_mode)) return PathKind::Link;
    if (S_ISDIR(status.st_mode)) return PathKind::Folder;
    if (S_ISREG(status.st_mode)) return PathKind::File;
    return PathKind::Other;
}

}  // namespace

PathKind pathKind(const char* path) {
    struct stat status;
    return kindOf(::lstat(nativePath(path).c_str(), &status), status);
}

// stat follows links, so this never returns Link: a link whose target is gone is Missing here but
// Link from pathKind.
PathKind targetKind(const char* path) {
    struct stat status;
    return kindOf(::stat(nativePath(path).c_str(), &status), status);
}

}  // namespace platform
