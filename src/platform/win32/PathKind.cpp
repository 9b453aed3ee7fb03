// Only Win32 code.
#include <windows.h>

#include "platform/Files.h"
#include "platform/win32/Support.h"

namespace platform {

namespace {

PathKind kindOf(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
    return PathKind::File;
}

}  // namespace

PathKind pathKind(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes == INVALID_FILE_ATTRIBUTES ? PathKind::Missing : kindOf(attributes);
}

PathKind targetKind(const char* path) {
    // Opened without FILE_FLAG_OPEN_REPARSE_POINT: the system follows a link to what it leads
    // to, and fails for one that leads nowhere. No access beyond the attributes is asked for.
    Handle opened(CreateFileA(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    DWORD attributes = 0;
    if (!opened.valid() || fileAttributes(opened.get(), attributes) != 0) {
        return PathKind::Missing;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

}  // namespace platform
