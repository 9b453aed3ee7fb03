#pragma once
// Private-profile (INI file) access with the semantics of the Windows functions
// GetPrivateProfileStringA and WritePrivateProfileStringA. Paths use the system's own form,
// where '\' separates folders on every platform. A file name without a folder names a file in
// the current directory; on Windows the functions look for it in the Windows folder instead,
// which other systems do not have.
//
// What writes guarantee:
// - Windows: what the system's functions give. They write the file in place, so a crash during a
//   write can cut it; writers in several processes may lose each other's keys.
// - Elsewhere: a crash or a kill at any moment leaves the file as it was before the write or as
//   the write left it, never a mix or a cut file, wherever the file can be replaced by a rename
//   that keeps its owner, group, permission bits and other hard links; a reader sees one or the
//   other. Where it cannot (a file with other hard links, a folder that the writer may not
//   write to, a file of another user that the writer may write), the file is written in place,
//   flushed, and a crash during the write can leave a mix. Writers in any number of processes
//   and threads take turns on the file's lock for a whole read-edit-write, so none loses another
//   one's key. A symbolic link is followed and stays. A write is refused exactly when the writer
//   may not write the file (or create it, when it is missing), as on Windows.
#include "platform/Result.h"

namespace platform {

// Copies the value of key in section of fileName into buffer (size bytes, including the
// terminator), cut to size-1 characters. A null key copies the section's key names, a null
// section the file's section names, each terminated and the list closed by a second
// terminator. When the file, section or key is missing, defaultValue is copied instead.
// Returns the number of characters copied, not counting the final terminator.
unsigned long readProfileString(const char* section, const char* key, const char* defaultValue,
                                char* buffer, unsigned long size, const char* fileName);

// Sets key in section of fileName to value, creating the file, section or key as needed. A null
// value deletes the key; a null key deletes the whole section; a deletion in a missing file makes
// the file, empty. A key that exists keeps its name as the file spells it; only its value changes.
// Returns non-zero on success and 0 on failure.
BoolResult writeProfileString(const char* section, const char* key, const char* value,
                              const char* fileName);

}  // namespace platform
