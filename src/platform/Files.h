#pragma once
// Copying, deleting and finding files. Paths are in the system's own form, where '\' separates
// folders on every platform. A failing call returns the native error number (GetLastError() on
// Windows, errno elsewhere); 0 means success. A null path is an error, never the end of the
// process: like the empty path it names no file, and the call fails as the system answers that
// (copyFile: ERROR_PATH_NOT_FOUND, elsewhere ENOENT).
#include <string>
#include <vector>

#include "platform/Result.h"

namespace platform {

// Copies source over target, replacing an existing target, as CopyFileA(source, target, FALSE)
// does, and keeps the source's time of last write. Fails, leaving the target as it was, for a
// missing source, a source or target that is a folder, a target that the caller may not write (the
// read-only attribute, or elsewhere no write permission), a running program that cannot be
// replaced, a target that is the source itself by any name (CopyFileA's sharing violation;
// elsewhere EBUSY), and a source that changed while it was copied (SOURCE_CHANGED,
// platform/FileReplacement.h: the copy takes what the source held when it was opened, once). How
// the target is replaced, and what a crash leaves, is said in platform/FileReplacement.h. Elsewhere
// a new target takes the source's permission bits without set-ID bits.
NativeError copyFile(const char* source, const char* target);

// DeleteFileA: deletes one file. A folder is not deleted.
NativeError deleteFile(const char* path);

// What SHFileOperationA(FO_DELETE) does without any dialog: deletes everything that pattern
// names, folders with their contents. Wildcards ('*', '?') are honoured in the last component
// only, as FindFirstFileA reads them (the rules are in platform/linux/Wildcard.h); a folder's own
// "." and ".." never go. Returns 0 when everything went, and when a wildcard matched nothing
// (nothing to do); otherwise the native error number of the first failure, for a name without
// wildcards or a folder that is not there too. The deletion goes on after a failure.
// The folder that pattern names before its last component is opened once, as itself, and the
// check of what it is and the whole deletion go through that one handle (elsewhere descriptor):
// the folders on the way to it are the caller's, and links among them are followed as in any
// path, but a link at the folder itself (a symbolic link, a junction or any other reparse point;
// under Wine a host link, which only its final path tells) is never followed: nothing is deleted
// and the result is FOLDER_IS_LINK. So a folder swapped for a link after any look that the caller
// took at it by name is met as the link, and one swapped while the deletion runs leaves the
// deletion in the folder that was opened. A folder named "." or ".." is taken as it resolves.
// Nothing outside the folders that pattern names is ever deleted: a symbolic link, a junction or
// a mount point met on the way is removed as itself and never entered, or, where the system can
// only reach what it leads to, left in place, counted as a failure and added to left (when given)
// by its path, as pattern's folder and the names below it spell it. On Windows every entry is
// opened as itself, by its name relative to its folder's handle (the names that pattern matches
// in its folder are those that FindFirstFileA lists there), and deleted through that handle; an
// entry whose final path (GetFinalPathNameByHandleA) is not its folder's and its name is such a
// link: under Wine, whose
// host links to files look like plain files and to folders like reparse points, and which deletes
// the target of either whatever it is asked, no link goes. The failure of a link left is
// ERROR_CANT_RESOLVE_FILENAME; so is a name that is listed but opens nothing (a link that leads
// nowhere), which stays too. What remains under Wine: a host link is found only by its final path,
// so one swapped in between the check and the delete of one entry (by a host process, which
// Windows' sharing does not bind) is not seen, and the delete acts on what the handle opened. A
// file is deleted with its read-only attribute cleared, as the shell deletes it. When the deletion
// fails because another process holds a file open without sharing and leaves something that pattern
// names, it is tried again as HELD_FILE_MOST_WAIT_MS (platform/FileReplacement.h) says, and the
// result is that of the last try. Elsewhere a symbolic link is removed and never followed, a mount
// point is left (EBUSY), and nothing is tried again: an open file does not stop an unlink.
ShellOperationResult deleteMatching(const char* pattern, std::vector<std::string>* left = nullptr);

// deleteMatching's answer when the folder of its pattern is a link: ERROR_STOPPED_ON_SYMLINK,
// elsewhere ELOOP, which no failure below the folder gives.
extern const ShellOperationResult FOLDER_IS_LINK;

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

// What path itself is. A link at its last component is not followed.
PathKind pathKind(const char* path);

// What path leads to, a link at its last component followed. A link that leads nowhere is
// Missing; a link is never the answer.
PathKind targetKind(const char* path);

}  // namespace platform
