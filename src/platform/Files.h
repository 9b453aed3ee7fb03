#pragma once
// Copying, deleting and finding files. Paths are in the system's own form, where '\' separates
// folders on every platform. A failing call returns the native error number (GetLastError() on
// Windows, errno elsewhere); 0 means success.
#include "platform/Result.h"

namespace platform {

// CopyFileA(source, target, FALSE): copies source over target, replacing an existing target, and
// keeps the source's time of last write. Fails, leaving the target as it was, for a missing
// source, a target that is a folder, a target that the caller may not write (the read-only
// attribute, or elsewhere no write permission), or a running program that cannot be replaced.
// Both back ends make the copy crash-safe where they can: it is written into a new file beside
// the target, flushed to disk and put in the target's place in one step, so a copy cut short
// (killed, power lost) leaves the old target or the new one, never a part of either, and the new
// file that it leaves behind is removed by the next copy to the same target.
// On Windows the step is MoveFileExA with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
// (CopyFileA itself writes into the target in place). The target keeps its attributes; a new one
// takes the source's. A source or target that another process holds open without sharing (a
// virus scanner, a process in its last moments) is waited for: opening the source and the rename
// try again after a sharing violation or access denied, with growing waits, for about two seconds
// in all; other errors, and a read-only target, fail at once.
// Elsewhere the target keeps its owner, group and permission bits (a new target takes the
// source's, without set-ID bits); a symbolic link is followed and stays. Where a rename would
// change what the target is (other hard links, a folder that may not be written to, an owner the
// caller cannot give back), the copy is written into the target in place and flushed, and a crash
// during it can leave a mix. Copies to one target in several processes take turns on the
// target's lock. Nothing is waited for there: an open file stops neither the reading of the
// source nor a rename.
NativeError copyFile(const char* source, const char* target);

// DeleteFileA: deletes one file. A folder is not deleted.
NativeError deleteFile(const char* path);

// SHFileOperationA(FO_DELETE), without any dialog: deletes everything that pattern names, folders
// with their contents. Wildcards ('*', '?') are honoured in the last component only, as
// FindFirstFileA reads them (the rules are in platform/posix/Wildcard.h); a folder's own "." and
// ".." never go. Returns the operation's own result, not a native error number: 0 when everything
// went, and when a wildcard matched nothing (nothing to do); above 0 otherwise, for a name without
// wildcards or a folder that is not there too.
// When the operation fails and leaves something that pattern names, most often a file that
// another process holds open without sharing, it is tried once more after a wait of a second,
// and the result is that of the second try. Elsewhere a symbolic link is removed and never
// followed, the deletion goes on after a failure, and the result is the errno of the first
// failure. Nothing is tried again there: an open file does not stop an unlink.
ShellOperationResult deleteMatching(const char* pattern);

// FindFirstFileA and FindClose: 0 when at least one directory entry (file or folder) matches path,
// which may hold wildcards in its last component, read as for deleteMatching. As on Windows, a
// folder's own entries "." and ".." take part in the match, so "folder\*" and "folder\?" match
// any existing folder, and a last component's trailing dots and blanks are dropped ("file." and
// "file " find "file").
NativeError findFirstMatch(const char* path);

}  // namespace platform
