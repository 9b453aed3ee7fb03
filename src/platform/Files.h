#pragma once
// Copying, deleting and finding files. Paths are in the system's own form, where '\' separates
// folders on every platform. A failing call returns the native error number (GetLastError() on
// Windows, errno elsewhere); 0 means success.
#include "platform/Result.h"

namespace platform {

// CopyFileA(source, target, FALSE): copies source over target, replacing an existing target. A
// target that the caller may not write (a read-only file) fails, and so does one in use.
// On Windows a crash during the copy can leave the target cut. Elsewhere the copy is made beside
// the target, flushed and renamed over it, so a running program is replaced while it runs and a
// crash or kill at any moment leaves the old target or the new one, never a part of one. The
// target keeps its owner, group and permission bits (a new target takes the source's, without
// set-ID bits) and the time of the source's last write; a symbolic link is followed and stays.
// Where a rename would change what the target is (other hard links, a folder that may not be
// written to, an owner the caller cannot give back), the copy is written into the target in
// place and flushed, and a crash during it can leave a mix. Copies to one target in several
// processes take turns on the target's lock.
NativeError copyFile(const char* source, const char* target);

// DeleteFileA: deletes one file. A folder is not deleted.
NativeError deleteFile(const char* path);

// SHFileOperationA(FO_DELETE), without any dialog: deletes everything that pattern names, folders
// with their contents. Wildcards ('*', '?') are honoured in the last component only. Returns the
// operation's own result, not a native error number: 0 when everything went, above 0 otherwise.
// Elsewhere a symbolic link is removed and never followed, the deletion goes on after a failure,
// and the result is the errno of the first failure; a pattern that matches nothing is ENOENT,
// unless its folder holds nothing at all: nothing to delete is then success, as under Wine.
ShellOperationResult deleteMatching(const char* pattern);

// FindFirstFileA and FindClose: 0 when at least one directory entry (file or folder) matches path,
// which may hold wildcards in its last component. As on Windows, a folder's own entries "." and
// ".." take part in the match, so "folder\*" matches any existing folder.
NativeError findFirstMatch(const char* path);

}  // namespace platform
