#pragma once
// The log's file, opened so that no link lets the log write elsewhere.
#include <cstdio>

namespace platform {

// Opens path (the per-user folder, "\Tavlo\Tavlo.log") for appending in text mode, as fopen with
// mode "a" does, creating a missing file. The stream is not inherited by child processes.
// Returns null on failure, and also, without writing, for a path without a folder and unless the
// file is a plain file with no other hard link, reached without a symbolic link or (Windows)
// another reparse point at the file or at its folder. The file is opened in the folder that was
// checked, whatever is put in that folder's place meanwhile, and a FIFO never holds the caller.
// How each system checks: openLogFile in win32/LogFile.cpp and linux/LogFile.cpp.
std::FILE* openLogFile(const char* path);

}  // namespace platform
