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
// with their contents. Wildcards ('*', '?') are honoured in the last component only. Returns the
// operation's own result, not a native error number: 0 when everything went, above 0 otherwise.
// When the operation fails and leaves something that pattern names, most often a file that
// another process holds open without sharing, it is tried once more after a wait of a second,
// and the result is that of the second try. Elsewhere a symbolic link is removed and never
// followed, the deletion goes on after a failure, and the result is the errno of the first failure;
// a pattern that matches nothing is ENOENT, unless its folder holds nothing at all: nothing to
// delete is then success, as under Wine. Nothing is tried again there: an open file does not stop
// an unlink.
ShellOperationResult deleteMatching(const char* pattern);

// FindFirstFileA and FindClose: 0 when at least one directory entry (file or folder) matches path,
// which may hold wildcards in its last component. As on Windows, a folder's own entries "." and
// ".." take part in the match, so "folder\*" matches any existing folder.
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
