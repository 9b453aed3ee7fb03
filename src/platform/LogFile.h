#pragma once
#include <cstdio>

namespace platform {

// Opens path (the per-user folder, "\Tavlo\Tavlo.log") for appending in text mode, as fopen with
// mode "a" does, creating a missing file. The stream is not inherited by child processes.
// Returns null on failure, and also, without writing, unless the file is a plain file with no
// other hard link, reached without a symbolic link or (Windows) a reparse point at the file or at
// its folder: on Windows FILE_FLAG_OPEN_REPARSE_POINT, the attributes and the link count of the
// open file (GetFileInformationByHandle), then a C stream over the handle. Elsewhere the folder is
// opened with O_DIRECTORY | O_NOFOLLOW and the file in it with O_NOFOLLOW and O_NONBLOCK, so that
// a FIFO never holds the caller, then checked with fstat.
std::FILE* openLogFile(const char* path);

}  // namespace platform
