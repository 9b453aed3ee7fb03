#pragma once
// Copying, deleting and finding files. Paths are in the system's own form, where '\' separates
// folders on every platform. A failing call returns the native error number (GetLastError() on
// Windows, errno elsewhere); 0 means success.
#include "platform/Result.h"

namespace platform {

// CopyFileA(source, target, FALSE): copies source over target, replacing an existing target, and
// keeps the source's time of last write. Fails, leaving the target as it was, for a missing
// source, a source or target that is a folder, a target that the caller may not write (the
// read-only attribute, or elsewhere no write permission), a running program that cannot be
// replaced, and a target that is the source itself by any name (CopyFileA's sharing violation;
// elsewhere EBUSY). How the target is replaced, and what a crash leaves, is said in
// platform/FileReplacement.h. Elsewhere a new target takes the source's permission bits without
// set-ID bits.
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
// another process holds open without sharing, it is tried again after the waits of a copy (about
// two seconds in all), and the result is that of the last try. Elsewhere a symbolic link is removed
// and never followed, the deletion goes on after a failure, and the result is the errno of the
// first failure. Nothing is tried again there: an open file does not stop an unlink.
ShellOperationResult deleteMatching(const char* pattern);

// FindFirstFileA and FindClose: 0 when at least one directory entry (file or folder) matches path,
// which may hold wildcards in its last component, read as for deleteMatching. As on Windows, a
// folder's own entries "." and ".." take part in the match, so "folder\*" and "folder\?" match
// any existing folder, and a last component's trailing dots and blanks are dropped ("file." and
// "file " find "file").
NativeError findFirstMatch(const char* path);

// What a path names, for the guards of a run that must not act through a link.
enum class PathKind {
    Missing,  // nothing there, or nothing that the caller may look at
    File,
    Folder,
    Link,   // a symbolic link; on Windows any reparse point, a junction included
    Other,  // elsewhere a FIFO, a socket or a device
};

// GetFileAttributesA: what path itself is. A link at its last component is not followed.
PathKind pathKind(const char* path);

// What path leads to, a link at its last component followed: CreateFileA with
// FILE_FLAG_BACKUP_SEMANTICS and GetFileInformationByHandle, elsewhere stat. A link that leads
// nowhere is Missing; a link is never the answer.
PathKind targetKind(const char* path);

}  // namespace platform
