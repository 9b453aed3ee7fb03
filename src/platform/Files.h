#pragma once
// Copying, deleting and finding files. Paths are in the system's own form, where '\' separates
// folders on every platform. A failing call returns the native error number (GetLastError() on
// Windows, errno elsewhere); 0 means success.

namespace platform {

// CopyFileA(source, target, FALSE): copies source over target, replacing an existing target.
// Elsewhere the target is replaced in one step (a complete copy is renamed over it) and takes the
// source's permission bits, so a running program can be replaced and a crash never leaves half a
// program behind.
unsigned long copyFile(const char* source, const char* target);

// DeleteFileA: deletes one file. A folder is not deleted.
unsigned long deleteFile(const char* path);

// SHFileOperationA(FO_DELETE), without any dialog: deletes everything that pattern names, folders
// with their contents. Wildcards ('*', '?') are honoured in the last component only. Returns the
// operation's own result, not a native error number: 0 when everything went, above 0 otherwise.
// Elsewhere a symbolic link is removed and never followed, the deletion goes on after a failure,
// and the result is the errno of the first failure; a pattern that matches nothing is ENOENT.
int deleteMatching(const char* pattern);

// FindFirstFileA and FindClose: 0 when at least one directory entry (file or folder) matches path,
// which may hold wildcards in its last component. As on Windows, a folder's own entries "." and
// ".." take part in the match, so "folder\*" matches any existing folder.
unsigned long findFirstMatch(const char* path);

}  // namespace platform
