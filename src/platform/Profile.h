#pragma once
// Private-profile (INI file) access with the semantics of the Windows functions
// GetPrivateProfileStringA and WritePrivateProfileStringA. Paths use the system's own form,
// where '\' separates folders on every platform. A file name without a folder names a file in
// the current directory; on Windows the functions look for it in the Windows folder instead,
// which other systems do not have.
//
// What a write guarantees when it is cut short, and how writers in several processes take turns,
// is said in platform/FileReplacement.h. A write is refused exactly when the writer may not write
// the file (or create it, when it is missing), as on Windows.
#include "platform/Result.h"

namespace platform {

// Copies the value of key in section of fileName into buffer (size bytes, including the
// terminator), cut to size-1 characters. A null key copies the section's key names, a null
// section the file's section names, each terminated and the list closed by a second
// terminator. When the file, section or key is missing, defaultValue is copied instead.
// Returns the number of characters copied, not counting the final terminator.
//
// A file that is there but cannot be read gives the default too, as the system's function gives
// it, and it tells nothing more (on Windows it sets no reliable error). When failure is given,
// it tells that apart: 0 when the value is the file's, or when fileName names no file (a missing
// file or folder; a folder or other non-regular file in its place counts as missing), so that the
// default stands for a missing file, section or key; otherwise the native error of the read that
// failed, with the default in the buffer:
// - Windows: a file that another process holds open without read sharing
//   (ERROR_SHARING_VIOLATION), or one that the caller may not read (ERROR_ACCESS_DENIED), waited
//   for first as HELD_FILE_MOST_WAIT_MS (platform/FileReplacement.h) says. A read that gave the
//   default opens the file for reading, shared with everyone, through that wait; once open, no one
//   can take the file without read sharing, and the file is read again while it is held so. A
//   read that found its value costs nothing more.
// - Linux: an open, status or read of the file that fails (EACCES, EIO, ELOOP, ...), at once:
//   no other process can hold a file here the way Windows lets it, so a wait would not help.
unsigned long readProfileString(const char* section, const char* key, const char* defaultValue,
                                char* buffer, unsigned long size, const char* fileName,
                                NativeError* failure = nullptr);

// Sets key in section of fileName to value, creating the file, section or key as needed. A null
// value deletes the key; a null key deletes the whole section; a deletion in a missing file makes
// the file, empty. A key that exists keeps its name as the file spells it; only its value changes.
// Returns non-zero on success and 0 on failure.
BoolResult writeProfileString(const char* section, const char* key, const char* value,
                              const char* fileName);

// Removes the new files that dead writers left beside fileName (the sweep that a write makes
// before it writes), without writing the file. On Windows it sweeps only with the writers' turn,
// as a write does, and does nothing when it cannot have it. Nothing is returned: what cannot go
// stays for a later write.
void sweepProfileFile(const char* fileName);

}  // namespace platform
