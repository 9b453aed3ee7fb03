// Only Win32 code.
#include "platform/LogFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "platform/win32/Support.h"

namespace platform {

std::FILE* openLogFile(const char* path) {
    std::string file(path ? path : "");
    std::size_t separator = file.find_last_of("\\/");
    if (separator == std::string::npos || separator == 0 || separator + 1 == file.size()) {
        return nullptr;
    }
    std::string folderPath = file.substr(0, separator);

    // The per-user folder belongs to the user, who may put a symbolic link or a junction where
    // the log's folder or the log should be and so have an elevated updater append to any file.
    // FILE_FLAG_OPEN_REPARSE_POINT opens such a link itself, which is then refused. The folder
    // stays open without FILE_SHARE_DELETE until the file is open, so that it cannot be renamed
    // and replaced by a link in between.
    Handle folder(CreateFileA(folderPath.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder.valid()) return nullptr;
    DWORD attributes = 0;
    bool plainFolder = fileAttributes(folder.get(), attributes) == 0 &&
                       (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                       (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    Handle log;
    if (plainFolder) {
        // Shared as fopen shares it. The handle is not inheritable (no security attributes):
        // the programs that the updater starts do not get the log.
        log.reset(CreateFileA(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    }
    folder.close();
    if (!log.valid()) return nullptr;

    // Only a plain file on a disk with no other name: a hard link would let the log grow into a
    // file that lives elsewhere.
    DWORD links = 0;
    bool plainFile =
        GetFileType(log.get()) == FILE_TYPE_DISK &&
        fileAttributes(log.get(), attributes, links) == 0 &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 && links == 1;
    if (!plainFile) return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(log.get()), _O_APPEND | _O_TEXT);
    if (fd == -1) return nullptr;
    // The descriptor owns the handle now.
    log.release();
    std::FILE* stream = _fdopen(fd, "a");
    if (stream == nullptr) _close(fd);  // closes the handle as well
    return stream;
}

}  // namespace platform
